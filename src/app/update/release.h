// The release record of the download area and its verification: a record is
// trusted only when its Ed25519 signature verifies with the update key built
// into the program, it is for this platform and this release name, and its
// build, size and hash are plausible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/json.h"

namespace korvel::app {

// The largest release file accepted, and the oldest build a release may carry.
inline constexpr std::int64_t kMaxReleaseSize = 64LL << 20;
inline constexpr std::int64_t kMinReleaseBuild = 20260101000000LL;
// The limits of the two small files of the download area.
inline constexpr std::int64_t kRecordLimit = 64 << 10;
inline constexpr std::int64_t kSignatureLimit = 4 << 10;
// The platform this app is built for.
inline constexpr char kPlatform[] = "windows/386";

// "korvel-mcp" for an executable whose file name begins with it, "korvel"
// for every other file.
std::string ReleaseName(const std::string& exePath);

struct Release {
  std::string version;
  std::int64_t build = 0;
  std::string os;
  std::string arch;
  std::string file;
  std::int64_t size = 0;
  std::string sha256;

  template <class V>
  void Fields(V& v) {
    v("version", version);
    v("build", build);
    v("os", os);
    v("arch", arch);
    v("file", file);
    v("size", size);
    v("sha256", sha256);
  }
};

// The signed message: the expected file name, a line feed, the record's
// bytes as received.
std::string signedMessage(const std::string& expectedFile, const std::string& record);

// Checks the record against its signature file with the key (base64 of a
// 32-byte Ed25519 public key), the platform ("windows/386") and the expected
// file name (the release name + ".exe"); the decoded record on success.
core::Error verifyRelease(const std::string& record, const std::string& signature, const std::string& key,
                          const std::string& platform, const std::string& expectedFile, Release& out);

// The longest message that is verified at all.
inline constexpr std::size_t kMaxSignedMessage = 65000;

// Plain Ed25519 (RFC 8032) verification of a 64-byte signature with a
// 32-byte public key; a message longer than kMaxSignedMessage is false.
bool ed25519Verify(const std::string& publicKey, const std::string& signature, const std::string& message);

}  // namespace korvel::app
