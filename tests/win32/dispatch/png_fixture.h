// PNG files built byte by byte for the tests: the exact header, palette and
// transparency chunks a case needs, compressed with zlib.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvel::test {

struct PNGParts {
  std::uint32_t width = 0, height = 0;
  std::uint8_t bitDepth = 8, colorType = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  std::vector<std::uint8_t> rows;            // the image data: each row a filter byte (0) and its bytes
  std::vector<std::uint8_t> palette;         // PLTE: RGB triples
  std::vector<std::uint8_t> transparency;    // tRNS
  bool withData = true;                      // false: the header alone, no image data
};

std::vector<std::uint8_t> BuildPNG(const PNGParts& p);

// Rows of zero bytes, rowBytes each, for a picture of height rows.
std::vector<std::uint8_t> BlankRows(std::size_t rowBytes, std::size_t height);

}  // namespace korvel::test
