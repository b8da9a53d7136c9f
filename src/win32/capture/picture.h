// Pictures that operations take and give: RGBA with 8 bits a channel, colour
// premultiplied by alpha, travelling as base64 PNG (null when absent).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace korvel::win32 {

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pix;  // width * height * 4 bytes, row by row
};

// Limits on a picture argument: 16384 pixels a side, 64 Mi pixels.
inline constexpr int kMaxPictureSide = 16384;
inline constexpr std::int64_t kMaxPicturePixels = 64LL * 1024 * 1024;

// A picture that may be absent.
struct Picture {
  std::shared_ptr<const Image> image;

  explicit operator bool() const { return image != nullptr; }
  void ToJSON(core::json::Writer& w) const;
  core::Error FromJSON(const core::json::Value& v);
};

// A standard PNG at zlib's fastest level: 8-bit RGB when every pixel is
// opaque, else 8-bit RGBA with straight alpha. Large pictures are deflated
// in bands on several threads (one zlib stream all the same); long runs of
// rows that repeat the row before are written without zlib.
core::Error EncodePNG(const Image& img, std::vector<std::uint8_t>& png);
// Reads the header first: a picture beyond the limits fails with
// "a picture of W×H pixels is too large" before any pixel is decoded.
core::Error DecodePNG(const std::vector<std::uint8_t>& data, int maxSide, std::int64_t maxPixels, Image& out,
                      std::int64_t* pixels = nullptr);

}  // namespace korvel::win32
