// SHA-256, HMAC-SHA256 and the AES-256 block cipher from the system's
// cryptographic primitives (BCrypt). The block cipher is the bare permutation
// (ECB over whole blocks): callers build their own modes on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "core/error.h"

namespace korvel::win32 {

using Digest = std::array<std::uint8_t, 32>;
using Bytes = std::span<const std::uint8_t>;

// SHA-256 of the parts, one after another.
core::Error Sha256(std::initializer_list<Bytes> parts, Digest& out);
// HMAC-SHA256 under key of the parts, one after another.
core::Error HmacSha256(Bytes key, std::initializer_list<Bytes> parts, Digest& out);

// AES-256 under one key; the key material lives only inside BCrypt's key
// object, which is destroyed with this owner.
class Aes256 {
 public:
  Aes256() = default;
  ~Aes256();
  Aes256(const Aes256&) = delete;
  Aes256& operator=(const Aes256&) = delete;

  core::Error Init(Bytes key32);
  // Encrypts size bytes (a multiple of 16) block by block; in and out may be
  // the same buffer.
  core::Error EncryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t size);

 private:
  void* alg_ = nullptr;
  void* key_ = nullptr;
};

}  // namespace korvel::win32
