// How arguments, results, calls and replies travel as JSON.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "core/format.h"
#include "png_fixture.h"
#include "win32/dispatch/action.h"
#include "win32/dispatch/dispatch.h"
#include "win32/base/error.h"
#include "win32/dispatch/call_reply.h"

using namespace korvel;
using namespace korvel::win32;
using core::json::Value;

namespace {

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

struct Record {
  std::string Name;
  std::optional<std::vector<std::string>> Items;
  std::vector<std::uint8_t> Data;
  Handle H = 0;
  template <class V>
  void Fields(V& v) {
    v("Name", Name);
    v("Items", Items);
    v("Data", Data);
    v("H", H);
  }
};

template <class T>
std::string encoded(const T& value) {
  core::json::Raw raw;
  core::Error e = EncodeValue(value, raw);
  EXPECT_FALSE(e) << e.Message();
  return raw.text;
}

template <class T>
core::Error decoded(std::string_view text, T& out) {
  Value v;
  if (core::Error e = core::json::Parse(text, v)) return e;
  return DecodeValue(v, out);
}

std::string withMark(std::string_view rest) { return std::string(kNotExistMark) + std::string(rest); }

}  // namespace

TEST(WireEncoding, ResultsOfEveryTypeAsTheServiceReadsThem) {
  EXPECT_EQ(encoded(Handle(0xFFFFFFFFu)), "4294967295");
  EXPECT_EQ(encoded(int(-5)), "-5");
  EXPECT_EQ(encoded(std::int32_t(INT32_MIN)), "-2147483648");
  EXPECT_EQ(encoded(std::uint16_t(65535)), "65535");
  EXPECT_EQ(encoded(std::uint32_t(4294967295u)), "4294967295");
  EXPECT_EQ(encoded(std::uint64_t(18446744073709551615ull)), "18446744073709551615");
  EXPECT_EQ(encoded(true), "true");
  EXPECT_EQ(encoded(false), "false");
  // Go's writer escapes <, > and & and the two line separators; invalid
  // UTF-8 becomes U+FFFD; other letters stay as they are.
  EXPECT_EQ(encoded(std::string("a<b>&\"c\"\\\n\t\x01 \xE2\x80\xA8 \xC5\xBEluť \xFF")),
            R"("a\u003cb\u003e\u0026\"c\"\\\n\t\u0001 \u2028 žluť \ufffd")");
  EXPECT_EQ(encoded(std::vector<std::uint8_t>{1, 2, 3}), R"("AQID")");
  EXPECT_EQ(encoded(std::vector<std::uint8_t>{0xFF}), R"("/w==")");
  EXPECT_EQ(encoded(std::vector<std::uint8_t>{0xFF, 0xEE}), R"("/+4=")");
  EXPECT_EQ(encoded(std::optional<std::vector<std::uint8_t>>{}), "null");
  EXPECT_EQ(encoded(Picture{}), "null");
  EXPECT_EQ(encoded(std::optional<std::vector<std::string>>{}), "null");
  EXPECT_EQ(encoded(std::optional<std::vector<std::string>>(std::vector<std::string>{})), "[]");
  EXPECT_EQ(encoded(std::vector<std::string>{"x", "y"}), R"(["x","y"])");
  EXPECT_EQ(encoded(std::set<std::uint32_t>{77, 4120}), R"({"4120":true,"77":true})");
  // Integer keys in the order of their texts: 10 before 9.
  EXPECT_EQ(encoded(std::map<int, std::string>{{9, "nine"}, {10, "ten"}, {-1, "minus"}, {100, "c"}}),
            R"({"-1":"minus","10":"ten","100":"c","9":"nine"})");
  EXPECT_EQ(encoded(std::map<int, std::string>{}), "{}");
  EXPECT_EQ(encoded(Color{1, 2, 3, 255}), R"({"R":1,"G":2,"B":3,"A":255})");
  EXPECT_EQ(encoded(Record{}), R"({"Name":"","Items":null,"Data":"","H":0})");
}

TEST(WireEncoding, ErrorResultsAndTheNotExistMark) {
  struct Case {
    const char* what;
    core::Error err;
    std::string want;
  };
  Case cases[] = {
      {"none", {}, R"("")"},
      {"plain", core::Error::New("disk <full> & more"), R"("disk \u003cfull\u003e \u0026 more")"},
      {"missing", NotExistError("open C:\\x: not found"), R"("\u0000not exist\u0000open C:\\x: not found")"},
      {"wraps missing", core::Errorf("read: %w", core::ErrNotExist),
       R"("\u0000not exist\u0000read: )" + core::ErrNotExist.Message() + "\""},
      {"system: file not found", WinError("CreateFileW", 2),
       "\"\\u0000not exist\\u0000" + WinError("CreateFileW", 2).Message() + "\""},
      {"system: access denied", WinError("CreateFileW", 5), "\"" + WinError("CreateFileW", 5).Message() + "\""},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded(c.err), c.want) << c.what;
}

TEST(WireEncoding, ErrorArgumentsReadTheMarkBackByLength) {
  struct Case {
    const char* what;
    std::string text;
    bool isError, notExist;
    std::string message;
  };
  Case cases[] = {
      {"empty", "", false, false, ""},
      {"plain", "boom", true, false, "boom"},
      {"10 bytes: the mark without its last NUL", std::string(kNotExistMark.substr(0, 10)), true, false,
       std::string(kNotExistMark.substr(0, 10))},
      {"11 bytes: the mark alone", std::string(kNotExistMark), true, true, ""},
      {"12 bytes: the mark and one letter", withMark("x"), true, true, "x"},
      {"the mark not at the start", "a" + withMark("x"), true, false, "a" + withMark("x")},
  };
  for (const auto& c : cases) {
    core::Error e;
    ASSERT_FALSE(decoded(core::json::Marshal(c.text), e)) << c.what;
    EXPECT_EQ(static_cast<bool>(e), c.isError) << c.what;
    EXPECT_EQ(core::Is(e, core::ErrNotExist), c.notExist) << c.what;
    EXPECT_EQ(e.Message(), c.message) << c.what;
  }
  // Round trip: written and read back, a missing file is still one.
  core::Error back;
  ASSERT_FALSE(decoded(encoded(NotExistError("gone")), back));
  EXPECT_TRUE(core::Is(back, core::ErrNotExist));
  EXPECT_EQ(back.Message(), "gone");
  core::Error bad;
  EXPECT_EQ(decoded("5", bad).Message(), "json: cannot unmarshal number into Go value of type string");
  EXPECT_FALSE(decoded("null", bad));
  EXPECT_FALSE(bad);
}

TEST(WireEncoding, ArgumentsOfEveryType) {
  std::set<std::uint32_t> ids;
  ASSERT_FALSE(decoded(R"({"4120":true,"77":true,"5":false})", ids));
  EXPECT_EQ(ids, (std::set<std::uint32_t>{77, 4120}));
  EXPECT_TRUE(decoded(R"({"x":true})", ids));
  EXPECT_TRUE(decoded(R"({"-1":true})", ids));

  std::map<int, std::string> captions;
  ASSERT_FALSE(decoded(R"({"10":"b","9":"a"})", captions));
  EXPECT_EQ(captions, (std::map<int, std::string>{{9, "a"}, {10, "b"}}));

  // Keys match without regard to case; unknown keys are skipped; null
  // leaves a value at its zero.
  Color c;
  ASSERT_FALSE(decoded(R"({"r":1,"g":2,"B":3,"a":4,"Alpha":9})", c));
  EXPECT_EQ(c.R + c.G * 10 + c.B * 100 + c.A * 1000, 4321);
  Record r;
  ASSERT_FALSE(decoded(R"({"name":"n","items":null,"DATA":"AQID","h":7})", r));
  EXPECT_EQ(r.Name, "n");
  EXPECT_FALSE(r.Items.has_value());
  EXPECT_EQ(r.Data, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(r.H, 7u);

  struct Bad {
    const char* text;
    std::string want;
  };
  std::uint16_t u16 = 0;
  EXPECT_EQ(decoded("70000", u16).Message(), "json: cannot unmarshal number 70000 into Go value of type uint16");
  std::int32_t i32 = 0;
  EXPECT_EQ(decoded(R"("5")", i32).Message(), "json: cannot unmarshal string into Go value of type int32");
  bool b = false;
  EXPECT_EQ(decoded("1", b).Message(), "json: cannot unmarshal number into Go value of type bool");
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(decoded(R"("not base64!")", bytes));
}

TEST(WireEncoding, CallsAndReplies) {
  Call call;
  ASSERT_FALSE(core::json::Unmarshal(R"({"N":"Info","A":[5,"x",null]})", call));
  EXPECT_EQ(call.Name, "Info");
  ASSERT_EQ(call.Args.size(), 3u);
  EXPECT_EQ(core::json::Marshal(call), R"({"n":"Info","a":[5,"x",null]})");
  EXPECT_EQ(core::json::Marshal(Call{"Caps", {}}), R"({"n":"Caps"})");

  Reply empty;
  EXPECT_EQ(core::json::Marshal(empty), "{}");
  Reply results;
  results.Results = {{"0"}, {"null"}, {R"("")"}};
  EXPECT_EQ(core::json::Marshal(results), R"({"r":[0,null,""]})");
  Reply blocked;
  blocked.Status = "blocked";
  blocked.Msg = "a <b>";
  blocked.Code = "desktop_unavailable";
  EXPECT_EQ(core::json::Marshal(blocked), R"({"s":"blocked","m":"a \u003cb\u003e","c":"desktop_unavailable"})");
}

namespace {

std::string pngArgument(const test::PNGParts& parts) {
  return core::json::Marshal(test::BuildPNG(parts));
}

}  // namespace

TEST(WireEncoding, PictureArgumentsWithinTheLimits) {
  struct Case {
    const char* what;
    std::uint32_t w, h;
    bool withData;
    std::string want;  // "" passes
  };
  Case cases[] = {
      {"one side too long", 16385, 1, true, "a picture of 16385×1 pixels is too large"},
      {"the other side too long", 1, 16385, true, "a picture of 1×16385 pixels is too large"},
      {"width 0", 0, 1, true, "a picture of 0×1 pixels is too large"},
      {"height 0", 5, 0, true, "a picture of 5×0 pixels is too large"},
      {"too many pixels", 16384, 4097, true, "a picture of 16384×4097 pixels is too large"},
      // The header alone: the limit is told before any image data is read.
      {"huge, no image data", 16384, 16384, false, "a picture of 16384×16384 pixels is too large"},
      {"negative as the header's signed number", 0x80000000u, 1, false,
       "a picture of -2147483648×1 pixels is too large"},
      {"exactly the most pixels", 16384, 4096, true, ""},
  };
  for (const auto& c : cases) {
    test::PNGParts parts;
    parts.width = c.w;
    parts.height = c.h;
    parts.bitDepth = 1;
    parts.colorType = 0;
    parts.withData = c.withData;
    if (c.withData) parts.rows = test::BlankRows((std::size_t(c.w) + 7) / 8, c.h);
    Picture p;
    core::Error e = decoded(pngArgument(parts), p);
    EXPECT_EQ(e.Message(), c.want) << c.what;
    if (c.want.empty()) {
      ASSERT_TRUE(p) << c.what;
      EXPECT_EQ(p.image->width, int(c.w));
      EXPECT_EQ(p.image->height, int(c.h));
      // Black and opaque: grey 0 arrives as RGBA 0,0,0,255.
      EXPECT_EQ(p.image->pix[0] + p.image->pix[1] + p.image->pix[2], 0);
      EXPECT_EQ(p.image->pix[3], 255);
      EXPECT_EQ(p.image->pix.size(), std::size_t(c.w) * c.h * 4);
    } else {
      EXPECT_FALSE(p) << c.what;
    }
  }
}

TEST(WireEncoding, PictureArgumentsThatAreAbsentOrNotPictures) {
  Picture p;
  EXPECT_FALSE(decoded("null", p));
  EXPECT_FALSE(p);
  EXPECT_FALSE(decoded(R"("")", p));
  EXPECT_FALSE(p);
  EXPECT_EQ(decoded(core::json::Marshal(std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0}), p).Message(),
            "png: invalid format: not a PNG file");
  EXPECT_EQ(decoded(core::json::Marshal(std::vector<std::uint8_t>{0x89, 'P', 'N'}), p).Message(), "unexpected EOF");
  EXPECT_TRUE(decoded("5", p));
  // A header within the limits over data that is no image.
  test::PNGParts parts;
  parts.width = 2;
  parts.height = 2;
  parts.withData = false;
  std::vector<std::uint8_t> broken = test::BuildPNG(parts);
  broken.insert(broken.end(), {0, 0, 0, 4, 'I', 'D', 'A', 'T', 1, 2, 3, 4, 0, 0, 0, 0});
  core::Error e = decoded(core::json::Marshal(broken), p);
  EXPECT_TRUE(e);
  EXPECT_EQ(e.Message().rfind("png: ", 0), 0u) << e.Message();
}

TEST(WireEncoding, PaletteAndGreyPicturesArriveAsRGBA) {
  // Palette: opaque red, half-transparent white, transparent green.
  test::PNGParts pal;
  pal.width = 3;
  pal.height = 1;
  pal.colorType = 3;
  pal.palette = {255, 0, 0, 255, 255, 255, 0, 255, 0};
  pal.transparency = {255, 128, 0};
  pal.rows = {0, 0, 1, 2};
  Picture p;
  ASSERT_FALSE(decoded(pngArgument(pal), p));
  ASSERT_TRUE(p);
  EXPECT_EQ(p.image->pix, (std::vector<std::uint8_t>{255, 0, 0, 255, 128, 128, 128, 128, 0, 0, 0, 0}));

  // Grey with alpha, 8 bits: colour premultiplied as the service's library does.
  test::PNGParts ga;
  ga.width = 2;
  ga.height = 1;
  ga.colorType = 4;
  ga.rows = {0, 200, 255, 1, 128};
  ASSERT_FALSE(decoded(pngArgument(ga), p));
  EXPECT_EQ(p.image->pix, (std::vector<std::uint8_t>{200, 200, 200, 255, 0, 0, 0, 128}));

  // Grey, 2 bits a pixel: 0, 1, 2, 3 are 0, 85, 170, 255.
  test::PNGParts grey;
  grey.width = 4;
  grey.height = 1;
  grey.bitDepth = 2;
  grey.colorType = 0;
  grey.rows = {0, 0b00011011};
  ASSERT_FALSE(decoded(pngArgument(grey), p));
  EXPECT_EQ(p.image->pix,
            (std::vector<std::uint8_t>{0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}));
}

TEST(WireEncoding, PictureResultsReadBackTheSame) {
  auto img = std::make_shared<Image>();
  img->width = 3;
  img->height = 2;
  // Premultiplied pixels whose straight form is exact.
  img->pix = {255, 0, 0, 255, 0, 0, 0, 0, 128, 128, 128, 128, 10, 20, 30, 255, 0, 64, 0, 64, 1, 2, 3, 255};
  Picture p{img};
  std::string text = encoded(p);
  ASSERT_EQ(text.front(), '"');
  std::vector<std::uint8_t> png;
  ASSERT_FALSE(core::json::Unmarshal(text, png));
  EXPECT_EQ(std::vector<std::uint8_t>(png.begin(), png.begin() + 8),
            (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
  Picture back;
  ASSERT_FALSE(decoded(text, back));
  ASSERT_TRUE(back);
  EXPECT_EQ(back.image->width, 3);
  EXPECT_EQ(back.image->height, 2);
  EXPECT_EQ(back.image->pix, img->pix);

  // A picture the writer cannot take is the encoder's error.
  auto broken = std::make_shared<Image>();
  broken->width = 2;
  broken->height = 2;
  core::json::Raw raw;
  EXPECT_TRUE(EncodeValue(Picture{broken}, raw));
}
