#include "core/base64.h"

#include "core/format.h"

namespace korvel::core {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string Base64Encode(const std::uint8_t* d, std::size_t n) {
  std::string out((n + 2) / 3 * 4, '=');
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    std::uint32_t v = d[i] << 16 | d[i + 1] << 8 | d[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  if (n - i >= 1) {
    // One or two bytes left: the rest of the last group stays "=".
    std::uint32_t v = d[i] << 16 | (n - i == 2 ? d[i + 1] << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (n - i == 2) o[2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

Error Base64Decode(std::string_view text, std::vector<std::uint8_t>& out) {
  out.clear();
  out.reserve(text.size() / 4 * 3);
  int quad[4];
  int have = 0;
  std::size_t quadStart = 0;
  bool ended = false;
  auto fail = [&](std::size_t at) { return Errorf("illegal base64 data at input byte %d", at); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (ended) return fail(i);
    if (have == 0) quadStart = i;
    if (c == '=') {
      // Padding: only in the third or fourth place of the last quantum.
      if (have < 2) return fail(i);
      if (have == 2) {
        std::size_t j = i + 1;
        while (j < text.size() && (text[j] == '\r' || text[j] == '\n')) ++j;
        if (j >= text.size() || text[j] != '=') return fail(j >= text.size() ? text.size() : j);
        i = j;
        out.push_back(static_cast<std::uint8_t>(quad[0] << 2 | quad[1] >> 4));
      } else {
        out.push_back(static_cast<std::uint8_t>(quad[0] << 2 | quad[1] >> 4));
        out.push_back(static_cast<std::uint8_t>((quad[1] & 15) << 4 | quad[2] >> 2));
      }
      have = 0;
      ended = true;
      continue;
    }
    int v = value(c);
    if (v < 0) return fail(i);
    quad[have++] = v;
    if (have == 4) {
      out.push_back(static_cast<std::uint8_t>(quad[0] << 2 | quad[1] >> 4));
      out.push_back(static_cast<std::uint8_t>((quad[1] & 15) << 4 | quad[2] >> 2));
      out.push_back(static_cast<std::uint8_t>((quad[2] & 3) << 6 | quad[3]));
      have = 0;
    }
  }
  if (have != 0) return fail(have == 1 ? quadStart : text.size());
  return {};
}

}  // namespace korvel::core
