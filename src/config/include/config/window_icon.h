#pragma once

#include <span>

namespace qz {

// The main window's icon (title bar and taskbar button): 32 x 32 pixels, 8-bit RGBA, rows top to bottom,
// no header, 4096 bytes. It is the 32 x 32 bundle icon, compiled in so no file is read at start.
std::span<const unsigned char> window_icon_rgba();

inline constexpr int kWindowIconSize = 32;

}  // namespace qz
