/*
 * Keeps the chosen program and the database handles registered for it behind one mutex; Check
 * refuses every step, and only its message depends on whether a program is chosen.
 */
#include "app/guard.h"

namespace korvel::app {

Guard::Guard(std::string writable) : writable_(std::move(writable)) {}

core::Error Guard::Check(const std::string& name, const win32::Action&, const win32::Args&) {
  std::lock_guard lock(mu_);
  if (program_.empty()) return core::Error::New("no program is chosen in the app");
  // Until the program's policy is in place nothing passes.
  return core::Error::New(name + ": the access policy is not built in this version of the agent");
}

std::vector<std::int64_t> Guard::Approve(const std::string& exe) {
  std::lock_guard lock(mu_);
  // Copied out before the clear, so each handle goes to the caller once: a second Approve with no
  // Opened between returns none.
  std::vector<std::int64_t> old(handles_.begin(), handles_.end());
  handles_.clear();
  program_ = exe;
  return old;
}

void Guard::Opened(std::int64_t handle, bool) {
  std::lock_guard lock(mu_);
  handles_.insert(handle);
}

std::string Guard::Program() const {
  std::lock_guard lock(mu_);
  return program_;
}

}  // namespace korvel::app
