// Starts the window stand-in program with the kinds of windows a test needs,
// waits until its windows are made, and reads what it recorded.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace korvel::test {

class WindowStandin {
 public:
  // exe: the program to run, the stand-in itself by default (a copy of it
  // elsewhere is another program to the guard).
  explicit WindowStandin(const std::vector<std::wstring>& kinds, std::wstring exe = L"") {
    recordPath_ = dir_ / L"record.txt";
    if (exe.empty()) exe = StandinPath(L"window_standin.exe");
    std::vector<std::wstring> args{recordPath_};
    args.insert(args.end(), kinds.begin(), kinds.end());
    StartedProcess started = StartProgram(exe, args, {}, "window_standin.exe did not start");
    pid_ = started.pid;
    process_ = started.process.release();
    if (!WaitFor([](const std::string& l) { return l == "ready"; }))
      throw std::runtime_error("window_standin.exe made no windows:\n" + Record());
    for (const auto& l : Lines()) {
      std::istringstream in(l);
      std::string word, name, hex;
      in >> word >> name >> hex;
      if (word == "hwnd") handles_[name] = static_cast<std::uintptr_t>(std::stoull(hex, nullptr, 16));
    }
  }
  ~WindowStandin() {
    ::TerminateProcess(process_, 0);
    ::WaitForSingleObject(process_, 10000);
    ::CloseHandle(process_);
  }
  WindowStandin(const WindowStandin&) = delete;
  WindowStandin& operator=(const WindowStandin&) = delete;

  std::uintptr_t Window(const std::string& name) const {
    auto it = handles_.find(name);
    if (it == handles_.end()) throw std::runtime_error("the stand-in has no window " + name);
    return it->second;
  }
  HWND Hwnd(const std::string& name) const { return reinterpret_cast<HWND>(Window(name)); }
  std::uint32_t Pid() const { return pid_; }

  std::string Record() const {
    try {
      return ReadFileBytes(recordPath_);
    } catch (const std::exception&) {
      return "";  // not made yet
    }
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::istringstream in(Record());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Lines recorded from now on are those after this mark.
  std::size_t Mark() const { return Lines().size(); }
  std::vector<std::string> LinesSince(std::size_t mark) const {
    auto all = Lines();
    return mark < all.size() ? std::vector<std::string>(all.begin() + mark, all.end()) : std::vector<std::string>{};
  }
  // Waits (at most 20 s) until a line recorded after mark matches.
  bool WaitFor(const std::function<bool(const std::string&)>& match, std::size_t mark = 0) const {
    for (int i = 0; i < 1000; ++i) {
      for (const auto& l : LinesSince(mark))
        if (match(l)) return true;
      if (::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool WaitForLine(const std::string& line, std::size_t mark = 0) const {
    return WaitFor([&](const std::string& l) { return l == line; }, mark);
  }

  // Makes the stand-in stop answering until Wake.
  void Hang() {
    ::SendNotifyMessageW(Hwnd("main"), WM_APP + 1, 0, 0);
    if (!WaitForLine("hung")) throw std::runtime_error("the stand-in did not stop answering");
  }
  void Wake() {
    std::wstring name = L"korvel-standin-wake-" + std::to_wstring(pid_);
    HANDLE ev = ::CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ::SetEvent(ev);
    WaitForLine("awake");
    ::CloseHandle(ev);
  }

 private:
  TempDir dir_;
  std::wstring recordPath_;
  HANDLE process_ = nullptr;
  std::uint32_t pid_ = 0;
  std::map<std::string, std::uintptr_t> handles_;
};

}  // namespace korvel::test
