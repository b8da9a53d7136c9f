// The PNG writer: what it writes is read back, pixel for pixel, by zlib
// with a plain PNG reader of the test's own, by stb_image, and by the
// agent's own picture reader.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "win32/capture/picture.h"

using namespace korvel;
using namespace korvel::win32;

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

struct Read {
  std::string error;  // empty: read
  int width = 0, height = 0, colorType = 0, idats = 0;
  std::vector<std::uint8_t> zlibHeader;
  std::vector<std::uint8_t> rgba;  // straight
};

Read failed(std::string why) {
  Read r;
  r.error = std::move(why);
  return r;
}

std::uint8_t paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Reads an 8-bit RGB or RGBA PNG: every chunk's CRC checked, the IDAT data
// inflated by zlib as one stream (its Adler-32 checked by zlib), every
// filter type undone.
Read readWithZlib(const std::vector<std::uint8_t>& png) {
  Read r;
  static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 8 || std::memcmp(png.data(), signature, 8) != 0) return failed("no signature");
  std::vector<std::uint8_t> idat;
  bool ended = false;
  std::size_t at = 8;
  while (at < png.size()) {
    if (png.size() - at < 12) return failed("a cut chunk");
    std::uint32_t n = be32(&png[at]);
    if (png.size() - at - 12 < n) return failed("a cut chunk");
    std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
    if (crc32(0, &png[at + 4], n + 4) != be32(&png[at + 8 + n])) return failed("bad CRC in " + type);
    const std::uint8_t* d = &png[at + 8];
    if (type == "IHDR") {
      if (n != 13) return failed("IHDR of " + std::to_string(n));
      r.width = static_cast<int>(be32(d));
      r.height = static_cast<int>(be32(d + 4));
      r.colorType = d[9];
      if (d[8] != 8 || (d[9] != 2 && d[9] != 6) || d[10] || d[11] || d[12]) return failed("unexpected IHDR");
    } else if (type == "IDAT") {
      ++r.idats;
      idat.insert(idat.end(), d, d + n);
    } else if (type == "IEND") {
      ended = true;
    }
    at += 12 + n;
  }
  if (!ended) return failed("no IEND");
  if (idat.size() >= 2) r.zlibHeader.assign(idat.begin(), idat.begin() + 2);
  const std::size_t bpp = r.colorType == 2 ? 3 : 4, rowBytes = 1 + bpp * r.width;
  std::vector<std::uint8_t> raw(rowBytes * r.height + 1);
  z_stream z{};
  inflateInit(&z);
  z.next_in = idat.data();
  z.avail_in = static_cast<uInt>(idat.size());
  z.next_out = raw.data();
  z.avail_out = static_cast<uInt>(raw.size());
  int status = inflate(&z, Z_FINISH);
  std::size_t got = raw.size() - z.avail_out;
  bool allTaken = z.avail_in == 0;
  inflateEnd(&z);
  if (status != Z_STREAM_END) return failed("inflate: " + std::to_string(status));
  if (!allTaken) return failed("bytes after the zlib stream");
  if (got != rowBytes * r.height) return failed("inflated " + std::to_string(got) + " bytes");

  std::vector<std::uint8_t> prev(rowBytes - 1, 0), cur(rowBytes - 1);
  r.rgba.reserve(std::size_t(r.width) * r.height * 4);
  for (int y = 0; y < r.height; ++y) {
    const std::uint8_t* row = &raw[rowBytes * y];
    for (std::size_t i = 0; i < rowBytes - 1; ++i) {
      int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0, x = row[1 + i];
      switch (row[0]) {
        case 0: cur[i] = static_cast<std::uint8_t>(x); break;
        case 1: cur[i] = static_cast<std::uint8_t>(x + a); break;
        case 2: cur[i] = static_cast<std::uint8_t>(x + b); break;
        case 3: cur[i] = static_cast<std::uint8_t>(x + (a + b) / 2); break;
        case 4: cur[i] = static_cast<std::uint8_t>(x + paeth(a, b, c)); break;
        default: return failed("filter " + std::to_string(row[0]));
      }
    }
    for (int x = 0; x < r.width; ++x) {
      r.rgba.insert(r.rgba.end(), &cur[x * bpp], &cur[x * bpp] + 3);
      r.rgba.push_back(bpp == 4 ? cur[x * bpp + 3] : 255);
    }
    prev.swap(cur);
  }
  return r;
}

// A picture of w×h: a screen-like part (flat areas, stripes, text-like
// noise) and, with alpha, pixels whose straight form is exact (colour 0 or
// equal to alpha), so that every reader must give back the same values.
Image picture(int w, int h, bool alpha, unsigned seed) {
  std::mt19937 rnd(seed);
  Image img;
  img.width = w;
  img.height = h;
  img.pix.resize(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &img.pix[(std::size_t(y) * w + x) * 4];
      std::uint32_t v = rnd();
      if ((x / 40 + y / 30) % 3 == 0) {
        p[0] = 240, p[1] = 240, p[2] = 240;
      } else if (y % 7 == 0) {
        p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = 90;
      } else {
        p[0] = static_cast<std::uint8_t>(v), p[1] = static_cast<std::uint8_t>(v >> 8),
        p[2] = static_cast<std::uint8_t>(v >> 16);
      }
      p[3] = 255;
      if (alpha && (v >> 24) % 3 == 0) {
        std::uint8_t a = static_cast<std::uint8_t>(v >> 4);
        for (int c = 0; c < 3; ++c) p[c] = (v >> (c + 26)) & 1 ? a : 0;
        p[3] = a;
      }
      if (alpha && x == 0 && y == 0) p[0] = 128, p[1] = 0, p[2] = 128, p[3] = 128;
    }
  return img;
}

// The straight form of a picture whose straight form is exact.
std::vector<std::uint8_t> straight(const Image& img) {
  std::vector<std::uint8_t> out(img.pix);
  for (std::size_t i = 0; i < out.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      if (out[i + 3] != 255 && out[i + c] != 0) out[i + c] = 255;
  return out;
}

// What every reader must read back from the PNG of img.
void expectEveryReaderGetsBack(const Image& img, bool alpha) {
  std::vector<std::uint8_t> png;
  ASSERT_FALSE(EncodePNG(img, png));

  Read r = readWithZlib(png);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.width, img.width);
  EXPECT_EQ(r.height, img.height);
  EXPECT_EQ(r.colorType, alpha ? 6 : 2);
  // zlib's header of the fastest level.
  EXPECT_EQ(r.zlibHeader, (std::vector<std::uint8_t>{0x78, 0x01}));
  EXPECT_TRUE(r.rgba == straight(img));
  // A picture of several bands is joined into one stream (checked above).
  if (std::size_t(img.width) * img.height >= 1000000 && std::thread::hardware_concurrency() > 1) {
    EXPECT_GT(r.idats, 1);
  }

  int w = 0, h = 0, n = 0;
  stbi_uc* px = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 4);
  ASSERT_NE(px, nullptr) << stbi_failure_reason();
  EXPECT_EQ(w, img.width);
  EXPECT_EQ(h, img.height);
  EXPECT_EQ(n, alpha ? 4 : 3);
  EXPECT_TRUE(std::vector<std::uint8_t>(px, px + std::size_t(w) * h * 4) == straight(img));
  stbi_image_free(px);

  Image back;
  ASSERT_FALSE(DecodePNG(png, kMaxPictureSide, kMaxPicturePixels, back));
  EXPECT_EQ(back.width, img.width);
  EXPECT_EQ(back.height, img.height);
  EXPECT_TRUE(back.pix == img.pix);
}

}  // namespace

TEST(PNGWriter, EveryReaderGetsThePixelsBack) {
  struct Case {
    int w, h;
    bool alpha;
  };
  // One pixel, one row, one column, odd sizes, a picture of several bands,
  // the longest sides a picture argument may have.
  Case cases[] = {{1, 1, false}, {1, 1, true},    {7, 1, false},     {1, 9, true},     {3, 5, true},
                  {1281, 3, false}, {1280, 800, false}, {1280, 800, true}, {641, 1203, false}, {16384, 1, false},
                  {1, 16384, true}, {16384, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.alpha ? " with alpha" : " opaque"));
    Image img = picture(c.w, c.h, c.alpha, static_cast<unsigned>(c.w * 31 + c.h));
    expectEveryReaderGetsBack(img, c.alpha);
  }
}

TEST(PNGWriter, RowsThatRepeatTheRowBeforeComeBackTheSame) {
  // Runs of rows equal to the row before them, short and long, from the
  // first rows on, across the bands and up to the last row: long runs are
  // written by the writer's own blocks, short ones by zlib. A row of one
  // pixel (too short for a match), pictures of one run, the widest rows.
  struct Case {
    int w, h;
    bool alpha;
  } cases[] = {{1, 9000, false}, {1, 9000, true}, {2, 7000, true},    {7, 3000, false},
               {1281, 1203, false}, {1280, 800, true}, {16384, 9, false}, {4099, 641, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.alpha ? " with alpha" : " opaque"));
    Image img = picture(c.w, c.h, c.alpha, static_cast<unsigned>(c.w * 17 + c.h));
    const std::size_t row = std::size_t(c.w) * 4;
    std::mt19937 rnd(static_cast<unsigned>(c.h));
    const int runs[] = {0, 1, 2, 5, 40, 300, 4100, c.h};
    for (int y = 1; y < c.h;) {
      int run = std::min(runs[rnd() % 8], c.h - y);
      for (int i = 0; i < run; ++i) std::memcpy(&img.pix[row * (y + i)], &img.pix[row * (y - 1)], row);
      y += run + 1;
    }
    expectEveryReaderGetsBack(img, c.alpha);
    // A picture that is one row over and over.
    for (int y = 1; y < c.h; ++y) std::memcpy(&img.pix[row * y], &img.pix[0], row);
    expectEveryReaderGetsBack(img, c.alpha);
  }
}

TEST(PNGWriter, TheSamePictureGivesTheSameBytes) {
  Image img = picture(1280, 800, false, 7);
  std::vector<std::uint8_t> a, b;
  ASSERT_FALSE(EncodePNG(img, a));
  ASSERT_FALSE(EncodePNG(img, b));
  EXPECT_TRUE(a == b);
  // A flat screen compresses to almost nothing.
  Image flat;
  flat.width = 1280;
  flat.height = 800;
  flat.pix.assign(std::size_t(1280) * 800 * 4, 255);
  ASSERT_FALSE(EncodePNG(flat, a));
  EXPECT_LT(a.size(), 20000u);
  EXPECT_EQ(readWithZlib(a).error, "");
}

TEST(PNGWriter, OneTranslucentPixelAnywhereKeepsTheAlpha) {
  // An opaque picture but for one pixel: first, in the middle of a band, last.
  for (std::size_t at : {std::size_t(0), std::size_t(1280 * 400 + 17), std::size_t(1280 * 800 - 1)}) {
    Image img = picture(1280, 800, false, 3);
    img.pix[at * 4 + 3] = 254;
    std::vector<std::uint8_t> png;
    ASSERT_FALSE(EncodePNG(img, png));
    Read r = readWithZlib(png);
    ASSERT_EQ(r.error, "") << at;
    EXPECT_EQ(r.colorType, 6) << at;
    Image back;
    ASSERT_FALSE(DecodePNG(png, kMaxPictureSide, kMaxPicturePixels, back));
    // Colour is premultiplied, so the pixel with alpha 254 comes back as its
    // straight form premultiplied again; every other pixel is unchanged.
    for (std::size_t i = 0; i < img.pix.size() / 4; ++i) {
      if (i == at) continue;
      ASSERT_EQ(std::memcmp(&back.pix[i * 4], &img.pix[i * 4], 4), 0) << "pixel " << i << " with " << at;
    }
    EXPECT_EQ(back.pix[at * 4 + 3], 254);
  }
}

TEST(PNGWriter, RefusesPicturesItCannotTake) {
  struct Case {
    int w, h;
    std::size_t bytes;
    const char* want;
  } cases[] = {
      {0, 1, 0, "png: invalid picture of 0×1 pixels"},
      {1, 0, 0, "png: invalid picture of 1×0 pixels"},
      {-1, -1, 4, "png: invalid picture of -1×-1 pixels"},
      {2, 2, 12, "png: invalid picture of 2×2 pixels"},    // too few bytes
      {2, 2, 20, "png: invalid picture of 2×2 pixels"},    // too many
      {65536, 65536, 0, "png: invalid picture of 65536×65536 pixels"},  // the byte count wraps
  };
  for (const Case& c : cases) {
    Image img;
    img.width = c.w;
    img.height = c.h;
    img.pix.assign(c.bytes, 255);
    std::vector<std::uint8_t> png{1, 2, 3};
    core::Error e = EncodePNG(img, png);
    EXPECT_EQ(e.Message(), c.want);
    EXPECT_TRUE(png.empty());
  }
}
