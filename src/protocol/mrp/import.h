// MRP-K/S's import documents ("MRPKSData"): one record of the right kind
// holding only fields of a fixed list, checked before anything runs; and the
// character-set rule of every reader of MRP-K/S's XML.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel::protocol {

// The charset hook of MRP-K/S documents: cp1250, windows-1250 or x-cp1250
// (any case) are read as Windows-1250; any other name is refused.
core::Error MRPCharset(std::string_view charset, std::string_view in, std::string& out);

// A set of field paths from words separated by white space.
std::set<std::string> mrpPaths(std::string_view text);
const std::set<std::string>& mrpInvoicePaths();
const std::set<std::string>& mrpJournalPaths();
const std::set<std::string>& mrpPaymentPaths();
const std::set<std::string>& mrpAttachmentPaths();

// The command-line import check: the command's list and record, its paths,
// at most 4 MiB.
core::Error MRPImportOK(std::string_view command, std::string_view data);
// The document check: one list element `list` holding one record `doc`
// whose fields (paths below the record) are all in `paths`; with `one` set,
// exactly one element of that path; at most `max` bytes.
core::Error mrpDocOK(std::string_view command, std::string_view data, std::string_view list, std::string_view doc,
                     const std::set<std::string>& paths, std::string_view one, std::size_t max);

}  // namespace korvel::protocol
