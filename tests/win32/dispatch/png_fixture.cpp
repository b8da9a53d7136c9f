#include "png_fixture.h"

#include <zlib.h>

#include <stdexcept>

namespace korvel::test {

namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  put32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::vector<std::uint8_t> BuildPNG(const PNGParts& p) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  put32(ihdr, p.width);
  put32(ihdr, p.height);
  ihdr.insert(ihdr.end(), {p.bitDepth, p.colorType, 0, 0, 0});
  chunk(out, "IHDR", ihdr);
  if (!p.palette.empty()) chunk(out, "PLTE", p.palette);
  if (!p.transparency.empty()) chunk(out, "tRNS", p.transparency);
  if (p.withData) {
    uLongf size = compressBound(static_cast<uLong>(p.rows.size()));
    std::vector<std::uint8_t> z(size);
    if (compress2(z.data(), &size, p.rows.data(), static_cast<uLong>(p.rows.size()), 6) != Z_OK)
      throw std::runtime_error("zlib compress2 failed");
    z.resize(size);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
  }
  return out;
}

std::vector<std::uint8_t> BlankRows(std::size_t rowBytes, std::size_t height) {
  return std::vector<std::uint8_t>((rowBytes + 1) * height, 0);
}

}  // namespace korvel::test
