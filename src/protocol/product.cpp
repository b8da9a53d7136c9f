/*
 * Finds a program's key by its bare file name, and derives the login and desktop answers from that
 * key alone.
 */
#include "protocol/product.h"

namespace korvel::protocol {

namespace {

std::string lowerASCII(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::string Product(const std::string& exe) {
  // Tested before any path handling, since such a target names no file; the prefix must be
  // lower-case.
  if (exe.rfind("flexi:", 0) == 0) return "flexi";
  std::size_t slash = exe.find_last_of("\\/");
  // "C:\Apps\ONIX.EXE" gives "onix.exe"; without a separator the whole text is the name.
  std::string name = lowerASCII(slash == std::string::npos ? exe : exe.substr(slash + 1));
  if (name == "mrpks.exe") return "mrp";
  if (name == "olymp.exe") return "olymp";
  if (name == "omega.exe") return "omega";
  if (name == "pamica.exe" || name == "stwpam.exe") return "pamica";
  if (name == "onix.exe") return "onix";
  return "";
}

std::string ProgramLoginProduct(const std::string& exe) {
  std::string p = Product(exe);
  if (p == "mrp" || p == "olymp" || p == "omega" || p == "pamica") return p;
  // Every unlisted file name lands here.
  if (p.empty()) return "pohoda";
  return "";  // onix, flexi
}

bool SideWindow(const std::string& exe) { return Product(exe) != "flexi"; }

}  // namespace korvel::protocol
