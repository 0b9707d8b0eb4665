// The window property that marks the running launcher's top-level window:
// the skin window sets it, the main dialog removes it when it goes, and a
// second launcher looks for it to find the first.
#pragma once

inline constexpr wchar_t kLauncherWindowProperty[] = L"ZARQONLINE";
