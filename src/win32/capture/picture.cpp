#include "win32/capture/picture.h"

#include <zlib.h>

#include <cstdlib>

namespace {
// The PNG writer's compression: zlib at its fastest level, which is much
// quicker on whole-screen captures than the writer's own compressor.
unsigned char* fastestDeflate(unsigned char* data, int size, int* outSize, int /*quality*/) {
  uLongf n = compressBound(static_cast<uLong>(size));
  auto* out = static_cast<unsigned char*>(std::malloc(n));  // the writer frees it
  if (!out) return nullptr;
  if (compress2(out, &n, data, static_cast<uLong>(size), Z_BEST_SPEED) != Z_OK) {
    std::free(out);
    return nullptr;
  }
  *outSize = static_cast<int>(n);
  return out;
}
}  // namespace

#define STBIW_ZLIB_COMPRESS fastestDeflate
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cstring>
#include <memory>

namespace korvel::win32 {

namespace {

void appendBytes(void* ctx, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(ctx);
  auto* p = static_cast<std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

// Colour conversions as the service's own image library makes them (16-bit
// intermediate values), so that a picture reads the same pixel values here
// as there.
std::uint8_t premultiply(unsigned c, unsigned a) {
  if (a == 255) return static_cast<std::uint8_t>(c);
  return static_cast<std::uint8_t>(((c * 0x101) * (a * 0x101) / 0xFFFF) >> 8);
}
std::uint8_t straighten(unsigned c, unsigned a) {
  if (a == 255) return static_cast<std::uint8_t>(c);
  if (a == 0) return 0;
  return static_cast<std::uint8_t>(std::min(255u, ((c * 0x101) * 0xFFFF / (a * 0x101)) >> 8));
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

core::Error EncodePNG(const Image& img, std::vector<std::uint8_t>& png) {
  png.clear();
  if (img.width <= 0 || img.height <= 0 ||
      img.pix.size() != static_cast<std::size_t>(img.width) * img.height * 4)
    return core::Errorf("png: invalid picture of %d×%d pixels", img.width, img.height);
  // PNG stores straight (not premultiplied) alpha.
  std::vector<std::uint8_t> straight(img.pix);
  for (std::size_t i = 0; i < straight.size(); i += 4) {
    std::uint8_t a = straight[i + 3];
    for (int c = 0; c < 3; ++c) straight[i + c] = straighten(straight[i + c], a);
  }
  if (!stbi_write_png_to_func(appendBytes, &png, img.width, img.height, 4, straight.data(), img.width * 4))
    return core::Error::New("png: the encoder failed");
  return {};
}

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
