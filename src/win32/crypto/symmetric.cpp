#include "win32/crypto/symmetric.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "win32/base/error.h"

namespace korvel::win32 {

namespace {

struct Algorithm {
  BCRYPT_ALG_HANDLE h = nullptr;
  ~Algorithm() {
    if (h) ::BCryptCloseAlgorithmProvider(h, 0);
  }
};

struct Hash {
  BCRYPT_HASH_HANDLE h = nullptr;
  ~Hash() {
    if (h) ::BCryptDestroyHash(h);
  }
};

core::Error digest(const wchar_t* alg, ULONG flags, Bytes key, std::initializer_list<Bytes> parts, Digest& out) {
  Algorithm a;
  NTSTATUS st = ::BCryptOpenAlgorithmProvider(&a.h, alg, nullptr, flags);
  if (!BCRYPT_SUCCESS(st)) return NtStatusError("BCryptOpenAlgorithmProvider", st);
  Hash h;
  // An HMAC key may be empty; BCrypt wants a non-null pointer for it.
  static UCHAR none = 0;
  st = ::BCryptCreateHash(a.h, &h.h, nullptr, 0, key.empty() ? (flags ? &none : nullptr) : const_cast<PUCHAR>(key.data()),
                          static_cast<ULONG>(key.size()), 0);
  if (!BCRYPT_SUCCESS(st)) return NtStatusError("BCryptCreateHash", st);
  for (Bytes p : parts) {
    // BCryptHashData takes a 32-bit length: feed large parts in pieces.
    std::size_t done = 0;
    while (done < p.size()) {
      ULONG n = static_cast<ULONG>(std::min<std::size_t>(p.size() - done, 1u << 30));
      st = ::BCryptHashData(h.h, const_cast<PUCHAR>(p.data() + done), n, 0);
      if (!BCRYPT_SUCCESS(st)) return NtStatusError("BCryptHashData", st);
      done += n;
    }
  }
  st = ::BCryptFinishHash(h.h, out.data(), static_cast<ULONG>(out.size()), 0);
  if (!BCRYPT_SUCCESS(st)) return NtStatusError("BCryptFinishHash", st);
  return {};
}

}  // namespace

core::Error Sha256(std::initializer_list<Bytes> parts, Digest& out) {
  return digest(BCRYPT_SHA256_ALGORITHM, 0, {}, parts, out);
}

core::Error HmacSha256(Bytes key, std::initializer_list<Bytes> parts, Digest& out) {
  return digest(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG, key, parts, out);
}

Aes256::~Aes256() {
  if (key_) ::BCryptDestroyKey(key_);
  if (alg_) ::BCryptCloseAlgorithmProvider(alg_, 0);
}

core::Error Aes256::Init(Bytes key32) {
  if (key32.size() != 32) return core::Error::New("AES-256 takes a key of 32 bytes");
  if (key_ || alg_) return core::Error::New("AES-256: the key is already set");
  BCRYPT_ALG_HANDLE alg = nullptr;
  NTSTATUS st = ::BCryptOpenAlgorithmProvider(&alg, BCRYPT_AES_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(st)) return NtStatusError("BCryptOpenAlgorithmProvider", st);
  alg_ = alg;
  st = ::BCryptSetProperty(alg, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB)),
                           sizeof(BCRYPT_CHAIN_MODE_ECB), 0);
  if (!BCRYPT_SUCCESS(st)) return NtStatusError("BCryptSetProperty", st);
  BCRYPT_KEY_HANDLE key = nullptr;
  st = ::BCryptGenerateSymmetricKey(alg, &key, nullptr, 0, const_cast<PUCHAR>(key32.data()), 32, 0);
  if (!BCRYPT_SUCCESS(st)) return NtStatusError("BCryptGenerateSymmetricKey", st);
  key_ = key;
  return {};
}

core::Error Aes256::EncryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
  if (!key_) return core::Error::New("AES-256: no key");
  if (size % 16) return core::Error::New("AES-256: not whole blocks");
  std::size_t done = 0;
  while (done < size) {
    ULONG n = static_cast<ULONG>(std::min<std::size_t>(size - done, 1u << 20));
    ULONG got = 0;
    NTSTATUS st = ::BCryptEncrypt(key_, const_cast<PUCHAR>(in + done), n, nullptr, nullptr, 0, out + done, n, &got, 0);
    if (!BCRYPT_SUCCESS(st)) return NtStatusError("BCryptEncrypt", st);
    if (got != n) return core::Error::New("BCryptEncrypt: short output");
    done += n;
  }
  return {};
}

}  // namespace korvel::win32
