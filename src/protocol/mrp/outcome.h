// The connectors' outcome words and shared error values. A failure after
// which a change may or may not have happened begins "outcome_unknown: ";
// the refusals below are compared by identity (through wrapping), never by
// their text.
#pragma once

#include <string_view>

#include "core/error.h"

namespace korvel::protocol {

const core::Error& errNotStarted();       // "not started"
const core::Error& errOutcomeUnknown();   // "outcome_unknown"
const core::Error& errNoSeat();
const core::Error& errNoAccess();
const core::Error& errSignInRefused();
const core::Error& errNoCompany();
const core::Error& errTrialLimits();
const core::Error& errAPIUnencrypted();
const core::Error& errAPINotRunning();
const core::Error& errPasswordInAnswer();
const core::Error& errNoProgram();

// The connection-changed refusal of a request.
inline constexpr std::string_view kMRPConnectionChanged =
    "connection_changed: the MRP-K/S connection or its profiles were changed in the Korvel app's window since "
    "the server checked them; nothing was done";

// A new error "outcome_unknown: " + text.
core::Error errUnknown(std::string_view text);
// What the service is told after a run: an unclear failure of an import
// becomes "outcome_unknown: "; nothing-done refusals stay as they are.
core::Error mrpOutcome(bool import, const core::Error& err);

}  // namespace korvel::protocol
