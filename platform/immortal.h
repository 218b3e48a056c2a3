// Immortal<T>: a T built on first use and never destroyed, for the few objects that threads
// may still use while the process exits (the console lock, the append lock, the child-start
// lock). Every such object in the project is an Immortal, each with a line saying why, so one
// search lists them all.
#pragma once

#include <new>
#include <utility>

namespace kavrel::platform {

template <class T>
class Immortal {
 public:
  template <class... Args>
  explicit Immortal(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  Immortal(const Immortal&) = delete;
  Immortal& operator=(const Immortal&) = delete;
  // No destructor runs for the T: the storage simply outlives every thread.
  ~Immortal() = default;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  T& operator*() { return get(); }
  T* operator->() { return &get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace kavrel::platform
