// A release signing key made at test time (libgcrypt), and records signed
// with it as the download area serves them.
#pragma once

#include <cstdint>
#include <string>

namespace korvel::test {

class SigningKey {
 public:
  SigningKey();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  // The public half as the build carries it (base64 of 32 bytes).
  std::string PublicBase64() const;
  // The 64-byte signature over message.
  std::string Sign(const std::string& message) const;
  // The signature file for a record: base64 and a line feed.
  std::string SignatureFile(const std::string& file, const std::string& record) const;

 private:
  void* key_ = nullptr;  // gcry_sexp_t of the key pair
  std::string public_;
};

// A record's JSON text with these fields.
std::string RecordText(const std::string& version, std::int64_t build, const std::string& os,
                       const std::string& arch, const std::string& file, std::int64_t size,
                       const std::string& sha256);
// SHA-256 of bytes as lower-case hex.
std::string Sha256Hex(const std::string& bytes);

}  // namespace korvel::test
