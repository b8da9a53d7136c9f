// A Client connected to the stand-in service in this process, with its
// durations shortened, its clock movable and its back-off waits recorded
// and released by the test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/session/client.h"
#include "app/device/device_key.h"
#include "core/log.h"
#include "core/utf.h"
#include "support/files.h"
#include "support/korvel_service.h"

namespace korvel::app {

using namespace std::chrono_literals;

// Waits for a state that another thread brings about; false after 20 s.
template <class P>
bool Eventually(P pred) {
  for (int i = 0; i < 20000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

// Collects log lines so a test can wait for one.
class LogWatch {
 public:
  LogWatch() {
    core::SetLogSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
      cv_.notify_all();
    });
  }
  ~LogWatch() { core::SetLogSink(nullptr); }
  bool WaitFor(const std::string& part, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      for (const auto& l : lines_)
        if (l.find(part) != std::string::npos) return true;
      return false;
    });
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

class SessionFixture {
 public:
  explicit SessionFixture(test::Handshake mode = test::Handshake::Prove) : service(mode) {
    keyPath = core::Narrow(dir / L"device.key");
    EXPECT_FALSE(softwareSigner(keyPath, signer));
    client.URL = service.URL();
    client.Version = "abc1234";
    client.Lang = "en";
    client.Signer = signer;
    client.Guard = std::make_shared<Guard>(core::Narrow(dir.path()) + "\\work");
    client.Exec = std::make_shared<winclient::Executor>();
    client.Timings.handshake = 2s;
    client.Timings.write = 5s;
    client.Timings.now = [this] { return UnixNanos() + offset.load(); };
    client.Timings.wait = [this](std::stop_token stop, std::chrono::nanoseconds d) {
      std::unique_lock lock(mu);
      waits.push_back(d);
      cv.notify_all();
      // Woken by Release or by the stop; the wait is also bounded, so that a
      // wake the thread library loses under load (seen under Wine) costs a
      // tenth of a second instead of the whole test.
      while (!stop.stop_requested() && !cv.wait_for(lock, stop, 100ms, [this] { return released > 0; })) {
      }
      if (released > 0) --released;
      return !stop.stop_requested();
    };
    client.OnState = [this](bool connected, const core::Error& err) {
      std::lock_guard lock(mu);
      states.emplace_back(connected, err.Message());
      cv.notify_all();
    };
    client.OnMsg = [this](const protocol::Msg& m) {
      std::lock_guard lock(mu);
      msgs.push_back(m);
      cv.notify_all();
    };
  }

  ~SessionFixture() { Stop(); }

  void Start() {
    runner = std::jthread([this](std::stop_token stop) {
      client.Run(stop);
      runEnded.set_value();
    });
  }
  void Stop() {
    if (runner.joinable()) {
      runner.request_stop();
      runner.join();
    }
  }

  // Waits until the back-off has been asked for its n-th wait; that wait.
  std::chrono::nanoseconds WaitBackoff(std::size_t n) {
    std::unique_lock lock(mu);
    bool ok = cv.wait_for(lock, 20s, [&] { return waits.size() >= n; });
    EXPECT_TRUE(ok) << "no back-off wait number " << n;
    return ok ? waits[n - 1] : std::chrono::nanoseconds(-1);
  }
  // Lets the waiting back-off go on.
  void Release() {
    std::lock_guard lock(mu);
    ++released;
    cv.notify_all();
  }
  // Waits for the n-th OnState report.
  std::pair<bool, std::string> WaitState(std::size_t n) {
    std::unique_lock lock(mu);
    bool ok = cv.wait_for(lock, 20s, [&] { return states.size() >= n; });
    EXPECT_TRUE(ok) << "no state report number " << n;
    return ok ? states[n - 1] : std::pair<bool, std::string>{false, "(none)"};
  }
  bool WaitMsgs(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [&] { return msgs.size() >= n; });
  }
  // Waits until the n-th connection became current (its OnState(true)).
  Conn WaitUp(std::size_t n) {
    std::unique_lock lock(mu);
    bool ok = cv.wait_for(lock, 20s, [&] {
      std::size_t up = 0;
      for (const auto& s : states) up += s.first ? 1 : 0;
      return up >= n;
    });
    EXPECT_TRUE(ok) << "connection " << n << " never became current";
    lock.unlock();
    return Current();
  }
  Conn Current() {
    std::lock_guard lock(client.mu);
    return client.ws;
  }

  test::TempDir dir;
  std::string keyPath;
  test::KorvelService service;
  std::shared_ptr<Signer> signer;
  std::atomic<std::int64_t> offset{0};
  std::mutex mu;
  std::condition_variable_any cv;
  std::vector<std::chrono::nanoseconds> waits;
  int released = 0;
  std::vector<std::pair<bool, std::string>> states;
  std::vector<protocol::Msg> msgs;
  std::promise<void> runEnded;
  Client client;
  std::jthread runner;
};

}  // namespace korvel::app
