// ncrypt.dll stand-in: the platform provider's persisted keys as TPM keys of
// the simulator. A key is made under the TPM's storage key and kept as its
// blob in a file named after the key, as the real provider keeps its keys;
// it is loaded into the TPM for each signature and flushed after it.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/utf.h"
#include "protocol/tpm/public_area.h"
#include "protocol/tpm/tpm.h"
#include "win32/tpm/tbs.h"

namespace {

namespace tpm = korvel::protocol::tpm;
using Bytes = std::vector<std::uint8_t>;
using Status = LONG;

constexpr Status kOK = 0;
constexpr Status kBadKeyset = static_cast<Status>(0x80090016);
constexpr Status kBadParameter = static_cast<Status>(0x80090027);
constexpr Status kNotSupported = static_cast<Status>(0x80090029);
constexpr Status kExists = static_cast<Status>(0x8009000F);
constexpr Status kBufferTooSmall = static_cast<Status>(0x80090028);
constexpr Status kDeviceNotReady = static_cast<Status>(0x80090030);
constexpr Status kInvalidHandle = static_cast<Status>(0x80090026);
constexpr Status kTpmFailed = static_cast<Status>(0x80280000 | 0x101);  // TPM_E_FAIL
constexpr std::uint32_t kP256PublicMagic = 0x31534345;

struct object {
  std::uint32_t mark = 0x4B565043;  // stays valid while the object lives
  bool isKey = false;
  std::wstring folder;  // of the provider's keys
  std::wstring name;    // of a key
  bool finalized = false;
  Bytes privateArea, publicArea;
};

object* from(ULONG_PTR h) {
  auto* o = reinterpret_cast<object*>(h);
  return o && o->mark == 0x4B565043 ? o : nullptr;
}

std::wstring keyFile(const object& key) { return key.folder + L"\\" + key.name + L".key"; }

bool readFile(const std::wstring& path, Bytes& out) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  out.assign(8192, 0);
  DWORD n = 0;
  BOOL ok = ::ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &n, nullptr);
  ::CloseHandle(h);
  out.resize(n);
  return ok;
}

bool writeFile(const std::wstring& path, const Bytes& data) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  BOOL ok = ::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
  ::CloseHandle(h);
  return ok && n == data.size();
}

// A TPM context and the storage key the provider's keys live under.
struct session {
  std::shared_ptr<korvel::win32::TpmContext> context;
  std::uint32_t storage = 0;
  bool open() {
    if (korvel::win32::TpmContext::Open(context)) return false;
    tpm::Tpm t = korvel::win32::TpmContext::Commands(context);
    Bytes pub;
    return !t.CreatePrimary(tpm::kOwner, tpm::StorageTemplate(), storage, pub);
  }
  tpm::Tpm commands() { return korvel::win32::TpmContext::Commands(context); }
  ~session() {
    if (context && storage) commands().Flush(storage);
  }
};

Status copyOut(const Bytes& data, PBYTE out, DWORD size, DWORD* result) {
  if (!result) return kBadParameter;
  *result = static_cast<DWORD>(data.size());
  if (!out) return kOK;
  if (size < data.size()) return kBufferTooSmall;
  std::copy(data.begin(), data.end(), out);
  return kOK;
}

}  // namespace

extern "C" {

__declspec(dllexport) Status WINAPI NCryptOpenStorageProvider(ULONG_PTR* provider, LPCWSTR name, DWORD) {
  if (!provider || !name) return kBadParameter;
  if (std::wstring(name) != L"Microsoft Platform Crypto Provider") return kNotSupported;
  wchar_t folder[MAX_PATH];
  DWORD n = ::GetEnvironmentVariableW(L"KORVEL_TEST_PCP", folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return kDeviceNotReady;
  std::shared_ptr<korvel::win32::TpmContext> probe;
  if (korvel::win32::TpmContext::Open(probe)) return kDeviceNotReady;
  auto* o = new object;
  o->folder = folder;
  *provider = reinterpret_cast<ULONG_PTR>(o);
  return kOK;
}

__declspec(dllexport) Status WINAPI NCryptOpenKey(ULONG_PTR provider, ULONG_PTR* key, LPCWSTR name, DWORD, DWORD) {
  object* p = from(provider);
  if (!p || p->isKey) return kInvalidHandle;
  if (!key || !name) return kBadParameter;
  auto* k = new object{0x4B565043, true, p->folder, name, true, {}, {}};
  Bytes blob;
  if (!readFile(keyFile(*k), blob)) {
    delete k;
    return kBadKeyset;
  }
  tpm::Reader in(blob);
  if (!in.b2(k->privateArea) || !in.b2(k->publicArea) || in.left() != 0) {
    delete k;
    return kBadKeyset;
  }
  *key = reinterpret_cast<ULONG_PTR>(k);
  return kOK;
}

__declspec(dllexport) Status WINAPI NCryptCreatePersistedKey(ULONG_PTR provider, ULONG_PTR* key, LPCWSTR algorithm,
                                                             LPCWSTR name, DWORD, DWORD) {
  object* p = from(provider);
  if (!p || p->isKey) return kInvalidHandle;
  if (!key || !algorithm || !name) return kBadParameter;
  if (std::wstring(algorithm) != L"ECDSA_P256") return kNotSupported;
  auto* k = new object{0x4B565043, true, p->folder, name, false, {}, {}};
  if (::GetFileAttributesW(keyFile(*k).c_str()) != INVALID_FILE_ATTRIBUTES) {
    delete k;
    return kExists;
  }
  *key = reinterpret_cast<ULONG_PTR>(k);
  return kOK;
}

__declspec(dllexport) Status WINAPI NCryptFinalizeKey(ULONG_PTR key, DWORD) {
  object* k = from(key);
  if (!k || !k->isKey) return kInvalidHandle;
  if (k->finalized) return kBadParameter;
  session s;
  if (!s.open()) return kTpmFailed;
  tpm::Created created;
  if (s.commands().Create(s.storage, tpm::SigningTemplate(), created)) return kTpmFailed;
  tpm::Writer w;
  w.b2(created.privateArea).b2(created.publicArea);
  if (!writeFile(keyFile(*k), w.bytes())) return kTpmFailed;
  k->privateArea = created.privateArea;
  k->publicArea = created.publicArea;
  k->finalized = true;
  return kOK;
}

__declspec(dllexport) Status WINAPI NCryptExportKey(ULONG_PTR key, ULONG_PTR, LPCWSTR type, void*, PBYTE out,
                                                    DWORD size, DWORD* result, DWORD) {
  object* k = from(key);
  if (!k || !k->isKey || !k->finalized) return kInvalidHandle;
  if (!type || std::wstring(type) != L"ECCPUBLICBLOB") return kNotSupported;
  tpm::PublicArea pub;
  if (tpm::ParsePublic(k->publicArea, pub) || pub.x.size() != 32 || pub.y.size() != 32) return kBadKeyset;
  Bytes blob;
  for (std::uint32_t v : {kP256PublicMagic, 32u})
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  blob.insert(blob.end(), pub.x.begin(), pub.x.end());
  blob.insert(blob.end(), pub.y.begin(), pub.y.end());
  return copyOut(blob, out, size, result);
}

__declspec(dllexport) Status WINAPI NCryptSignHash(ULONG_PTR key, void*, PBYTE hash, DWORD hashSize, PBYTE out,
                                                   DWORD size, DWORD* result, DWORD) {
  object* k = from(key);
  if (!k || !k->isKey || !k->finalized) return kInvalidHandle;
  if (!hash || hashSize == 0 || !result) return kBadParameter;
  if (!out) {
    *result = 64;
    return kOK;
  }
  if (size < 64) return kBufferTooSmall;
  session s;
  if (!s.open()) return kTpmFailed;
  tpm::Tpm t = s.commands();
  std::uint32_t handle = 0;
  if (t.Load(s.storage, k->privateArea, k->publicArea, handle)) return kTpmFailed;
  Bytes signature, r, sv;
  bool ok = !t.Sign(handle, Bytes(hash, hash + hashSize), signature) && !tpm::ECDSASignature(signature, 32, r, sv);
  t.Flush(handle);
  if (!ok) return kTpmFailed;
  r.insert(r.end(), sv.begin(), sv.end());
  return copyOut(r, out, size, result);
}

__declspec(dllexport) Status WINAPI NCryptFreeObject(ULONG_PTR h) {
  object* o = from(h);
  if (!o) return kInvalidHandle;
  o->mark = 0;
  delete o;
  return kOK;
}

}  // extern "C"
