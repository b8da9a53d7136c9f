// MRP-K/S's command-line log (CmdLineLog.txt): the run's own block of
// lines, without any line that shows the password, and the five refusals
// that show only there.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel::protocol {

// The log's Windows-1250 bytes as text, CR LF as LF, trimmed; "" when the
// bytes cannot be decoded.
std::string mrpLogText(std::string_view data);
// The run's lines: its own block (BEGIN through END holding the run id),
// else the lines outside every block; lines holding the password dropped.
std::string mrpLogFor(std::string_view log, std::string_view runID, std::string_view password);
// Lower case with the Czech and Slovak accents removed.
std::string mrpFold(std::string_view text);
// The known refusal the log names (errNoSeat, errNoAccess,
// errSignInRefused, errNoCompany, errTrialLimits), or nil.
core::Error mrpLogWhy(std::string_view log);

}  // namespace korvel::protocol
