// The owners of a Windows kernel handle (a file, a process, a thread), closed with CloseHandle,
// and of a child's attribute list: for the *_windows.cpp files of platform/ and of the test
// support only.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/unique_handle.h"

namespace kavrel::platform {

struct WindowsHandleCloser {
  static bool holds(HANDLE handle) noexcept { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static void close(HANDLE handle) noexcept { CloseHandle(handle); }
};
using UniqueWindowsHandle = UniqueHandle<HANDLE, WindowsHandleCloser>;

// The attribute list of a child's start (its memory is the caller's), emptied with
// DeleteProcThreadAttributeList.
struct AttributeListCloser {
  static void close(LPPROC_THREAD_ATTRIBUTE_LIST list) noexcept { DeleteProcThreadAttributeList(list); }
};
using UniqueAttributeList = UniqueHandle<LPPROC_THREAD_ATTRIBUTE_LIST, AttributeListCloser>;

}  // namespace kavrel::platform
