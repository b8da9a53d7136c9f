#include "win32/images/glyphs.h"

#include <windows.h>

#include <algorithm>

#include "core/failure.h"
#include "core/format.h"
#include "core/utf.h"
#include "win32/base/handle.h"
#include "win32/capture/capture.h"

namespace korvel::win32 {

namespace {

// Font handles by their whole record, made at first use. Only the executor
// thread draws, so no lock.
std::map<GDIFont, HFONT>& fontCache() {
  static std::map<GDIFont, HFONT> cache;
  return cache;
}

HFONT fontHandle(const GDIFont& f) {
  auto& cache = fontCache();
  auto it = cache.find(f);
  if (it != cache.end() && it->second) return it->second;
  HFONT h = ::CreateFontW(-f.Height, 0, 0, 0, f.Weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0,
                          static_cast<DWORD>(f.Quality), 0, core::Widen(f.Face).c_str());
  if (!h) return nullptr;  // tried again next time
  if (cache.size() >= kFontCacheSize) {
    // No font is selected into a context between calls.
    for (auto& [k, v] : cache)
      if (v) ::DeleteObject(v);
    cache.clear();
  }
  cache[f] = h;
  return h;
}

COLORREF colorRef(Color c) { return RGB(c.R, c.G, c.B); }

// A memory context with the font selected; both undone at the end.
struct FontDC {
  MemoryDC dc{::CreateCompatibleDC(nullptr)};
  HGDIOBJ old = nullptr;
  explicit FontDC(const GDIFont& f) {
    if (!dc) return;
    if (HFONT h = fontHandle(f)) old = ::SelectObject(dc.get(), h);
  }
  ~FontDC() {
    if (dc && old && old != HGDI_ERROR) ::SelectObject(dc.get(), old);
  }
  FontDC(const FontDC&) = delete;
  FontDC& operator=(const FontDC&) = delete;
};

// The advances of the units with kerning; empty when GDI cannot place them.
std::vector<int> placement(HDC dc, const std::wstring& units) {
  std::vector<int> dx(units.size());
  if (units.empty()) return {};
  GCP_RESULTSW r{};
  r.lStructSize = sizeof r;
  r.lpDx = dx.data();
  r.nGlyphs = static_cast<UINT>(units.size());
  if (::GetCharacterPlacementW(dc, units.c_str(), static_cast<int>(units.size()), 0, &r, GCP_USEKERNING) == 0)
    return {};
  return dx;
}

int advance(HDC dc, wchar_t unit) {
  SIZE s{};
  if (!::GetTextExtentPoint32W(dc, &unit, 1, &s)) return 0;
  return s.cx;
}

std::map<std::pair<std::uint16_t, std::uint16_t>, int> kerning(const GDIFont& f) {
  std::map<std::pair<std::uint16_t, std::uint16_t>, int> table;
  if (!f.Kern) return table;
  FontDC fdc(f);
  if (!fdc.dc) return table;
  DWORD count = ::GetKerningPairsW(fdc.dc.get(), 0, nullptr);
  if (count == 0 || count > 1000000) return table;
  std::vector<KERNINGPAIR> pairs(count);
  DWORD got = ::GetKerningPairsW(fdc.dc.get(), count, pairs.data());
  for (DWORD i = 0; i < got && i < count; ++i) table[{pairs[i].wFirst, pairs[i].wSecond}] = pairs[i].iKernAmount;
  return table;
}

Picture emptyPicture(std::int64_t w, std::int64_t h) {
  auto img = std::make_shared<Image>();
  img->width = static_cast<int>(std::max<std::int64_t>(w, 0));
  img->height = static_cast<int>(std::max<std::int64_t>(h, 0));
  img->pix.assign(static_cast<std::size_t>(img->width) * img->height * 4, 0);
  return Picture{std::move(img)};
}

std::string runeQuote(char32_t r) {
  if (r == '\'') return "'\\''";
  std::string s;
  core::AppendRune(s, r);
  std::string q = core::Quote(s);  // "..." with Go's escapes
  std::string inner = q.substr(1, q.size() - 2);
  if (inner == "\\\"") inner = "\"";
  return "'" + inner + "'";
}

}  // namespace

std::size_t cachedFonts() { return fontCache().size(); }

Picture RenderText(const GDIFont& font, const std::string& text, Color fg, Color bg, std::int32_t pad, int maxSide,
                   std::int64_t maxPixels) {
  FontDC fdc(font);
  if (!fdc.dc) return emptyPicture(0, 0);
  HDC dc = fdc.dc.get();
  std::wstring units = core::Widen(text);
  SIZE ext{};
  if (!units.empty()) {
    ::GetTextExtentPoint32W(dc, units.c_str(), static_cast<int>(units.size()), &ext);
  } else {
    ::GetTextExtentPoint32W(dc, L" ", 1, &ext);
    ext.cx = 0;
  }
  std::int64_t cx = ext.cx;
  std::vector<int> dx;
  if (font.Kern && !units.empty()) {
    dx = placement(dc, units);
    if (!dx.empty()) {
      cx = 0;
      for (int d : dx) cx += d;
    }
  }
  // In 64 bits: the padding and the font's height come from the service.
  std::int64_t w = cx + 2 * static_cast<std::int64_t>(pad), h = ext.cy;
  if (w < 1 || h < 1) return emptyPicture(w, h);
  if (w > maxSide || h > maxSide || w * h > maxPixels)
    core::Fail("a picture of %d×%d pixels is too large", w, h);
  int iw = static_cast<int>(w), ih = static_cast<int>(h);
  DIB d = dib(dc, iw, ih);
  if (!d.bitmap) return emptyPicture(w, h);
  SelectObjectScope select(dc, d.bitmap.get());
  RECT all{0, 0, iw, ih};
  Brush brush(::CreateSolidBrush(colorRef(bg)));
  ::FillRect(dc, &all, brush.get());
  brush.reset();
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, colorRef(fg));
  if (!dx.empty())
    ::ExtTextOutW(dc, pad, 0, 0, nullptr, units.c_str(), static_cast<UINT>(units.size()), dx.data());
  else if (!units.empty())
    ::TextOutW(dc, pad, 0, units.c_str(), static_cast<int>(units.size()));
  ::GdiFlush();
  return bgraImage(d.bits.data(), iw, ih, iw);
}

Picture TextImage(std::string text, std::int32_t height) {
  return RenderText({"Tahoma", height, 400, 4, false}, text, {0, 0, 0, 255}, {255, 255, 255, 255}, 1);
}

namespace {

// Glyph pictures within the record limits; used counts the pixels of the
// answer so far.
Glyphs glyphsOf(const GDIFont& font, Color fg, Color bg, const std::string& text, std::int32_t pad,
                std::int64_t& used) {
  Glyphs g;
  g.Pad = pad;
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < text.size();) {
    core::Rune r = core::DecodeRune(std::string_view(text).substr(i));
    i += r.size;
    auto key = static_cast<std::int32_t>(r.value);
    if (g.Images.count(key)) continue;
    if (g.Images.size() >= kMaxGlyphs)
      core::Fail("%d glyphs: more than %d", static_cast<int>(g.Images.size() + 1), static_cast<int>(kMaxGlyphs));
    std::string one;
    core::AppendRune(one, r.value);
    Picture p = RenderText(font, one, fg, bg, pad, kMaxGlyphSide, kMaxGlyphPixels - used);
    std::vector<std::uint8_t> png;
    // A picture the record's PNG form cannot hold fails the record.
    if (core::Error e = p.image->width <= 0 || p.image->height <= 0 ? EncodePNG(*p.image, png) : core::Error{})
      core::Fail("%v", e);
    used += static_cast<std::int64_t>(p.image->width) * p.image->height;
    g.Images[key] = std::move(p);
    chars.push_back(r.value);
  }
  auto table = kerning(font);
  if (table.empty()) return g;
  auto inText = [&](std::uint16_t u) { return u < 0xD800 || u > 0xDFFF ? g.Images.count(u) > 0 : false; };
  FontDC fdc(font);
  std::vector<KernPair> pairs;
  for (const auto& [ab, amount] : table) {
    auto [a, b] = ab;
    if (!inText(a) || !inText(b) || !fdc.dc) continue;
    std::wstring two{static_cast<wchar_t>(a), static_cast<wchar_t>(b)};
    std::vector<int> dx = placement(fdc.dc.get(), two);
    if (dx.size() != 2) continue;
    int t = advance(fdc.dc.get(), static_cast<wchar_t>(a));
    if (t != dx[0]) pairs.push_back({a, b, dx[0] - t});
  }
  if (!pairs.empty()) g.Kerning = std::move(pairs);
  return g;
}

}  // namespace

Glyphs GlyphImages(GDIFont font, Color fg, Color bg, std::string text, std::int32_t pad) {
  std::int64_t used = 0;
  return glyphsOf(font, fg, bg, text, pad, used);
}

std::vector<Glyphs> GlyphImageSets(std::vector<GDIFont> fonts, Color fg, Color bg, std::string text,
                                   std::int32_t pad) {
  if (fonts.size() > kMaxGlyphFonts)
    core::Fail("GlyphImageSets: %d fonts is more than %d", static_cast<int>(fonts.size()),
               static_cast<int>(kMaxGlyphFonts));
  // One answer holds as many pixels as one record may.
  std::int64_t used = 0;
  std::vector<Glyphs> out;
  for (const GDIFont& f : fonts) out.push_back(glyphsOf(f, fg, bg, text, pad, used));
  return out;
}

void Glyphs::ToJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Key("Pad");
  w.Int(Pad);
  w.Key("Images");
  core::json::Encode(w, Images);
  w.Key("Kerning");
  core::json::Encode(w, Kerning);
  w.EndObject();
}

namespace {

// The record as it travels, pictures still PNG in base64.
struct GlyphsWire {
  std::int32_t Pad = 0;
  std::map<std::int32_t, std::string> Images;
  std::optional<std::vector<KernPair>> Kerning;
  template <class V>
  void Fields(V& x) {
    x("Pad", Pad);
    x("Images", Images);
    x("Kerning", Kerning);
  }
};

}  // namespace

core::Error Glyphs::FromJSON(const core::json::Value& v) {
  GlyphsWire wire;
  // Pictures are decoded one by one below, each within what the others left.
  if (core::Error e = core::json::Decode(v, wire)) return e;
  if (wire.Images.size() > kMaxGlyphs)
    return core::Errorf("%d glyphs: more than %d", static_cast<int>(wire.Images.size()), static_cast<int>(kMaxGlyphs));
  Pad = wire.Pad;
  Kerning = std::move(wire.Kerning);
  Images.clear();
  std::int64_t left = kMaxGlyphPixels;
  for (const auto& [cp, text] : wire.Images) {
    if (text.empty()) {
      Images[cp] = Picture{};
      continue;
    }
    std::vector<std::uint8_t> png;
    core::Error e = core::Base64Decode(text, png);
    auto img = std::make_shared<Image>();
    std::int64_t pixels = 0;
    if (!e) e = DecodePNG(png, kMaxGlyphSide, left, *img, &pixels);
    if (e) return core::Errorf("glyph %s: %w", runeQuote(static_cast<char32_t>(cp)), e);
    left -= pixels;
    Images[cp] = Picture{std::move(img)};
  }
  return {};
}

}  // namespace korvel::win32
