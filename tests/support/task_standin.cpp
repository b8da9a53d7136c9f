#include "support/task_standin.h"

#include <windows.h>

#include "support/registry.h"

namespace korvel::test {

namespace {

const wchar_t kClass[] = L"{4B6F7276-656C-5461-736B-5374616E6449}";

std::vector<std::pair<std::string, std::string>> keyValues(const std::wstring& path) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!FileExists(path)) return out;
  std::string text = ReadFileBytes(path);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    std::size_t eq = line.find('=');
    if (eq != std::string::npos) out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    start = end + 1;
  }
  return out;
}

}  // namespace

void RegisterTaskStandin() {
  std::wstring dll = StandinPath(L"task_standin.dll");
  std::wstring classes = L"Software\\Classes\\";
  // The machine's classes too: Wine looks a program identifier up there.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    SetRegistryText(root, classes + L"CLSID\\" + kClass + L"\\InprocServer32", nullptr, dll);
    SetRegistryText(root, classes + L"CLSID\\" + kClass + L"\\InprocServer32", L"ThreadingModel", L"Both");
    SetRegistryText(root, classes + L"CLSID\\" + kClass + L"\\ProgID", nullptr, L"Schedule.Service");
    SetRegistryText(root, classes + L"Schedule.Service\\CLSID", nullptr, kClass);
  }
}

TaskRecord::TaskRecord(const TempDir& dir) : path_(dir / L"tasks.log") {
  ::SetEnvironmentVariableW(L"KORVEL_TASK_RECORD", path_.c_str());
}

TaskRecord::~TaskRecord() { ::SetEnvironmentVariableW(L"KORVEL_TASK_RECORD", nullptr); }

std::vector<std::pair<std::string, std::string>> TaskRecord::Lines() const { return keyValues(path_); }

std::string TaskRecord::Last(const std::string& key) const {
  std::string out = "<none>";
  for (const auto& [k, v] : Lines())
    if (k == key) out = v;
  return out;
}

std::vector<std::string> TaskRecord::All(const std::string& key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : Lines())
    if (k == key) out.push_back(v);
  return out;
}

std::vector<std::pair<std::string, std::string>> TaskRecord::Started(unsigned pid) const {
  // A process that already ended may be gone; its record is then written.
  if (HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid)) {
    ::WaitForSingleObject(h, 60 * 1000);
    ::CloseHandle(h);
  }
  return keyValues(path_ + L"." + std::to_wstring(pid) + L".started");
}

void TaskRecord::Clear() { ::DeleteFileW(path_.c_str()); }

}  // namespace korvel::test
