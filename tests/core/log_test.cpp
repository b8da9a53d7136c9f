#include "core/log.h"

#include <gtest/gtest.h>

using namespace korvel::core;

TEST(Log, LineFormat) {
  LocalTime t{2026, 1, 2, 3, 4, 5};
  EXPECT_EQ(LogLine(t, "start: x"), "2026/01/02 03:04:05 start: x\n");
  EXPECT_EQ(LogLine(t, "already\n"), "2026/01/02 03:04:05 already\n");
  EXPECT_EQ(LogLine(t, ""), "2026/01/02 03:04:05 \n");
}

TEST(Log, GoesToTheSink) {
  std::vector<std::string> lines;
  SetLogSink([&](std::string_view l) { lines.emplace_back(l); });
  Logf("update: %s in %v", "x", Duration(1500000000));
  SetLogSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(20), "update: x in 1.5s\n");
  EXPECT_EQ(lines[0][4], '/');
}
