/*
 * Keeps the icon's pixels in a constant array and hands out a view that stays valid for the whole
 * run.
 */
#include "config/window_icon.h"

#include <cstddef>

namespace qz {
namespace {

constexpr unsigned char kWindowIconPixels[] = {
#include "window_icon_rgba.inc"
};
static_assert(sizeof(kWindowIconPixels) == std::size_t{kWindowIconSize} * kWindowIconSize * 4,
              "the window icon must be 32 x 32 RGBA");

}  // namespace

std::span<const unsigned char> window_icon_rgba() { return kWindowIconPixels; }

}  // namespace qz
