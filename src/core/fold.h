// Text folding: window titles and control texts compared regardless of
// accelerator marks, spacing, diacritics and letter case. Pure functions on
// UTF-8 texts, with exact Unicode tables of their own.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::core {

// Drops each "&" followed by a non-blank character, makes every run of
// white space one blank and trims the ends.
std::string Plain(std::string_view s);
// Plain, then canonical decomposition, nonspacing marks removed,
// recomposition, lower case.
std::string Fold(std::string_view s);
// Fold after repairing Czech and Slovak letters of Windows-1250 text that was
// decoded as Windows-1252.
std::string FoldShown(std::string_view s);
// Whether a window title is POHODA's or PAMICA's user sign-in dialog.
bool StormwareLogin(std::string_view title);
// The Czech and Slovak letters outside Windows-1252 replaced by their base letter.
std::string BestFit(std::string_view s);
// The words that Windows-1252 cannot tell apart from another word of the set:
// those that BestFit changes, and the plain forms of such words found in the
// set; sorted; empty when none.
std::vector<std::string> LossyWords(const std::set<std::string>& words);

// Unicode properties used by folding, also for other matchers.
bool IsSpace(char32_t r);
bool IsLetter(char32_t r);
bool IsDigit(char32_t r);
char32_t ToLower(char32_t r);
char32_t ToUpper(char32_t r);
// The text with every character's simple case mapping (invalid UTF-8 bytes
// become U+FFFD).
std::string LowerText(std::string_view s);
std::string UpperText(std::string_view s);
// The text without Unicode white space at both ends.
std::string_view TrimSpace(std::string_view s);

}  // namespace korvel::core
