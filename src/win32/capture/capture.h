// Pictures of a window or of the screen, drawn into one 32-bit DIB section
// of exactly the area.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>

#include "win32/base/handle.h"
#include "win32/capture/picture.h"
#include "win32/dispatch/call_reply.h"

namespace korvel::win32 {

// A top-down 32-bit DIB section on dc; the bitmap is empty on failure.
struct DIB {
  Bitmap bitmap;
  std::span<std::uint8_t> bits;  // width * height * 4 bytes: blue, green, red, unused
};
DIB dib(HDC dc, int width, int height);

// The RGBA picture of BGRX bits; alpha is always 255.
Picture bgraImage(const std::uint8_t* bits, int width, int height, int stride);

// The operation "CaptureOrScreen": the window as it draws itself, or the
// primary screen for h 0.
Picture CaptureOrScreen(Handle h);

}  // namespace korvel::win32
