#include "core/utf.h"

#include <gtest/gtest.h>

using namespace korvel::core;

TEST(Utf, RoundTripsAndReplacesBadUnits) {
  EXPECT_EQ(Narrow(L"Pohoda \u010c\u0161 \U0001F600"), "Pohoda Čš 😀");
  EXPECT_EQ(Widen("Pohoda Čš 😀"), L"Pohoda \u010c\u0161 \U0001F600");
  // Unpaired surrogates, alone, at the end and reversed.
  std::wstring bad = {L'a', wchar_t(0xD800), L'b', wchar_t(0xDC00), wchar_t(0xDC00), wchar_t(0xD800)};
  EXPECT_EQ(Narrow(bad), "a\uFFFDb\uFFFD\uFFFD\uFFFD");
  // Invalid UTF-8: stray continuation, overlong, surrogate, truncated.
  EXPECT_EQ(Widen("a\x80" "b\xC0\xAF" "c\xED\xA0\x80" "d\xE2\x82"),
            L"a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD\uFFFDd\uFFFD\uFFFD");
  EXPECT_EQ(ToValidUTF8("ok\xffok"), "ok\uFFFDok");
  EXPECT_TRUE(ValidUTF8("Účet"));
  EXPECT_FALSE(ValidUTF8("\xC3"));
  EXPECT_EQ(RuneCount("Účet😀"), 5u);
  const wchar_t buf[] = {L'a', L'b', 0, L'c'};
  EXPECT_EQ(NarrowZ(buf, 4), "ab");
  EXPECT_EQ(NarrowZ(buf, 1), "a");
}
