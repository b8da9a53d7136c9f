// The TPM 2.0 simulator of the tests: Debian's swtpm on 127.0.0.1, with a
// fresh state of its own, started by the test and shut down through its
// control port when the owner goes away (a watchdog ends it after ten minutes
// should the test die first). The stand-in tbs.dll reaches it through the
// port that KORVEL_TEST_TPM names; Use() points this process (and the
// programs it starts, which inherit the variable) at it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "protocol/tpm/tpm.h"
#include "support/files.h"

namespace korvel::test {

class TpmSimulator {
 public:
  TpmSimulator();  // throws when the simulator does not come up
  ~TpmSimulator();
  TpmSimulator(const TpmSimulator&) = delete;
  TpmSimulator& operator=(const TpmSimulator&) = delete;

  std::uint16_t Port() const { return port_; }
  // The variable for a program started by the test.
  std::pair<std::wstring, std::wstring> Env() const;
  // Sets KORVEL_TEST_TPM in this process; the destructor or Unuse clears it.
  void Use();
  static void Unuse();
  // The command layer straight to the simulator (not through tbs.dll).
  protocol::tpm::Tpm Commands();
  // Writes data into a new NV index with the owner's (empty) password, as a
  // maker leaves an endorsement key's certificate; readAttributes are the
  // index's TPMA_NV read bits (its own password and the owner's by default).
  void WriteNV(std::uint32_t index, const std::vector<std::uint8_t>& data,
               std::uint32_t readAttributes = (1u << 17) | (1u << 18));
  // Makes a primary key of the hierarchy from the template and keeps it at
  // the persistent handle, as Windows keeps the endorsement key; its public area.
  std::vector<std::uint8_t> Persist(std::uint32_t hierarchy, const std::vector<std::uint8_t>& publicTemplate,
                                    std::uint32_t persistentHandle);
  // Shuts the simulator down now (a TPM that goes away).
  void Stop();

 private:
  TempDir state_;
  std::uint16_t port_ = 0, ctrl_ = 0;
  bool running_ = false;
};

// One command to a simulator's port and its whole response.
core::Error SimulatorExchange(std::uint16_t port, const std::vector<std::uint8_t>& command,
                              std::vector<std::uint8_t>& response);

}  // namespace korvel::test
