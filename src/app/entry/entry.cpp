#include "app/entry/entry.h"

#include <windows.h>

#include <thread>

#include "core/format.h"
#include "core/log.h"
#include "core/utf.h"
#include "win32/base/fold_compare.h"
#include "win32/files/small_file.h"

namespace korvel::app {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// program.txt holds one path; anything far larger is not a choice.
std::string ReadText(const std::string& path) {
  std::string text;
  if (win32::ReadSmallFile(path, 1 << 20, text)) return "";
  return text;
}

}  // namespace

bool helperRun(const std::string& commandLine) {
  std::string line = Trim(commandLine);
  std::string args;
  if (!line.empty() && line[0] == '"') {
    auto close = line.find('"', 1);
    if (close != std::string::npos) args = line.substr(close + 1);
  } else if (auto space = line.find(' '); space != std::string::npos) {
    args = line.substr(space + 1);
  }
  size_t i = 0;
  while (i < args.size()) {
    while (i < args.size() && IsSpace(args[i])) ++i;
    size_t start = i;
    while (i < args.size() && !IsSpace(args[i])) ++i;
    std::string word = args.substr(start, i - start);
    if (word.empty() || word[0] != '-') continue;
    size_t dash = word.find_first_not_of('-');
    std::string name = dash == std::string::npos ? "" : word.substr(dash);
    name = name.substr(0, name.find('='));
    if (name == "version" || name == "enable-side" || name == "session-worker") return true;
  }
  return false;
}

std::string effectiveServer(const std::string& option, const std::string& builtIn, const std::string& updateKey) {
  if (updateKey.empty() || option == builtIn) return option;
  core::Logf("--server %s ignored: this release connects to %s", option, builtIn);
  return builtIn;
}

ProgramChoice program(const std::string& dir, const std::string& saved, const std::string& exe,
                      const ProgramSources& sources) {
  ProgramChoice c;
  if (sources.discover) c.found = sources.discover();
  if (sources.flexiTarget) {
    std::string target = sources.flexiTarget(dir);
    if (!target.empty()) c.found.push_back(target);
  }
  if (!exe.empty()) {
    c.chosen = sources.uncPath ? sources.uncPath(exe) : exe;
  } else if (sources.choose) {
    c.chosen = sources.choose(c.found, Trim(saved.empty() ? "" : ReadText(saved)));
  }
  if (!c.chosen.empty()) {
    bool known = false;
    for (const auto& f : c.found) known = known || win32::EqualFold(f, c.chosen);
    if (!known) c.found.push_back(c.chosen);
  }
  return c;
}

void WaitGroup::Add(int n) {
  std::lock_guard lock(mu_);
  count_ += n;
}

void WaitGroup::Done() {
  std::lock_guard lock(mu_);
  if (--count_ <= 0) cv_.notify_all();
}

void WaitGroup::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return count_ <= 0; });
}

void prepare(AppContext& app, const PrepareSteps& steps) {
  core::Logf("start: looking for the programs");
  ProgramChoice c = steps.program ? steps.program() : ProgramChoice{};
  std::lock_guard lock(app.startMu);
  if (app.stop.stop_requested()) return;
  if (steps.setPrograms) steps.setPrograms(c.found, c.chosen);
  if (steps.logChoice) steps.logChoice(c);
  if (steps.sideLoad) steps.sideLoad();
  if (steps.mrpCleanup) steps.mrpCleanup();
}

void exitSequence(AppContext& app, const std::function<void()>& closeSide) {
  app.stop.request_stop();
  app.updates.Wait();
  std::lock_guard lock(app.startMu);
  if (closeSide) closeSide();
}

void windowOpened(AppContext& app, std::function<void(std::stop_token)> loop) {
  if (!loop) return;
  app.updates.Add();
  std::thread([&app, loop, token = app.stop.get_token()] {
    loop(token);
    app.updates.Done();
  }).detach();
}

std::string choiceLine(const std::string& version, const std::string& keyKind, const ProgramChoice& c,
                       const std::string& server) {
  std::string found = "[";
  for (size_t i = 0; i < c.found.size(); ++i) {
    if (i) found += " ";
    found += core::Quote(c.found[i]);
  }
  found += "]";
  return core::Format("korvel %s, key %s, program %q of %s, server %s", version, keyKind, c.chosen, found, server);
}

}  // namespace korvel::app
