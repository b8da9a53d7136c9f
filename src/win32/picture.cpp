#include "win32/picture.h"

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

#include <cstring>
#include <mutex>

namespace korvel::win32 {

namespace {
void appendBytes(void* ctx, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(ctx);
  auto* p = static_cast<std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}
}  // namespace

core::Error EncodePNG(const Image& img, std::vector<std::uint8_t>& png) {
  png.clear();
  if (img.width <= 0 || img.height <= 0 ||
      img.pix.size() != static_cast<std::size_t>(img.width) * img.height * 4)
    return core::Errorf("png: invalid picture of %d×%d pixels", img.width, img.height);
  // stb's writer stores straight (not premultiplied) alpha.
  std::vector<std::uint8_t> straight(img.pix);
  for (std::size_t i = 0; i < straight.size(); i += 4) {
    std::uint8_t a = straight[i + 3];
    if (a != 0 && a != 255)
      for (int c = 0; c < 3; ++c) straight[i + c] = static_cast<std::uint8_t>(std::min(255, straight[i + c] * 255 / a));
  }
  {
    // The compression level is a global of stb's; 1 is the fastest.
    static std::mutex mu;
    std::lock_guard lock(mu);
    stbi_write_png_compression_level = 1;
    if (!stbi_write_png_to_func(appendBytes, &png, img.width, img.height, 4, straight.data(), img.width * 4))
      return core::Error::New("png: the encoder failed");
  }
  return {};
}

core::Error DecodePNG(const std::vector<std::uint8_t>& data, int maxSide, std::int64_t maxPixels, Image& out,
                      std::int64_t* pixels) {
  int w = 0, h = 0, comp = 0;
  if (data.size() > static_cast<std::size_t>(INT32_MAX)) return core::Error::New("png: the data is too large");
  if (!stbi_info_from_memory(data.data(), static_cast<int>(data.size()), &w, &h, &comp))
    return core::Errorf("png: %s", stbi_failure_reason() ? stbi_failure_reason() : "invalid header");
  if (w <= 0 || h <= 0 || w > maxSide || h > maxSide || static_cast<std::int64_t>(w) * h > maxPixels)
    return core::Errorf("a picture of %d×%d pixels is too large", w, h);
  int dw = 0, dh = 0;
  stbi_uc* px = stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &dw, &dh, &comp, 4);
  if (!px) return core::Errorf("png: %s", stbi_failure_reason() ? stbi_failure_reason() : "cannot decode");
  std::unique_ptr<stbi_uc, void (*)(void*)> owner(px, stbi_image_free);
  out.width = dw;
  out.height = dh;
  out.pix.assign(px, px + static_cast<std::size_t>(dw) * dh * 4);
  // Premultiply by alpha.
  for (std::size_t i = 0; i < out.pix.size(); i += 4) {
    unsigned a = out.pix[i + 3];
    if (a != 255)
      for (int c = 0; c < 3; ++c) out.pix[i + c] = static_cast<std::uint8_t>((out.pix[i + c] * a + 127) / 255);
  }
  if (pixels) *pixels = static_cast<std::int64_t>(dw) * dh;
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
