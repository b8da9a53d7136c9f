#include "win32/dispatch.h"

#include "core/failure.h"
#include "core/log.h"
#include "win32/action_table.h"

namespace korvel::win32 {

const core::Error ErrDesktopChanged = core::Error::New(
    "the input desktop changed while the command ran (the assistant's own desktop was turned on, off or opened anew "
    "in the Korvel app)");

namespace {

Reply failed(std::string status, std::string msg, std::string code = "") {
  Reply r;
  r.Status = std::move(status);
  r.Msg = std::move(msg);
  r.Code = std::move(code);
  return r;
}

Reply refusal(const Action& row, const core::Error& e) {
  if (core::Is(e, ErrDesktopChanged))
    return failed("blocked", e.Message() + ": nothing more done", "desktop_unavailable");
  if (!row.Fn.lastIsError) return failed("refused", "policy: " + e.Message());
  // The refusal comes back as the operation's own error result.
  Reply r;
  Args zeros = row.Fn.zeros();
  for (std::size_t i = 0; i + 1 < row.Fn.results.size(); ++i) {
    core::json::Raw raw;
    if (core::Error enc = row.Fn.results[i](zeros[i], raw)) return failed("error", enc.Message());
    r.Results.push_back(std::move(raw));
  }
  r.Results.push_back({core::json::Marshal("policy: " + e.Message())});
  return r;
}

Reply run(const std::string& name, const std::vector<core::json::Value>& args, const Guard& guard) {
  if (name == "Batch") return DispatchBatch(name, args, guard);
  const Action* row = FindAction(name);
  if (!row) return failed("error", core::Format("unknown action %q", name));
  const Signature& fn = row->Fn;
  if (args.size() != fn.params.size())
    return failed("error", core::Format("%s takes %d arguments, got %d", name, fn.params.size(), args.size()));
  Args decoded(args.size());
  for (std::size_t i = 0; i < args.size(); ++i)
    if (core::Error e = fn.params[i](args[i], decoded[i]))
      return failed("error", core::Format("%s argument %d: %v", name, i + 1, e));
  if (name == "SendTimeout" || name == "Post") {
    std::string refused = MessagePolicy(name, decoded);
    if (!refused.empty()) return failed("refused", refused);
  }
  if (guard)
    if (core::Error e = guard(name, *row, decoded)) return refusal(*row, e);
  Args results = fn.call(decoded);
  if (row->Chain && !results.empty()) results.back() = GuardChain(results.back(), guard, row->Text);
  Reply r;
  for (std::size_t i = 0; i < results.size() && i < fn.results.size(); ++i) {
    core::json::Raw raw;
    if (core::Error e = fn.results[i](results[i], raw))
      return failed("error", core::Format("%s result: %v", name, e));
    r.Results.push_back(std::move(raw));
  }
  return r;
}

}  // namespace

Reply Dispatch(const std::string& name, const std::vector<core::json::Value>& args, const Guard& guard) {
  try {
    return run(name, args, guard);
  } catch (const core::Failure& f) {
    return failed(f.Status, f.Msg, f.Code);
  } catch (const std::exception& e) {
    core::Logf("%s: %v\n%s", name, e.what(), "(no stack)");
    return failed("error", e.what());
  } catch (...) {
    core::Logf("%s: %v\n%s", name, "unknown fault", "(no stack)");
    return failed("error", "unknown fault");
  }
}

}  // namespace korvel::win32
