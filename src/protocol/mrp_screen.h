// The MRP-K/S screen rule on button captions: nothing that deletes or sends
// is clicked.
#pragma once

#include <string_view>

namespace korvel::protocol {

// Whether a (folded) caption, with every "&" removed and its white space
// made single blanks, holds a word that deletes or sends. Case counts.
bool MRPRefused(std::string_view caption);

}  // namespace korvel::protocol
