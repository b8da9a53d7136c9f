// The product key of an accounting program, taken from its executable's
// path; it decides the guard's rules, the connectors, the kept login and
// whether the program may run on the assistant's own desktop.
#pragma once

#include <string>

namespace korvel::protocol {

// "mrp", "olymp", "omega", "pamica", "onix", "flexi" (a "flexi:" target), or
// "" for POHODA and any other file.
std::string Product(const std::string& exe);

// The product under which the program's own sign-in login is kept; "" for
// programs without one (ONIX, ABRA Flexi).
std::string ProgramLoginProduct(const std::string& exe);

// Whether the program's windows may live on the assistant's own desktop.
bool SideWindow(const std::string& exe);

}  // namespace korvel::protocol
