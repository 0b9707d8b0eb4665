// The object a window or dialog was created for, kept in its GWLP_USERDATA,
// for the static window procedures that forward each message to a member
// handler. Stored at the creation message (WM_NCCREATE: CreateWindowEx's
// last parameter; WM_INITDIALOG: the dialog's init parameter), read back at
// every later message, cleared at WM_NCDESTROY (which still gets it). Null
// for the messages before the creation message.
#pragma once

#include <windows.h>

template <typename T>
T* AttachedObject(HWND hwnd, UINT message, void* created_for) noexcept {
  if (created_for) SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created_for));
  T* self = reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  return self;
}

// For a window procedure (CreateWindowEx with the object as its last parameter).
template <typename T>
T* WindowObject(HWND hwnd, UINT message, LPARAM lparam) noexcept {
  void* created_for =
      message == WM_NCCREATE ? reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams : nullptr;
  return AttachedObject<T>(hwnd, message, created_for);
}

// For a dialog procedure (CreateDialogParam / DialogBoxParam with the object
// as the init parameter).
template <typename T>
T* DialogObject(HWND hwnd, UINT message, LPARAM lparam) noexcept {
  return AttachedObject<T>(hwnd, message, message == WM_INITDIALOG ? reinterpret_cast<void*>(lparam) : nullptr);
}
