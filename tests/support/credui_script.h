// The test's side of the stand-in credential prompt (tests/standins/credui):
// the answers it gives, in order, and what it was asked. The script's path
// goes to this process's environment (KORVEL_CREDUI_SCRIPT), so programs it
// starts inherit it.
#pragma once

#include <string>
#include <vector>

#include "support/files.h"

namespace korvel::test {

class CredUIScript {
 public:
  CredUIScript();
  ~CredUIScript();
  // Appends answers: "cancel", "user\tpassword" or "wait\tpath".
  void Add(const std::vector<std::string>& lines);
  // One line per prompt shown so far (see credui.cpp).
  std::vector<std::string> Asked();
  // Waits until n prompts were shown.
  bool WaitAsked(std::size_t n);
  const std::wstring& path() const { return path_; }

 private:
  TempDir dir_;
  std::wstring path_;
};

}  // namespace korvel::test
