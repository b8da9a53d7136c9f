#include "app/side/side.h"

#include "core/json.h"
#include "win32/dispatch/call_reply.h"

namespace korvel::app {

// Child sessions are not supported by this version: the desktop is never on.

void Side::Load() {}
void Side::Close() {}
void Side::Set(bool) {}
void Side::Show() {}
bool Side::Opening() { return false; }

std::string Side::Do(const std::string&, std::int32_t, const std::string&, const std::function<bool()>&) {
  win32::Reply r;
  r.Status = "blocked";
  r.Code = "desktop_unavailable";
  r.Msg = "the assistant's own desktop is not on: nothing done";
  return core::json::Marshal(r);
}

bool Side::Holds(const std::string&) { return false; }

std::tuple<int, bool, core::Error> Side::RunXML(const std::string&, const std::string&, const std::string&) {
  return {-1, false, core::Error::New("the assistant's own desktop is not on: nothing done")};
}

std::tuple<std::string, std::string, std::int32_t> Side::now() { return {"", "", 0}; }

void Side::report(const std::function<void(const std::string&, const std::string&, std::int32_t)>& send) {
  if (!send) return;
  auto [state, why, gen] = now();
  if (state.empty()) return;
  send(state, why, gen);
}

void Side::Retitle() {}

}  // namespace korvel::app
