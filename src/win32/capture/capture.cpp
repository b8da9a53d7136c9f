#include "win32/capture/capture.h"

#include <limits>

#include "core/failure.h"
#include "win32/input/input.h"
#include "win32/window/send_timeout.h"
#include "win32/window/window_info.h"

namespace korvel::win32 {

namespace {
// PW_RENDERFULLCONTENT: the window draws itself also where others cover it.
constexpr UINT kRenderFullContent = 2;
}  // namespace

DIB dib(HDC dc, int width, int height) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // rows top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  DIB out;
  out.bitmap.reset(::CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!out.bitmap || !bits) {
    out.bitmap.reset();
    return out;
  }
  out.bits = {static_cast<std::uint8_t*>(bits), static_cast<std::size_t>(width) * height * 4};
  return out;
}

Picture bgraImage(const std::uint8_t* bits, int width, int height, int stride) {
  auto img = std::make_shared<Image>();
  img->width = width;
  img->height = height;
  img->pix.resize(static_cast<std::size_t>(width) * height * 4);
  std::uint8_t* out = img->pix.data();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = bits + static_cast<std::size_t>(stride) * y * 4;
    for (int x = 0; x < width; ++x, out += 4) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
      out[0] = p[2];
      out[1] = p[1];
      out[2] = p[0];
      out[3] = 255;
    }
  }
  return Picture{std::move(img)};
}

Picture CaptureOrScreen(Handle h) {
  int width, height;
  if (h == 0) {
    width = ::GetSystemMetrics(SM_CXSCREEN);
    height = ::GetSystemMetrics(SM_CYSCREEN);
  } else {
    Rect r = WindowRect(h);
    width = r.W();
    height = r.H();
  }
  if (width <= 0 || height <= 0) core::Fail("window has no size");
  if (static_cast<std::int64_t>(width) * height * 4 > std::numeric_limits<std::int32_t>::max())
    core::Fail("a capture of %d×%d pixels is too large", width, height);
  if (h != 0 && !Responsive(h, kCaptureMs)) core::Blocked("POHODA does not respond (busy or hung): try again later");

  WindowDC screen = WindowDC::Get(nullptr);
  MemoryDC mem(::CreateCompatibleDC(screen.get()));
  DIB d = dib(mem.get(), width, height);
  if (!d.bitmap) core::Fail("CreateDIBSection failed");
  bool drawn;
  {
    SelectObjectScope select(mem.get(), d.bitmap.get());
    if (h != 0)
      drawn = ::PrintWindow(ToHWND(h), mem.get(), kRenderFullContent) != 0;
    else
      drawn = ::BitBlt(mem.get(), 0, 0, width, height, screen.get(), 0, 0, SRCCOPY) != 0;
    ::GdiFlush();
    if (!drawn) {
      std::string hint = rdpHint();
      if (!hint.empty()) core::Blocked("screen capture failed: Windows drew nothing%s", hint);
    }
    return bgraImage(d.bits.data(), width, height, width);
  }
}

}  // namespace korvel::win32
