// POHODA's and PAMICA's XML mode as the stand-ins play it. It reads the raw
// command line as the programs do (arguments in double quotes, nothing escaped), then job.ini
// and the request it names, and answers by a marker in the request:
//   "standin:respond" (also without any marker): a small response;
//   "standin:empty": an empty response file;
//   "standin:size=N": a response of N bytes;
//   "standin:pdf": a PDF at the path in the request's fileName, and a response;
//   "standin:exit=N": ends with exit code N (and writes no response unless
//                     "standin:respond" is given too);
//   "standin:nothing": writes nothing;
//   "standin:hang": waits until it is ended (at most two minutes).
// With KORVEL_XML_RECORD set to a file name it first writes there what it
// saw: one line per argument, a line "--", job.ini's bytes, a line "--" and
// the request's bytes.
#include "xml_mode.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::wstring> quotedArgs(const wchar_t* line) {
  std::vector<std::wstring> out;
  const wchar_t* p = line;
  while (*p) {
    while (*p == L' ' || *p == L'\t') ++p;
    if (!*p) break;
    std::wstring arg;
    if (*p == L'"') {
      ++p;
      while (*p && *p != L'"') arg += *p++;
      if (*p == L'"') ++p;
    } else {
      while (*p && *p != L' ' && *p != L'\t') arg += *p++;
    }
    out.push_back(arg);
  }
  return out;
}

std::string utf8(const std::wstring& w) {
  if (w.empty()) return "";
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring from1250(const std::string& s) {
  if (s.empty()) return L"";
  int n = ::MultiByteToWideChar(1250, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  ::MultiByteToWideChar(1250, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

bool readAll(const std::wstring& path, std::string& out) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buf[65536];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  ::CloseHandle(h);
  return true;
}

void writeAll(const std::wstring& path, const std::string& data) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  std::size_t at = 0;
  while (at < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - at, 1 << 20));
    if (!::WriteFile(h, data.data() + at, chunk, &n, nullptr) || n == 0) break;
    at += n;
  }
  ::CloseHandle(h);
}

std::wstring iniValue(const std::wstring& ini, const std::wstring& key) {
  std::size_t at = ini.find(L"\r\n" + key + L"=");
  if (at == std::wstring::npos) return L"";
  at += key.size() + 3;
  std::size_t end = ini.find(L"\r\n", at);
  return ini.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
}

// The number after marker, or -1.
long long markerNumber(const std::string& request, const std::string& marker) {
  std::size_t at = request.find(marker);
  if (at == std::string::npos) return -1;
  return std::strtoll(request.c_str() + at + marker.size(), nullptr, 10);
}

}  // namespace

bool IsXMLMode(const wchar_t* commandLine) {
  std::vector<std::wstring> args = quotedArgs(commandLine);
  return args.size() == 5 && (args[1] == L"/XML" || args[1] == L"/XMLn");
}

int RunXMLMode(const wchar_t* commandLine) {
  std::vector<std::wstring> args = quotedArgs(commandLine);
  std::string ini, request;
  std::wstring iniPath = args.size() >= 5 ? args[4] : L"";
  if (!iniPath.empty()) readAll(iniPath, ini);
  std::wstring iniText = from1250(ini);
  std::wstring requestPath = iniValue(iniText, L"input_xml"), responsePath = iniValue(iniText, L"response_xml");
  if (!requestPath.empty()) readAll(requestPath, request);

  wchar_t record[MAX_PATH];
  if (DWORD n = ::GetEnvironmentVariableW(L"KORVEL_XML_RECORD", record, MAX_PATH); n > 0 && n < MAX_PATH) {
    std::string seen;
    for (const std::wstring& a : args) seen += utf8(a) + "\n";
    seen += "--\n" + ini + "--\n" + request;
    writeAll(record, seen);
  }
  if (args.size() != 5) return 2;

  if (request.find("standin:hang") != std::string::npos) {
    ::Sleep(120000);
    return 0;
  }
  long long exitCode = markerNumber(request, "standin:exit=");
  if (request.find("standin:nothing") != std::string::npos) return exitCode < 0 ? 0 : static_cast<int>(exitCode);
  bool respond = exitCode < 0 || request.find("standin:respond") != std::string::npos;
  if (request.find("standin:pdf") != std::string::npos) {
    std::size_t open = request.find("fileName>"), close = request.find("</", open);
    if (open != std::string::npos && close != std::string::npos) {
      std::string target = request.substr(open + 9, close - open - 9);
      writeAll(from1250(target), "%PDF-1.4\n%stand-in\n");
    }
  }
  if (respond && !responsePath.empty()) {
    if (request.find("standin:empty") != std::string::npos) {
      writeAll(responsePath, "");
    } else if (long long size = markerNumber(request, "standin:size="); size >= 0) {
      writeAll(responsePath, std::string(static_cast<std::size_t>(size), 'r'));
    } else {
      writeAll(responsePath,
               "<?xml version=\"1.0\" encoding=\"Windows-1250\"?><rsp:responsePack state=\"ok\" "
               "xmlns:rsp=\"http://www.stormware.cz/schema/version_2/response.xsd\"/>");
    }
  }
  return exitCode < 0 ? 0 : static_cast<int>(exitCode);
}
