#include "app/entry/start_failed.h"

#include <windows.h>

#include <cstring>

#include "app/window/message_box.h"
#include "core/log.h"

namespace korvel::app {

const char* windowsLanguage() {
  switch (::GetUserDefaultUILanguage() & 0x3FF) {
    case 5:
      return "cs";
    case 27:
      return "sk";
  }
  return "en";
}

const char* textIn(const char* lang, const char* sk, const char* cs, const char* en) {
  if (std::strcmp(lang, "cs") == 0) return cs;
  if (std::strcmp(lang, "en") == 0) return en;
  return sk;
}

void StartFailed(const core::Error& err) {
  core::Logf("start: %v", err);
  message(std::string(textIn(windowsLanguage(), "Okno Korvel sa nepodarilo otvoriť: ",
                             "Okno Korvel se nepodařilo otevřít: ", "The Korvel window could not be opened: ")) +
          err.Message());
}

}  // namespace korvel::app
