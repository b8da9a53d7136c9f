// Dispatch runs one named desktop operation and answers it with a Reply;
// every outcome, a fault included, is a Reply.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/json.h"
#include "win32/dispatch/action.h"
#include "win32/dispatch/call_reply.h"

namespace korvel::win32 {

// Finds the operation, checks and decodes its arguments, applies the
// window-message policy, asks the guard (none allows every step), runs the
// operation and encodes its results. A thrown core::Failure becomes the
// reply's status, message and code; any other fault is logged with the stack
// it was thrown from and answered "error".
Reply Dispatch(const std::string& name, const std::vector<core::json::Value>& args, const Guard& guard);

// What Dispatch does once it has found the row: runs name by the given row
// (also a row that is not in the operation table) with the same steps,
// answers and recovery.
Reply DispatchAction(const std::string& name, const Action& row, const std::vector<core::json::Value>& args,
                     const Guard& guard);

// "Batch": one argument, a list of calls, run in order by Dispatch until the
// first that fails; answers the list of their replies as its one result.
// When it stops early after input was given, the modifier keys are let go.
Reply DispatchBatch(const std::string& name, const std::vector<core::json::Value>& args, const Guard& guard);

// Told of every call that ran inside a batch, with its reply, right after it
// ran and before the next call starts. The app gives it what it does after a
// plain call's reply (a successful "DBOpen" registers its database handle
// with the guard), so a call later in the same batch, or after it, finds the
// handle registered. Set it before the first call; none by default.
// Whether a batch's reply without a status still reports a failure: the
// operation ends with an error result and that result is not "".
bool failedResult(const std::string& name, const Reply& reply);

using BatchCallHook = std::function<void(const Call& call, const Reply& reply)>;
void SetBatchCallHook(BatchCallHook hook);

// Told when a batch that stopped early has let go of Shift, Ctrl and Alt,
// so that whoever keeps track of the modifiers left down (the guard) forgets
// them. None by default.
void SetModifiersReleasedHook(std::function<void()> hook);

// The window-message policy of "SendTimeout" and "Post": empty when the
// message may go, else the refusal text ("policy: message 0x%04X is not allowed").
std::string MessagePolicy(const std::string& name, const Args& args);
// The two exceptions only "Post" gets: a mouse move or left button message
// to an MFC window, and activating an MFC child window by its own handle.
bool remoteDrag(std::uint32_t msg, Handle h);
bool remoteActivate(std::uint32_t msg, Handle h, std::uint64_t w, std::uint64_t l);

// Tests a window chain (the last result of a Chain row) window by window with
// the guard and answers the chain that may be shown.
std::any GuardChain(const std::any& chain, const Guard& guard, bool text);

}  // namespace korvel::win32
