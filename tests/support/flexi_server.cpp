#include "support/flexi_server.h"

#include <ws2tcpip.h>
#include <windows.h>

#include <stdexcept>

#include "core/base64.h"
#include "core/utf.h"
#include "support/process.h"

namespace korvel::test {

namespace {

// The Unix path of a Windows path, through Wine's own conversion.
std::wstring unixPath(const std::wstring& path) {
  using Fn = char*(__cdecl*)(const wchar_t*);
  auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!fn) throw std::runtime_error("the stand-in ABRA Flexi server runs only under Wine");
  char* p = fn(path.c_str());
  if (!p) throw std::runtime_error("no Unix path for " + core::Narrow(path));
  std::string s(p);
  ::HeapFree(::GetProcessHeap(), 0, p);
  return core::Widen(s);
}

}  // namespace

std::string FlexiRecord::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (_stricmp(k.c_str(), name.c_str()) == 0) return v;
  return "";
}

FlexiServer::FlexiServer(bool tls) : tls_(tls) {
  WSADATA wsa;
  ::WSAStartup(MAKEWORD(2, 2), &wsa);
  std::wstring standin = ExeDir() + L"\\flexi_server";
  // Wine hands a Unix program to the host; it gets no Windows handle, so
  // it ends by itself when the control connection closes.
  std::wstring cmd = L"Z:\\usr\\bin\\python3 " + QuoteArg(unixPath(standin + L"\\flexi_server.py")) + L" --certs " +
                     QuoteArg(unixPath(standin)) + L" --dir " + QuoteArg(unixPath(dir_.path())) + L" --mode " +
                     (tls ? L"tls" : L"plain");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    throw std::runtime_error("the stand-in ABRA Flexi server did not start");
  if (pi.hProcess) ::CloseHandle(pi.hProcess);
  if (pi.hThread) ::CloseHandle(pi.hThread);
  std::wstring ports = dir_ / L"ports";
  for (int i = 0; i < 3000 && !FileExists(ports); ++i) ::Sleep(10);
  if (!FileExists(ports)) throw std::runtime_error("the stand-in ABRA Flexi server did not listen");
  int controlPort = 0;
  if (std::sscanf(ReadFileBytes(ports).c_str(), "%d %d", &port_, &controlPort) != 2)
    throw std::runtime_error("the stand-in ABRA Flexi server wrote no ports");
  control_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(controlPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(control_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("no control connection to the stand-in ABRA Flexi server");
}

FlexiServer::~FlexiServer() {
  if (control_ != INVALID_SOCKET) ::closesocket(control_);
}

std::string FlexiServer::url() const { return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_); }

core::json::Value FlexiServer::command(const core::json::Value& cmd) {
  std::string line = cmd.dump() + "\n";
  if (::send(control_, line.data(), static_cast<int>(line.size()), 0) != static_cast<int>(line.size()))
    throw std::runtime_error("the stand-in ABRA Flexi server is gone");
  for (;;) {
    std::size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string reply = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      core::json::Value v;
      if (core::json::Parse(reply, v) || !v.value("ok", false))
        throw std::runtime_error("the stand-in ABRA Flexi server refused " + cmd.dump());
      return v;
    }
    char buf[65536];
    int n = ::recv(control_, buf, sizeof buf, 0);
    if (n <= 0) throw std::runtime_error("the stand-in ABRA Flexi server is gone");
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string FlexiServer::UseCert(const std::string& name, bool oldestTLS) {
  return command({{"cmd", "cert"}, {"name", name}, {"oldest_tls", oldestTLS}})["pin"].get<std::string>();
}

std::string FlexiServer::Pin(const std::string& name) {
  return command({{"cmd", "pin"}, {"name", name}})["pin"].get<std::string>();
}

void FlexiServer::Answers(const std::vector<core::json::Value>& list) {
  core::json::Value cmd = {{"cmd", "answers"}, {"list", core::json::Value::array()}};
  for (const auto& a : list) cmd["list"].push_back(a);
  command(cmd);
}

std::vector<FlexiRecord> FlexiServer::Records() {
  core::json::Value v = command({{"cmd", "records"}});
  std::vector<FlexiRecord> out;
  for (const auto& r : v["records"]) {
    FlexiRecord rec;
    rec.handshake = !r["tls"].get<bool>() || r["handshake"].get<std::string>() == "ok";
    rec.bytes = r["bytes"].get<std::size_t>();
    rec.version = r.value("version", "");
    rec.method = r["method"].get<std::string>();
    rec.target = r["target"].get<std::string>();
    std::vector<std::uint8_t> body;
    core::Base64Decode(r["body_b64"].get<std::string>(), body);
    rec.body.assign(body.begin(), body.end());
    for (const auto& h : r["headers"]) rec.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    out.push_back(std::move(rec));
  }
  return out;
}

void FlexiServer::Clear() { command({{"cmd", "clear"}}); }

core::json::Value FlexiReply(int status, const std::string& body) { return {{"status", status}, {"body", body}}; }

}  // namespace korvel::test
