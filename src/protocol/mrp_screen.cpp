#include "protocol/mrp_screen.h"

#include <string>

#include "core/fold.h"
#include "core/utf.h"

namespace korvel::protocol {

namespace {

// Stems of the Slovak, Czech and English words for delete, remove, mail,
// send, cancel and discard.
const char* const kMRPRefusedWords[] = {
    "zmaz", "smaz",  "vymaz", "odstran", "delet",   "remov", "mail",          "odosl",       "odesl",
    "poslat", "posli", "eposta", "send", "stornov", "vyrad", "zrusit doklad", "zrusit fakt",
};

}  // namespace

bool MRPRefused(std::string_view caption) {
  std::string bare;
  bool pending = false;
  while (!caption.empty()) {
    core::Rune r = core::DecodeRune(caption);
    caption.remove_prefix(r.size);
    if (r.value == '&') continue;
    if (core::IsSpace(r.value)) {
      pending = !bare.empty();
      continue;
    }
    if (pending) bare += ' ';
    pending = false;
    core::AppendRune(bare, r.value);
  }
  for (const char* w : kMRPRefusedWords)
    if (bare.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace korvel::protocol
