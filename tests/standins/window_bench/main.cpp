// window_bench.exe: the round trip of window operations through the whole
// road (stand-in service, WebSocket, korvel.exe's session, executor,
// dispatcher, guard, operation, reply), beside the floor of the same work
// done directly and of a WebSocket echo on loopback; the time from the
// agent's start to its hello, and the working set of the idle agent.
//
//   window_bench.exe --korvel KORVEL.EXE --program PROGRAM.EXE [--rounds N]
//
// PROGRAM.EXE is a copy of the window stand-in under a program's name, which
// the agent chooses (--exe) and whose windows the calls read.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/session/websocket.h"
#include "core/format.h"
#include "core/utf.h"
#include "echo_server.h"
#include "support/files.h"
#include "support/korvel_service.h"
#include "support/process.h"
#include "support/window_standin.h"
#include "win32/capture/capture.h"
#include "win32/capture/picture.h"
#include "win32/window/window_info.h"
#include "win32/window/window_text.h"

using namespace korvel;
using Clock = std::chrono::steady_clock;

namespace {

struct Stats {
  double median = 0, p99 = 0;  // milliseconds
};

Stats statsOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  Stats s;
  if (v.empty()) return s;
  s.median = v[v.size() / 2];
  std::size_t k = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(v.size())));
  s.p99 = v[std::min(v.size() - 1, k == 0 ? 0 : k - 1)];
  return s;
}

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::vector<double> timed(int rounds, const std::function<bool()>& once) {
  for (int i = 0; i < 3; ++i) once();  // warm up
  std::vector<double> out;
  for (int i = 0; i < rounds; ++i) {
    auto t = Clock::now();
    if (!once()) return {};
    out.push_back(msSince(t));
  }
  return out;
}

void row(const char* what, const Stats& road, const Stats& floor) {
  std::printf("%-42s %9.3f %9.3f   %9.3f %9.3f   %7.1fx\n", what, road.median, road.p99, floor.median, floor.p99,
              floor.median > 0 ? road.median / floor.median : 0.0);
}

// The environment of this process with the given variables set.
std::wstring environmentWith(const std::vector<std::pair<std::wstring, std::wstring>>& set) {
  std::wstring block;
  wchar_t* env = ::GetEnvironmentStringsW();
  for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
    std::wstring entry = p;
    bool replaced = false;
    for (const auto& [k, v] : set)
      if (_wcsnicmp(entry.c_str(), (k + L"=").c_str(), k.size() + 1) == 0) replaced = true;
    if (!replaced) block += entry + L'\0';
  }
  ::FreeEnvironmentStringsW(env);
  for (const auto& [k, v] : set) block += k + L"=" + v + L'\0';
  return block + L'\0';
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring korvel, program;
  int rounds = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::wstring a = argv[i];
    if (a == L"--korvel") korvel = argv[i + 1];
    else if (a == L"--program") program = argv[i + 1];
    else if (a == L"--rounds") rounds = _wtoi(argv[i + 1]);
  }
  if (korvel.empty() || program.empty()) {
    std::fprintf(stderr, "usage: window_bench --korvel KORVEL.EXE --program PROGRAM.EXE [--rounds N]\n");
    return 2;
  }

  test::KorvelService service;
  test::WindowStandin standin({L"edits", L"wide"}, program);
  std::uintptr_t edit = standin.Window("edit"), main = standin.Window("main");
  win32::Rect r = win32::WindowRect(main);
  std::printf("program windows: main %dx%d, edit %s\n", r.W(), r.H(), core::Format("%#x", edit).c_str());

  // The agent, with a data folder of its own and updates off.
  test::TempDir appdata;
  std::wstring env = environmentWith({{L"LOCALAPPDATA", appdata.path()}, {L"KORVEL_NO_UPDATE", L"1"}});
  std::wstring cmd = test::QuoteArg(korvel) + L" --server " + core::Widen(service.URL()) + L" --exe " +
                     test::QuoteArg(program) + L" --autostart=false";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  auto started = Clock::now();
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr,
                        &si, &pi)) {
    std::fprintf(stderr, "korvel.exe did not start (%lu)\n", ::GetLastError());
    return 1;
  }
  ::CloseHandle(pi.hThread);
  auto conn = service.WaitConnection(std::chrono::seconds(60));
  double helloMs = msSince(started);
  if (!conn || !conn->proofVerified) {
    std::fprintf(stderr, "the agent did not connect and prove itself\n");
    ::TerminateProcess(pi.hProcess, 1);
    return 1;
  }

  std::int64_t seq = 0;
  std::string failure;
  auto road = [&](const std::string& call) {
    return timed(rounds, [&] {
      std::string reply;
      if (!conn->SendCall(++seq, call) || !conn->WaitReply(seq, reply, std::chrono::seconds(30))) {
        failure = call + ": no reply";
        return false;
      }
      if (reply.rfind("{\"r\":", 0) != 0) {
        failure = call + ": " + reply.substr(0, 300);
        return false;
      }
      return true;
    });
  };
  auto direct = [&](const std::function<void()>& work) {
    return timed(rounds, [&] {
      work();
      return true;
    });
  };

  std::string e = std::to_string(edit), m = std::to_string(main);
  auto infoRoad = road(R"({"n":"Info","a":[)" + e + "]}");
  auto textRoad = road(R"({"n":"ControlText","a":[)" + e + "]}");
  int captureRounds = rounds;
  rounds = std::max(10, rounds / 5);
  auto captureRoad = road(R"({"n":"CaptureOrScreen","a":[)" + m + "]}");
  rounds = captureRounds;
  if (!failure.empty()) {
    std::fprintf(stderr, "a call failed: %s\n", failure.c_str());
    ::TerminateProcess(pi.hProcess, 1);
    return 1;
  }

  auto infoFloor = direct([&] { win32::Info(edit); });
  auto textFloor = direct([&] { win32::controlText(edit); });
  rounds = std::max(10, rounds / 5);
  auto captureFloor = direct([&] { win32::CaptureOrScreen(main); });
  auto capturePNGFloor = direct([&] {
    win32::Picture p = win32::CaptureOrScreen(main);
    std::vector<std::uint8_t> png;
    win32::EncodePNG(*p.image, png);
  });
  rounds = captureRounds;

  bench::EchoServer echo;
  std::shared_ptr<app::WebSocket> ws;
  std::stop_source stop;
  std::vector<double> echoFloor;
  std::string message(300, 'x');  // about an Info reply
  if (!app::WebSocket::Dial("ws://127.0.0.1:" + std::to_string(echo.Port()) + "/echo", "bench",
                            std::chrono::seconds(5), stop.get_token(), ws)) {
    echoFloor = timed(rounds, [&] {
      std::string back;
      return !ws->WriteText(message, std::chrono::seconds(5)) && !ws->Read(back, stop.get_token(), std::chrono::seconds(5));
    });
    ws->Close();
  }

  // The idle agent's memory, after a moment without calls.
  ::Sleep(3000);
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  ::GetProcessMemoryInfo(pi.hProcess, &pmc, sizeof pmc);

  Stats echoStats = statsOf(echoFloor);
  std::printf("\nround trips in ms, %d rounds (captures %d)\n", rounds, std::max(10, rounds / 5));
  std::printf("%-42s %9s %9s   %9s %9s   %8s\n", "", "median", "p99", "floor", "floor p99", "ratio");
  row("Info (road / direct)", statsOf(infoRoad), statsOf(infoFloor));
  row("ControlText (road / direct)", statsOf(textRoad), statsOf(textFloor));
  row("CaptureOrScreen 1280x800 (road / direct)", statsOf(captureRoad), statsOf(captureFloor));
  row("CaptureOrScreen (road / direct + PNG)", statsOf(captureRoad), statsOf(capturePNGFloor));
  row("Info (road / WebSocket echo)", statsOf(infoRoad), echoStats);
  std::printf("\nstart of korvel.exe to its hello and proof: %.0f ms\n", helloMs);
  std::printf("working set of the idle agent: %.1f MiB (peak %.1f MiB)\n", pmc.WorkingSetSize / 1048576.0,
              pmc.PeakWorkingSetSize / 1048576.0);

  ::TerminateProcess(pi.hProcess, 0);
  ::WaitForSingleObject(pi.hProcess, 10000);
  ::CloseHandle(pi.hProcess);
  return 0;
}
