#include "core/format.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace korvel::core;
using namespace std::chrono_literals;

TEST(Format, VerbsAsGoPrintsThem) {
  struct Case {
    std::string got, want;
  };
  std::vector<std::string> list{"a", "b c"};
  Case cases[] = {
      {Format("%s takes %d arguments, got %d", "Info", 1, 2), "Info takes 1 arguments, got 2"},
      {Format("%q", "C:\\Program Files\\x \"y\""), "\"C:\\\\Program Files\\\\x \\\"y\\\"\""},
      {Format("%q", "Účtovníctvo ľšč"), "\"Účtovníctvo ľšč\""},
      {Format("%q", "a\nb\tc\x01\x7f"), "\"a\\nb\\tc\\x01\\x7f\""},
      {Format("%q", std::string("\xff") + "x"), "\"\\xffx\""},
      {Format("%q", "\u00a0\u200b\U0001F600"), "\"\\u00a0\\u200b\U0001F600\""},
      {Format("%#x", 0), "0x0"},
      {Format("%#x", 255u), "0xff"},
      {Format("%x %X", 3054, 3054), "bee BEE"},
      {Format("0x%08X", 0x80070005u), "0x80070005"},
      {Format("0x%04X", 0x1Fu), "0x001F"},
      {Format("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
      {Format("%v %v %v", true, -7, 2.5), "true -7 2.5"},
      {Format("%v", list), "[a b c]"},
      {Format("%q", list), "[\"a\" \"b c\"]"},
      {Format("%v", Error()), "<nil>"},
      {Format("%v", Error::New("boom")), "boom"},
      {Format("%d%%", 50), "50%"},
      {Format("%d"), "%!d(MISSING)"},
      {Format("%d", "x"), "%!d(string=x)"},
      {Format("a", 1), "a%!(EXTRA int=1)"},
      {Format("%.2f", 1.005), "1.00"},
      {Format("%.3s", "ščřžý"), "ščř"},
      {Format("%c", 0x159), "ř"},
      {Format("%v", 1e21), "1e+21"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, DurationsAsGoPrintsThem) {
  struct Case {
    Duration d;
    const char* want;
  };
  Case cases[] = {
      {Duration(0), "0s"},         {1h, "1h0m0s"},       {1min, "1m0s"},
      {2500ms, "2.5s"},           {350ms, "350ms"},     {90s, "1m30s"},
      {Duration(1500), "1.5\u00B5s"}, {Duration(999), "999ns"}, {Duration(-2500000000), "-2.5s"},
      {Duration(3723004000000), "1h2m3.004s"}, {Duration(1000000001), "1.000000001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(DurationText(c.d), c.want) << c.d.ns;
  EXPECT_EQ(Format("waited %v", 110s), "waited 1m50s");
}

TEST(Format, ErrorfWrapsWhatPercentWConsumes) {
  Error root = Error::New("denied");
  Error e = Errorf("open %q: %w", "a.txt", root);
  EXPECT_EQ(e.Message(), "open \"a.txt\": denied");
  EXPECT_TRUE(Is(e, root));
  Error plain = Errorf("open: %v", root);
  EXPECT_EQ(plain.Message(), "open: denied");
  EXPECT_FALSE(Is(plain, root));
}
