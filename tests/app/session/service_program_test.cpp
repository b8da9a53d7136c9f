#include <gtest/gtest.h>

#include <winsock2.h>

#include <thread>

#include "session_fixture.h"
#include "support/process.h"

namespace korvel::app {
namespace {

std::uint16_t freePort() {
  WSADATA wsa;
  ::WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  int len = sizeof(a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::closesocket(s);
  ::WSACleanup();
  return ntohs(a.sin_port);
}

// The stand-in service as a program, as the demo runs it: it checks the
// hello and the proof, sends its calls, checks the replies, drops the first
// connection and serves the agent's reconnection.
TEST(ServiceProgram, ProvesCallsDropsAndSeesTheReconnect) {
  std::uint16_t port = freePort();
  test::ProgramRun run;
  std::thread program([&] {
    run = test::RunProgram(test::StandinPath(L"korvel_service.exe"),
                           {L"--port", std::to_wstring(port), L"--call", LR"({"n":"Caps"})", L"--free",
                            L"--drop-first", L"--connections", L"2"},
                           {}, 60000);
  });
  SessionFixture f;
  f.client.URL = "ws://127.0.0.1:" + std::to_string(port) + "/ws";
  f.client.Timings.backoffStart = std::chrono::milliseconds(20);
  f.client.Timings.wait = nullptr;  // real waits: the program may not listen yet
  f.Start();
  program.join();  // the program ends after the second connection's replies
  f.Stop();
  EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
  const char* want[] = {
      "listening on ws://127.0.0.1:",
      "connection 1: hello checked",
      "connection 1: proof verified",
      "connection 1: call 1 sent: {\"n\":\"Caps\"} (free)",
      "connection 1: reply 1 checked: status \"refused\"",
      "connection 1: dropped",
      "connection 2: hello checked",
      "connection 2: proof verified",
      "connection 2: reply 2 checked:",
      "connection 2: closed with status 1000",
  };
  std::size_t at = 0;
  for (const char* w : want) {
    std::size_t found = run.out.find(w, at);
    EXPECT_NE(found, std::string::npos) << "missing, in order: " << w << "\n" << run.out;
    if (found != std::string::npos) at = found;
  }
}

}  // namespace
}  // namespace korvel::app
