// The two failure classes of the HTTP frame. Anything thrown while a request is handled that is
// a RequestError becomes a 400 reply; every other exception becomes a 500 reply.
#pragma once

#include <stdexcept>
#include <string>

namespace kavrel::formats {

// A failure caused by the request's content: failed conversions, decoding, JSON syntax,
// validation messages, a value of the wrong type.
class RequestError : public std::runtime_error {
 public:
  explicit RequestError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kavrel::formats
