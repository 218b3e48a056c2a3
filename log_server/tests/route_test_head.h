// The request head a route test hands a route: "METHOD TARGET HTTP/1.1" read by the real head
// parser, a test failure when it does not read. For the route tests of this folder; any thread.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "http/request_head.h"

namespace kavrel::log_server {

inline http::RequestHead head_of(const std::string& method, const std::string& target) {
  http::HeadError error{};
  std::string line;
  auto head = http::parse_request_head(method + " " + target + " HTTP/1.1\r\n", error, line);
  EXPECT_TRUE(head.has_value()) << error.message;
  return head.value_or(http::RequestHead{});
}

}  // namespace kavrel::log_server
