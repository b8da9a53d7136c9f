/*
 * Hashes the text with libgcrypt and writes out the start of the digest.
 */
#include "protocol/short_hash.h"

#include <gcrypt.h>

namespace korvel::protocol {

std::string ShortHash(std::string_view text) {
  // Libgcrypt wants this call before its other functions; the static makes it run once.
  static const bool ready = gcry_check_version(nullptr) != nullptr;
  (void)ready;
  unsigned char digest[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, text.data(), text.size());
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace korvel::protocol
