// A stand-in program that writes what it does to a record file, one line at
// a time: its process, ended when the owner goes, and what it recorded.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace korvel::test {

class RecordedProgram {
 public:
  RecordedProgram() = default;
  ~RecordedProgram() {
    if (!process_) return;
    ::TerminateProcess(process_, 0);
    ::WaitForSingleObject(process_, 10000);
    ::CloseHandle(process_);
  }
  RecordedProgram(const RecordedProgram&) = delete;
  RecordedProgram& operator=(const RecordedProgram&) = delete;

  std::string Record() const { return FileExists(record_) ? ReadFileBytes(record_) : ""; }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::istringstream in(Record());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  bool Has(const std::string& line) const {
    for (const auto& l : Lines())
      if (l == line) return true;
    return false;
  }
  bool HasPrefix(const std::string& prefix) const {
    for (const auto& l : Lines())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // Waits (at most 20 s) for a recorded line; false when the program ended
  // first.
  bool WaitForLine(const std::string& line) const {
    for (int i = 0; i < 1000; ++i) {
      if (Has(line)) return true;
      if (::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 protected:
  // Runs exe with args (record names the file they tell it to write) and
  // waits until it records "ready"; throws with notStarted or noWindow (and
  // the record) when it does not. Answers its windows' handles, recorded as
  // "hwnd NAME HEX" lines.
  std::map<std::string, std::uintptr_t> start(const std::wstring& exe, const std::vector<std::wstring>& args,
                                              const std::wstring& record, const char* notStarted,
                                              const std::string& noWindow) {
    record_ = record;
    StartedProcess p = StartProgram(exe, args, {}, notStarted);
    process_ = p.process.release();
    if (!WaitForLine("ready")) throw std::runtime_error(noWindow + ":\n" + Record());
    std::map<std::string, std::uintptr_t> handles;
    for (const auto& l : Lines()) {
      std::istringstream in(l);
      std::string word, name, hex;
      in >> word >> name >> hex;
      if (word == "hwnd") handles[name] = static_cast<std::uintptr_t>(std::stoull(hex, nullptr, 16));
    }
    return handles;
  }

 private:
  std::wstring record_;
  HANDLE process_ = nullptr;
};

}  // namespace korvel::test
