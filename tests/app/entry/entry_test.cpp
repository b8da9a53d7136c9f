// The entry point's own decisions: helper runs, the server address, the
// program at start, and the session's first step against the exit.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "app/entry/entry.h"
#include "core/log.h"
#include "core/utf.h"
#include "support/dialogs.h"
#include "support/files.h"

using namespace korvel;

namespace {

std::mutex logMu;
std::vector<std::string> logLines;

void CaptureLog() {
  static bool once = [] {
    core::SetLogSink([](std::string_view line) {
      std::lock_guard lock(logMu);
      logLines.emplace_back(line);
    });
    return true;
  }();
  (void)once;
  std::lock_guard lock(logMu);
  logLines.clear();
}

std::vector<std::string> Logged() {
  std::lock_guard lock(logMu);
  return logLines;
}

}  // namespace

TEST(HelperRun, CommandLines) {
  struct Case {
    const char* line;
    bool want;
  } cases[] = {
      {"\"C:\\Program Files\\Korvel\\korvel.exe\" --version", true},
      {"korvel.exe -session-worker=true", true},
      {"C:\\Korvel\\korvel.exe --autostart=false --enable-side", true},
      {"korvel.exe --session-worker", true},
      {"  korvel.exe   ---version=1  ", true},
      {"\"C:\\Program Files\\Korvel\\korvel.exe\"", false},
      {"\"C:\\a --version\\korvel.exe\"", false},  // inside the quoted path
      {"korvel.exe", false},
      {"korvel.exe --autostart=false", false},
      {"korvel.exe version", false},
      {"korvel.exe --Version", false},
      {"korvel.exe --versions", false},
      {"korvel.exe --session=2", false},
      {"korvel.exe\t--version", false},  // no space: one word, no arguments
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(app::helperRun(c.line), c.want) << c.line;
}

TEST(EffectiveServer, HonouredWithoutAnUpdateKeyIgnoredWithOne) {
  const std::string builtIn = "wss://app.korvel.cz/ws";
  struct Case {
    std::string option, key, want, logged;
  } cases[] = {
      {"ws://127.0.0.1:9000/ws", "", "ws://127.0.0.1:9000/ws", ""},
      {builtIn, "", builtIn, ""},
      {builtIn, "a2V5", builtIn, ""},
      {"ws://127.0.0.1:9000/ws", "a2V5", builtIn,
       "--server ws://127.0.0.1:9000/ws ignored: this release connects to wss://app.korvel.cz/ws\n"},
  };
  for (const auto& c : cases) {
    CaptureLog();
    EXPECT_EQ(app::effectiveServer(c.option, builtIn, c.key), c.want) << c.option << " key " << c.key;
    auto lines = Logged();
    if (c.logged.empty()) {
      EXPECT_TRUE(lines.empty()) << c.option;
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].substr(20), c.logged);  // after the date and time
    }
  }
}

class ProgramAtStart : public testing::Test {
 protected:
  app::ProgramSources sources;
  std::vector<std::string> found = {"C:\\POHODA\\Pohoda.exe", "\\\\srv\\ucto\\Omega\\Omega.exe"};
  std::string offered = "<not asked>";
  test::TempDir dir;

  void SetUp() override {
    sources.discover = [this] { return found; };
    sources.choose = [this](const std::vector<std::string>& f, const std::string& saved) {
      offered = saved;
      return f.empty() ? std::string() : f[0];
    };
    sources.uncPath = [](const std::string& p) {
      return p.rfind("M:\\", 0) == 0 ? "\\\\srv\\ucto" + p.substr(2) : p;
    };
  }
};

TEST_F(ProgramAtStart, ExeOutsideTheFoundListIsChosenInUNCFormAndAdded) {
  auto c = app::program("", "", "M:\\Olymp\\Olymp.exe", sources);
  EXPECT_EQ(c.chosen, "\\\\srv\\ucto\\Olymp\\Olymp.exe");
  EXPECT_EQ(c.found, (std::vector<std::string>{found[0], found[1], "\\\\srv\\ucto\\Olymp\\Olymp.exe"}));
  EXPECT_EQ(offered, "<not asked>");
}

TEST_F(ProgramAtStart, ExeFoundIgnoringCaseIsNotAddedTwice) {
  auto c = app::program("", "", "c:\\pohoda\\POHODA.EXE", sources);
  EXPECT_EQ(c.chosen, "c:\\pohoda\\POHODA.EXE");
  EXPECT_EQ(c.found, found);
}

TEST_F(ProgramAtStart, KeptChoiceIsTrimmedBeforeItIsOffered) {
  test::WriteFileBytes(dir / L"program.txt", "  C:\\POHODA\\Pohoda.exe\r\n");
  std::string saved = core::Narrow(dir / L"program.txt");
  auto c = app::program("", saved, "", sources);
  EXPECT_EQ(offered, "C:\\POHODA\\Pohoda.exe");
  EXPECT_EQ(c.chosen, found[0]);
}

TEST_F(ProgramAtStart, UnreadableKeptChoiceCountsAsEmpty) {
  auto c = app::program("", core::Narrow(dir / L"missing.txt"), "", sources);
  EXPECT_EQ(offered, "");
  app::program("", core::Narrow(dir.path()), "", sources);  // a folder, not a file
  EXPECT_EQ(offered, "");
}

TEST_F(ProgramAtStart, FlexiTargetJoinsTheFoundList) {
  sources.flexiTarget = [](const std::string& d) { return d == "D" ? "flexi:https://firma.flexibee.eu/c/demo" : ""; };
  auto c = app::program("D", "", "", sources);
  EXPECT_EQ(c.found.back(), "flexi:https://firma.flexibee.eu/c/demo");
}

TEST_F(ProgramAtStart, NothingFoundNothingChosen) {
  found.clear();
  auto c = app::program("", "", "", sources);
  EXPECT_EQ(c.chosen, "");
  EXPECT_TRUE(c.found.empty());
}

TEST(ChoiceLine, QuotesTheProgramAndEachFoundPath) {
  app::ProgramChoice c{"C:\\POHODA\\Pohoda.exe", {"C:\\POHODA\\Pohoda.exe", "D:\\Olymp\\Olymp.exe"}};
  EXPECT_EQ(app::choiceLine("4ef6494", "software", c, "wss://app.korvel.cz/ws"),
            "korvel 4ef6494, key software, program \"C:\\\\POHODA\\\\Pohoda.exe\" of "
            "[\"C:\\\\POHODA\\\\Pohoda.exe\" \"D:\\\\Olymp\\\\Olymp.exe\"], server wss://app.korvel.cz/ws");
  EXPECT_EQ(app::choiceLine("4ef6494", "tpm", {}, "ws://x/ws"), "korvel 4ef6494, key tpm, program \"\" of [], server ws://x/ws");
}

// The start mutex between prepare and the exit.
class PrepareAndExit : public testing::Test {
 protected:
  app::AppContext app;
  std::mutex mu;
  std::vector<std::string> order;
  void Note(const std::string& s) {
    std::lock_guard lock(mu);
    order.push_back(s);
  }
  app::PrepareSteps Steps() {
    app::PrepareSteps s;
    s.program = [this] {
      Note("program");
      return app::ProgramChoice{"C:\\POHODA\\Pohoda.exe", {"C:\\POHODA\\Pohoda.exe"}};
    };
    s.setPrograms = [this](const std::vector<std::string>&, const std::string&) { Note("setPrograms"); };
    s.logChoice = [this](const app::ProgramChoice&) { Note("logChoice"); };
    s.sideLoad = [this] { Note("sideLoad"); };
    s.mrpCleanup = [this] { Note("mrpCleanup"); };
    return s;
  }
};

TEST_F(PrepareAndExit, AnExitBeforeTheLockMakesPrepareChooseNothing) {
  std::thread exiting([&] { app::exitSequence(app, [&] { Note("close"); }); });
  exiting.join();
  app::prepare(app, Steps());
  EXPECT_EQ(order, (std::vector<std::string>{"close", "program"}));
}

TEST_F(PrepareAndExit, AnExitDuringPrepareWaitsForItsSteps) {
  std::mutex gateMu;
  std::condition_variable gate;
  bool inside = false, release = false;
  auto steps = Steps();
  steps.setPrograms = [&](const std::vector<std::string>&, const std::string&) {
    Note("setPrograms");
    std::unique_lock lock(gateMu);
    inside = true;
    gate.notify_all();
    gate.wait(lock, [&] { return release; });
  };
  std::thread preparing([&] { app::prepare(app, steps); });
  {
    std::unique_lock lock(gateMu);
    gate.wait(lock, [&] { return inside; });
  }
  std::thread exiting([&] { app::exitSequence(app, [&] { Note("close"); }); });
  // The exit has begun (its context ended) while prepare holds the mutex.
  ASSERT_TRUE(test::WaitFor([&] { return app.stop.stop_requested(); }));
  {
    std::lock_guard lock(gateMu);
    release = true;
    gate.notify_all();
  }
  preparing.join();
  exiting.join();
  EXPECT_EQ(order, (std::vector<std::string>{"program", "setPrograms", "logChoice", "sideLoad", "mrpCleanup", "close"}));
}

TEST_F(PrepareAndExit, TheExitWaitsForTheUpdateLoop) {
  std::atomic<bool> loopSawStop{false};
  app::windowOpened(app, [&](std::stop_token stop) {
    while (!stop.stop_requested()) ::Sleep(1);
    Note("loop ends");
    loopSawStop = true;
  });
  app::exitSequence(app, [&] { Note("close"); });
  EXPECT_TRUE(loopSawStop.load());
  EXPECT_EQ(order, (std::vector<std::string>{"loop ends", "close"}));
}
