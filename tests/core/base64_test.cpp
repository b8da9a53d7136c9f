#include "core/base64.h"

#include <gtest/gtest.h>

using namespace korvel::core;

TEST(Base64, PaddedStandardAlphabet) {
  struct Case {
    std::string raw, text;
  };
  Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.raw), c.text);
    std::vector<std::uint8_t> out;
    ASSERT_FALSE(Base64Decode(c.text, out)) << c.text;
    EXPECT_EQ(std::string(out.begin(), out.end()), c.raw);
  }
}

TEST(Base64, RejectsBadInput) {
  const char* bad[] = {"Zg", "Zg=", "Z===", "Zm9v!", "Zg==Zg==", "=Zg="};
  for (auto b : bad) {
    std::vector<std::uint8_t> out;
    Error e = Base64Decode(b, out);
    EXPECT_TRUE(e) << b;
    EXPECT_NE(e.Message().find("illegal base64 data at input byte"), std::string::npos);
  }
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(Base64Decode("Zm9v\r\nYmFy", out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "foobar");
}
