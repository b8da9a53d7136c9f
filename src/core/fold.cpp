#include "core/fold.h"

#include <algorithm>
#include <utility>

#include "core/fold_tables.h"
#include "core/utf.h"

namespace korvel::core {

namespace {

namespace t = fold_tables;

bool inRanges(const t::Range* r, std::size_t n, char32_t c) {
  const t::Range* end = r + n;
  const t::Range* it = std::upper_bound(r, end, c, [](char32_t v, const t::Range& x) { return v < x.lo; });
  return it != r && c <= (it - 1)->hi;
}

std::uint8_t combiningClass(char32_t c) {
  const t::ClassRange* b = t::kCombiningClasses;
  const t::ClassRange* e = b + t::kCombiningClassCount;
  const t::ClassRange* it = std::upper_bound(b, e, c, [](char32_t v, const t::ClassRange& x) { return v < x.lo; });
  if (it == b || c > (it - 1)->hi) return 0;
  return (it - 1)->cls;
}

bool nonspacingMark(char32_t c) { return inRanges(t::kNonspacingMarks, t::kNonspacingMarkCount, c); }

// Hangul syllables decompose and compose by arithmetic.
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount,
                   kSCount = kLCount * kNCount;

void decompose(char32_t c, std::u32string& out) {
  if (c >= kSBase && c < kSBase + kSCount) {
    char32_t s = c - kSBase;
    out += kLBase + s / kNCount;
    out += kVBase + (s % kNCount) / kTCount;
    if (s % kTCount) out += kTBase + s % kTCount;
    return;
  }
  const t::Decomposition* b = t::kDecompositions;
  const t::Decomposition* e = b + t::kDecompositionCount;
  const t::Decomposition* it = std::lower_bound(b, e, c, [](const t::Decomposition& x, char32_t v) { return x.cp < v; });
  if (it == e || it->cp != c) {
    out += c;
    return;
  }
  out.append(t::kDecompositionPool + it->offset, it->count);
}

// Canonical ordering: marks of a run of non-starters sorted by class, stably.
void reorder(std::u32string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (combiningClass(s[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && combiningClass(s[j]) != 0) ++j;
    std::stable_sort(s.begin() + i, s.begin() + j,
                     [](char32_t a, char32_t b) { return combiningClass(a) < combiningClass(b); });
    i = j;
  }
}

bool composePair(char32_t a, char32_t b, char32_t& out) {
  if (a >= kLBase && a < kLBase + kLCount && b >= kVBase && b < kVBase + kVCount) {
    out = kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
    return true;
  }
  if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase && b < kTBase + kTCount) {
    out = a + (b - kTBase);
    return true;
  }
  const t::Composition* bgn = t::kCompositions;
  const t::Composition* end = bgn + t::kCompositionCount;
  auto key = std::make_pair(a, b);
  const t::Composition* it = std::lower_bound(bgn, end, key, [](const t::Composition& x, std::pair<char32_t, char32_t> k) {
    return std::make_pair(x.first, x.second) < k;
  });
  if (it == end || it->first != a || it->second != b) return false;
  out = it->composite;
  return true;
}

// Canonical composition of a decomposed, ordered text: a mark joins the last
// starter unless a character between them has class 0 or one not below its own.
std::u32string compose(const std::u32string& s) {
  std::u32string out;
  std::size_t starter = std::u32string::npos;
  int lastClass = 0;
  for (char32_t c : s) {
    int cls = combiningClass(c);
    if (starter != std::u32string::npos) {
      bool adjacent = out.size() == starter + 1;
      bool blocked = !adjacent && (lastClass == 0 || lastClass >= cls);
      char32_t composite;
      if (!blocked && composePair(out[starter], c, composite)) {
        out[starter] = composite;
        continue;
      }
    }
    if (cls == 0) starter = out.size();
    lastClass = cls;
    out += c;
  }
  return out;
}

std::u32string toRunes(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    out += r.value;
    s.remove_prefix(r.size);
  }
  return out;
}

std::string fromRunes(const std::u32string& s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) AppendRune(out, c);
  return out;
}

// One pass, left to right: each character found is replaced once.
std::string replaceRunes(std::string_view s, const std::pair<char32_t, char32_t>* table, std::size_t n) {
  std::u32string r = toRunes(s);
  for (char32_t& c : r)
    for (std::size_t i = 0; i < n; ++i)
      if (table[i].first == c) {
        c = table[i].second;
        break;
      }
  return fromRunes(r);
}

// Windows-1252 characters standing where Windows-1250 has a Czech or Slovak letter.
const std::pair<char32_t, char32_t> kShownRepair[] = {
    {0xC8, 0x10C},  {0xE8, 0x10D},  {0xBE, 0x13E},  {0xBC, 0x13D},  {0xEC, 0x11B},
    {0xCC, 0x11A},  {0xF8, 0x159},  {0xD8, 0x158},  {0xEF, 0x10F},  {0xCF, 0x10E},
    {0xF2, 0x148},  {0xD2, 0x147},  {0xF9, 0x16F},  {0xD9, 0x16E},  {0xE5, 0x13A},
    {0xC5, 0x139},  {0xE0, 0x155},  {0xC0, 0x154},  {0x9D, 0x165},  {0x8D, 0x164},
};

// The Czech and Slovak letters that Windows-1252 lacks, and their base letters.
const std::pair<char32_t, char32_t> kBestFit[] = {
    {0x10D, 'c'}, {0x10C, 'C'}, {0x10F, 'd'}, {0x10E, 'D'}, {0x11B, 'e'}, {0x11A, 'E'}, {0x13A, 'l'},
    {0x139, 'L'}, {0x13E, 'l'}, {0x13D, 'L'}, {0x148, 'n'}, {0x147, 'N'}, {0x159, 'r'}, {0x158, 'R'},
    {0x165, 't'}, {0x164, 'T'}, {0x16F, 'u'}, {0x16E, 'U'}, {0x155, 'r'}, {0x154, 'R'},
};

}  // namespace

bool IsSpace(char32_t r) { return inRanges(t::kWhiteSpace, t::kWhiteSpaceCount, r); }

bool IsLetter(char32_t r) { return inRanges(t::kLetters, t::kLetterCount, r); }
bool IsDigit(char32_t r) { return inRanges(t::kDigits, t::kDigitCount, r); }

namespace {
char32_t mapCase(const t::CaseMapping* b, std::size_t n, char32_t r) {
  const t::CaseMapping* e = b + n;
  const t::CaseMapping* it = std::lower_bound(b, e, r, [](const t::CaseMapping& x, char32_t v) { return x.from < v; });
  return it != e && it->from == r ? it->to : r;
}

std::string mapText(std::string_view s, char32_t (*f)(char32_t)) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    AppendRune(out, f(r.value));
    s.remove_prefix(r.size);
  }
  return out;
}
}  // namespace

char32_t ToLower(char32_t r) { return mapCase(t::kLowerCase, t::kLowerCaseCount, r); }
char32_t ToUpper(char32_t r) { return mapCase(t::kUpperCase, t::kUpperCaseCount, r); }
std::string LowerText(std::string_view s) { return mapText(s, &ToLower); }
std::string UpperText(std::string_view s) { return mapText(s, &ToUpper); }

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    if (!IsSpace(r.value)) break;
    s.remove_prefix(r.size);
  }
  while (!s.empty()) {
    std::size_t i = s.size() - 1;
    while (i > 0 && s.size() - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) i--;
    Rune r = DecodeRune(s.substr(i));
    if (r.size != s.size() - i || !IsSpace(r.value)) break;
    s.remove_suffix(r.size);
  }
  return s;
}

std::string Plain(std::string_view s) {
  std::u32string r = toRunes(s);
  std::u32string kept;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i] == '&' && i + 1 < r.size() && !IsSpace(r[i + 1])) continue;
    kept += r[i];
  }
  std::u32string out;
  bool pending = false;
  for (char32_t c : kept) {
    if (IsSpace(c)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out += U' ';
    pending = false;
    out += c;
  }
  return fromRunes(out);
}

std::string Fold(std::string_view s) {
  std::u32string r = toRunes(Plain(s));
  std::u32string d;
  for (char32_t c : r) decompose(c, d);
  reorder(d);
  std::u32string bare;
  for (char32_t c : d)
    if (!nonspacingMark(c)) bare += c;
  std::u32string out = compose(bare);
  for (char32_t& c : out) c = ToLower(c);
  return fromRunes(out);
}

std::string FoldShown(std::string_view s) {
  return Fold(replaceRunes(s, kShownRepair, std::size(kShownRepair)));
}

bool StormwareLogin(std::string_view title) {
  std::string f = FoldShown(title);
  for (const char* w : {"prihlaseni uzivatele", "prihlasenie pouzivatela", "prihlasenie uzivatela"})
    if (f.find(w) != std::string::npos) return true;
  return false;
}

std::string BestFit(std::string_view s) { return replaceRunes(s, kBestFit, std::size(kBestFit)); }

std::vector<std::string> LossyWords(const std::set<std::string>& words) {
  std::set<std::string> noted;
  for (const std::string& w : words) {
    std::string b = BestFit(w);
    if (b != w) noted.insert(std::move(b));
  }
  std::vector<std::string> out;
  for (const std::string& w : words) {
    std::string b = BestFit(w);
    if (b != w || noted.count(w)) out.push_back(w);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace korvel::core
