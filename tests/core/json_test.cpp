#include "core/json.h"

#include <gtest/gtest.h>

#include <thread>

using namespace korvel::core;
using namespace korvel::core::json;

namespace {

struct Inner {
  std::int32_t L = 0, T = 0;
  template <class V>
  void Fields(V& v) {
    v("L", L);
    v("T", T);
  }
};

struct Record {
  std::string Name;
  std::uint64_t Handle = 0;
  bool Visible = false;
  std::optional<std::vector<std::string>> Paths;  // absent: null
  std::vector<std::string> Files;                 // always a list
  std::vector<std::uint8_t> Data;
  std::optional<std::vector<std::uint8_t>> Picture;
  std::map<int, std::string> Strings;
  std::set<std::uint32_t> Ids;
  Inner Rect;
  template <class V>
  void Fields(V& v) {
    v("Name", Name);
    v("Handle", Handle);
    v("Visible", Visible);
    v("Paths", Paths);
    v("Files", Files);
    v("Data", Data);
    v("Picture", Picture);
    v("Strings", Strings);
    v("Ids", Ids);
    v("Rect", Rect);
  }
};

struct Message {
  std::string type;
  std::int64_t seq = 0;
  std::vector<std::string> caps;
  std::optional<Inner> device;
  bool free = false;
  template <class V>
  void Fields(V& v) {
    v("type", type);
    v("seq", seq, kOmitEmpty);
    v("caps", caps, kOmitEmpty);
    v("device", device, kOmitEmpty);
    v("free", free, kOmitEmpty);
  }
};

}  // namespace

TEST(Json, WritesGoForms) {
  Record r;
  r.Name = "a<b>&\"c\"\n\x01\u2028";
  r.Handle = 0x1234;
  r.Data = {0xfb, 0xff};
  r.Strings = {{9, "nine"}, {10, "ten"}, {-1, "minus"}};
  r.Ids = {77, 4120};
  EXPECT_EQ(Marshal(r),
            R"({"Name":"a\u003cb\u003e\u0026\"c\"\n\u0001\u2028","Handle":4660,"Visible":false,)"
            R"("Paths":null,"Files":[],"Data":"+/8=","Picture":null,)"
            R"("Strings":{"-1":"minus","10":"ten","9":"nine"},"Ids":{"4120":true,"77":true},"Rect":{"L":0,"T":0}})");
  r.Paths = std::vector<std::string>{};
  r.Picture = std::vector<std::uint8_t>{};
  EXPECT_NE(Marshal(r).find(R"("Paths":[],)"), std::string::npos);
  EXPECT_NE(Marshal(r).find(R"("Picture":"",)"), std::string::npos);
}

TEST(Json, InvalidUtf8IsWrittenAsReplacement) {
  EXPECT_EQ(Marshal(std::string("a\xff" "b")), R"("a\ufffdb")");
  EXPECT_EQ(Marshal(std::string("\0x", 2)), R"("\u0000x")");
}

TEST(Json, OmitEmptyLeavesOutEmptyFields) {
  Message m;
  m.type = "hello";
  EXPECT_EQ(Marshal(m), R"({"type":"hello"})");
  m.type = "reply";
  m.seq = 7;
  m.caps = {"a"};
  m.device = Inner{};
  m.free = true;
  EXPECT_EQ(Marshal(m), R"({"type":"reply","seq":7,"caps":["a"],"device":{"L":0,"T":0},"free":true})");
}

TEST(Json, ReadsKeysWithoutCaseAndSkipsUnknown) {
  Message m;
  ASSERT_FALSE(Unmarshal(R"({"TYPE":"call","Seq":5,"other":{"x":[1,2]},"caps":null,"device":{"l":-3}})", m));
  EXPECT_EQ(m.type, "call");
  EXPECT_EQ(m.seq, 5);
  EXPECT_TRUE(m.caps.empty());
  ASSERT_TRUE(m.device);
  EXPECT_EQ(m.device->L, -3);
  // The last of two members naming one field wins, as in Go.
  ASSERT_FALSE(Unmarshal(R"({"type":"a","Type":"b"})", m));
  EXPECT_EQ(m.type, "b");
}

TEST(Json, ReadsTheWrittenFormsBack) {
  Record r;
  ASSERT_FALSE(Unmarshal(R"({"paths":["x"],"data":"+/8=","strings":{"10":"ten","9":"nine"},"ids":{"4120":true,"77":true},"picture":null})", r));
  ASSERT_TRUE(r.Paths);
  EXPECT_EQ(*r.Paths, std::vector<std::string>{"x"});
  EXPECT_EQ(r.Data, (std::vector<std::uint8_t>{0xfb, 0xff}));
  EXPECT_EQ(r.Strings.at(10), "ten");
  EXPECT_EQ(r.Ids, (std::set<std::uint32_t>{77, 4120}));
  EXPECT_FALSE(r.Picture);
}

TEST(Json, TypeMismatchesAreErrors) {
  struct Case {
    const char* json;
    const char* want;
  };
  Case cases[] = {
      {R"({"seq":"5"})", "json: cannot unmarshal string into Go value of type int64"},
      {R"({"seq":1.5})", "json: cannot unmarshal number 1.5 into Go value of type int64"},
      {R"({"type":5})", "json: cannot unmarshal number into Go value of type string"},
      {R"({"caps":{}})", "json: cannot unmarshal object into Go value of type []string"},
      {R"([1])", "json: cannot unmarshal array into Go value of type struct"},
      {R"({"type":)", "unexpected end of JSON input"},
      {"", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    Message m;
    Error e = Unmarshal(c.json, m);
    EXPECT_EQ(e.Message(), c.want) << c.json;
  }
  std::uint8_t small = 0;
  EXPECT_EQ(Unmarshal("256", small).Message(), "json: cannot unmarshal number 256 into Go value of type uint8");
  std::uint32_t u = 0;
  EXPECT_TRUE(Unmarshal("-1", u));
  std::set<std::uint32_t> ids;
  EXPECT_TRUE(Unmarshal(R"({"x1":true})", ids));
  EXPECT_TRUE(Unmarshal(R"({"4294967296":true})", ids));
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(Unmarshal(R"("Zg=")", bytes));
}

TEST(Json, NeverFailsOnBadUnicode) {
  std::string s;
  ASSERT_FALSE(Unmarshal("\"a\xff\xfe" "b\"", s));
  EXPECT_EQ(s, "a\uFFFD\uFFFDb");
  ASSERT_FALSE(Unmarshal(R"("x\ud800y\udc00z\ud83d\ude00")", s));
  EXPECT_EQ(s, "x\uFFFDy\uFFFDz😀");
  ASSERT_FALSE(Unmarshal(R"("\ud800\ud800")", s));
  EXPECT_EQ(s, "\uFFFD\uFFFD");
}

TEST(Json, RawKeepsAValueAndWritesItBack) {
  std::vector<Raw> args;
  ASSERT_FALSE(Unmarshal(R"([1,"a<b",null,{"k":[true]}])", args));
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[1].text, R"("a\u003cb")");
  EXPECT_EQ(args[2].text, "null");
  EXPECT_EQ(Marshal(args), R"([1,"a\u003cb",null,{"k":[true]}])");
}

TEST(Json, NumbersAsGoWritesThem) {
  EXPECT_EQ(Marshal(0.5), "0.5");
  EXPECT_EQ(Marshal(1e21), "1e+21");
  EXPECT_EQ(Marshal(1e-7), "1e-7");
  EXPECT_EQ(Marshal(100.0), "100");
  EXPECT_EQ(Marshal(std::int64_t(-9007199254740993)), "-9007199254740993");
  EXPECT_EQ(Marshal(std::uint64_t(18446744073709551615ull)), "18446744073709551615");
}

namespace {

std::string nested(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

}  // namespace

TEST(Json, TheNumberOfValuesIsBoundedAtParseTime) {
  // kMaxValues values in one array: the array and its kMaxValues - 1 items.
  auto items = [](std::size_t n, const char* item) {
    std::string t = "[";
    for (std::size_t i = 0; i < n; ++i) t += i ? std::string(",") + item : std::string(item);
    return t + "]";
  };
  Value v;
  EXPECT_FALSE(Parse(items(kMaxValues - 1, "0"), v));
  EXPECT_EQ(v.size(), kMaxValues - 1);
  Error e = Parse(items(kMaxValues, "0"), v);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "invalid JSON at input byte " + std::to_string(2 * kMaxValues - 2) + ": more than 2000000 values");
  // Empty objects count too; commas inside strings do not.
  EXPECT_TRUE(Parse(items(kMaxValues, "{}"), v));
  EXPECT_FALSE(Parse("[\"" + std::string(3 * kMaxValues, ',') + "\"]", v)) << "commas in a string";
}

TEST(Json, NestingIsBoundedAtParseTime) {
  Value v;
  EXPECT_FALSE(Parse(nested(kMaxDepth), v));
  Error e = Parse(nested(kMaxDepth + 1), v);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "invalid JSON at input byte 10000: nested deeper than 10000 levels");
  // Brackets inside strings, escaped quotes included, are not nesting.
  std::string inString = "[\"\\\"" + std::string(kMaxDepth + 5, '[') + "\"]";
  EXPECT_FALSE(Parse(inString, v)) << "brackets in a string";
  // Objects count as arrays do; so does a mix of the two.
  std::string objects;
  for (std::size_t i = 0; i <= kMaxDepth; ++i) objects += i % 2 ? "[" : "{\"k\":";
  EXPECT_TRUE(Parse(objects, v));
}

TEST(Json, TheDeepestValueIsCopiedAndWrittenOnAThreadsOwnStack) {
  // A thread of its own, as the session's tasks and the executor are: their
  // stacks are the process's default size.
  std::string text = nested(kMaxDepth - 2, R"({"a":[1,"x",null]})");  // 10,000 levels in all
  std::string written;
  bool same = false;
  std::thread([&] {
    Value v;
    if (Parse(text, v)) return;
    Value copy;
    if (Decode(v, copy)) return;
    Raw raw;
    if (Decode(copy, raw)) return;
    written = raw.text;
    same = Marshal(copy) == written;
  }).join();
  EXPECT_EQ(written, text);
  EXPECT_TRUE(same);
}
