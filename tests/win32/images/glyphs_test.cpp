// Texts and glyphs drawn by GDI in memory: the pixels are Wine's, so the
// tests check sizes, colours, kerning as GDI measures it, and the record's
// PNG form with its limits.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>

#include "core/json.h"
#include "core/utf.h"
#include "win32/capture/picture.h"
#include "win32/dispatch/dispatch.h"
#include "win32/images/glyphs.h"

using namespace korvel;
using namespace korvel::win32;
using core::json::Value;

namespace {

// The width of text in font as GDI measures it, without kerning.
SIZE extent(const GDIFont& f, const std::wstring& text) {
  HDC dc = ::CreateCompatibleDC(nullptr);
  HFONT h = ::CreateFontW(-f.Height, 0, 0, 0, f.Weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, f.Quality, 0,
                          std::wstring(f.Face.begin(), f.Face.end()).c_str());
  HGDIOBJ old = ::SelectObject(dc, h);
  SIZE s{};
  ::GetTextExtentPoint32W(dc, text.empty() ? L" " : text.c_str(), text.empty() ? 1 : static_cast<int>(text.size()),
                          &s);
  if (text.empty()) s.cx = 0;
  ::SelectObject(dc, old);
  ::DeleteObject(h);
  ::DeleteDC(dc);
  return s;
}

// Which of the picture's pixels are the background, the ink, or between.
struct Ink {
  int background = 0, ink = 0, between = 0, wrongAlpha = 0;
};
Ink inkOf(const Image& img, Color bg, Color fg) {
  Ink k;
  for (std::size_t i = 0; i < img.pix.size(); i += 4) {
    const std::uint8_t* p = &img.pix[i];
    if (p[3] != 255) ++k.wrongAlpha;
    if (p[0] == bg.R && p[1] == bg.G && p[2] == bg.B) ++k.background;
    else if (p[0] == fg.R && p[1] == fg.G && p[2] == fg.B) ++k.ink;
    else ++k.between;
  }
  return k;
}

Reply call(const std::string& name, std::string_view args) {
  Value v;
  EXPECT_FALSE(core::json::Parse(args, v));
  return Dispatch(name, std::vector<Value>(v.begin(), v.end()), nullptr);
}

Picture pictureOf(const core::json::Raw& r) {
  Picture p;
  Value v;
  EXPECT_FALSE(core::json::Parse(r.text, v));
  EXPECT_FALSE(p.FromJSON(v));
  return p;
}

const GDIFont kTahoma{"Tahoma", 20, 400, 0, false};

}  // namespace

TEST(TextImage, DrawsBlackOnWhiteInTahoma) {
  GDIFont tahoma{"Tahoma", 18, 400, 4, false};
  for (std::wstring text : {std::wstring(L""), std::wstring(L"Příliš žluťoučký kůň")}) {
    Reply r = call("TextImage", R"([")" + core::Narrow(text) + R"(", 18])");
    ASSERT_EQ(r.Status, "") << r.Msg;
    Picture p = pictureOf(r.Results.at(0));
    ASSERT_TRUE(p);
    SIZE s = extent(tahoma, text);
    EXPECT_EQ(p.image->width, s.cx + 2);
    EXPECT_EQ(p.image->height, s.cy);
    EXPECT_GT(s.cy, 18);
    Ink k = inkOf(*p.image, {255, 255, 255, 255}, {0, 0, 0, 255});
    EXPECT_EQ(k.wrongAlpha, 0);
    if (text.empty()) {
      EXPECT_EQ(p.image->width, 2);
      EXPECT_EQ(k.background, 2 * s.cy);
    } else {
      EXPECT_GT(k.ink + k.between, 50);
      // The padding columns stay blank.
      for (int y = 0; y < p.image->height; ++y)
        EXPECT_EQ(p.image->pix[static_cast<std::size_t>(y) * p.image->width * 4], 255);
    }
  }
}

TEST(TextImage, RefusesAPictureBeyondTheLimits) {
  Reply r = call("TextImage", R"(["x", 20000])");
  EXPECT_EQ(r.Status, "error");
  EXPECT_NE(r.Msg.find("pixels is too large"), std::string::npos) << r.Msg;
  // A padding so negative that nothing is left cannot be written as PNG.
  Reply g = call("GlyphImages", R"([{"Face":"Tahoma","Height":12},{},{"R":255,"G":255,"B":255},"a",-100])");
  EXPECT_EQ(g.Status, "error");
  EXPECT_EQ(g.Msg.rfind("png: invalid picture of 0×", 0), 0u) << g.Msg;
  Reply big = call("GlyphImages", R"([{"Face":"Tahoma","Height":12},{},{"R":255},"a",2147483647])");
  EXPECT_EQ(big.Status, "error");
  EXPECT_NE(big.Msg.find("pixels is too large"), std::string::npos) << big.Msg;
}

TEST(GlyphImages, OnePicturePerCharacter) {
  Color fg{10, 20, 30, 0}, bg{200, 210, 220, 0};
  Glyphs g = GlyphImages(kTahoma, fg, bg, "abaŘ", 3);
  EXPECT_EQ(g.Pad, 3);
  EXPECT_FALSE(g.Kerning);
  std::set<std::int32_t> keys;
  for (const auto& [cp, p] : g.Images) keys.insert(cp);
  EXPECT_EQ(keys, (std::set<std::int32_t>{'a', 'b', 0x158}));
  for (const auto& [cp, p] : g.Images) {
    SIZE s = extent(kTahoma, std::wstring(1, static_cast<wchar_t>(cp)));
    EXPECT_EQ(p.image->width, s.cx + 6) << cp;
    EXPECT_EQ(p.image->height, s.cy) << cp;
    Ink k = inkOf(*p.image, bg, fg);
    EXPECT_GT(k.ink + k.between, 0) << cp;
  }
  EXPECT_EQ(core::json::Marshal(GlyphImages(kTahoma, fg, bg, "", 1)), R"({"Pad":1,"Images":{},"Kerning":null})");
  EXPECT_EQ(GlyphImageSets({}, fg, bg, "ab", 1).size(), 0u);
  auto sets = GlyphImageSets({kTahoma, {"Tahoma", 30, 700, 0, false}}, fg, bg, "ab", 1);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_GT(sets[1].Images.at('a').image->height, sets[0].Images.at('a').image->height);
}

TEST(GlyphImages, KerningIsWhatGDIApplies) {
  // Pairs GDI really moves closer or apart in this font, for characters of
  // the text only.
  GDIFont kern = kTahoma;
  kern.Kern = true;
  kern.Height = 40;
  const std::string text = "AVTaoWeyLT.";
  Glyphs g = GlyphImages(kern, {0, 0, 0, 0}, {255, 255, 255, 0}, text, 0);
  GDIFont plain = kern;
  plain.Kern = false;
  EXPECT_FALSE(GlyphImages(plain, {0, 0, 0, 0}, {255, 255, 255, 0}, text, 0).Kerning);
  if (!g.Kerning) GTEST_SKIP() << "this Tahoma has no kerning pairs";
  HDC dc = ::CreateCompatibleDC(nullptr);
  HFONT h = ::CreateFontW(-40, 0, 0, 0, 400, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
  HGDIOBJ old = ::SelectObject(dc, h);
  for (const KernPair& p : *g.Kerning) {
    EXPECT_NE(text.find(static_cast<char>(p.A)), std::string::npos);
    EXPECT_NE(text.find(static_cast<char>(p.B)), std::string::npos);
    EXPECT_NE(p.K, 0);
    wchar_t two[2] = {static_cast<wchar_t>(p.A), static_cast<wchar_t>(p.B)};
    int dx[2] = {};
    GCP_RESULTSW r{};
    r.lStructSize = sizeof r;
    r.lpDx = dx;
    r.nGlyphs = 2;
    ASSERT_NE(::GetCharacterPlacementW(dc, two, 2, 0, &r, GCP_USEKERNING), 0u);
    SIZE s{};
    ::GetTextExtentPoint32W(dc, two, 1, &s);
    EXPECT_EQ(p.K, dx[0] - s.cx);
  }
  // A text picture with kerning is as wide as the kerned advances.
  Picture kerned = RenderText(kern, "AV", {0, 0, 0, 0}, {255, 255, 255, 0}, 0);
  Picture unkerned = RenderText(plain, "AV", {0, 0, 0, 0}, {255, 255, 255, 0}, 0);
  int k = 0;
  for (const KernPair& p : *g.Kerning)
    if (p.A == 'A' && p.B == 'V') k = p.K;
  EXPECT_EQ(kerned.image->width, unkerned.image->width + k);
  ::SelectObject(dc, old);
  ::DeleteObject(h);
  ::DeleteDC(dc);
}

TEST(GlyphImages, FontsAreKeptWithinTheCache) {
  std::size_t before = cachedFonts();
  GDIFont f{"Tahoma", 13, 400, 0, false};
  GlyphImages(f, {}, {}, "a", 1);
  GlyphImages(f, {}, {}, "b", 1);
  std::size_t one = cachedFonts();
  f.Kern = true;
  GlyphImages(f, {}, {}, "a", 1);
  EXPECT_EQ(cachedFonts(), std::min(one + 1, kFontCacheSize)) << "a font differing only in Kern is its own";
  EXPECT_GE(one, std::min<std::size_t>(before, kFontCacheSize - 1));
  for (int i = 0; i < 100; ++i) GlyphImages({"Tahoma", 5 + i, 400, 0, false}, {}, {}, "a", 1);
  EXPECT_LE(cachedFonts(), kFontCacheSize);
  EXPECT_GT(cachedFonts(), 0u);
}

TEST(GlyphsRecord, WritesAndReadsItsPNGForm) {
  Glyphs g = GlyphImages(kTahoma, {0, 0, 0, 0}, {255, 255, 255, 0}, "ač", 2);
  g.Kerning = std::vector<KernPair>{{'a', 0x10D, -1}};
  std::string text = core::json::Marshal(g);
  EXPECT_EQ(text.rfind(R"({"Pad":2,"Images":{"269":")", 0), 0u) << text.substr(0, 40);
  EXPECT_NE(text.find(R"("Kerning":[{"A":97,"B":269,"K":-1}]})"), std::string::npos);
  Glyphs back;
  ASSERT_FALSE(core::json::Unmarshal(text, back));
  EXPECT_EQ(back.Pad, 2);
  EXPECT_EQ(back.Kerning, g.Kerning);
  ASSERT_EQ(back.Images.size(), 2u);
  EXPECT_EQ(back.Images.at('a').image->pix, g.Images.at('a').image->pix);
  EXPECT_EQ(back.Images.at(0x10D).image->pix, g.Images.at(0x10D).image->pix);
}

TEST(GlyphsRecord, ReadingKeepsToItsLimits) {
  auto pngOf = [](int w, int h) {
    Image img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 255)};
    std::vector<std::uint8_t> png;
    EXPECT_FALSE(EncodePNG(img, png));
    return core::Base64Encode(png);
  };
  std::string dot = pngOf(1, 1), big = pngOf(512, 512);
  auto record = [](int n, const std::string& first, const std::string& rest, const std::string& last = "") {
    std::string s = R"({"Pad":1,"Images":{)";
    for (int i = 0; i < n; ++i) {
      if (i) s += ",";
      const std::string& png = i == 0 ? first : i == n - 1 && !last.empty() ? last : rest;
      s += "\"" + std::to_string(0x41 + i) + "\":\"" + png + "\"";
    }
    return s + R"(},"Kerning":null})";
  };
  Glyphs g;
  core::Error e = core::json::Unmarshal(record(4097, dot, dot), g);
  EXPECT_EQ(e.Message(), "4097 glyphs: more than 4096");
  EXPECT_FALSE(core::json::Unmarshal(record(4096, dot, dot), g));
  EXPECT_EQ(g.Images.size(), 4096u);
  EXPECT_FALSE(core::json::Unmarshal(record(64, big, big), g)) << "exactly 16,777,216 pixels";
  e = core::json::Unmarshal(record(65, big, big, dot), g);
  EXPECT_EQ(e.Message(), "glyph '\\u0081': a picture of 1×1 pixels is too large");
  e = core::json::Unmarshal(record(1, pngOf(513, 1), dot), g);
  EXPECT_EQ(e.Message(), "glyph 'A': a picture of 513×1 pixels is too large");
  e = core::json::Unmarshal(R"({"Images":{"39":"AAAA"}})", g);
  EXPECT_EQ(e.Message().rfind("glyph '\\'': ", 0), 0u) << e.Message();
}
