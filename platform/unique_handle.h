// UniqueHandle<T, Closer>: the one owner type for a C resource the server holds (a stream, a
// Windows handle, a libcurl handle). It closes what it holds when it goes and may be moved, never
// copied. Closer gives `static void close(T) noexcept`, and `static bool holds(T) noexcept` when
// "holds nothing" is more than T{} (a HANDLE is also INVALID_HANDLE_VALUE). One thread at a time.
#pragma once

#include <cstdio>
#include <utility>

namespace kavrel::platform {

template <typename T, typename Closer>
class UniqueHandle {
 public:
  UniqueHandle() noexcept = default;
  explicit UniqueHandle(T handle) noexcept : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  T get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return holds(handle_); }
  // Gives the handle up without closing it.
  T release() noexcept { return std::exchange(handle_, T{}); }
  // Closes the handle held, if any, and holds handle instead.
  void reset(T handle = T{}) noexcept {
    const T old = std::exchange(handle_, handle);
    if (holds(old)) Closer::close(old);
  }
  // Where a C call that gives its new handle through a pointer writes it; closes the one held.
  T* put() noexcept {
    reset();
    return &handle_;
  }

 private:
  static bool holds(T handle) noexcept {
    if constexpr (requires { Closer::holds(handle); }) {
      return Closer::holds(handle);
    } else {
      return handle != T{};
    }
  }
  T handle_{};
};

struct FileCloser {
  static void close(std::FILE* file) noexcept { std::fclose(file); }
};
// A C stream, closed when its owner goes.
using UniqueFile = UniqueHandle<std::FILE*, FileCloser>;

}  // namespace kavrel::platform
