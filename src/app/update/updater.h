// The self-updater's record, made once by the entry point: this
// executable's release name, the service's origin, this build, the update
// key, the data folder and the arguments for the relaunch. The update task
// uses it to read the download area, fetch a release and test-run it.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "app/update/release.h"
#include "core/error.h"

namespace korvel::app {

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
};

// Runs file with "--version" (hidden, at most limit) and checks that it
// ends with exit code 0 and prints build.
core::Error runsAs(std::stop_token stop, const std::string& file, std::int64_t build,
                   std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace korvel::app
