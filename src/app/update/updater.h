// The self-updater's record, made once by the entry point: this
// executable's release name, the service's origin, this build, the update
// key, the data folder and the arguments for the relaunch. The update task
// uses it to read the download area, fetch a release and test-run it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "app/update/release.h"
#include "app/update/update_loop.h"
#include "app/update/update_state.h"
#include "core/error.h"

namespace korvel::app {

class Client;

class Updater {
 public:
  std::string Name;  // ReleaseName of this executable
  std::string Base;  // the service's origin; every download address is built on it
  std::int64_t Build = 0;
  std::string Key;   // base64 of the 32-byte Ed25519 public key; empty: no updates
  std::string Dir;   // the data folder
  std::vector<std::string> Args;

  // This executable's path with links resolved; filled at first need.
  core::Error self();
  const std::string& exe() const { return exe_; }
  // For the tests: the executable the updater works on.
  void setExe(const std::string& path) { exe_ = path; }

  // How files are renamed and the new build started; replaceable for the tests.
  std::function<core::Error(const std::string& from, const std::string& to)> rename = [](const std::string& a,
                                                                                       const std::string& b) {
    return renameRetry(a, b);
  };
  std::function<core::Error()> relauncher;  // unset: relaunch()
  std::chrono::milliseconds waitForUpdater{15000};

  // Updates are made: a release name, a build, a key, KORVEL_NO_UPDATE not "1"
  // and this executable known.
  bool Enabled();
  // One check: whether a restart into a staged release is wanted.
  std::pair<bool, core::Error> Update(std::stop_token stop, const std::function<bool()>& quiet);
  // Forgets a staged release whose swap has not begun, deleting its file.
  void dropNext();
  // The update loop for the client until stop or a restart into the update.
  void Loop(std::stop_token stop, Client& client);

  // At start, before the other copies are ended: finishes, notes or rolls
  // back a swap; true when this process must end (the build before was
  // started instead).
  bool Begin(std::int64_t afterUpdate);
  // The first "ui" of a connection: the new build works.
  void Connected();
  // Whether the update loop was nudged (and the signal is still pending).
  bool nudged() { return nudge_->Pending(); }
  Nudge& nudge() { return *nudge_; }

  std::string statePath() const;
  std::string oldState() const;
  bool mine(const updateState& s) const;
  core::Error relaunch();
  void adopt();
  void skipOld(std::int64_t build);
  void removeLeftovers(const updateState& s);

  // Reads Base + path (10 seconds), at most limit bytes of the body.
  core::Error fetch(std::stop_token stop, const std::string& path, std::int64_t limit, std::string& out);
  // The verified release record of the download area.
  core::Error latest(std::stop_token stop, Release& out);
  // Downloads the release's file beside the executable (10 minutes), checking
  // its size and SHA-256; the staged file's path. Nothing stays behind on an
  // error.
  core::Error download(std::stop_token stop, const Release& r, std::string& staged);

 private:
  std::string exe_;
  std::shared_ptr<Nudge> nudge_ = std::make_shared<Nudge>();
  std::shared_ptr<install> next_;
};

// The arguments of the relaunch: "--after-update", pid, then args without
// their own after-update option.
std::vector<std::string> relaunchArgs(const std::vector<std::string>& args, std::uint32_t pid);
// Waits at most d for the process pid to end.
void waitExit(std::uint32_t pid, std::chrono::milliseconds d);

// Runs file with "--version" (hidden, at most limit) and checks that it
// ends with exit code 0 and prints build.
core::Error runsAs(std::stop_token stop, const std::string& file, std::int64_t build,
                   std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace korvel::app
