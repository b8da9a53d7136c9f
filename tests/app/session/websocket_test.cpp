/*
 * Checks how WebSocket URLs are split and how dials, reads and writes end when the peer is silent,
 * absent or has stopped reading. Dials that must fail go to a bare listener or a closed port,
 * while the read and write tests use a stalled KorvelService that takes the hello and sends
 * nothing on its own. A core::Error converts to true when it holds a failure, so ASSERT_FALSE
 * around a call demands success. Helper threads cause the event that a blocking call on the test's
 * thread is waiting for.
 */
#include <gtest/gtest.h>

#include <winsock2.h>

#include <atomic>
#include <thread>

#include "app/session/websocket.h"
#include "support/korvel_service.h"

namespace korvel::app {
namespace {

using namespace std::chrono_literals;

TEST(WebSocketURL, WsAndWssAreParsedByUs) {
  struct {
    const char* url;
    bool ok;
    bool secure;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"wss://app.korvel.cz/ws", true, true, "app.korvel.cz", 443, "/ws"},
      {"ws://127.0.0.1:8080/ws?x=1", true, false, "127.0.0.1", 8080, "/ws?x=1"},
      {"WS://host", true, false, "host", 80, "/"},
      {"ws://host?q", true, false, "host", 80, "/?q"},
      {"wss://[::1]:9000/a#frag", true, true, "::1", 9000, "/a"},
      {"wss://[::1]/a", true, true, "::1", 443, "/a"},
      {"http://host/ws", false, false, "", 0, ""},
      {"ws:///ws", false, false, "", 0, ""},
      {"ws://host:0/", false, false, "", 0, ""},
      {"ws://host:70000/", false, false, "", 0, ""},
      {"ws://host:x/", false, false, "", 0, ""},
      {"ws://user:pw@host/", false, false, "", 0, ""},
      {"host/ws", false, false, "", 0, ""},
  };
  for (const auto& c : cases) {
    WebSocketURL u;
    core::Error e = ParseWebSocketURL(c.url, u);
    EXPECT_EQ(!e, c.ok) << c.url << ": " << e.Message();
    if (!c.ok || e) continue;
    EXPECT_EQ(u.secure, c.secure) << c.url;
    EXPECT_EQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
    EXPECT_EQ(u.path, c.path) << c.url;
  }
}

// A TCP listener that accepts connections and never answers.
struct Silent {
  SOCKET s;
  std::uint16_t port = 0;
  Silent() {
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    // There is no accept call: the system completes the TCP connect from the listen backlog, so a
    // dial connects and then waits for bytes that nobody sends.
    s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The zeroed port asks the system for a free one, which getsockname reads back below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(s, 4);
    int len = sizeof(a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Silent() {
    ::closesocket(s);
    ::WSACleanup();
  }
};

TEST(WebSocket, ADialThatGetsNoAnswerEndsAtItsLimit) {
  Silent silent;
  std::shared_ptr<WebSocket> ws;
  // The empty stop token can never be triggered, so only the 300 ms limit can end this dial.
  core::Error e = WebSocket::Dial("ws://127.0.0.1:" + std::to_string(silent.port) + "/ws", "trindle/x", 300ms, {}, ws);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Message().find("timed out"), std::string::npos) << e.Message();
  EXPECT_FALSE(ws);
}

// Whether a connection waits on the listener to be accepted: the dial has
// connected and waits for the answer that never comes.
bool connectionWaiting(SOCKET listener) {
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(listener, &ready);
  // The 20 s bound lets the calling thread finish, and so be joined, even when no dial arrives. A
  // timeout gives 0 and an error gives -1, and both count as false.
  timeval limit{20, 0};
  return ::select(0, &ready, nullptr, nullptr, &limit) == 1;
}

TEST(WebSocket, ADialIsCancelledByItsStop) {
  Silent silent;
  std::stop_source stop;
  std::thread canceller([&] {
    // EXPECT does not return on failure, so the stop is requested either way and the dial need not
    // run to its 60 s limit.
    EXPECT_TRUE(connectionWaiting(silent.s)) << "the dial never connected";
    stop.request_stop();
  });
  std::shared_ptr<WebSocket> ws;
  core::Error e =
      WebSocket::Dial("ws://127.0.0.1:" + std::to_string(silent.port) + "/ws", "trindle/x", 60s, stop.get_token(), ws);
  // The join must precede the ASSERT, which returns on failure: destroying a thread that is still
  // joinable terminates the program.
  canceller.join();
  ASSERT_TRUE(e);
  EXPECT_NE(e.Message().find("the session ended"), std::string::npos) << e.Message();
}

TEST(WebSocket, ARefusedPortFailsTheDial) {
  std::uint16_t port;
  {
    // The listener is closed at the end of this block, leaving a port number on which it no longer
    // listens.
    Silent gone;
    port = gone.port;
  }
  std::shared_ptr<WebSocket> ws;
  core::Error e = WebSocket::Dial("ws://127.0.0.1:" + std::to_string(port) + "/ws", "trindle/x", 5s, {}, ws);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message().rfind("dial ws://127.0.0.1:", 0), 0u) << e.Message();
}

TEST(WebSocket, AReadIsCancelledByItsStopAndByClose) {
  test::KorvelService service(test::Handshake::Stall);
  for (bool byClose : {false, true}) {
    std::shared_ptr<WebSocket> ws;
    ASSERT_FALSE(WebSocket::Dial(service.URL(), "trindle/x", 5s, {}, ws));
    ASSERT_FALSE(ws->WriteText(R"({"type":"hello"})", 5s));
    // The service has the hello and answers nothing: the read below can only
    // end by the stop or the close.
    auto conn = service.WaitConnection();
    ASSERT_TRUE(conn && conn->WaitHandshake());
    std::stop_source stop;
    // Raised just before Read, so the stop or close may land shortly before the read blocks or
    // during it; Read has to end in both orders.
    std::atomic<bool> reading{false};
    std::thread other([&] {
      while (!reading.load()) std::this_thread::yield();
      if (byClose) ws->Close();
      else stop.request_stop();
    });
    std::string text;
    reading = true;
    core::Error e = ws->Read(text, stop.get_token());
    other.join();
    EXPECT_TRUE(e) << (byClose ? "close" : "stop");
    // A read ended by its stop closes the connection too, so this write has to fail in both
    // rounds.
    EXPECT_TRUE(ws->WriteText("{}", 1s)) << "a closed connection must not write";
  }
}

TEST(WebSocket, TheWholeMessageLimitHolds) {
  test::KorvelService service(test::Handshake::Stall);
  std::shared_ptr<WebSocket> ws;
  ASSERT_FALSE(WebSocket::Dial(service.URL(), "trindle/x", 5s, {}, ws));
  ASSERT_FALSE(ws->WriteText(R"({"type":"hello"})", 5s));
  auto conn = service.WaitConnection();
  ASSERT_TRUE(conn);
  constexpr std::size_t kLimit = 64u << 20;
  // Sent from another thread because 64 MiB can exceed what the socket buffers hold, and a send on
  // this thread could then block before Read starts.
  std::thread sender([&] {
    conn->SendOversized(kLimit);
    conn->SendOversized(kLimit + 1);
  });
  std::string text;
  ASSERT_FALSE(ws->Read(text, {})) << "a message of exactly 64 MiB";
  EXPECT_EQ(text.size(), kLimit);
  core::Error e = ws->Read(text, {});
  ASSERT_TRUE(e);
  EXPECT_NE(e.Message().find("larger than 67108864 bytes"), std::string::npos) << e.Message();
  // Aborting before the join releases a sender that is still blocked on the second message, which
  // the reader has given up on.
  conn->Abort();
  sender.join();
}

TEST(WebSocket, AWriteThatCannotFinishEndsAtItsLimitAndClosesTheConnection) {
  test::KorvelService service(test::Handshake::Stall);
  std::shared_ptr<WebSocket> ws;
  ASSERT_FALSE(WebSocket::Dial(service.URL(), "trindle/x", 5s, {}, ws));
  ASSERT_FALSE(ws->WriteText(R"({"type":"hello"})", 5s));
  auto conn = service.WaitConnection();
  ASSERT_TRUE(conn);
  conn->PauseReading(true);
  std::string big(32u << 20, 'a');
  core::Error e;
  // Early writes may succeed by filling buffers, so up to 8 × 32 MiB are pushed and the loop stops
  // at the first failure.
  for (int i = 0; i < 8 && !e; ++i) e = ws->WriteText(big, 300ms);
  ASSERT_TRUE(e) << "the peer's buffers took 256 MiB";
  EXPECT_NE(e.Message().find("timed out"), std::string::npos) << e.Message();
  // A write cut off by its limit may have left part of a frame on the wire, after which no further
  // message could be told apart.
  EXPECT_TRUE(ws->WriteText("{}", 1s)) << "the connection was not closed";
  conn->Abort();
}

}  // namespace
}  // namespace korvel::app
