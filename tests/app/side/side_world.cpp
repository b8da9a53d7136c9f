#include "side_world.h"

#include <windows.h>

#include "app/side/build_identity.h"
#include "core/log.h"
#include "core/utf.h"
#include "support/dialogs.h"
#include "app/side/pipe_msg.h"
#include "win32/base/error.h"
#include "win32/pipe/pipe.h"
#include "win32/process/process_image.h"

namespace korvel::app::sidetest {

namespace {

constexpr auto kBound = std::chrono::seconds(30);  // a bound against a hang, never waited out

}  // namespace

SessionWorld::SessionWorld() {
  SessionFunctions f = windowsSessionFunctions();
  f.sessionOf = [this](std::uint32_t pid, std::uint32_t& session) {
    std::lock_guard lock(mu);
    auto it = processes.find(pid);
    session = it != processes.end() ? it->second : pid == ::GetCurrentProcessId() ? own : 1;
    return true;
  };
  f.childProcedures = [this] { return with([&] { return supported; }); };
  f.childIdProcedure = [] { return true; };
  f.windowsEdition = [](std::string& edition, std::string& installation) {
    edition = "Professional";
    installation = "Client";
    return true;
  };
  f.childSessionId = [this](std::uint32_t& id, std::uint32_t& error) {
    std::lock_guard lock(mu);
    id = 0;
    if (!tells) {
      error = ERROR_ACCESS_DENIED;
      return false;
    }
    if (child == 0) {
      error = ERROR_NOT_FOUND;
      return false;
    }
    id = child;
    return true;
  };
  f.childSessionsEnabled = [this] { return with([&] { return enabled; }); };
  f.sessionQuery = [this](std::uint32_t id, int infoClass, std::string& bytes) {
    std::lock_guard lock(mu);
    auto it = logons.find(id);
    if (infoClass != kSessionInfo || it == logons.end()) return false;
    bytes.assign(216, '\0');
    for (int i = 0; i < 8; ++i) bytes[200 + i] = static_cast<char>((static_cast<std::uint64_t>(it->second) >> (8 * i)) & 0xff);
    return true;
  };
  f.sessions = [](std::vector<SessionEntry>&) { return false; };
  f.logoff = [this](std::uint32_t id) -> std::uint32_t {
    std::lock_guard lock(mu);
    logoffs.push_back(id);
    if (logoffError) return logoffError;
    if (child == id) child = 0;
    return 0;
  };
  f.tickCount = [this] { return with([&] { return tick; }); };
  f.unixNow = [this] { return with([&] { return unix; }); };
  sessionFunctions() = f;
}

SessionWorld::~SessionWorld() { sessionFunctions() = windowsSessionFunctions(); }

ScopedWorkerProcess::ScopedWorkerProcess(SessionWorld& world, std::uint32_t session) {
  proc = test::StartProgram(test::StandinPath(L"side_worker_script.exe"),
                            {std::to_wstring(session), std::to_wstring(::GetCurrentProcessId())}, {},
                            "side_worker_script.exe did not start");
  world.with([&] { return world.processes[proc.pid] = session; });
  image = win32::ProcessImage(proc.pid);
  // Listening once its pipe can be opened.
  EXPECT_TRUE(test::WaitFor([&] {
    win32::PipeConn c;
    return !win32::DialPipe(sidePipe(session), 100ms, c);
  }));
}

ScopedWorkerProcess::~ScopedWorkerProcess() {
  ::TerminateProcess(proc.process.get(), 9);
  ::WaitForSingleObject(proc.process.get(), 60000);
}

void TestView::Connect(std::uint32_t owned, std::uint32_t candidate) {
  std::lock_guard lock(mu);
  connects.emplace_back(owned, candidate);
}

bool TestView::Connected() {
  std::lock_guard lock(mu);
  return connected;
}

bool TestView::Connecting() {
  std::lock_guard lock(mu);
  return connecting;
}

bool TestView::Pending() {
  std::lock_guard lock(mu);
  return pending;
}

bool TestView::Gone() {
  std::lock_guard lock(mu);
  return gone;
}

std::string TestView::Status() {
  std::lock_guard lock(mu);
  return status;
}

void TestView::Disconnect() {
  std::lock_guard lock(mu);
  ++disconnects;
  connected = connecting = pending = false;
}

void TestView::Retitle(const TextChooser& t) {
  std::lock_guard lock(mu);
  titles.push_back(SideTitle(t));
}

SideClock::Time TestClock::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

void TestClock::advance(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  now_ += d;
}

bool TestClock::Wait(SideSignal& signal, std::chrono::milliseconds d) {
  if (d == 3s) {
    // The keeper's gap between two steps.
    std::unique_lock lock(mu_);
    ++gaps_;
    cv_.notify_all();
    for (;;) {
      if (signal.Fired()) return true;
      if (shutdown_ || gapTickets_ > 0) {
        if (gapTickets_ > 0) --gapTickets_;
        now_ += d;
        return false;
      }
      // The signal has a lock of its own: looked at again shortly.
      cv_.wait_for(lock, 2ms);
    }
  }
  // close's wait for the keeper's end.
  if (giveUp) {
    advance(d);
    return signal.Fired();
  }
  return signal.WaitFor(kBound);
}

void TestClock::Sleep(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  sleeps_.push_back(d);
  now_ += d;
  if (d < 30s) return;
  // A sign-out retry.
  ++retries_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return shutdown_ || retryTickets_ > 0; });
  if (retryTickets_ > 0) --retryTickets_;
}

bool TestClock::gaps(int n) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, kBound, [&] { return gaps_ >= n; });
}

int TestClock::gapCount() {
  std::lock_guard lock(mu_);
  return gaps_;
}

bool TestClock::step() {
  int n;
  {
    std::lock_guard lock(mu_);
    n = gaps_;
    ++gapTickets_;
  }
  cv_.notify_all();
  return gaps(n + 1);
}

bool TestClock::retries(int n) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, kBound, [&] { return retries_ >= n; });
}

void TestClock::passRetry() {
  {
    std::lock_guard lock(mu_);
    ++retryTickets_;
  }
  cv_.notify_all();
}

int TestClock::retryCount() {
  std::lock_guard lock(mu_);
  return retries_;
}

void TestClock::shutdown() {
  {
    std::lock_guard lock(mu_);
    shutdown_ = true;
  }
  cv_.notify_all();
}

std::vector<std::chrono::milliseconds> TestClock::sleeps() {
  std::lock_guard lock(mu_);
  return sleeps_;
}

void TestWorker::release() {
  {
    std::lock_guard lock(mu);
    holdHello = false;
  }
  cv.notify_all();
}

bool TestWorker::waitHello() {
  std::unique_lock lock(mu);
  return cv.wait_for(lock, kBound, [&] { return helloWaiting > 0; });
}

SideFixture::SideFixture() {
  build = selfID("test-build");
  core::SetLogSink([this](std::string_view line) {
    std::lock_guard lock(mu_);
    log_.emplace_back(line);
  });
  side = make();
}

std::shared_ptr<TestView> SideFixture::view() {
  std::lock_guard lock(mu_);
  return views.empty() ? nullptr : views.back();
}

std::shared_ptr<Side> SideFixture::make() {
  SideServices s;
  s.openView = [this](const TextChooser&) -> std::pair<std::shared_ptr<SideViewPort>, core::Error> {
    std::lock_guard lock(mu_);
    if (!openError.empty()) return {nullptr, core::Error::New(openError)};
    views.push_back(std::make_shared<TestView>());
    return {views.back(), {}};
  };
  std::shared_ptr<TestWorker> w = worker;
  s.hello = [w](std::uint32_t session) -> std::tuple<std::string, std::uint32_t, core::Error> {
    std::unique_lock lock(w->mu);
    w->hellos.push_back(session);
    ++w->helloWaiting;
    w->cv.notify_all();
    w->cv.wait(lock, [&] { return !w->holdHello; });
    --w->helloWaiting;
    auto it = w->answers.find(session);
    if (it == w->answers.end()) return {"", 0, core::Error::New(w->helloError)};
    return {it->second.first, it->second.second, {}};
  };
  s.quitWorker = [w](std::uint32_t session) {
    std::lock_guard lock(w->mu);
    w->quits.push_back(session);
  };
  s.dialWorker = [w](std::uint32_t session, win32::PipeConn& out) {
    if (!w->dial) return core::Error::New("no worker there");
    return w->dial(session, out);
  };
  s.startWorker = [w](std::uint32_t session) {
    std::lock_guard lock(w->mu);
    w->starts.push_back(session);
    return w->startError.empty() ? core::Error() : core::Error::New(w->startError);
  };
  s.deleteWorkerTask = [w] {
    std::lock_guard lock(w->mu);
    ++w->deletes;
  };
  s.elevate = [this, w](const std::string& args) {
    std::lock_guard lock(w->mu);
    w->elevated.push_back(args);
    if (!w->elevateError.empty()) return core::Error::New(w->elevateError);
    if (w->elevateEnables) world.with([&] { return world.enabled = true; });
    return core::Error();
  };
  auto made = std::make_shared<Side>(s, clock);
  made->Dir = core::Narrow(dir);
  made->Version = "test-build";
  made->T = [](const std::string& sk, const std::string&, const std::string&) { return sk; };
  made->Report = [this](const std::string& state, const std::string& why, std::int32_t gen) {
    std::lock_guard lock(mu_);
    reports_.push_back({state, why, gen});
  };
  return made;
}

void SideFixture::TearDown() {
  // Every task of the Side ends: the keeper is stopped and no retry waits.
  std::weak_ptr<Side> gone = side;
  if (side) side->close(false);
  side.reset();
  world.with([&] { return world.logoffError = 0; });
  clock->shutdown();
  worker->release();
  EXPECT_TRUE(test::WaitFor([&] { return gone.expired(); })) << "a task of the assistant's desktop still runs";
  core::SetLogSink(nullptr);
}

void SideFixture::turnOnReady(std::uint32_t child) {
  {
    std::lock_guard lock(worker->mu);
    worker->answers[child] = {build, child};
  }
  // Counted before Load, which starts the keeper itself when side.txt says "on".
  int gaps = clock->gapCount();
  side->Load();
  side->Set(true);
  ASSERT_TRUE(clock->gaps(gaps + 1));
  ASSERT_TRUE(view());
  {
    std::lock_guard lock(view()->mu);
    view()->connected = true;
  }
  world.with([&] { return world.child = child; });
  ASSERT_TRUE(clock->step());
  ASSERT_EQ(side->State(), "ready") << std::get<1>(side->now());
}

std::vector<Report> SideFixture::reports() {
  std::lock_guard lock(mu_);
  return reports_;
}

std::vector<std::string> SideFixture::logged() {
  std::lock_guard lock(mu_);
  return log_;
}

bool SideFixture::wasLogged(const std::string& line) {
  for (const std::string& l : logged())
    if (l.find(line) != std::string::npos) return true;
  return false;
}

std::string SideFixture::choice() {
  std::wstring path = dir + L"\\side.txt";
  if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return "(none)";
  return test::ReadFileBytes(path);
}

bool SideFixture::mark(sideMark& m) { return readMark(core::Narrow(dir), m); }

}  // namespace korvel::app::sidetest
