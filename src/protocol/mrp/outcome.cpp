/*
 * Holds the shared error values and decides how a failed run is reported. Each accessor hands out
 * one lasting error object that callers compare with core::Is, and mrpOutcome uses those
 * identities to tell refusals where nothing was done from failures that leave an import's result
 * open.
 */
#include "protocol/mrp/outcome.h"

#include <string>

namespace korvel::protocol {

// The function-local static is built on the first call and returned by reference afterwards, so
// every call gives the same object. Building a new error on each call would break comparison by
// identity, even with equal text.
#define KORVEL_SENTINEL(name, text)                     \
  const core::Error& name() {                           \
    static const core::Error e = core::Error::New(text); \
    return e;                                           \
  }

KORVEL_SENTINEL(errNotStarted, "not started")
KORVEL_SENTINEL(errOutcomeUnknown, "outcome_unknown")
KORVEL_SENTINEL(errNoSeat,
                "no_seat: MRP-K/S has no free licence seat now (its log: the number of licensed connections was "
                "exceeded); nothing was done. Close MRP-K/S on another computer or wait until a seat is free")
KORVEL_SENTINEL(errNoAccess,
                "the MRP user has no access to this company (its log: \"K tejto firme nemáte povolený prístup\", "
                "Czech \"K této firmě nemáte povolen přístup\"); nothing was done")
KORVEL_SENTINEL(errSignInRefused,
                "MRP-K/S refused the sign-in of the kept MRP user (name or password); nothing was done: the user "
                "enters the MRP sign-in again in the Korvel app's window")
KORVEL_SENTINEL(errNoCompany,
                "MRP-K/S has no company with the kept company number (its log: the company does not exist in the "
                "list of companies); nothing was done: the user corrects the company number in the Korvel app's "
                "window")
KORVEL_SENTINEL(errTrialLimits,
                "MRP-K/S's trial edition reached its limits (its log: \"Boli prekročené limity skúšobnej verzie\", "
                "Czech \"Byly překročeny limity zkušební verze\"); nothing was done: the trial edition stops its "
                "command line after a number of documents, the full edition does not")
KORVEL_SENTINEL(errAPIUnencrypted,
                "MRP-K/S's API answered without encryption and authentication: the key in the Korvel app is not the "
                "one set in MRP-K/S (or the port is not MRP-K/S's API)")
KORVEL_SENTINEL(errAPINotRunning,
                "MRP-K/S's API does not run on this computer now (no answer on its port): the user's administrator "
                "starts it (mrpks.exe -A)")
KORVEL_SENTINEL(errPasswordInAnswer,
                "MRP-K/S's answer holds the MRP password outside its connection details: it is not returned")
KORVEL_SENTINEL(errNoProgram, "no program is chosen in the app")

#undef KORVEL_SENTINEL

core::Error errUnknown(std::string_view text) { return core::Error::New("outcome_unknown: " + std::string(text)); }

// Exports and successes pass unchanged. For an import, "file error" becomes "outcome_unknown: file
// error"; the new error carries only the text, so core::Is no longer matches the old one.
core::Error mrpOutcome(bool import, const core::Error& err) {
  if (!err || !import) return err;
  // A new refusal that guarantees nothing was done must be added here, or an import reports it as
  // unknown.
  for (const core::Error* e : {&errNotStarted(), &errNoSeat(), &errNoAccess(), &errSignInRefused(), &errNoCompany(),
                               &errTrialLimits()})
    if (core::Is(err, *e)) return err;
  // rfind from position 0 tests only the start of the text and keeps the prefix from being added
  // twice.
  if (err.Message().rfind("outcome_unknown", 0) == 0) return err;
  return errUnknown(err.Message());
}

}  // namespace korvel::protocol
