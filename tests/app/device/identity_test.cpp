#include <gtest/gtest.h>

#include "app/device/device_identity.h"
#include "app/device/device_key.h"
#include "core/utf.h"
#include "support/files.h"

namespace korvel::app {
namespace {

TEST(DeviceIdentity, PlaceholderIdentifiersAreDropped) {
  struct {
    const char* value;
    bool keep;
  } cases[] = {
      {"To Be Filled By O.E.M.", false}, {"to be FILLED", false},   {"Default string", false},
      {"Not Specified", false},          {"System Serial Number", false}, {"None", false},
      {"XNONEX", false},                 {"disk unknownish", false}, {"<nil>", false},
      {"0123456789", false},             {"N/A", false},             {"Invalid", false},
      {"03000200-0400-0500-0006-000700080009", false},
      {"0000-0000", false},              {"0", false},               {"", false},
      {" . - ", false},                  {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", false},
      {"ff ff", false},                  {"WINEHDISK", true},        {"PF2ABCDE", true},
      {"4C4C4544-0042-3510-8052-B4C04F4E4E32", true}, {"0-f", true},
  };
  for (const auto& c : cases) EXPECT_EQ(keepID(c.value), c.keep) << '"' << c.value << '"';
}

TEST(DeviceIdentity, AQueryTakesTheFirstValueThatIsNotEmpty) {
  EXPECT_EQ(firstValue({"", "  ", " SN-2 "}), "SN-2") << "a later object's value";
  EXPECT_EQ(firstValue({"<nil>", "SN-2"}), "<nil>") << "a null counts as a value, which the filter then drops";
  EXPECT_FALSE(keepID(firstValue({"<nil>", "SN-2"})));
  EXPECT_EQ(firstValue({}), "");
}

TEST(DeviceIdentity, WindowsNameAndBuild) {
  struct {
    const char* product;
    const char* build;
    const char* want;
  } cases[] = {
      {"Windows 10 Pro", "22631", "Windows 11 Pro 22631"},
      {"Windows 10 Pro", "22000", "Windows 11 Pro 22000"},
      {"Windows 10 Pro", "19045", "Windows 10 Pro 19045"},
      {"Windows 10 Pro", "22x", "Windows 10 Pro 22x"},
      {"Windows 7 Professional", "7601", "Windows 7 Professional 7601"},
      {"Windows Server 2022", "", "Windows Server 2022"},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(windowsText(c.product, c.build), c.want) << c.product << " " << c.build;
}

TEST(DeviceIdentity, VirtualMachinesByMakerAndModel) {
  struct {
    const char* text;
    bool vm;
  } cases[] = {
      {"innotek GmbH VirtualBox", true}, {"QEMU Standard PC (Q35 + ICH9, 2009)", true},
      {"Microsoft Corporation Virtual Machine", true}, {"VMware, Inc. VMware7,1", true},
      {"Xen HVM domU", true},            {"Dell Inc. OptiPlex 7090", false},
      {"The Wine Project Wine", false},  {" ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isVM(c.text), c.vm) << c.text;
}

TEST(DeviceIdentity, TheAddressToDial) {
  struct {
    const char* server;
    const char* want;
  } cases[] = {
      {"wss://app.korvel.cz/ws", "app.korvel.cz:443"},
      {"ws://127.0.0.1:8080/ws", "127.0.0.1:8080"},
      {"ws://example.org", "example.org:80"},
      {"wss://[2001:db8::1]/ws", "[2001:db8::1]:443"},
      {"wss://[2001:db8::1]:9443/ws", "[2001:db8::1]:9443"},
      {"ws:///ws", ""},
      {"not an address", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dialAddress(c.server), c.want) << c.server;
  EXPECT_EQ(LocalIP("ws://127.0.0.1:9/ws"), "127.0.0.1");
  EXPECT_EQ(LocalIP("ws:///ws"), "");
}

TEST(DeviceIdentity, TheRecordOfThisComputer) {
  test::TempDir dir;
  std::shared_ptr<Signer> key;
  ASSERT_FALSE(softwareSigner(core::Narrow(dir / L"device.key"), key));
  protocol::Device d = Identity(*key, {"C:\\P\\Pohoda.exe"});
  EXPECT_EQ(d.Key, key->Public());
  EXPECT_EQ(d.KeyKind, "software");
  EXPECT_EQ(d.Installed, std::vector<std::string>{"C:\\P\\Pohoda.exe"});
  ASSERT_TRUE(d.IDs.count("sid"));
  EXPECT_EQ(d.IDs["sid"].rfind("S-1-5-", 0), 0u) << d.IDs["sid"];
  EXPECT_TRUE(d.IDs.count("machineGuid"));
  EXPECT_FALSE(d.Windows.empty());
  EXPECT_FALSE(d.Computer.empty());
  for (const auto& [k, v] : d.IDs) EXPECT_TRUE(k == "sid" || k == "machineGuid" || keepID(v)) << k << "=" << v;
  // What WMI tells of this computer (placeholders dropped: the loop above)
  // is in the record.
  auto [ids, model] = wmiIDs();
  EXPECT_NE(model, "") << "WMI was not reachable";
  for (const auto& [k, v] : ids) EXPECT_EQ(d.IDs[k], v) << k;
  EXPECT_EQ(d.VM, isVM(model));
}

}  // namespace
}  // namespace korvel::app
