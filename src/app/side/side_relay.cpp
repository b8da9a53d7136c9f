// The app's side of the exchanges with the worker: a desktop call, an XML
// run and an MRP-K/S run, each refused with nothing done until the desktop
// is ready.

#include "app/side/pipe_client.h"
#include "app/side/side.h"
#include "app/side/side_words.h"
#include "core/format.h"
#include "protocol/mrp/outcome.h"

namespace korvel::app {

using namespace std::chrono_literals;

namespace {

constexpr auto kWorkerExchange = 6min;

// " (" + why + ")", or nothing without a reason.
std::string whyNote(const std::string& why) { return why.empty() ? "" : " (" + why + ")"; }

}  // namespace

std::string Side::Do(const std::string& call, std::int32_t gen, const std::string& exe,
                     const std::function<bool()>& valid) {
  bool on;
  std::string state, why;
  std::int32_t opening;
  std::uint32_t child;
  {
    std::lock_guard lock(mu_);
    on = on_;
    state = state_;
    why = why_;
    opening = opening_;
    child = child_;
  }
  if (!on) return blockedReply("the assistant's own desktop is turned off in the Korvel app window: nothing done");
  if (state == kReady && gen != opening)
    return blockedReply(
        "the assistant's own desktop was opened anew on the computer while the command ran: nothing done; read its "
        "state first");
  if (state == kBusy)
    return blockedReply(
        "another program (e.g. Power Automate) uses Windows' second desktop of this sign-in, so the assistant's own "
        "desktop cannot open: nothing done; it opens once that program closes it");
  std::shared_ptr<SideViewPort> view = liveView();
  if (!(state == kReady && child != 0 && view && view->Connected()))
    return blockedReply("the assistant's own desktop is still being opened on the computer (" +
                        (why.empty() ? std::string("its window was closed") : why) +
                        "): no input desktop yet, nothing done; try again in a minute");
  win32::PipeConn conn;
  if (core::Error e = services_.dialWorker(child, conn))
    return blockedReply("the assistant's own desktop does not answer (" + e.Message() +
                        "): no input desktop, nothing done");
  return relayCall(conn, call, exe, [this, gen, &valid] { return valid() && ready(gen); });
}

Side::RunTarget Side::runTarget() {
  std::lock_guard lock(mu_);
  return {on_ && state_ == kReady && child_ != 0, why_, child_};
}

std::tuple<int, bool, core::Error> Side::RunXML(const std::string& exe, const std::string& line,
                                                const std::string& dir) {
  auto [open, why, child] = runTarget();
  if (!open)
    return {-1, false,
            core::Errorf("the assistant's own desktop is not open on the computer%s: XML not started there, nothing done",
                         whyNote(why))};
  win32::PipeConn conn;
  if (core::Error e = services_.dialWorker(child, conn))
    return {-1, false,
            core::Errorf("the assistant's own desktop does not answer (%v): XML not started, nothing done", e)};
  conn.SetDeadlineIn(kWorkerExchange);
  sideMsg request;
  request.Run = sideRun{exe, line, dir};
  if (core::Error e = sendSide(conn, request))
    return {-1, false, core::Errorf("XML not sent to the assistant's own desktop: %v", e)};
  sideMsg answer;
  if (core::Error e = readSide(conn, answer))
    return {-1, true, core::Errorf("no answer from the assistant's own desktop: %v", e)};
  return {static_cast<int>(answer.Code), answer.Late,
          answer.Err.empty() ? core::Error() : core::Error::New(answer.Err)};
}

core::Error Side::RunMRP(const std::string& exe, const protocol::MRPRequest& req, protocol::MRPReply& reply) {
  reply = {};
  bool change = protocol::MRPChange(req);
  auto [open, why, child] = runTarget();
  if (!open)
    return core::Errorf(
        "%w: the assistant's own desktop is not open on the computer%s: MRP-K/S's command line not started there, "
        "nothing was done",
        protocol::errNotStarted(), whyNote(why));
  win32::PipeConn conn;
  if (core::Error e = services_.dialWorker(child, conn))
    return core::Errorf("%w: the assistant's own desktop does not answer (%v): nothing was done",
                        protocol::errNotStarted(), e);
  conn.SetDeadlineIn(kWorkerExchange);
  sideMsg request;
  request.MRP = sideMRP{exe, req};
  if (core::Error e = sendSide(conn, request))
    return core::Errorf("%w: not sent to the assistant's own desktop (%v): nothing was done",
                        protocol::errNotStarted(), e);
  sideMsg answer;
  if (core::Error e = readSide(conn, answer))
    return protocol::mrpOutcome(change, core::Errorf("no answer from the assistant's own desktop: %v", e));
  if (answer.Answer) reply = std::move(*answer.Answer);
  return answer.Err.empty() ? core::Error() : core::Error::New(answer.Err);
}

}  // namespace korvel::app
