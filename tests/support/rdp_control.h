// The tests' side of the stand-in Remote Desktop control
// (tests/standins/rdp_control): its registration under the control's class
// in the test prefix, and the record of what it was told.
#pragma once

#include <string>
#include <vector>

#include "support/files.h"

namespace korvel::test {

// Registers rdp_control.dll (beside the test program) for the current user
// as the Remote Desktop control's class; the same for every test.
void RegisterRdpControl();
// Removes that registration: the prefix then has no such control, as Wine.
void UnregisterRdpControl();

// Points this process's stand-in controls at a record file in dir (the
// environment variable KORVEL_RDP_RECORD) and reads it back.
class RdpRecord {
 public:
  explicit RdpRecord(const TempDir& dir);
  ~RdpRecord();
  RdpRecord(const RdpRecord&) = delete;
  RdpRecord& operator=(const RdpRecord&) = delete;
  // The lines recorded so far: "extended NAME=VALUE", "put NAME=VALUE",
  // "advanced NAME=VALUE", "secured NAME=VALUE", "connect", "disconnect".
  std::vector<std::string> Lines() const;

 private:
  std::wstring path_;
};

}  // namespace korvel::test
