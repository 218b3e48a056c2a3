// Failures that the uploaders raise and report by kind name ("❌ LoTW Upload Error: " + kind).
// Plain exception types; any thread may throw and catch them.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace kavrel::uploads {

// Base of the uploaders' own failures; kind() is the short name that the LoTW log shows.
class UploadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual const char* kind() const noexcept = 0;
};

// TQSL (or another child program) could not be started.
class ChildStartError : public UploadError {
 public:
  using UploadError::UploadError;
  const char* kind() const noexcept override { return "ChildStartError"; }
};

// TQSL_TIMEOUT is not a whole decimal number.
class InvalidTimeout : public UploadError {
 public:
  using UploadError::UploadError;
  const char* kind() const noexcept override { return "InvalidTimeout"; }
};

// A temporary file could not be created, written or read.
class FileSystemError : public UploadError {
 public:
  using UploadError::UploadError;
  const char* kind() const noexcept override { return "FileSystemError"; }
};

// The kind name of any exception: the uploaders' own names, "FileSystemError" for
// std::filesystem errors, "InterpolationError" for settings values, "MemoryError",
// "InternalError" for anything else.
std::string error_kind_name(const std::exception& e);

}  // namespace kavrel::uploads
