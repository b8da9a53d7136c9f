/*
 * Decides whether a downloaded release record may be used. verifyRelease decodes the key and the
 * signature, checks the signature over the expected file name and the record's raw bytes, and only
 * then parses the JSON, so unsigned text never reaches the parser. The parsed fields are then held
 * to the platform, file name, size and build. The caller's Release is written last, so a failure
 * leaves it as it was.
 */
#include "app/update/release.h"

#include <gcrypt.h>

#include <cctype>
#include <vector>

#include "core/base64.h"
#include "core/ascii.h"
#include "core/format.h"

namespace korvel::app {
namespace {

bool decodeBase64(const std::string& text, std::string& out) {
  std::vector<std::uint8_t> bytes;
  // Base64Decode returns an error, so a true value here means failure; out is then left untouched.
  if (core::Base64Decode(text, bytes)) return false;
  out.assign(bytes.begin(), bytes.end());
  return true;
}

// Hexadecimal digits of either case to bytes; false on anything else.
bool decodeHex(const std::string& text, std::string& out) {
  if (text.size() % 2) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    // On a bad digit out already holds the bytes before it, so it is meaningful only when the
    // result is true.
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// Accepts a bare .exe name only. The separators and the colon are refused so that the name cannot
// lead to another folder, drive or NTFS stream, and the leading dot rules out a bare ".exe". The
// length test keeps the substr offset from wrapping on short names.
bool plainFileName(const std::string& f) {
  if (f.empty() || f[0] == '.') return false;
  if (f.find_first_of("/\\:") != std::string::npos) return false;
  return f.size() >= 4 && core::LowerASCII(f.substr(f.size() - 4)) == ".exe";
}

}  // namespace

std::string ReleaseName(const std::string& exePath) {
  auto slash = exePath.find_last_of("\\/");
  std::string base = core::LowerASCII(slash == std::string::npos ? exePath : exePath.substr(slash + 1));
  // rfind from position 0 is a prefix test: C:\Apps\Korvel-MCP.exe gives korvel-mcp, a renamed
  // tool.exe gives korvel.
  return base.rfind("korvel-mcp", 0) == 0 ? "korvel-mcp" : "korvel";
}

// With the name under the signature, a record signed for korvel-mcp.exe does not verify as
// korvel.exe.
std::string signedMessage(const std::string& expectedFile, const std::string& record) {
  return expectedFile + "\n" + record;
}

bool ed25519Verify(const std::string& publicKey, const std::string& signature, const std::string& message) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  // libgcrypt keeps S-expression lengths in 16 bits: a message near 64 KiB
  // corrupts the expression and ends the process. A longer message than the
  // limit (a margin below that) never verifies; records are a few hundred
  // bytes.
  if (message.size() > kMaxSignedMessage) return false;
  // libgcrypt wants this call before other use; the static runs it once, even with several
  // threads.
  static const bool ready = gcry_check_version(nullptr) != nullptr;
  if (!ready) return false;
  gcry_sexp_t key = nullptr, sig = nullptr, data = nullptr;
  bool ok = false;
  // gcry_sexp_build returns 0 on success, so the chain stops at the first failure. Expressions not
  // built stay null, which gcry_sexp_release accepts. The signature is split into its halves, R in
  // bytes 0 to 31 and S in bytes 32 to 63.
  if (!gcry_sexp_build(&key, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                       static_cast<int>(publicKey.size()), publicKey.data()) &&
      !gcry_sexp_build(&sig, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                       signature.data() + 32) &&
      !gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                       static_cast<int>(message.size()), message.data())) {
    ok = gcry_pk_verify(sig, data, key) == 0;
  }
  gcry_sexp_release(key);
  gcry_sexp_release(sig);
  gcry_sexp_release(data);
  return ok;
}

core::Error verifyRelease(const std::string& record, const std::string& signature, const std::string& key,
                          const std::string& platform, const std::string& expectedFile, Release& out) {
  std::string pub;
  if (!decodeBase64(key, pub) || pub.size() != 32) return core::Error::New("no valid update key in this build");
  std::string sig;
  // Exactly 64 bytes: a signature of any other length is never handed on.
  if (!decodeBase64(std::string(core::TrimSpaceASCII(signature)), sig) || sig.size() != 64) return core::Error::New("release: bad signature");
  if (!ed25519Verify(pub, sig, signedMessage(expectedFile, record))) return core::Error::New("release: bad signature");
  Release r;
  if (core::Error e = core::json::Unmarshal(record, r)) return core::Errorf("release: %w", e);
  std::string digest;
  // Only the form is checked here, 64 hexadecimal digits; the file itself is not hashed in this
  // function.
  if (!decodeHex(r.sha256, digest) || digest.size() != 32) return core::Error::New("release: bad SHA-256");
  if (r.os + "/" + r.arch != platform) {
    return core::Errorf("the release is for %s/%s, this app is %s", r.os, r.arch, platform);
  }
  if (!plainFileName(r.file)) return core::Errorf("release: bad file name %q", r.file);
  if (!core::EqualFoldASCII(r.file, expectedFile)) return core::Errorf("the release names %q, this app is %q", r.file, expectedFile);
  if (r.size <= 0 || r.size > kMaxReleaseSize) return core::Errorf("release: bad size %d", r.size);
  if (r.build < kMinReleaseBuild) return core::Errorf("release: bad build %d", r.build);
  out = r;
  return {};
}

}  // namespace korvel::app
