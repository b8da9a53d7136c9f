// Texts and glyphs drawn with a chosen GDI font into pictures, in memory
// device contexts: "TextImage" draws one text black on white in Tahoma,
// "GlyphImages" draws every distinct character of a text on its own and
// measures the kerning GDI applies between pairs of them, "GlyphImageSets"
// does that for a list of fonts. Runs on the executor thread only.
//
// Others may use the operations, RenderText and the Glyphs record with its
// JSON form.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "win32/capture/picture.h"

namespace korvel::win32 {

struct GDIFont {
  std::string Face;
  std::int32_t Height = 0;  // character height in pixels (created negated)
  std::int32_t Weight = 0;
  std::int32_t Quality = 0;
  bool Kern = false;
  auto operator<=>(const GDIFont&) const = default;
  template <class V>
  void Fields(V& v) {
    v("Face", Face);
    v("Height", Height);
    v("Weight", Weight);
    v("Quality", Quality);
    v("Kern", Kern);
  }
};

// A colour; A is ignored.
struct Color {
  std::uint8_t R = 0, G = 0, B = 0, A = 0;
  template <class V>
  void Fields(V& v) {
    v("R", R);
    v("G", G);
    v("B", B);
    v("A", A);
  }
};

struct KernPair {
  std::int32_t A = 0, B = 0;  // code points of the first and second character
  std::int32_t K = 0;         // pixels added to A's advance when B follows
  bool operator==(const KernPair&) const = default;
  template <class V>
  void Fields(V& v) {
    v("A", A);
    v("B", B);
    v("K", K);
  }
};

// Limits of one record: as many pictures, of at most this side, and this
// many pixels for all of them together.
inline constexpr std::size_t kMaxGlyphs = 4096;
inline constexpr int kMaxGlyphSide = 512;
inline constexpr std::int64_t kMaxGlyphPixels = 4096LL * 4096;
// The fonts of one "GlyphImageSets": each gets its kerning table read and a
// record of its own, so a longer list is refused.
inline constexpr std::size_t kMaxGlyphFonts = 1000;

struct Glyphs {
  std::int32_t Pad = 0;
  std::map<std::int32_t, Picture> Images;  // by code point; an entry may have no picture
  std::optional<std::vector<KernPair>> Kerning;

  // "Images" as PNG in base64, keys in the order of their texts.
  void ToJSON(core::json::Writer& w) const;
  core::Error FromJSON(const core::json::Value& v);
};

// Draws text with font, fg on bg, p blank pixels left and right. A picture
// beyond maxSide or maxPixels fails with "a picture of W×H pixels is too
// large" before anything is drawn.
Picture RenderText(const GDIFont& font, const std::string& text, Color fg, Color bg, std::int32_t pad,
                   int maxSide = kMaxPictureSide, std::int64_t maxPixels = kMaxPicturePixels);

// The operations.
Picture TextImage(std::string text, std::int32_t height);
Glyphs GlyphImages(GDIFont font, Color fg, Color bg, std::string text, std::int32_t pad);
std::vector<Glyphs> GlyphImageSets(std::vector<GDIFont> fonts, Color fg, Color bg, std::string text,
                                   std::int32_t pad);

// At most this many fonts are kept; when one more is needed, the kept ones
// are deleted first.
inline constexpr std::size_t kFontCacheSize = 64;
std::size_t cachedFonts();

}  // namespace korvel::win32
