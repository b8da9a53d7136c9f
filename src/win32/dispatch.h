// Dispatch runs one named desktop operation and answers it with a Reply;
// every outcome, a fault included, is a Reply.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "win32/action.h"
#include "win32/rpc.h"

namespace korvel::win32 {

Reply Dispatch(const std::string& name, const std::vector<core::json::Value>& args, const Guard& guard);

// A batch: several calls run in turn within one job ("Batch" by name).
Reply DispatchBatch(const std::string& name, const std::vector<core::json::Value>& args, const Guard& guard);

// The window-message policy of "SendTimeout" and "Post": empty when the
// message may go, else the refusal text ("policy: message 0x%04X is not allowed").
std::string MessagePolicy(const std::string& name, const Args& args);

// Tests a window chain (the last result of a Chain row) window by window with
// the guard and answers the chain that may be shown.
std::any GuardChain(const std::any& chain, const Guard& guard, bool text);

}  // namespace korvel::win32
