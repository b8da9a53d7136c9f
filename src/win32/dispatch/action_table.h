// The operation table: the 89 desktop operations the service may call.
// "Batch" is no row; the dispatcher handles it by name.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "win32/dispatch/action.h"

namespace korvel::win32 {

inline constexpr std::size_t kActionCount = 89;

// Built once on first use, read-only afterwards (safe to read from any thread).
const std::map<std::string, Action, std::less<>>& ActionTable();
// The row of an operation, compared byte for byte; nullptr when none.
const Action* FindAction(std::string_view name);

// Rows that no area of operations gives a function, and rows whose function
// disagrees with the table on its number of parameters or on ending with an
// error result (empty when all is well).
std::vector<std::string> TableMismatches();

// The operation functions, by operation name. Each area of operations adds
// its own; every row takes its function from one of them. A row that none
// gives is left out of the table (its name is then unknown to the
// dispatcher), and TableMismatches names it.
using FnMap = std::map<std::string, Signature, std::less<>>;
void AddWindowActions(FnMap& fns);         // windows, controls, input, capture, calm wait, chains
void AddProcessActions(FnMap& fns);        // processes, sessions, starting programs, system queries
void AddFileActions(FnMap& fns);           // files, folders, documents
void AddAccessibilityActions(FnMap& fns);  // accessibility trees
void AddResourceActions(FnMap& fns);       // menus, string tables, program words
void AddImageActions(FnMap& fns);          // text and glyph images
void AddOCRActions(FnMap& fns);            // OCR
void AddDatabaseActions(FnMap& fns);       // ADO databases
void AddLoginActions(FnMap& fns);          // program logins and the KROS sign-in
void AddONIXActions(FnMap& fns);           // the ONIX API forwarder

// The feature words of this operation set, always the same 18 in order.
std::vector<std::string> Caps();

}  // namespace korvel::win32
