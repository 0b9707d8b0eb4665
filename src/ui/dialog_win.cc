/*
 * Runs dialogs from resource templates, modal or modeless, passing the CDialog as the creation
 * parameter so the shared DialogProc can route each message to that object's OnMessage. Also
 * provides helpers that start a window drag and place one window at another's top-left corner.
 */
#include "ui/dialog_win.h"

#include "base/window_object_win.h"

INT_PTR CDialog::DoModal(int template_id, HWND owner) {
  return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(template_id), owner,
                         &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
}

HWND CDialog::Create(int template_id, HWND owner) {
  return CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(template_id), owner,
                            &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT message, WPARAM wparam,
                                     LPARAM lparam) noexcept {
  CDialog* self = DialogObject<CDialog>(hwnd, message, lparam);
  // Messages before WM_INITDIALOG (WM_SETFONT and the like) have no object.
  if (!self) return FALSE;
  // hwnd_ holds the handle from WM_INITDIALOG until WM_NCDESTROY, the last message a window
  // receives.
  if (message == WM_INITDIALOG) self->hwnd_ = hwnd;

  LRESULT result = 0;
  const bool handled = self->OnMessage(message, wparam, lparam, &result);
  if (message == WM_NCDESTROY) self->hwnd_ = nullptr;
  if (!handled) return FALSE;
  // WM_INITDIALOG's handler result is returned directly, since that return value decides the
  // focus. Other handled messages report through DWLP_MSGRESULT and return TRUE.
  if (message == WM_INITDIALOG) return static_cast<INT_PTR>(result);
  SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
  return TRUE;
}

void StartWindowDrag(HWND window) {
  // SC_MOVE combined with HTCAPTION makes the system move the window as though its caption were
  // dragged.
  SendMessageW(window, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
}

void MoveToTopLeftOf(HWND window, HWND source) {
  if (!window || !source) return;
  RECT rect;
  if (!GetWindowRect(source, &rect)) return;
  SetWindowPos(window, nullptr, rect.left, rect.top, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
}
