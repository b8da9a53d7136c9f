#include "win32/dispatch/dispatch.h"

#include "core/failure.h"
#include "core/log.h"
#include "core/stage_clock.h"
#include "win32/dispatch/action_table.h"
#include "win32/base/stack_trace.h"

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

// The answer to a guard refusal.
Reply refusal(const Action& row, const core::Error& e) {
  if (core::Is(e, ErrDesktopChanged))
    return failed("blocked", e.Message() + ": nothing more done", "desktop_unavailable");
  // An operation without an error result, or one whose result types give no
  // zero values to answer, is refused with a status, which a batch stops on
  // as well.
  if (!row.Fn.lastIsError || row.Fn.results.empty() || !row.Fn.zeroResults)
    return failed("refused", "policy: " + e.Message());
  // The refusal comes back as the operation's own error result, after the
  // zero values of the results before it. It is a plain text: a refusal
  // never reads back as a missing file.
  Reply r;
  if (core::Error enc = row.Fn.zeroResults(r.Results)) return failed("error", enc.Message());
  r.Results.resize(row.Fn.results.size() - 1);
  r.Results.push_back({core::json::Marshal("policy: " + e.Message())});
  return r;
}

Reply run(const std::string& name, const Action* row, const std::vector<core::json::Value>& args,
          const Guard& guard) {
  if (!row) {
    if (name == "Batch") return DispatchBatch(name, args, guard);
    row = FindAction(name);
    if (!row) return failed("error", core::Format("unknown action %q", name));
  }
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
  core::MarkStage(core::kGuarded);
  Args results = fn.call(decoded);
  core::MarkStage(core::kOperated);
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

// Any fault other than a Failure: logged with the stack it was thrown from
// (or, when that is unknown, the stack here) and answered as an error.
Reply fault(const std::string& name, const std::string& text) {
  try {
    std::vector<void*> frames = TakeThrowSite();
    if (frames.empty()) frames = CaptureStack();
    core::Logf("%s: %v\n%s", name, text, StackText(frames));
  } catch (...) {
    // The answer matters more than the log entry.
  }
  return failed("error", text);
}

Reply recovered(const std::string& name, const Action* row, const std::vector<core::json::Value>& args,
                const Guard& guard) {
  TakeThrowSite();  // what was thrown and caught before this call is no fault of it
  try {
    return run(name, row, args, guard);
  } catch (const core::Failure& f) {
    return failed(f.Status, f.Msg, f.Code);
  } catch (const std::exception& e) {
    return fault(name, e.what());
  } catch (const core::Error& e) {
    return fault(name, e.Message());
  } catch (const std::string& s) {
    return fault(name, s);
  } catch (const char* s) {
    return fault(name, s ? s : "");
  } catch (...) {
    return fault(name, "an exception of unknown type");
  }
}

}  // namespace

Reply Dispatch(const std::string& name, const std::vector<core::json::Value>& args, const Guard& guard) {
  return recovered(name, nullptr, args, guard);
}

Reply DispatchAction(const std::string& name, const Action& row, const std::vector<core::json::Value>& args,
                     const Guard& guard) {
  return recovered(name, &row, args, guard);
}

}  // namespace korvel::win32
