// The TPM through the TPM base services (tbs.dll): a context that submits
// TPM 2.0 command buffers and gives back the responses. tbs.dll is loaded from
// the system folder at the first use.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/error.h"
#include "protocol/tpm/tpm.h"

namespace korvel::win32 {

class TpmContext {
 public:
  // A context for TPM 2.0 commands; an error when there is no TPM.
  static core::Error Open(std::shared_ptr<TpmContext>& out);
  ~TpmContext();
  TpmContext(const TpmContext&) = delete;
  TpmContext& operator=(const TpmContext&) = delete;

  core::Error Submit(const std::vector<std::uint8_t>& command, std::vector<std::uint8_t>& response);
  // The command layer over this context (which the layer keeps open).
  static protocol::tpm::Tpm Commands(const std::shared_ptr<TpmContext>& context);

 private:
  explicit TpmContext(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace korvel::win32
