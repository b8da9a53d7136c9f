// The records of the WebSocket protocol with the Korvel service. Everything
// both sides say is one Msg, sent as one JSON text message; every field but
// `type` is left out when empty, so each message carries only its own fields.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace korvel::protocol {

// A TPM credential of a challenge: both fields always written.
struct Credential {
  std::vector<std::uint8_t> Blob;
  std::vector<std::uint8_t> Secret;
  template <class V>
  void Fields(V& v) {
    v("credential", Blob);
    v("secret", Secret);
  }
};

// The attestation key's parameters: every field always written.
struct AK {
  std::vector<std::uint8_t> Public, CreateData, CreateAttestation, CreateSignature;
  template <class V>
  void Fields(V& v) {
    v("public", Public);
    v("createData", CreateData);
    v("createAttestation", CreateAttestation);
    v("createSignature", CreateSignature);
  }
};

// The computer, as "hello" describes it. `key` and `keyKind` are always
// written; every other field only when it is not empty.
struct Device {
  std::vector<std::uint8_t> Key;  // the device key's public key, DER SubjectPublicKeyInfo
  std::string KeyKind;            // "tpm" or "software"
  std::vector<std::uint8_t> EKPub;
  std::vector<std::uint8_t> EKCert;
  std::optional<protocol::AK> AK;
  std::map<std::string, std::string> IDs;
  std::string Computer, User, Windows;
  bool VM = false, Remote = false;
  std::string LocalIP;
  std::vector<std::string> Installed;
  std::string Program;
  std::string Side;
  std::int32_t SideGen = 0;

  template <class V>
  void Fields(V& v) {
    using core::json::kOmitEmpty;
    v("key", Key);
    v("keyKind", KeyKind);
    v("ekPub", EKPub, kOmitEmpty);
    v("ekCert", EKCert, kOmitEmpty);
    v("ak", AK, kOmitEmpty);
    v("ids", IDs, kOmitEmpty);
    v("computer", Computer, kOmitEmpty);
    v("user", User, kOmitEmpty);
    v("windows", Windows, kOmitEmpty);
    v("vm", VM, kOmitEmpty);
    v("remote", Remote, kOmitEmpty);
    v("localIP", LocalIP, kOmitEmpty);
    v("installed", Installed, kOmitEmpty);
    v("program", Program, kOmitEmpty);
    v("side", Side, kOmitEmpty);
    v("sideGen", SideGen, kOmitEmpty);
  }
};

struct Msg {
  std::string Type;
  std::optional<protocol::Device> Device;
  std::string Version, Lang, Role;
  std::vector<std::string> Caps;
  std::vector<std::uint8_t> Nonce;
  std::optional<protocol::Credential> Credential;
  std::vector<std::uint8_t> Sig, Secret;
  std::int64_t Seq = 0;
  core::json::Raw Call;   // a Call {n, a}, embedded as it is
  core::json::Raw Reply;  // a Reply {r, s, m, c}, embedded as it is
  bool Side = false;
  std::int32_t SideGen = 0;
  bool Free = false;
  bool Drawn = false;
  std::string Text, Exe, DB, Err, Product, Method, Path;
  std::int32_t Code = 0;
  std::string Mime;

  template <class V>
  void Fields(V& v) {
    using core::json::kOmitEmpty;
    v("type", Type);
    v("device", Device, kOmitEmpty);
    v("version", Version, kOmitEmpty);
    v("lang", Lang, kOmitEmpty);
    v("role", Role, kOmitEmpty);
    v("caps", Caps, kOmitEmpty);
    v("nonce", Nonce, kOmitEmpty);
    v("credential", Credential, kOmitEmpty);
    v("sig", Sig, kOmitEmpty);
    v("secret", Secret, kOmitEmpty);
    v("seq", Seq, kOmitEmpty);
    v("call", Call, kOmitEmpty);
    v("reply", Reply, kOmitEmpty);
    v("side", Side, kOmitEmpty);
    v("sideGen", SideGen, kOmitEmpty);
    v("free", Free, kOmitEmpty);
    v("drawn", Drawn, kOmitEmpty);
    v("text", Text, kOmitEmpty);
    v("exe", Exe, kOmitEmpty);
    v("db", DB, kOmitEmpty);
    v("err", Err, kOmitEmpty);
    v("product", Product, kOmitEmpty);
    v("method", Method, kOmitEmpty);
    v("path", Path, kOmitEmpty);
    v("code", Code, kOmitEmpty);
    v("mime", Mime, kOmitEmpty);
  }
};

// The agent's capabilities, in the order "hello" lists them.
extern const std::vector<std::string> kCaps;

// Whether the assistant's desktop view keeps drawing while minimised (set by
// the assistant's desktop, read into every "side" message).
void SetSideDrawn(bool drawn);
bool SideDrawn();

// The "side" message: the assistant's desktop's state, why, its generation.
Msg SideState(const std::string& state, const std::string& why, std::int32_t gen);

// The "proof" message of the handshake.
Msg proofMessage(std::vector<std::uint8_t> sig, std::vector<std::uint8_t> secret);

}  // namespace korvel::protocol
