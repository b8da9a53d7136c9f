#include "support/credui_script.h"

#include <windows.h>

#include "support/dialogs.h"

namespace korvel::test {

CredUIScript::CredUIScript() : path_(dir_ / L"credui.txt") {
  WriteFileBytes(path_, "");
  ::SetEnvironmentVariableW(L"KORVEL_CREDUI_SCRIPT", path_.c_str());
}

CredUIScript::~CredUIScript() { ::SetEnvironmentVariableW(L"KORVEL_CREDUI_SCRIPT", nullptr); }

void CredUIScript::Add(const std::vector<std::string>& lines) {
  std::string text = FileExists(path_) ? ReadFileBytes(path_) : "";
  for (const std::string& l : lines) text += l + "\n";
  WriteFileBytes(path_, text);
}

std::vector<std::string> CredUIScript::Asked() {
  std::vector<std::string> out;
  std::wstring asked = path_ + L".asked";
  if (!FileExists(asked)) return out;
  std::string text = ReadFileBytes(asked);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

bool CredUIScript::WaitAsked(std::size_t n) {
  return WaitFor([&] { return Asked().size() >= n; });
}

}  // namespace korvel::test
