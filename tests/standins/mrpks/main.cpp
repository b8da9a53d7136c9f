// A stand-in for MRP-K/S's command line (mrpks.exe /c"command.xml"): it
// reads the command file, follows the scenario in the file that
// KORVEL_MRPKS_SCENARIO names (else "mrpks.scenario" beside itself), writes result.xml and export files, and appends its log block to
// the log file the scenario names, in Windows-1250 with CR LF.
//
// Scenario lines, "key=value": log (the CmdLineLog.txt path), mode (ok,
// refuse-login, no-seat, echo-log, echo-result, hang, child, no-result,
// no-export, huge, bad-result), result (the result code, 1 by default), encoding
// (utf-8 or windows-1250), exit (the exit code), record (a file that gets
// the command line and command.xml as received), files (more export files,
// by name, comma separated).
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/utf.h"
#include "protocol/codepage.h"
#include "protocol/xml/reader.h"
#include "win32/base/codepage.h"

namespace {

using namespace korvel;

std::string readFile(const std::wstring& path) {
  std::ifstream f(std::filesystem::path(path), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void writeFile(const std::wstring& path, const std::string& data, bool append = false) {
  std::ofstream f(std::filesystem::path(path), std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  f << data;
}

std::wstring ownFolder() {
  wchar_t buf[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring p(buf, n);
  return p.substr(0, p.find_last_of(L"\\/"));
}

std::map<std::string, std::string> scenario() {
  std::map<std::string, std::string> s;
  wchar_t env[MAX_PATH];
  DWORD n = ::GetEnvironmentVariableW(L"KORVEL_MRPKS_SCENARIO", env, MAX_PATH);
  std::wstring path = n > 0 && n < MAX_PATH ? std::wstring(env, n) : ownFolder() + L"\\mrpks.scenario";
  std::istringstream in(readFile(path));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto eq = line.find('=');
    if (eq != std::string::npos) s[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return s;
}

// The texts of the elements of command.xml, by name.
std::map<std::string, std::string> commandTexts(const std::string& doc) {
  std::map<std::string, std::string> out;
  protocol::xml::Reader r(doc);
  protocol::xml::Token t;
  std::string current;
  while (r.Next(t)) {
    if (t.kind == protocol::xml::Kind::StartElement) current = t.name;
    else if (t.kind == protocol::xml::Kind::CharData) out[current] += t.text;
    else current.clear();
  }
  return out;
}

std::string cp1250(const std::string& utf8) {
  std::string out;
  if (protocol::EncodeWindows1250(utf8, out)) return utf8;
  return out;
}

void log(const std::map<std::string, std::string>& sc, const std::vector<std::string>& lines) {
  auto it = sc.find("log");
  if (it == sc.end()) return;
  std::string text;
  for (const std::string& l : lines) text += cp1250(l) + "\r\n";
  writeFile(core::Widen(it->second), text, true);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  win32::InstallCodePages();
  if (argc >= 2 && std::wstring(argv[1]) == L"--hang") {
    ::Sleep(INFINITE);
    return 0;
  }
  std::map<std::string, std::string> sc = scenario();
  std::wstring cmdPath;
  for (int i = 1; i < argc; i++) {
    std::wstring a = argv[i];
    if (a.rfind(L"/c", 0) == 0) cmdPath = a.size() > 2 ? a.substr(2) : (i + 1 < argc ? argv[i + 1] : L"");
  }
  std::string command = readFile(cmdPath);
  if (sc.count("record"))
    writeFile(core::Widen(sc["record"]), core::Narrow(::GetCommandLineW()) + "\n" + command);
  std::map<std::string, std::string> c = commandTexts(command);
  std::string runDir = core::Narrow(cmdPath.substr(0, cmdPath.find_last_of(L"\\/")));
  std::string runID = runDir.substr(runDir.find_last_of("\\/") + 1);
  std::string code = c["CommandCode"];
  std::string mode = sc.count("mode") ? sc["mode"] : "ok";
  int exitCode = sc.count("exit") ? std::stoi(sc["exit"]) : 0;

  std::vector<std::string> lines = {"***** BEGIN (" + runID + ") 31.12.2026 12:00:00 *****"};
  if (mode == "refuse-login") {
    log(sc, {lines[0], "Chyba: Meno a heslo je neplatné.", "***** END (" + runID + ") *****"});
    return 1;
  }
  if (mode == "no-seat") {
    log(sc, {lines[0], "Bol prekročený POČET LICENCOVANÝCH PRIPOJENÍ.", "***** END (" + runID + ") *****"});
    return 1;
  }
  lines.push_back("----- BEGIN (" + code + ") -----");
  if (mode == "echo-log") lines.push_back("Heslo: " + c["UserPwd"]);
  if (mode == "hang" || mode == "child") {
    log(sc, lines);
    if (mode == "child") {
      std::wstring self(MAX_PATH, L'\0');
      self.resize(::GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
      std::wstring line = L"\"" + self + L"\" --hang";
      STARTUPINFOW si{};
      si.cb = sizeof si;
      PROCESS_INFORMATION pi{};
      if (::CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        if (sc.count("childpid")) writeFile(core::Widen(sc["childpid"]), std::to_string(pi.dwProcessId));
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
      }
      if (sc.count("exit")) return exitCode;
    }
    ::Sleep(INFINITE);
  }
  lines.push_back("----- END (" + code + ") -----");
  lines.push_back("***** END (" + runID + ") *****");
  log(sc, lines);
  if (mode == "no-result") return exitCode;

  std::string result = sc.count("result") ? sc["result"] : "1";
  std::string message = mode == "echo-result" ? "Heslo " + c["UserPwd"] + " je zlé" : "Príkaz bol vykonaný";
  std::string data;
  std::wstring path = core::Widen(c["Path"]);
  if (code.rfind("IMP", 0) == 0) {
    data = "<Imported>" + std::to_string(readFile(path).size()) + "</Imported>";
  } else {
    std::string exported = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MRPKSData><SeriesList><Series>FV</Series>"
                           "</SeriesList></MRPKSData>";
    if (mode == "huge") exported.append(41u << 20, ' ');
    if (mode != "no-export") writeFile(path, exported);
    std::string more = sc.count("files") ? sc["files"] : "";
    std::size_t pos = 0;
    while (!more.empty() && pos <= more.size()) {
      std::size_t comma = more.find(',', pos);
      std::string name = more.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
      if (!name.empty()) writeFile(core::Widen(runDir + "\\" + name), "file " + name);
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
    ::CreateDirectoryW(core::Widen(runDir + "\\sub").c_str(), nullptr);
  }
  bool w1250 = sc.count("encoding") && sc["encoding"] == "windows-1250";
  std::string doc = std::string("<?xml version=\"1.0\" encoding=\"") + (w1250 ? "windows-1250" : "UTF-8") +
                    "\"?>\r\n<MRPKSCmdLineData><ConnectionInfo><UserPwd>" + c["UserPwd"] +
                    "</UserPwd></ConnectionInfo><CommandList><Command><CommandCode>" +
                    (mode == "bad-result" ? std::string("OTHER") : code) + "</CommandCode><Results><Result>" + result +
                    "</Result><Message>" + message + "</Message><MessageDetail></MessageDetail><Count>1</Count><Data>" +
                    data + "</Data></Results></Command></CommandList></MRPKSCmdLineData>\r\n";
  writeFile(core::Widen(c["ResultsFileName"]), w1250 ? cp1250(doc) : doc);
  return exitCode;
}
