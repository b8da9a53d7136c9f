#include "win32/capture/picture.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cstring>
#include <memory>

namespace korvel::win32 {

namespace {

// Colour conversions as the service's own image library makes them (16-bit
// intermediate values), so that a picture reads the same pixel values here
// as there.
std::uint8_t premultiply(unsigned c, unsigned a) {
  if (a == 255) return static_cast<std::uint8_t>(c);
  return static_cast<std::uint8_t>(((c * 0x101) * (a * 0x101) / 0xFFFF) >> 8);
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The width and height from the PNG's header chunk, without reading further.
core::Error pngSize(const std::vector<std::uint8_t>& d, std::int32_t& w, std::int32_t& h) {
  static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (d.size() < 8) return core::Error::New("unexpected EOF");
  if (std::memcmp(d.data(), signature, 8) != 0) return core::Error::New("png: invalid format: not a PNG file");
  if (d.size() < 8 + 8 + 8) return core::Error::New("unexpected EOF");
  if (std::memcmp(d.data() + 12, "IHDR", 4) != 0) return core::Error::New("png: invalid format: chunk out of order");
  if (bigEndian32(d.data() + 8) != 13) return core::Error::New("png: invalid format: bad IHDR length");
  w = static_cast<std::int32_t>(bigEndian32(d.data() + 16));
  h = static_cast<std::int32_t>(bigEndian32(d.data() + 20));
  return {};
}

}  // namespace

core::Error DecodePNG(const std::vector<std::uint8_t>& data, int maxSide, std::int64_t maxPixels, Image& out,
                      std::int64_t* pixels) {
  std::int32_t w = 0, h = 0;
  if (core::Error e = pngSize(data, w, h)) return e;
  if (w <= 0 || h <= 0 || w > maxSide || h > maxSide || static_cast<std::int64_t>(w) * h > maxPixels)
    return core::Errorf("a picture of %d×%d pixels is too large", w, h);
  if (data.size() > static_cast<std::size_t>(INT32_MAX)) return core::Error::New("png: the data is too large");
  // Decoded in the file's own channels, then converted once into the
  // picture: a second full-size RGBA buffer would double the peak memory.
  int dw = 0, dh = 0, channels = 0;
  stbi_uc* px = stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &dw, &dh, &channels, 0);
  if (!px) return core::Errorf("png: %s", stbi_failure_reason() ? stbi_failure_reason() : "cannot decode");
  std::unique_ptr<stbi_uc, void (*)(void*)> owner(px, stbi_image_free);
  if (dw != w || dh != h || channels < 1 || channels > 4) return core::Error::New("png: invalid format");
  std::size_t n = static_cast<std::size_t>(dw) * dh;
  out.width = dw;
  out.height = dh;
  out.pix.assign(n * 4, 0);
  std::uint8_t* dst = out.pix.data();
  const stbi_uc* src = px;
  for (std::size_t i = 0; i < n; ++i, dst += 4, src += channels) {
    unsigned r, g, b, a = 255;
    switch (channels) {
      case 1: r = g = b = src[0]; break;
      case 2: r = g = b = src[0]; a = src[1]; break;
      case 3: r = src[0]; g = src[1]; b = src[2]; break;
      default: r = src[0]; g = src[1]; b = src[2]; a = src[3]; break;
    }
    dst[0] = premultiply(r, a);
    dst[1] = premultiply(g, a);
    dst[2] = premultiply(b, a);
    dst[3] = static_cast<std::uint8_t>(a);
  }
  if (pixels) *pixels = static_cast<std::int64_t>(n);
  return {};
}

void Picture::ToJSON(core::json::Writer& w) const {
  if (!image) {
    w.Null();
    return;
  }
  std::vector<std::uint8_t> png;
  // An encoder failure is reported by the dispatcher before it gets here
  // (it encodes pictures through EncodePNG itself); write null otherwise.
  if (EncodePNG(*image, png)) {
    w.Null();
    return;
  }
  w.String(core::Base64Encode(png));
}

core::Error Picture::FromJSON(const core::json::Value& v) {
  image.reset();
  std::vector<std::uint8_t> bytes;
  if (core::Error e = core::json::Decode(v, bytes)) return e;
  if (bytes.empty()) return {};
  auto img = std::make_shared<Image>();
  if (core::Error e = DecodePNG(bytes, kMaxPictureSide, kMaxPicturePixels, *img)) return e;
  image = std::move(img);
  return {};
}

}  // namespace korvel::win32
