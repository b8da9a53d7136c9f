// Autostart: the app starts when the Windows user signs in through the
// user's Run value, unless the user turned that off in the app window. The
// choice lives in the marker file "mcp-autostart-off" in the data folder, so
// every start can put the registry back in line with it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "protocol/msg.h"

namespace korvel::app {

class Autostart {
 public:
  std::string Name = "Korvel";
  std::vector<std::string> Old = {"Korvel MCP", "Korvel vandrel"};
  std::wstring Dir;  // the data folder

  // At start: makes the registry follow the marker; errors are logged.
  core::Error Apply();
  // The user's switch: keeps the marker and the registry in step.
  core::Error Set(bool on);
  // Sends the "autostart" message with the state Windows will act on ("on" or
// "off").
  void report(const std::function<void(const protocol::Msg&)>& send);

  // The registry work alone.
  core::Error set(bool on);
  // Whether Windows will start the app at sign-in.
  bool on();

  std::wstring offFile() const { return Dir + L"\\mcp-autostart-off"; }

 private:
  std::mutex mu_;
  std::mutex smu_;
};

// The page's switch: Set, an error logged "autostart: %v", then the resulting
// state reported on a task of its own through send.
void setAutostart(std::shared_ptr<Autostart> a, bool on, std::function<void(const protocol::Msg&)> send);

}  // namespace korvel::app
