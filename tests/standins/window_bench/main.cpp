// window_bench.exe: the round trip of window operations through the whole
// road (stand-in service, WebSocket, korvel.exe's session, executor,
// dispatcher, guard, operation, reply), beside the floor of the same work
// done directly and of a WebSocket echo on loopback; where one call's time
// goes, stage by stage, from the agent's own timestamps; a burst of calls
// sent at once; and the idle agent's memory beside bare Wine GUI programs.
// Every run prints the same lines, so two runs compare side by side.
//
//   window_bench.exe --korvel KORVEL.EXE --program PROGRAM.EXE [--rounds N] [--burst N]
//
// PROGRAM.EXE is a copy of the window stand-in under a program's name, which
// the agent chooses (--exe) and whose windows the calls read.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "app/session/websocket.h"
#include "core/format.h"
#include "core/stage_clock.h"
#include "core/utf.h"
#include "echo_server.h"
#include "protocol/msg.h"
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

Stats sum(const Stats& a, const Stats& b) { return {a.median + b.median, a.p99 + b.p99}; }

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void header(const char* title) {
  std::printf("\n%-46s %9s %9s   %9s %9s   %7s %7s\n", title, "median", "p99", "floor", "floor p99", "ratio",
              "p99 r.");
}

void row(const char* what, const Stats& road, const Stats& floor) {
  std::printf("%-46s %9.3f %9.3f   %9.3f %9.3f   %6.2fx %6.2fx\n", what, road.median, road.p99, floor.median,
              floor.p99, floor.median > 0 ? road.median / floor.median : 0.0,
              floor.p99 > 0 ? road.p99 / floor.p99 : 0.0);
}

void single(const char* what, const Stats& s) { std::printf("%-46s %9.3f %9.3f\n", what, s.median, s.p99); }

// Memory as Linux counts it for the Unix process that runs a Windows one
// (Wine's own counters leave private memory out): anonymous memory and the
// resident set, in MiB, from /proc through Wine's Z: drive.
struct Memory {
  double anon = 0, resident = 0;
  int threads = 0;
  bool known = false;
};

std::string readWhole(const std::wstring& path) {
  win32::UniqueHandle h(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
  if (!h) return "";
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(h.get(), buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The Unix process whose command line holds what and also (without regard
// to case) and that runs in this Wine prefix; 0 when none.
int unixProcess(const std::string& what, const std::string& also = "") {
  std::string want = lower(what), prefix;
  if (const char* p = std::getenv("WINEPREFIX")) prefix = std::string("WINEPREFIX=") + p + '\0';
  WIN32_FIND_DATAW f;
  HANDLE find = ::FindFirstFileW(L"Z:\\proc\\*", &f);
  if (find == INVALID_HANDLE_VALUE) return 0;
  int found = 0;
  do {
    if (f.cFileName[0] < L'0' || f.cFileName[0] > L'9') continue;
    std::wstring dir = std::wstring(L"Z:\\proc\\") + f.cFileName;
    std::string cmdline = lower(readWhole(dir + L"\\cmdline"));
    if (cmdline.find(want) == std::string::npos || cmdline.find(lower(also)) == std::string::npos) continue;
    if (!prefix.empty() && (readWhole(dir + L"\\environ") + '\0').find(prefix) == std::string::npos) continue;
    found = _wtoi(f.cFileName);
  } while (!found && ::FindNextFileW(find, &f));
  ::FindClose(find);
  return found;
}

Memory memoryOf(int pid) {
  Memory m;
  if (pid == 0) return m;
  std::istringstream in(readWhole(L"Z:\\proc\\" + std::to_wstring(pid) + L"\\status"));
  for (std::string line; std::getline(in, line);) {
    double kb = 0;
    if (std::sscanf(line.c_str(), "RssAnon: %lf", &kb) == 1) m.anon = kb / 1024, m.known = true;
    if (std::sscanf(line.c_str(), "VmRSS: %lf", &kb) == 1) m.resident = kb / 1024;
    std::sscanf(line.c_str(), "Threads: %d", &m.threads);
  }
  return m;
}

void memoryRow(const char* what, const Memory& m, const Memory* bare) {
  if (!m.known)
    std::printf("%-46s %9s %9s   %9s %9s   %7s\n", what, "-", "-", "-", "-", "-");
  else if (bare && bare->known)
    std::printf("%-46s %9.1f %9.1f   %+9.1f %+9.1f   %7d\n", what, m.anon, m.resident, m.anon - bare->anon,
                m.resident - bare->resident, m.threads);
  else
    std::printf("%-46s %9.1f %9.1f   %9s %9s   %7d\n", what, m.anon, m.resident, "", "", m.threads);
}

// The machine's load average over the last minute: the floors and the road
// alike slow down when other work shares the processors.
std::string loadAverage() {
  std::string text = readWhole(L"Z:\\proc\\loadavg");
  return text.substr(0, text.find(' '));
}

// The memory settles once nothing happens: the value after it has stayed
// within 0.5 MiB for a second, at most after limit.
Memory settled(int pid, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto end = Clock::now() + limit;
  Memory last = memoryOf(pid);
  int calm = 0;
  while (Clock::now() < end && calm < 4) {
    ::Sleep(250);
    Memory m = memoryOf(pid);
    calm = std::abs(m.anon - last.anon) < 0.5 ? calm + 1 : 0;
    last = m;
  }
  return last;
}

// One korvel.exe connected to a stand-in service of its own.
struct Agent {
  test::KorvelService service;
  std::shared_ptr<test::ServiceConn> conn;
  win32::UniqueHandle process;
  double helloMs = 0;
  std::int64_t seq = 0;

  int pid = 0;  // the Unix process

  bool start(const std::wstring& korvel, const std::wstring& program, const std::wstring& appdata,
             std::vector<std::pair<std::wstring, std::wstring>> env, bool connect = true) {
    env.push_back({L"LOCALAPPDATA", appdata});
    env.push_back({L"KORVEL_NO_UPDATE", L"1"});
    auto started = Clock::now();
    try {
      process = test::StartProgram(korvel,
                                   {L"--server", core::Widen(service.URL()), L"--exe", program, L"--autostart=false"},
                                   env, "korvel.exe did not start")
                    .process;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return false;
    }
    if (!connect) {
      for (int i = 0; i < 100 && !pid; ++i, ::Sleep(100)) pid = unixProcess(core::Narrow(korvel), "--server");
      return pid != 0;
    }
    conn = service.WaitConnection(std::chrono::seconds(60));
    helloMs = msSince(started);
    pid = unixProcess(core::Narrow(korvel), "--server");
    if (!conn || !conn->proofVerified) {
      std::fprintf(stderr, "the agent did not connect and prove itself\n");
      return false;
    }
    return true;
  }

  // One call and its reply; the reply must carry results.
  bool call(const std::string& text, std::string* failure, std::int64_t* sentAt = nullptr,
            std::int64_t* backAt = nullptr) {
    std::string reply;
    std::int64_t s = ++seq;
    if (sentAt) *sentAt = core::SteadyNanos();
    if (!conn->SendCall(s, text) || !conn->WaitReply(s, reply, std::chrono::seconds(30))) {
      if (failure) *failure = text + ": no reply to call " + std::to_string(s) + " within 30 s";
      return false;
    }
    if (backAt) *backAt = core::SteadyNanos();
    if (reply.rfind("{\"r\":", 0) != 0) {
      if (failure) *failure = text + ": " + reply.substr(0, 300);
      return false;
    }
    return true;
  }

  void stop() {
    if (!process) return;
    ::TerminateProcess(process.get(), 0);
    ::WaitForSingleObject(process.get(), 10000);
    process.reset();
  }
  ~Agent() { stop(); }
};

// The stage split of calls from the agent's profile file: for each seq the
// bench's send and reply times and the agent's stage marks.
struct Sent {
  std::int64_t sent = 0, back = 0;
};

void stageSplit(const char* title, const std::wstring& profile, const std::map<std::int64_t, Sent>& sent) {
  std::istringstream in;
  try {
    in.str(test::ReadFileBytes(profile));
  } catch (const std::exception&) {
  }
  std::vector<double> stage[10];
  std::string line;
  int matched = 0;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    core::StageTimes t;
    l >> t.seq;
    for (auto& v : t.at) l >> v;
    auto it = sent.find(t.seq);
    if (!l || it == sent.end()) continue;
    ++matched;
    std::int64_t marks[core::kStages + 2];
    marks[0] = it->second.sent;
    for (int i = 0; i < core::kStages; ++i) marks[i + 1] = t.at[i];
    marks[core::kStages + 1] = it->second.back;
    for (int i = 0; i <= core::kStages; ++i) stage[i].push_back((marks[i + 1] - marks[i]) / 1e6);
    stage[9].push_back((marks[core::kStages + 1] - marks[0]) / 1e6);
  }
  static const char* names[10] = {"  read (sent to message parsed)",  "  admit (task start, work gate)",
                                  "  executor hop (call parsed, queued)", "  guard (arguments, guard)",
                                  "  operation",                        "  encode (results)",
                                  "  hop back and reply message",       "  write (WebSocket send)",
                                  "  delivery (written to reply read)", "  whole call"};
  std::printf("\n%-46s %9s %9s   (%d calls)\n", title, "median", "p99", matched);
  for (int i = 0; i < 10; ++i) single(names[i], statsOf(stage[i]));
}

// The agent's files (its log among them), for a run that failed.
void dumpAgentFiles(const std::wstring& appdata) {
  std::wstring dir = appdata + L"\\Trindle\\";
  WIN32_FIND_DATAW f;
  HANDLE find = ::FindFirstFileW((dir + L"*").c_str(), &f);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    std::string text = readWhole(dir + f.cFileName);
    if (text.size() > 4000) text = text.substr(text.size() - 4000);
    std::fprintf(stderr, "--- %ls\n%s\n", f.cFileName, text.c_str());
  } while (::FindNextFileW(find, &f));
  ::FindClose(find);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring korvel, program;
  int rounds = 1000, burst = 500;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::wstring a = argv[i];
    if (a == L"--korvel") korvel = argv[i + 1];
    else if (a == L"--program") program = argv[i + 1];
    else if (a == L"--rounds") rounds = std::max(10, _wtoi(argv[i + 1]));
    else if (a == L"--burst") burst = std::max(1, _wtoi(argv[i + 1]));
  }
  if (korvel.empty() || program.empty()) {
    std::fprintf(stderr, "usage: window_bench --korvel KORVEL.EXE --program PROGRAM.EXE [--rounds N] [--burst N]\n");
    return 2;
  }
  const int captureRounds = std::max(10, rounds / 5);
  const std::string loadAtStart = loadAverage();

  test::WindowStandin standin({L"edits", L"wide"}, program);
  std::uintptr_t edit = standin.Window("edit"), main = standin.Window("main");
  win32::Rect r = win32::WindowRect(main);
  std::printf("program windows: main %dx%d; %d rounds, captures %d, burst %d\n", r.W(), r.H(), rounds,
              captureRounds, burst);
  const std::string info = R"({"n":"Info","a":[)" + std::to_string(edit) + "]}";
  const std::string text = R"({"n":"ControlText","a":[)" + std::to_string(edit) + "]}";
  const std::string capture = R"({"n":"CaptureOrScreen","a":[)" + std::to_string(main) + "]}";
  test::TempDir appdata;
  std::string failure;

  // The road and its floors (the same work done here, a WebSocket echo, the
  // bare capture) are measured in turns, round by round, so that other work
  // on the machine weighs on both alike; then the idle agent and the burst,
  // with the WebView2 stand-in.
  Stats infoDirect, textDirect, captureDirect, pngDirect, echo, infoRoad, textRoad, captureRoad;
  std::size_t pngBytes = 0;
  Memory idle, afterBurst, settledBurst;
  double burstMs = 0, helloMs = 0;
  int burstReplies = 0;
  {
    Agent agent;
    if (!agent.start(korvel, program, appdata.path(), {})) return 1;
    helloMs = agent.helloMs;
    bench::EchoServer server;
    std::shared_ptr<app::WebSocket> ws;
    std::stop_source stop;
    if (app::WebSocket::Dial("ws://127.0.0.1:" + std::to_string(server.Port()) + "/echo", "bench",
                             std::chrono::seconds(5), stop.get_token(), ws)) {
      std::fprintf(stderr, "the echo server did not answer\n");
      return 1;
    }
    const std::string message(300, 'x');  // about an Info reply
    auto echoOnce = [&] {
      std::string back;
      return !ws->WriteText(message, std::chrono::seconds(5)) &&
             !ws->Read(back, stop.get_token(), std::chrono::seconds(5));
    };
    // Each of works timed once a round, in turn, after three rounds to warm up.
    auto inTurns = [&](int n, const std::vector<std::function<bool()>>& works) {
      std::vector<std::vector<double>> times(works.size());
      for (int i = -3; i < n && failure.empty(); ++i)
        for (std::size_t k = 0; k < works.size(); ++k) {
          auto t = Clock::now();
          if (!works[k]()) {
            if (failure.empty()) failure = "a floor's round failed";
            break;
          }
          if (i >= 0) times[k].push_back(msSince(t));
        }
      std::vector<Stats> out;
      for (auto& v : times) out.push_back(statsOf(v));
      return out;
    };
    std::vector<Stats> r = inTurns(rounds, {[&] {
                                            win32::Info(edit);
                                            return true;
                                          }, echoOnce,
                                            [&] { return agent.call(info, &failure); }});
    infoDirect = r[0], echo = r[1], infoRoad = r[2];
    r = inTurns(rounds, {[&] {
                         win32::controlText(edit);
                         return true;
                       }, echoOnce,
                         [&] { return agent.call(text, &failure); }});
    textDirect = r[0], textRoad = r[2];
    r = inTurns(captureRounds, {[&] {
                                  win32::CaptureOrScreen(main);
                                  return true;
                                },
                                [&] {
                                  win32::Picture p = win32::CaptureOrScreen(main);
                                  std::vector<std::uint8_t> png;
                                  win32::EncodePNG(*p.image, png);
                                  pngBytes = png.size();
                                  return true;
                                },
                                [&] { return agent.call(capture, &failure); }});
    captureDirect = r[0], pngDirect = r[1], captureRoad = r[2];
    ws->Close();
    if (!failure.empty()) {
      std::fprintf(stderr, "a call failed: %s\n", failure.c_str());
      dumpAgentFiles(appdata.path());
      return 1;
    }
    // Idle: the pools' spare threads have ended (handlers after 1 s without
    // a call, PNG bands after 2 s without a picture).
    ::Sleep(3000);
    idle = settled(agent.pid);

    // The burst: every call sent before any reply is read.
    auto t = Clock::now();
    std::int64_t first = agent.seq + 1;
    for (int i = 0; i < burst; ++i) agent.conn->SendCall(++agent.seq, info);
    for (std::int64_t s = first; s <= agent.seq; ++s) {
      protocol::Msg m;
      if (!agent.conn->Next(m, std::chrono::seconds(60))) break;
      if (m.Type == "reply") ++burstReplies;
      else --s;
    }
    burstMs = msSince(t);
    afterBurst = memoryOf(agent.pid);
    // The handler threads of the burst end after a second without work.
    ::Sleep(2000);
    settledBurst = settled(agent.pid, std::chrono::seconds(20));
  }

  // The stage split, from an agent that writes its stage times.
  std::wstring profile = appdata.path() + L"\\stages.txt";
  std::map<std::int64_t, Sent> infoSent, captureSent;
  {
    Agent agent;
    if (!agent.start(korvel, program, appdata.path(), {{L"KORVEL_PROFILE", profile}})) return 1;
    for (int i = 0; i < 3; ++i) agent.call(info, &failure);
    for (int i = 0; i < rounds && failure.empty(); ++i) {
      Sent s;
      agent.call(info, &failure, &s.sent, &s.back);
      infoSent[agent.seq] = s;
    }
    for (int i = 0; i < captureRounds && failure.empty(); ++i) {
      Sent s;
      agent.call(capture, &failure, &s.sent, &s.back);
      captureSent[agent.seq] = s;
    }
    if (!failure.empty()) {
      std::fprintf(stderr, "a call failed: %s\n", failure.c_str());
      dumpAgentFiles(appdata.path());
      return 1;
    }
  }

  // Memory of the agent without the WebView2 stand-in: the loader reports
  // no runtime, so the agent shows its message and opens no session; and of
  // bare Wine GUI programs beside it.
  Memory noView;
  {
    Agent agent;
    if (agent.start(korvel, program, appdata.path(), {{L"KORVEL_WEBVIEW_FAIL", L"version"}}, false))
      noView = settled(agent.pid);
  }
  Memory bareStandin = settled(unixProcess(core::Narrow(program)));
  Memory notepad;
  try {
    wchar_t system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    test::StartedProcess n =
        test::StartProgram(std::wstring(system) + L"\\notepad.exe", {}, {}, "notepad.exe did not start");
    ::WaitForInputIdle(n.process.get(), 10000);
    int pid = 0;
    for (int i = 0; i < 100 && !pid; ++i, ::Sleep(100)) pid = unixProcess("notepad.exe");
    notepad = settled(pid);
    ::TerminateProcess(n.process.get(), 0);
    ::WaitForSingleObject(n.process.get(), 10000);
  } catch (const std::exception&) {
  }

  header("round trips in ms (road / floor)");
  row("Info (road / direct + echo)", infoRoad, sum(infoDirect, echo));
  row("ControlText (road / direct + echo)", textRoad, sum(textDirect, echo));
  char captureName[64];
  std::snprintf(captureName, sizeof captureName, "CaptureOrScreen %dx%d (road / bare capture)", r.W(), r.H());
  row(captureName, captureRoad, captureDirect);
  row("CaptureOrScreen (road / capture + PNG)", captureRoad, pngDirect);
  row("capture + PNG (direct / bare capture)", pngDirect, captureDirect);
  std::printf("%-46s %9zu bytes\n", "PNG of the capture", pngBytes);
  header("floors in ms");
  single("Info direct", infoDirect);
  single("ControlText direct", textDirect);
  single("WebSocket echo of 300 bytes", echo);

  stageSplit("stages of one \"Info\" call in ms", profile, infoSent);
  stageSplit("stages of one \"CaptureOrScreen\" call in ms", profile, captureSent);

  std::printf("\nburst of %d \"Info\" calls sent at once: %d replies in %.0f ms, %.0f calls/s\n", burst, burstReplies,
              burstMs, burstMs > 0 ? burstReplies * 1000.0 / burstMs : 0.0);
  // The floor is Wine's notepad: the window stand-in is a test program that
  // carries its debug sections, which Wine reads into private memory.
  std::printf("\n%-46s %9s %9s   %9s %9s   %7s\n", "memory in MiB (Linux)", "anonymous", "resident", "- notepad",
              "- notepad", "threads");
  memoryRow("idle agent, WebView2 stand-in", idle, &notepad);
  memoryRow("agent at its no-WebView2 message, no session", noView, &notepad);
  memoryRow("agent right after the burst", afterBurst, &notepad);
  memoryRow("agent settled after the burst", settledBurst, &notepad);
  memoryRow("bare program: the window stand-in", bareStandin, nullptr);
  memoryRow("bare program: Wine's notepad", notepad, nullptr);
  std::printf("\nstart of korvel.exe to its hello and proof: %.0f ms\n", helloMs);
  std::printf("load average of the machine (1 min): %s at the start, %s at the end\n", loadAtStart.c_str(),
              loadAverage().c_str());
  return 0;
}
