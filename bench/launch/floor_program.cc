// The floor of the launch benchmark: only what any launcher of this game must
// do before the game runs. One layered popup window on the screen, the
// Direct3D 9 query of every adapter (caps and the INTZ depth format), the
// DirectDraw video-memory query, and the game's start through the shell's
// open of "<cwd>\System\<name>" with the parameters; then it exits.
// Usage: floor_program.exe <name> <parameters>
#include <windows.h>
#include <d3d9.h>
#include <ddraw.h>
#include <shellapi.h>

#include <string>

namespace {

// Passed to QueryInterface below to get the IDirectDraw7 interface from the object
// DirectDrawCreate returns.
constexpr GUID kIidDirectDraw7 = {0x15e65ec0, 0x3b9c, 0x11d2, {0xb9, 0x2f, 0x00, 0x60, 0x97, 0x97, 0xea, 0x5b}};

// A 480 x 270 layered popup showing a half-transparent grey image.
HWND ShowLayeredWindow() {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"FloorWindow";
  RegisterClassW(&wc);
  const int width = 480, height = 270;
  // The window is created at 100,100, the same point later given to UpdateLayeredWindow as `at`;
  // it has no content of its own until that call paints it.
  HWND window = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW, wc.lpszClassName, L"floor", WS_POPUP, 100, 100,
                                width, height, nullptr, nullptr, wc.hInstance, nullptr);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height makes the DIB top-down, so pixels[0] is the top-left pixel.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bits) {
    auto* pixels = static_cast<DWORD*>(bits);
    // The top byte is alpha 0x80, about half opacity; with AC_SRC_ALPHA the colour channels must
    // already be multiplied by alpha, so 0x40 in each gives a mid grey at that opacity.
    for (int i = 0; i < width * height; ++i) pixels[i] = 0x80404040;  // premultiplied
  }
  HGDIOBJ old = SelectObject(memory, bitmap);
  POINT origin = {0, 0}, at = {100, 100};
  SIZE size = {width, height};
  // A constant alpha of 255 leaves only the per-pixel alpha of the bitmap in effect.
  BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  UpdateLayeredWindow(window, screen, &at, &size, memory, &origin, 0, &blend, ULW_ALPHA);
  ShowWindow(window, SW_SHOWNOACTIVATE);
  // The bitmap is selected out before it is deleted; the window keeps what UpdateLayeredWindow
  // copied, so it stays painted after these GDI objects are freed.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return window;
}

void QueryDirect3D9() {
  HMODULE library = LoadLibraryW(L"d3d9.dll");
  auto create = library ? reinterpret_cast<IDirect3D9*(WINAPI*)(UINT)>(
                              reinterpret_cast<void*>(GetProcAddress(library, "Direct3DCreate9")))
                        : nullptr;
  IDirect3D9* d3d = create ? create(32) : nullptr;
  if (d3d) {
    // The answers of GetDeviceCaps and CheckDeviceFormat are dropped: the floor counts the work of
    // asking every adapter, not the result.
    for (UINT adapter = 0; adapter < d3d->GetAdapterCount(); ++adapter) {
      D3DCAPS9 caps = {};
      d3d->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &caps);
      // INTZ is asked for as a FOURCC format built from its four characters, as a depth-stencil
      // texture over an X8R8G8B8 display.
      d3d->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE,
                             static_cast<D3DFORMAT>(MAKEFOURCC('I', 'N', 'T', 'Z')));
    }
    d3d->Release();
  }
  // The library is freed only after Release, since the object's code lives in it; a failed load or
  // lookup skips straight here.
  if (library) FreeLibrary(library);
}

void QueryVideoMemory() {
  HMODULE library = LoadLibraryW(L"ddraw.dll");
  auto create = library ? reinterpret_cast<HRESULT(WINAPI*)(GUID*, IDirectDraw**, IUnknown*)>(
                              reinterpret_cast<void*>(GetProcAddress(library, "DirectDrawCreate")))
                        : nullptr;
  IDirectDraw* ddraw = nullptr;
  // A failed DirectDrawCreate, or a success with no object, leaves nothing to release.
  if (create && SUCCEEDED(create(nullptr, &ddraw, nullptr)) && ddraw) {
    IDirectDraw7* ddraw7 = nullptr;
    if (SUCCEEDED(ddraw->QueryInterface(kIidDirectDraw7, reinterpret_cast<void**>(&ddraw7))) && ddraw7) {
      DDSCAPS2 caps = {};
      caps.dwCaps = DDSCAPS_LOCALVIDMEM | DDSCAPS_VIDEOMEMORY | DDSCAPS_TEXTURE;
      DWORD total = 0, free_bytes = 0;
      // The totals are read and discarded, like the Direct3D answers above.
      ddraw7->GetAvailableVidMem(&caps, &total, &free_bytes);
      ddraw7->Release();
    }
    ddraw->Release();
  }
  if (library) FreeLibrary(library);
}

}  // namespace

// Returns 2 when there are too few arguments, 1 when the shell could not start the game, and 0
// when it did.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  // argv[0] is this program, so two arguments give argc 3: "floor_program.exe Game.exe -x" has
  // argv[1] "Game.exe" and argv[2] "-x".
  if (!argv || argc < 3) return 2;
  wchar_t cwd[MAX_PATH] = L"";
  GetCurrentDirectoryW(MAX_PATH, cwd);
  const std::wstring directory = std::wstring(cwd) + L"/System";
  const std::wstring path = std::wstring(cwd) + L"\\System\\" + argv[1];
  const std::wstring parameters = argv[2];
  // Both arguments have already been copied into wstrings, so the array can be freed before they
  // are used.
  LocalFree(argv);

  HWND window = ShowLayeredWindow();
  QueryDirect3D9();
  QueryVideoMemory();

  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  // With this flag a failed start shows no error dialog and only sets the return values checked
  // below.
  info.fMask = SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = path.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = directory.c_str();
  info.nShow = SW_SHOWNORMAL;
  // Besides ShellExecuteExW's own result, an hInstApp of 32 or less is the shell's error code, so
  // both must pass.
  const bool started = ShellExecuteExW(&info) && reinterpret_cast<INT_PTR>(info.hInstApp) > 32;
  // The launched game is not waited for: the window goes away as soon as the start has been
  // requested.
  DestroyWindow(window);
  return started ? 0 : 1;
}
