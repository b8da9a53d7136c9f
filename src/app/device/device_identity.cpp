#include "app/device/device_identity.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <oleauto.h>
#include <sddl.h>

#include <algorithm>
#include <cstdlib>

#include "win32/base/environment.h"
#include "core/utf.h"
#include "win32/base/handle.h"
#include "win32/process/token_user.h"

namespace korvel::app {

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trimSpace(const std::string& s) {
  auto space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  std::size_t b = 0, e = s.size();
  while (b < e && space(s[b])) ++b;
  while (e > b && space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool onlyOf(const std::string& s, const std::string& set) {
  return std::all_of(s.begin(), s.end(), [&](char c) { return set.find(c) != std::string::npos; });
}

std::string userSIDText() { return win32::processUserSID(::GetCurrentProcess()); }

// A string value of an HKLM key in the 64-bit view; false when unreadable.
bool readMachineString(const wchar_t* path, const wchar_t* name, std::string& out) {
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &raw) != ERROR_SUCCESS)
    return false;
  win32::RegKey key(raw);
  DWORD type = 0, size = 0;
  if (::RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  if (::RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) !=
      ERROR_SUCCESS)
    return false;
  buf.resize(size / sizeof(wchar_t));
  while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
  out = core::Narrow(buf);
  return true;
}

std::string hostName() {
  wchar_t buf[256];
  DWORD n = 256;
  if (!::GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &n)) return "";
  return core::Narrow(std::wstring(buf, n));
}

// --- WMI through the scripting locator's dispatch interfaces ---

HRESULT invoke(IDispatch* d, const wchar_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result) {
  DISPID id = 0;
  LPOLESTR n = const_cast<LPOLESTR>(name);
  HRESULT hr = d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  std::reverse(args.begin(), args.end());  // DISPPARAMS lists them last first
  DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
  return d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
}

VARIANT bstrArg(const wchar_t* s) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = const_cast<BSTR>(s);  // borrowed: DISPPARAMS do not own
  return v;
}

// A value printed as text; a null prints as "<nil>".
std::string variantText(const VARIANT* v) {
  if (v->vt == VT_NULL || v->vt == VT_EMPTY) return "<nil>";
  if (v->vt == VT_BSTR) return core::Narrow(std::wstring(v->bstrVal ? v->bstrVal : L"", ::SysStringLen(v->bstrVal)));
  win32::Variant copy;
  if (FAILED(::VariantChangeType(copy.get(), const_cast<VARIANT*>(v), 0, VT_BSTR))) return "";
  return core::Narrow(std::wstring(copy.get()->bstrVal, ::SysStringLen(copy.get()->bstrVal)));
}

// The first object's value of the query's property that is not empty.
std::string queryValue(IDispatch* services, const std::wstring& query, const wchar_t* property) {
  win32::Bstr q(query.c_str());
  win32::Variant set;
  if (FAILED(invoke(services, L"ExecQuery", DISPATCH_METHOD, {bstrArg(q.get())}, set.get())) ||
      set.type() != VT_DISPATCH || !set.get()->pdispVal)
    return "";
  // The collection's enumerator.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  win32::Variant enumVar;
  if (FAILED(set.get()->pdispVal->Invoke(DISPID_NEWENUM, IID_NULL, LOCALE_USER_DEFAULT,
                                         DISPATCH_PROPERTYGET | DISPATCH_METHOD, &none, enumVar.get(), nullptr,
                                         nullptr)))
    return "";
  IUnknown* unk = enumVar.type() == VT_UNKNOWN ? enumVar.get()->punkVal
                  : enumVar.type() == VT_DISPATCH ? enumVar.get()->pdispVal
                                                  : nullptr;
  if (!unk) return "";
  win32::ComPtr<IEnumVARIANT> items;
  if (FAILED(unk->QueryInterface(IID_IEnumVARIANT, items.put_void()))) return "";
  std::vector<std::string> values;
  for (;;) {
    win32::Variant item;
    ULONG got = 0;
    if (items->Next(1, item.get(), &got) != S_OK || got == 0) break;
    if (item.type() != VT_DISPATCH || !item.get()->pdispVal) continue;
    win32::Variant value;
    // A property read with DISPATCH_PROPERTYGET alone fails under Wine.
    if (FAILED(invoke(item.get()->pdispVal, property, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, value.get())))
      continue;
    values.push_back(variantText(value.get()));
    if (!trimSpace(values.back()).empty()) break;
  }
  return firstValue(values);
}

}  // namespace

std::string firstValue(const std::vector<std::string>& values) {
  for (const std::string& v : values)
    if (std::string t = trimSpace(v); !t.empty()) return t;
  return "";
}

bool keepID(const std::string& value) {
  std::string v = lower(value);
  static const char* const kPlaceholders[] = {"to be filled", "default string", "not specified", "system serial",
                                              "none", "<nil>", "0123456789", "o.e.m.", "n/a", "unknown", "invalid",
                                              "03000200-0400-0500-0006-000700080009"};
  for (const char* p : kPlaceholders)
    if (v.find(p) != std::string::npos) return false;
  if (onlyOf(v, "0- .")) return false;  // the empty value too
  if (onlyOf(v, "f- .")) return false;
  return true;
}

std::string windowsText(const std::string& productName, const std::string& build) {
  std::string name = productName;
  bool numeric = !build.empty() && std::all_of(build.begin(), build.end(), [](char c) { return c >= '0' && c <= '9'; });
  // Windows 11 still calls itself "Windows 10" in ProductName.
  if (numeric && build.size() < 10 && std::stol(build) >= 22000 && name.rfind("Windows 10", 0) == 0)
    name = "Windows 11" + name.substr(10);
  return trimSpace(name + " " + build);
}

bool isVM(const std::string& makerModel) {
  std::string m = lower(makerModel);
  for (const char* w : {"virtual", "vmware", "kvm", "qemu", "xen", "virtualbox", "hyper-v", "parallels", "bochs"})
    if (m.find(w) != std::string::npos) return true;
  return false;
}

std::pair<std::map<std::string, std::string>, std::string> wmiIDs() {
  std::map<std::string, std::string> ids;
  // The result is not looked at: the thread may already be in an apartment.
  ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CLSID clsid;
  if (FAILED(::CLSIDFromProgID(L"WbemScripting.SWbemLocator", &clsid))) return {ids, ""};
  win32::ComPtr<IDispatch> locator;
  if (FAILED(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, locator.put_void())))
    return {ids, ""};
  win32::Bstr server(L""), ns(L"root\\cimv2");
  win32::Variant services;
  if (FAILED(invoke(locator.get(), L"ConnectServer", DISPATCH_METHOD, {bstrArg(server.get()), bstrArg(ns.get())},
                    services.get())) ||
      services.type() != VT_DISPATCH || !services.get()->pdispVal)
    return {ids, ""};
  IDispatch* svc = services.get()->pdispVal;
  struct Query {
    const char* key;
    const wchar_t* query;
    const wchar_t* property;
  };
  const Query queries[] = {
      {"uuid", L"SELECT UUID FROM Win32_ComputerSystemProduct", L"UUID"},
      {"board", L"SELECT SerialNumber FROM Win32_BaseBoard", L"SerialNumber"},
      {"bios", L"SELECT SerialNumber FROM Win32_BIOS", L"SerialNumber"},
      {"disk", L"SELECT SerialNumber FROM Win32_DiskDrive WHERE Index = 0", L"SerialNumber"},
  };
  for (const Query& q : queries) {
    std::string v = queryValue(svc, q.query, q.property);
    if (keepID(v)) ids[q.key] = v;
  }
  std::string model = queryValue(svc, L"SELECT Manufacturer FROM Win32_ComputerSystem", L"Manufacturer") + " " +
                      queryValue(svc, L"SELECT Model FROM Win32_ComputerSystem", L"Model");
  return {ids, model};
}

protocol::Device Identity(Signer& signer, const std::vector<std::string>& installed) {
  protocol::Device d;
  d.Key = signer.Public();
  d.KeyKind = signer.Kind();
  d.Installed = installed;
  d.Computer = hostName();
  d.User = win32::Getenv("USERNAME");
  if (std::string sid = userSIDText(); !sid.empty()) d.IDs["sid"] = sid;
  auto [ids, model] = wmiIDs();
  for (auto& [k, v] : ids) d.IDs[k] = v;
  std::string guid;
  if (readMachineString(L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid", guid)) d.IDs["machineGuid"] = guid;
  const wchar_t* cv = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, cv, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &raw) == ERROR_SUCCESS) {
    ::RegCloseKey(raw);
    std::string product, build;
    readMachineString(cv, L"ProductName", product);
    readMachineString(cv, L"CurrentBuild", build);
    d.Windows = windowsText(product, build);
  }
  // The app's own copy never runs as the assistant's desktop's worker, so
  // this is the Remote Desktop test alone.
  d.Remote = ::GetSystemMetrics(SM_REMOTESESSION) != 0;
  d.VM = isVM(model);
  return d;
}

std::string dialAddress(const std::string& server) {
  std::size_t colon = server.find("://");
  if (colon == std::string::npos) return "";
  std::string scheme = lower(server.substr(0, colon));
  std::string rest = server.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  std::string host, port;
  if (!rest.empty() && rest[0] == '[') {
    std::size_t close = rest.find(']');
    if (close == std::string::npos) return "";
    host = rest.substr(1, close - 1);
    std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return "";
      port = after.substr(1);
    }
  } else {
    std::size_t c = rest.rfind(':');
    host = c == std::string::npos ? rest : rest.substr(0, c);
    if (c != std::string::npos) port = rest.substr(c + 1);
  }
  if (host.empty()) return "";
  if (port.empty()) port = scheme == "wss" ? "443" : "80";
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

std::string LocalIP(const std::string& server) {
  std::string addr = dialAddress(server);
  if (addr.empty()) return "";
  std::size_t c = addr.rfind(':');
  std::string host = addr.substr(0, c), port = addr.substr(c + 1);
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return "";
  std::string result;
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) == 0 && list) {
    SOCKET s = ::socket(list->ai_family, SOCK_DGRAM, IPPROTO_UDP);
    if (s != INVALID_SOCKET) {
      // No packet is sent: connecting a UDP socket only picks the route.
      if (::connect(s, list->ai_addr, static_cast<int>(list->ai_addrlen)) == 0) {
        sockaddr_storage local{};
        int len = sizeof(local);
        if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
          char text[INET6_ADDRSTRLEN] = {};
          const void* ip = local.ss_family == AF_INET6
                               ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr)
                               : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&local)->sin_addr);
          if ((local.ss_family == AF_INET || local.ss_family == AF_INET6) &&
              ::inet_ntop(local.ss_family, const_cast<void*>(ip), text, sizeof(text)))
            result = text;
        }
      }
      ::closesocket(s);
    }
    ::freeaddrinfo(list);
  }
  ::WSACleanup();
  return result;
}

}  // namespace korvel::app
