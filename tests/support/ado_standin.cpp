#include "support/ado_standin.h"

#include <windows.h>

#include "support/registry.h"

#include "core/utf.h"

namespace korvel::test {

namespace {

const wchar_t kClass[] = L"{4B6F7276-656C-4164-6F53-74616E64496E}";

}  // namespace

void RegisterAdoStandin() {
  std::wstring dll = StandinPath(L"ado_standin.dll");
  std::wstring classes = L"Software\\Classes\\";
  // The machine's classes too: Wine looks a program identifier up there.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    SetRegistryText(root, classes + L"CLSID\\" + kClass + L"\\InprocServer32", nullptr, dll);
    SetRegistryText(root, classes + L"CLSID\\" + kClass + L"\\InprocServer32", L"ThreadingModel", L"Both");
    SetRegistryText(root, classes + L"CLSID\\" + kClass + L"\\ProgID", nullptr, L"ADODB.Connection");
    SetRegistryText(root, classes + L"ADODB.Connection\\CLSID", nullptr, kClass);
  }
}

AdoDatabase::AdoDatabase(const TempDir& dir, const std::wstring& name, const std::string& script)
    : path_(dir / name) {
  WriteFileBytes(path_, script);
}

std::string AdoDatabase::pathUTF8() const { return core::Narrow(path_); }

std::string AdoDatabase::JetConnection() const {
  return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + pathUTF8() + ";Mode=Read";
}

std::vector<std::string> AdoDatabase::Record() const {
  std::vector<std::string> lines;
  if (!FileExists(path_ + L".log")) return lines;
  std::string text = ReadFileBytes(path_ + L".log");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> AdoDatabase::Statements() const {
  std::vector<std::string> out;
  for (const std::string& line : Record())
    if (line.rfind("execute ", 0) == 0) out.push_back(line.substr(8));
  return out;
}

}  // namespace korvel::test
