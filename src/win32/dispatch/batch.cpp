// "Batch": several calls as one, in order, stopping at the first that fails.
#include <windows.h>

#include <memory>
#include <mutex>
#include <set>

#include "core/format.h"
#include "core/log.h"
#include "win32/dispatch/action_table.h"
#include "win32/dispatch/dispatch.h"

namespace korvel::win32 {

namespace {

// The operations that give keyboard or mouse input.
const std::set<std::string, std::less<>> inputActions = {"SendKeys", "SendKeysTo", "ClickAt", "ClickAtIf",
                                                         "WheelAt"};

std::mutex hookMu;
std::shared_ptr<const BatchCallHook> batchHook;

std::shared_ptr<const BatchCallHook> currentHook() {
  std::lock_guard lock(hookMu);
  return batchHook;
}

// A batch's own bounds: the calls it takes, and the replies it holds
// before they go out as one answer (one "ReadFile" at its own limit fits).
constexpr std::size_t kMaxBatchCalls = 10000;
constexpr std::size_t kBatchReplyLimit = 64u << 20;

// What a reply adds to the batch's answer, near enough for the bound.
std::size_t replySize(const Reply& r) {
  std::size_t n = r.Status.size() + r.Msg.size() + r.Code.size();
  for (const auto& raw : r.Results) n += raw.text.size() + 1;
  return n;
}

Reply failed(std::string msg) {
  Reply r;
  r.Status = "error";
  r.Msg = std::move(msg);
  return r;
}

}  // namespace

// Whether a reply without a status still reports a failure: the operation's
// error result is not empty. (An operation whose last result is an error has
// results; the row says so also before the operation is built.)
bool failedResult(const std::string& name, const Reply& reply) {
  const Action* row = FindAction(name);
  if (!row || reply.Results.empty() || !row->Fn.lastIsError) return false;
  const std::string& last = reply.Results.back().text;
  if (last.empty()) return false;  // an empty raw value is null
  core::json::Value v;
  if (core::json::Parse(last, v)) return true;
  if (v.is_null()) return false;
  if (!v.is_string()) return true;
  return !v.get_ref<const std::string&>().empty();
}

namespace {

// A batch that stops half-way may leave a key chord held: Shift, Ctrl and
// Alt go up in one input call. It is what one SendKeys of these key-ups
// does; its failures (no input desktop, input blocked) are of no concern
// here, so the keys go straight to SendInput and nothing is reported.
void releaseModifiers() {
  INPUT keys[3] = {};
  const WORD vk[3] = {0x10, 0x11, 0x12};
  for (int i = 0; i < 3; ++i) {
    keys[i].type = INPUT_KEYBOARD;
    keys[i].ki.wVk = vk[i];
    keys[i].ki.wScan = 0;
    keys[i].ki.dwFlags = KEYEVENTF_KEYUP;
  }
  ::SendInput(3, keys, sizeof(INPUT));
}

void tellHook(const std::shared_ptr<const BatchCallHook>& hook, const Call& call, const Reply& reply) {
  if (!hook || !*hook) return;
  try {
    (*hook)(call, reply);
  } catch (const std::exception& e) {
    core::Logf("batch: after %s: %v", call.Name, e.what());
  } catch (...) {
    core::Logf("batch: after %s: an exception of unknown type", call.Name);
  }
}

}  // namespace

namespace {
std::shared_ptr<const std::function<void()>> releasedHook;
}  // namespace

void SetModifiersReleasedHook(std::function<void()> hook) {
  auto next = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
  std::lock_guard lock(hookMu);
  releasedHook = std::move(next);
}

void SetBatchCallHook(BatchCallHook hook) {
  auto next = hook ? std::make_shared<const BatchCallHook>(std::move(hook)) : nullptr;
  std::lock_guard lock(hookMu);
  batchHook = std::move(next);
}

Reply DispatchBatch(const std::string&, const std::vector<core::json::Value>& args, const Guard& guard) {
  // A list too long is refused before its calls are decoded.
  if (args.size() == 1 && args[0].is_array() && args[0].size() > kMaxBatchCalls)
    return failed(core::Format("Batch takes at most %d calls", static_cast<int>(kMaxBatchCalls)));
  std::vector<Call> calls;
  if (args.size() != 1 || core::json::Decode(args[0], calls)) return failed("Batch takes a list of calls");

  // Every guard question of the inner calls, the chain tests too, passes
  // here; an allowed input operation is noted.
  bool inputGiven = false;
  Guard noteInput = [&guard, &inputGiven](const std::string& name, const Action& row, const Args& a) -> core::Error {
    if (guard)
      if (core::Error e = guard(name, row, a)) return e;
    if (inputActions.contains(name)) inputGiven = true;
    return {};
  };

  auto hook = currentHook();
  std::vector<Reply> replies;
  std::size_t held = 0;
  bool tooLarge = false;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    if (call.Name == "Batch") {
      replies.push_back(failed("a batch inside a batch"));
    } else {
      replies.push_back(Dispatch(call.Name, call.Args, noteInput));
      tellHook(hook, call, replies.back());
    }
    const Reply& r = replies.back();
    held += replySize(r);
    tooLarge = held > kBatchReplyLimit;
    if (tooLarge || !r.Status.empty() || failedResult(call.Name, r)) {
      if (i + 1 < calls.size() && inputGiven) {
        try {
          releaseModifiers();
          std::shared_ptr<const std::function<void()>> released;
          {
            std::lock_guard lock(hookMu);
            released = releasedHook;
          }
          if (released && *released) (*released)();
        } catch (...) {
        }
      }
      break;
    }
  }

  if (tooLarge)
    return failed(core::Format("Batch: the replies of its first %d calls pass %d MiB: ask for less in one batch",
                               static_cast<int>(replies.size()), static_cast<int>(kBatchReplyLimit >> 20)));

  // The replies as one array; no calls ran for an empty list: null.
  Reply out;
  out.Results.push_back({replies.empty() ? std::string("null") : core::json::Marshal(replies)});
  return out;
}

}  // namespace korvel::win32
