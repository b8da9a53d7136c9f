// The pipe listener under clients that do not follow the script.
#include "win32/pipe/pipe.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace korvel;
using namespace std::chrono_literals;

namespace {

const wchar_t kName[] = L"\\\\.\\pipe\\korvel-pipe-test-left";

// One line each way on an accepted connection.
void echoOne(win32::PipeConn& conn) {
  conn.SetDeadlineIn(10s);
  char buf[64];
  std::size_t got = 0;
  if (conn.Read(buf, sizeof buf, got)) return;
  (void)conn.Write(std::string(buf, got));
}

}  // namespace

TEST(PipeListener, AClientThatLeftBeforeItsTurnEndsNothing) {
  win32::PipeListener listener;
  ASSERT_FALSE(listener.Listen(kName, L"D:(A;;GA;;;WD)"));
  // The first client is accepted; the second opens the instance made for the
  // next one and leaves before that instance's turn comes.
  win32::PipeConn first, gone;
  ASSERT_FALSE(win32::DialPipe(kName, 5s, first));
  win32::PipeConn accepted;
  ASSERT_FALSE(listener.Accept(accepted));
  ASSERT_FALSE(win32::DialPipe(kName, 5s, gone));
  gone.Close();

  std::thread server([&] {
    win32::PipeConn next;
    if (listener.Accept(next)) return;
    echoOne(next);
  });
  win32::PipeConn third;
  core::Error e = win32::DialPipe(kName, 5s, third);
  char buf[8];
  std::size_t got = 0;
  if (!e) {
    third.SetDeadlineIn(10s);
    e = third.Write("hi");
    if (!e) e = third.Read(buf, sizeof buf, got);
  }
  listener.Stop();
  server.join();
  ASSERT_FALSE(e) << e.Message();
  EXPECT_EQ(std::string(buf, got), "hi");
}
