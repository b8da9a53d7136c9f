/*
 * Pins the JSON form of the protocol's messages and of the device description inside them.
 * Messages are built in code and compared with the exact text expected, so key order, escaping and
 * omitted empty fields are all fixed. Reading is tested more loosely: part of the keys is enough
 * and unknown ones are ignored, but broken JSON or a wrong type fails the whole message.
 */
#include <gtest/gtest.h>

#include "core/json.h"
#include "protocol/msg.h"

namespace korvel::protocol {
namespace {

using core::json::Marshal;
using core::json::Unmarshal;

// The smallest device used here, without attestation data. Its three key bytes 30 59 FF become
// "MFn/" in base64, which the expected texts below contain.
Device bareDevice() {
  Device d;
  d.Key = {0x30, 0x59, 0xff};
  d.KeyKind = "software";
  return d;
}

TEST(MsgJSON, WrittenFormsLeaveEmptyFieldsOut) {
  Msg reply0;
  reply0.Type = "reply";
  reply0.Reply.text = R"({"r":[true]})";

  // Differs from reply0 in Seq alone, so the pair shows that 0 is left out and 7 is written.
  Msg reply7 = reply0;
  reply7.Seq = 7;

  Msg hello;
  hello.Type = "hello";
  hello.Role = "mcp";
  hello.Version = "abc1234";
  hello.Lang = "cs";
  hello.Device = bareDevice();
  hello.Caps = kCaps;

  // The second argument is empty, so the message has a signature (bytes 1, 2, 3 give "AQID") and
  // no secret key.
  Msg proof = proofMessage({1, 2, 3}, {});

  Msg target;
  target.Type = "target";
  target.Exe = "C:\\POHODA\\Pohoda.exe";

  Msg flexiReply;
  flexiReply.Type = "flexireply";
  flexiReply.Seq = 3;
  flexiReply.Code = 200;
  flexiReply.Mime = "application/json";
  flexiReply.Text = "e30=";

  // SideState takes "drawn" from the setting made by SetSideDrawn, so the setting must come before
  // each call. The last call puts it back to false, since it outlives this test.
  SetSideDrawn(false);
  Msg sideOff = SideState("off", "", 0);
  SetSideDrawn(true);
  Msg sideReady = SideState("ready", "", 4);
  SetSideDrawn(false);

  struct {
    const char* name;
    Msg msg;
    const char* want;
  } cases[] = {
      {"reply with seq 0 has no seq", reply0, R"({"type":"reply","reply":{"r":[true]}})"},
      {"reply", reply7, R"({"type":"reply","seq":7,"reply":{"r":[true]}})"},
      {"hello without programs",
       hello,
       R"({"type":"hello","device":{"key":"MFn/","keyKind":"software"},"version":"abc1234","lang":"cs","role":"mcp",)"
       R"("caps":["xml","xml_pdf","logins","programlogins","flexi","onixapi","mrp","mrpapi","free"]})"},
      {"proof without secret", proof, R"({"type":"proof","sig":"AQID"})"},
      {"target escapes like Go", target, R"({"type":"target","exe":"C:\\POHODA\\Pohoda.exe"})"},
      {"flexireply", flexiReply, R"({"type":"flexireply","seq":3,"text":"e30=","code":200,"mime":"application/json"})"},
      {"side off", sideOff, R"({"type":"side","text":"off"})"},
      {"side drawn", sideReady, R"({"type":"side","sideGen":4,"drawn":true,"text":"ready"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Marshal(c.msg), c.want) << c.name;
}

TEST(MsgJSON, DeviceWithEveryField) {
  Device d = bareDevice();
  d.EKPub = {1};
  d.EKCert = {2};
  // The second member is empty but is still written as "createData":"", unlike the empty fields of
  // the device itself.
  d.AK = protocol::AK{{3}, {}, {4}, {5}};
  d.IDs = {{"uuid", "U-1"}, {"board", "<B&>"}};
  d.Computer = "PC";
  d.User = "anna";
  d.Windows = "Windows 11 Pro 22631";
  d.VM = true;
  d.Remote = true;
  d.LocalIP = "10.0.0.5";
  d.Installed = {"C:\\Omega\\Omega.exe"};
  d.Program = "C:\\Omega\\Omega.exe";
  d.Side = "ready";
  d.SideGen = 2;
  EXPECT_EQ(Marshal(d),
            R"({"key":"MFn/","keyKind":"software","ekPub":"AQ==","ekCert":"Ag==",)"
            R"("ak":{"public":"Aw==","createData":"","createAttestation":"BA==","createSignature":"BQ=="},)"
            R"("ids":{"board":"\u003cB\u0026\u003e","uuid":"U-1"},"computer":"PC","user":"anna",)"
            R"("windows":"Windows 11 Pro 22631","vm":true,"remote":true,"localIP":"10.0.0.5",)"
            R"("installed":["C:\\Omega\\Omega.exe"],"program":"C:\\Omega\\Omega.exe","side":"ready","sideGen":2})");
}

TEST(MsgJSON, DeviceWithoutAttestationHasNoAttestationKeys) {
  std::string text = Marshal(bareDevice());
  EXPECT_EQ(text.find("ekPub"), std::string::npos);
  EXPECT_EQ(text.find("ekCert"), std::string::npos);
  EXPECT_EQ(text.find("\"ak\""), std::string::npos);
}

TEST(MsgJSON, ReadsAnySubsetAndIgnoresUnknownKeys) {
  Msg m;
  // The key "TYPE" matches in spite of its case, and the call is kept as raw JSON text for later
  // decoding.
  ASSERT_FALSE(Unmarshal(R"({"TYPE":"call","seq":12,"call":{"n":"Caps"},"free":true,"whatever":[1,2]})", m));
  EXPECT_EQ(m.Type, "call");
  EXPECT_EQ(m.Seq, 12);
  EXPECT_EQ(m.Call.text, R"({"n":"Caps"})");
  EXPECT_TRUE(m.Free);
  EXPECT_FALSE(m.Side);

  Msg c;
  ASSERT_FALSE(Unmarshal(R"({"type":"challenge","nonce":"AAEC","credential":{"credential":"AQ==","secret":"Ag=="}})", c));
  EXPECT_EQ(c.Nonce, (std::vector<std::uint8_t>{0, 1, 2}));
  ASSERT_TRUE(c.Credential.has_value());
  // The inner "credential" key is read into Blob, so the JSON name and the member's name differ
  // here.
  EXPECT_EQ(c.Credential->Blob, std::vector<std::uint8_t>{1});
}

TEST(MsgJSON, ACallThatIsNotJSONFailsTheWholeMessage) {
  Msg m;
  // The text breaks off inside the call. The line after it is valid JSON, but has a string where
  // Seq needs a number.
  EXPECT_TRUE(Unmarshal(R"({"type":"call","seq":1,"call":{"n":)", m));
  EXPECT_TRUE(Unmarshal(R"({"type":"call","seq":"one"})", m));
}

}  // namespace
}  // namespace korvel::protocol
