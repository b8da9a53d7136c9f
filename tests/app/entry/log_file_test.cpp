/*
 * Tests the log's rotation on both sides of its size limit, then has two writers append to one
 * file at once, one through core::Log and the other through a LogFile of its own, and reads the
 * file back to show that no line was lost or mixed with another.
 */
#include "app/entry/log_file.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "core/log.h"
#include "support/files.h"

using namespace korvel;
using korvel::test::TempDir;

TEST(LogFile, RotatesOnlyAboveFiveMiB) {
  TempDir dir;
  struct Case {
    std::int64_t size;
    bool rotated;
  };
  // 5242880 bytes are exactly 5 * 1024 * 1024 and stay; one byte more moves the log over the older
  // ".1". Both files are written anew for each case, so the first leaves nothing behind for the
  // second.
  for (Case c : {Case{5242880, false}, Case{5242881, true}}) {
    std::wstring log = dir / L"mcp.log";
    test::WriteFileBytes(log, std::string(static_cast<std::size_t>(c.size), 'x'));
    test::WriteFileBytes(log + L".1", "older");
    app::RotateLog(log);
    if (c.rotated) {
      EXPECT_FALSE(test::FileExists(log));
      EXPECT_EQ(test::FileSize(log + L".1"), c.size);
    } else {
      EXPECT_EQ(test::FileSize(log), c.size);
      EXPECT_EQ(test::ReadFileBytes(log + L".1"), "older");
    }
  }
  app::RotateLog(dir / L"missing.log");  // nothing to do, no failure
}

TEST(LogFile, AppendsStayWholeWithTwoWriters) {
  TempDir dir;
  std::wstring log = dir / L"mcp.log";
  test::WriteFileBytes(log, "first\n");
  ASSERT_FALSE(app::OpenLog(log));
  // A second open of the same file stands for a second copy of the app.
  auto second = [&] {
    std::shared_ptr<app::LogFile> other;
    ASSERT_FALSE(app::LogFile::Open(log, other));
    std::string line = std::string(200, 'b') + "\n";
    for (int i = 0; i < 500; ++i) other->Append(line);
  };
  std::thread t(second);
  for (int i = 0; i < 500; ++i) core::Log(std::string(200, 'a'));
  t.join();
  core::SetLogSink(nullptr);

  std::string all = test::ReadFileBytes(log);
  ASSERT_EQ(all.substr(0, 6), "first\n");
  int a = 0, b = 0;
  std::size_t pos = 6;
  while (pos < all.size()) {
    auto end = all.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    // Appended lines hold just the 200 letters b, while core::Log puts 20 characters before its
    // text, so its whole lines have 220.
    std::string line = all.substr(pos, end - pos);
    if (line == std::string(200, 'b')) ++b;
    else if (line.size() == 220 && line.substr(20) == std::string(200, 'a')) ++a;
    else FAIL() << "torn line of " << line.size() << " bytes: " << line.substr(0, 40);
    pos = end + 1;
  }
  EXPECT_EQ(a, 500);
  EXPECT_EQ(b, 500);
}
