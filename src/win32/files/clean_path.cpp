#include "win32/files/clean_path.h"

#include <vector>

namespace korvel::win32 {

namespace {
bool sep(char c) { return c == '\\' || c == '/'; }
}  // namespace

std::size_t volumeLength(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) return 2;
  if (p.size() >= 5 && sep(p[0]) && sep(p[1]) && !sep(p[2])) {
    std::size_t i = 3;
    while (i < p.size() && !sep(p[i])) ++i;  // the server
    if (i >= p.size() - 1) return 0;
    std::size_t j = i + 1;
    if (sep(p[j])) return 0;
    while (j < p.size() && !sep(p[j])) ++j;  // the share
    return j;
  }
  return 0;
}

std::string PathBase(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && sep(path.back())) path.remove_suffix(1);
  path.remove_prefix(volumeLength(path));
  std::size_t i = path.find_last_of("\\/");
  if (i != std::string_view::npos) path.remove_prefix(i + 1);
  if (path.empty()) return "\\";
  return std::string(path);
}

std::string CleanPath(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '/') c = '\\';
  std::size_t vl = volumeLength(p);
  std::string vol = p.substr(0, vl);
  std::string_view rest = std::string_view(p).substr(vl);
  if (rest.empty()) return vl > 2 ? vol : vol + ".";
  bool rooted = rest[0] == '\\';
  std::vector<std::string_view> kept;
  std::size_t dotdot = 0;  // leading ".." elements of a relative path that stay
  std::size_t i = 0;
  while (i < rest.size()) {
    if (rest[i] == '\\') {
      ++i;
      continue;
    }
    std::size_t j = rest.find('\\', i);
    if (j == std::string_view::npos) j = rest.size();
    std::string_view e = rest.substr(i, j - i);
    i = j;
    if (e == ".") continue;
    if (e == "..") {
      if (kept.size() > dotdot) kept.pop_back();
      else if (!rooted) {
        kept.push_back(e);
        dotdot = kept.size();
      }
      continue;
    }
    kept.push_back(e);
  }
  std::string out = vol;
  if (rooted) out += '\\';
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k) out += '\\';
    out += kept[k];
  }
  if (out.empty() || (!rooted && kept.empty())) out += '.';
  return out;
}

}  // namespace korvel::win32
