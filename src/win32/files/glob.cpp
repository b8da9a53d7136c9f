#include "win32/files/glob.h"

#include <algorithm>

#include "core/utf.h"
#include "win32/files/clean_path.h"
#include "win32/files/files.h"

namespace korvel::win32 {

const core::Error ErrBadPattern = core::Error::New("syntax error in pattern");

namespace {

constexpr char kSeparator = '\\';

bool isSep(char c) { return c == '\\' || c == '/'; }

// Splits off the leading stars and the chunk up to the next star outside a class.
void scanChunk(std::string_view& pattern, bool& star, std::string_view& chunk) {
  star = false;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    star = true;
  }
  bool inRange = false;
  std::size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '[') inRange = true;
    else if (c == ']') inRange = false;
    else if (c == '*' && !inRange) break;
  }
  chunk = pattern.substr(0, i);
  pattern.remove_prefix(i);
}

// One character of a class: not "-" or "]", and something must follow it.
bool classChar(std::string_view& chunk, char32_t& r) {
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return false;
  core::Rune rune = core::DecodeRune(chunk);
  if (rune.value == core::kReplacementChar && rune.size == 1) return false;
  r = rune.value;
  chunk.remove_prefix(rune.size);
  return !chunk.empty();
}

// Matches the chunk at the front of s; after a mismatch it goes on reading
// the chunk only to find a malformed class.
core::Error matchChunk(std::string_view chunk, std::string_view s, std::string_view& rest, bool& ok) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    char c = chunk[0];
    if (c == '[') {
      char32_t r = 0;
      if (!failed) {
        core::Rune rune = core::DecodeRune(s);
        r = rune.value;
        s.remove_prefix(rune.size);
      }
      chunk.remove_prefix(1);
      bool negated = !chunk.empty() && chunk[0] == '^';
      if (negated) chunk.remove_prefix(1);
      bool match = false;
      int ranges = 0;
      for (;;) {
        if (!chunk.empty() && chunk[0] == ']' && ranges > 0) {
          chunk.remove_prefix(1);
          break;
        }
        char32_t lo = 0, hi = 0;
        if (!classChar(chunk, lo)) return ErrBadPattern;
        hi = lo;
        if (chunk[0] == '-') {
          chunk.remove_prefix(1);
          if (!classChar(chunk, hi)) return ErrBadPattern;
        }
        if (lo <= r && r <= hi) match = true;
        ++ranges;
      }
      if (match == negated) failed = true;
    } else if (c == '?') {
      if (!failed) {
        if (s[0] == kSeparator) failed = true;
        s.remove_prefix(core::DecodeRune(s).size);
      }
      chunk.remove_prefix(1);
    } else {
      if (!failed) {
        if (c != s[0]) failed = true;
        s.remove_prefix(1);
      }
      chunk.remove_prefix(1);
    }
  }
  ok = !failed;
  rest = failed ? std::string_view() : s;
  return {};
}

// The folder part of a pattern without its trailing separator ("." for
// none, a root kept whole), and how long its volume is.
std::size_t cleanGlobDir(std::string& dir) {
  std::size_t vol = volumeLength(dir);
  if (dir.empty()) {
    dir.assign(1, '.');
    return 0;
  }
  if (vol + 1 == dir.size() && isSep(dir.back())) return vol + 1;
  if (vol == dir.size() && dir.size() == 2) {
    dir.push_back('.');
    return vol;
  }
  if (vol >= dir.size()) vol = dir.size() - 1;
  dir.pop_back();
  return vol;
}

void splitPattern(std::string_view pattern, std::string& dir, std::string& file) {
  std::size_t vol = volumeLength(pattern);
  std::size_t i = pattern.size();
  while (i > vol && !isSep(pattern[i - 1])) --i;
  dir = std::string(pattern.substr(0, i));
  file = std::string(pattern.substr(i));
}

std::string joinName(const std::string& dir, const std::string& name) { return CleanPath(dir + "\\" + name); }

core::Error globIn(const std::string& dir, const std::string& pattern, std::optional<std::vector<std::string>>& out) {
  DWORD a = ::GetFileAttributesW(core::Widen(dir).c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return {};  // I/O errors are passed over
  auto [entries, err] = listFolder(dir);
  (void)err;  // a listing cut short gives what it read, as an I/O error is passed over
  for (const DirEntry& e : entries) {
    bool matched = false;
    if (core::Error bad = MatchPattern(pattern, e.name, matched)) return bad;
    if (!matched) continue;
    if (!out) out.emplace();
    out->push_back(joinName(dir, e.name));
  }
  return {};
}

// A pattern with more folder levels than this is refused as malformed.
constexpr int kSeparatorLimit = 10000;

// The folders with wildcards are matched from the outermost in: first down
// the pattern to the first folder part without them (a loop, so that ten
// thousand levels cost no stack), then each level's names inside the
// folders the level above it matched.
core::Error globAll(const std::string& pattern, std::optional<std::vector<std::string>>& out) {
  std::vector<std::string> levels;  // the last element of each level, innermost first
  std::optional<std::vector<std::string>> found;
  std::string p = pattern;
  for (int depth = 0;; ++depth) {
    bool unused = false;
    if (core::Error e = MatchPattern(p, "", unused)) return e;
    if (depth == kSeparatorLimit) return ErrBadPattern;
    if (!hasMeta(p)) {
      WIN32_FILE_ATTRIBUTE_DATA data{};
      if (::GetFileAttributesExW(core::Widen(p).c_str(), GetFileExInfoStandard, &data)) found.emplace(1, p);
      break;
    }
    std::string dir, file;
    splitPattern(p, dir, file);
    std::size_t vol = cleanGlobDir(dir);
    if (!hasMeta(std::string_view(dir).substr(vol))) {
      if (core::Error e = globIn(dir, file, found)) return e;
      break;
    }
    if (dir == p) return ErrBadPattern;
    levels.push_back(std::move(file));
    p = std::move(dir);
  }
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    std::optional<std::vector<std::string>> next;
    if (found)
      for (const std::string& d : *found)
        if (core::Error e = globIn(d, *level, next)) return e;
    found = std::move(next);
  }
  out = std::move(found);
  return {};
}

}  // namespace

bool hasMeta(std::string_view path) { return path.find_first_of("*?[") != std::string_view::npos; }

core::Error MatchPattern(std::string_view pattern, std::string_view name, bool& matched) {
  matched = false;
  while (!pattern.empty()) {
    bool star = false;
    std::string_view chunk;
    scanChunk(pattern, star, chunk);
    if (star && chunk.empty()) {
      // A trailing star matches the rest of the element.
      matched = name.find(kSeparator) == std::string_view::npos;
      return {};
    }
    std::string_view rest;
    bool ok = false;
    core::Error err = matchChunk(chunk, name, rest, ok);
    if (ok && (rest.empty() || !pattern.empty())) {
      name = rest;
      continue;
    }
    if (err) return err;
    bool advanced = false;
    if (star) {
      for (std::size_t i = 0; i < name.size() && name[i] != kSeparator; ++i) {
        std::string_view t;
        bool ok2 = false;
        core::Error e2 = matchChunk(chunk, name.substr(i + 1), t, ok2);
        if (ok2) {
          if (pattern.empty() && !t.empty()) continue;
          name = t;
          advanced = true;
          break;
        }
        if (e2) return e2;
      }
    }
    if (advanced) continue;
    // No match: the rest of the pattern must still be well formed.
    while (!pattern.empty()) {
      scanChunk(pattern, star, chunk);
      std::string_view t;
      bool ignored = false;
      if (core::Error e3 = matchChunk(chunk, "", t, ignored)) return e3;
    }
    return {};
  }
  matched = name.empty();
  return {};
}

std::tuple<Names, core::Error> Glob(std::string pattern) {
  Names out;
  if (core::Error e = globAll(pattern, out)) return {std::nullopt, e};
  return {std::move(out), core::Error()};
}

}  // namespace korvel::win32
