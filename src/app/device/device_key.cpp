#include "app/device/device_key.h"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <mutex>
#include <utility>

#include "app/entry/data_folder.h"
#include "core/format.h"
#include "core/utf.h"
#include "win32/base/error.h"
#include "win32/base/handle.h"
#include "win32/files/small_file.h"
#include "win32/tpm/ncrypt.h"

namespace korvel::app {

namespace {

using Bytes = std::vector<std::uint8_t>;

class algorithm {
 public:
  algorithm() { ::BCryptOpenAlgorithmProvider(&h_, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0); }
  ~algorithm() {
    if (h_) ::BCryptCloseAlgorithmProvider(h_, 0);
  }
  BCRYPT_ALG_HANDLE get() const { return h_; }

 private:
  BCRYPT_ALG_HANDLE h_ = nullptr;
};

class softwareKey : public Signer {
 public:
  softwareKey(BCRYPT_KEY_HANDLE key, Bytes pub) : key_(key), pub_(std::move(pub)) {}
  ~softwareKey() override { ::BCryptDestroyKey(key_); }
  std::string Kind() const override { return "software"; }
  Bytes Public() const override { return pub_; }
  core::Error Sign(const Bytes& digest, Bytes& sig) override {
    if (digest.empty()) return core::Error::New("device key: an empty digest");
    Bytes raw(64);
    ULONG got = 0;
    // BCrypt draws the signature's nonce from the system's random source.
    NTSTATUS st = ::BCryptSignHash(key_, nullptr, const_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()),
                                   raw.data(), static_cast<ULONG>(raw.size()), &got, 0);
    if (!BCRYPT_SUCCESS(st)) return win32::NtStatusError("BCryptSignHash", st);
    raw.resize(got);
    sig = der::Signature(raw);
    return {};
  }

 private:
  BCRYPT_KEY_HANDLE key_;
  Bytes pub_;
};

core::Error importKey(const Bytes& d, const Bytes& x, const Bytes& y, std::shared_ptr<Signer>& out) {
  algorithm alg;
  if (!alg.get()) return core::Error::New("device key: no ECDSA P-256 in BCrypt");
  Bytes blob(sizeof(BCRYPT_ECCKEY_BLOB));
  auto* head = reinterpret_cast<BCRYPT_ECCKEY_BLOB*>(blob.data());
  head->dwMagic = BCRYPT_ECDSA_PRIVATE_P256_MAGIC;
  head->cbKey = 32;
  blob.insert(blob.end(), x.begin(), x.end());
  blob.insert(blob.end(), y.begin(), y.end());
  blob.insert(blob.end(), d.begin(), d.end());
  BCRYPT_KEY_HANDLE key = nullptr;
  NTSTATUS st = ::BCryptImportKeyPair(alg.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, &key, blob.data(),
                                      static_cast<ULONG>(blob.size()), 0);
  ::SecureZeroMemory(blob.data(), blob.size());
  if (!BCRYPT_SUCCESS(st)) return win32::NtStatusError("BCryptImportKeyPair", st);
  out = std::make_shared<softwareKey>(key, der::PublicKeyInfo(x, y));
  return {};
}

// A new P-256 key as its ECPrivateKey DER.
core::Error generateKey(Bytes& derOut) {
  algorithm alg;
  if (!alg.get()) return core::Error::New("device key: no ECDSA P-256 in BCrypt");
  BCRYPT_KEY_HANDLE key = nullptr;
  NTSTATUS st = ::BCryptGenerateKeyPair(alg.get(), &key, 256, 0);
  if (!BCRYPT_SUCCESS(st)) return win32::NtStatusError("BCryptGenerateKeyPair", st);
  st = ::BCryptFinalizeKeyPair(key, 0);
  ULONG size = 0;
  if (BCRYPT_SUCCESS(st)) st = ::BCryptExportKey(key, nullptr, BCRYPT_ECCPRIVATE_BLOB, nullptr, 0, &size, 0);
  Bytes blob(size);
  if (BCRYPT_SUCCESS(st)) st = ::BCryptExportKey(key, nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(), size, &size, 0);
  ::BCryptDestroyKey(key);
  if (!BCRYPT_SUCCESS(st)) return win32::NtStatusError("BCryptExportKey", st);
  if (blob.size() < sizeof(BCRYPT_ECCKEY_BLOB) + 96) return core::Error::New("device key: short ECC blob");
  const std::uint8_t* p = blob.data() + sizeof(BCRYPT_ECCKEY_BLOB);
  Bytes x(p, p + 32), y(p + 32, p + 64), d(p + 64, p + 96);
  derOut = der::ECPrivateKey(d, x, y);
  ::SecureZeroMemory(blob.data(), blob.size());
  ::SecureZeroMemory(d.data(), d.size());
  return {};
}

// A key file is a few hundred bytes; anything near this is not ours.
constexpr std::size_t kKeyFileLimit = 1 << 20;

core::Error fromFile(const Bytes& content, std::shared_ptr<Signer>& out) {
  Bytes plain;
  if (core::Error e = unprotect(content, plain)) return core::Errorf("device key: %w", e);
  Bytes d, x, y;
  core::Error e = der::ParseECPrivateKey(plain, d, x, y);
  ::SecureZeroMemory(plain.data(), plain.size());
  if (e) return e;
  e = importKey(d, x, y, out);
  ::SecureZeroMemory(d.data(), d.size());
  return e;
}

}  // namespace

core::Error protect(const Bytes& data, Bytes& out) {
  DATA_BLOB in{static_cast<DWORD>(data.size()), const_cast<BYTE*>(data.empty() ? nullptr : data.data())};
  DATA_BLOB result{};
  if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &result))
    return win32::LastError("CryptProtectData");
  win32::LocalMemory owner(result.pbData);
  out.assign(result.pbData, result.pbData + result.cbData);
  return {};
}

core::Error unprotect(const Bytes& data, Bytes& out) {
  DATA_BLOB in{static_cast<DWORD>(data.size()), const_cast<BYTE*>(data.empty() ? nullptr : data.data())};
  DATA_BLOB result{};
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &result))
    return win32::LastError("CryptUnprotectData");
  win32::LocalMemory owner(result.pbData);
  out.assign(result.pbData, result.pbData + result.cbData);
  ::SecureZeroMemory(result.pbData, result.cbData);
  return {};
}

namespace {

const wchar_t kPlatformProvider[] = L"Microsoft Platform Crypto Provider";
const wchar_t kDeviceKeyName[] = L"TrindleDevice";

core::Error status(SECURITY_STATUS r) {
  if (r == 0) return {};
  return core::Errorf("NCrypt 0x%08X", static_cast<std::uint32_t>(r)).As({}, static_cast<std::uint32_t>(r));
}

// An NCrypt provider or key handle, freed through the table it came from.
class ncryptObject {
 public:
  explicit ncryptObject(const win32::NCryptFunctions* f) : f_(f) {}
  ~ncryptObject() {
    if (h_) f_->freeObject(h_);
  }
  ncryptObject(const ncryptObject&) = delete;
  ncryptObject& operator=(const ncryptObject&) = delete;
  NCRYPT_HANDLE* put() { return &h_; }
  NCRYPT_HANDLE get() const { return h_; }
  NCRYPT_HANDLE release() { return std::exchange(h_, 0); }

 private:
  const win32::NCryptFunctions* f_;
  NCRYPT_HANDLE h_ = 0;
};

class tpmSigner : public Signer {
 public:
  tpmSigner(const win32::NCryptFunctions* f, NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key, Bytes pub)
      : f_(f), provider_(provider), key_(key), pub_(std::move(pub)) {}
  ~tpmSigner() override {
    f_->freeObject(key_);
    f_->freeObject(provider_);
  }
  std::string Kind() const override { return "tpm"; }
  Bytes Public() const override { return pub_; }
  core::Error Sign(const Bytes& digest, Bytes& sig) override {
    if (digest.empty()) return core::Error::New("device key: an empty digest");
    std::lock_guard lock(mu_);
    PBYTE hash = const_cast<PBYTE>(digest.data());
    DWORD size = 0;
    if (core::Error e = status(f_->signHash(key_, nullptr, hash, static_cast<DWORD>(digest.size()), nullptr, 0, &size, 0)))
      return e;
    // A P-256 signature is 64 bytes; a size far off that is not one.
    if (size == 0 || size > 1024) return core::Error::New("device key: the TPM's signature has a wrong size");
    Bytes raw(size);
    DWORD got = 0;
    if (core::Error e = status(f_->signHash(key_, nullptr, hash, static_cast<DWORD>(digest.size()), raw.data(), size,
                                            &got, 0)))
      return e;
    if (got == 0 || got > size) return core::Error::New("device key: the TPM's signature has a wrong size");
    raw.resize(got);
    sig = der::Signature(raw);
    return {};
  }

 private:
  const win32::NCryptFunctions* f_;
  std::mutex mu_;
  NCRYPT_PROV_HANDLE provider_;
  NCRYPT_KEY_HANDLE key_;
  Bytes pub_;
};

core::Error exportECC(const win32::NCryptFunctions* f, NCRYPT_KEY_HANDLE key, Bytes& spki) {
  DWORD size = 0;
  if (core::Error e = status(f->exportKey(key, 0, BCRYPT_ECCPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0))) return e;
  if (size > 4096) return core::Error::New("device key: the ECC blob is too large");
  Bytes blob(size);
  DWORD got = 0;
  if (core::Error e = status(f->exportKey(key, 0, BCRYPT_ECCPUBLIC_BLOB, nullptr, blob.data(), size, &got, 0)))
    return e;
  if (got > size) return core::Error::New("short ECC blob");
  blob.resize(got);
  return eccPublicFromBlob(blob, spki);
}

}  // namespace

core::Error eccPublicFromBlob(const Bytes& blob, Bytes& spki) {
  if (blob.size() < 8) return core::Error::New("short ECC blob");
  std::size_t n = static_cast<std::size_t>(blob[4]) | static_cast<std::size_t>(blob[5]) << 8 |
                  static_cast<std::size_t>(blob[6]) << 16 | static_cast<std::size_t>(blob[7]) << 24;
  if (n > (blob.size() - 8) / 2) return core::Error::New("short ECC blob");
  Bytes x(blob.begin() + 8, blob.begin() + 8 + static_cast<std::ptrdiff_t>(n));
  Bytes y(blob.begin() + 8 + static_cast<std::ptrdiff_t>(n), blob.begin() + 8 + static_cast<std::ptrdiff_t>(2 * n));
  if (core::Error e = der::CheckP256Point(x, y)) return e;
  spki = der::PublicKeyInfo(x, y);
  return {};
}

core::Error tpmKey(std::shared_ptr<Signer>& out) {
  const win32::NCryptFunctions* f = win32::NCrypt();
  if (!f) return core::Error::New("no NCrypt");
  ncryptObject provider(f);
  if (core::Error e = status(f->openStorageProvider(provider.put(), kPlatformProvider, 0))) return e;
  ncryptObject key(f);
  // Whatever keeps the key from opening, making it is tried; its own error
  // is the one that counts.
  if (status(f->openKey(provider.get(), key.put(), kDeviceKeyName, 0, 0))) {
    if (core::Error e = status(f->createPersistedKey(provider.get(), key.put(), BCRYPT_ECDSA_P256_ALGORITHM,
                                                     kDeviceKeyName, 0, 0)))
      return e;
    if (core::Error e = status(f->finalizeKey(key.get(), 0))) return e;
  }
  Bytes pub;
  if (core::Error e = exportECC(f, key.get(), pub)) return e;
  auto signer = std::make_shared<tpmSigner>(f, provider.release(), key.release(), std::move(pub));
  // A key the TPM no longer takes (the TPM was cleared since it was made)
  // still opens and exports; only a signature shows it, and without one the
  // agent could never prove itself.
  Bytes probe(32, 0x5A), sig;
  if (core::Error e = signer->Sign(probe, sig)) return core::Errorf("the TPM key does not sign: %w", e);
  out = std::move(signer);
  return {};
}

core::Error softwareSigner(const std::string& path, std::shared_ptr<Signer>& out) {
  std::wstring wpath = core::Widen(path);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string text;
    core::Error e = win32::ReadSmallFile(path, kKeyFileLimit, text);
    if (!e) return fromFile(Bytes(text.begin(), text.end()), out);
    // Only a file that is not there makes a new device identity; a locked
    // or denied file must not replace it.
    if (!core::Is(e, core::ErrNotExist)) return core::Errorf("device key: %w", e);
    Bytes der;
    if (core::Error g = generateKey(der)) return g;
    Bytes sealed;
    core::Error p = protect(der, sealed);
    ::SecureZeroMemory(der.data(), der.size());
    if (p) return p;
    std::size_t slash = wpath.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
      if (core::Error m = MakeFolders(wpath.substr(0, slash))) return m;
    bool existed = false;
    // The move never replaces a key file that another start made meanwhile:
    // that one is read instead.
    if (core::Error w = win32::WriteThroughSibling(
            path, std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()), ".tmp", false, &existed))
      return w;
    if (existed) continue;  // another start made the key first: use that one
    return fromFile(sealed, out);
  }
  return core::Error::New("device key: the key file keeps changing");
}

core::Error LoadSigner(const std::string& dir, std::shared_ptr<Signer>& out) {
  if (!tpmKey(out)) return {};
  return softwareSigner(dir + "\\device.key", out);
}

}  // namespace korvel::app
