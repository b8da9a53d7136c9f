#include "win32/tpm/tbs.h"

#include <windows.h>

#include <mutex>
#include <string>

#include "core/format.h"

namespace korvel::win32 {

namespace {

using TbsResult = UINT32;
// TBS_CONTEXT_PARAMS2: the version, then the flag that asks for a TPM 2.0.
struct contextParams {
  UINT32 version;
  UINT32 flags;
};
constexpr UINT32 kTpmVersion20 = 2;
constexpr UINT32 kIncludeTpm20 = 1u << 2;
constexpr UINT32 kLocalityZero = 0;
constexpr UINT32 kPriorityNormal = 200;
constexpr TbsResult kTpmNotFound = 0x8028400F;

using CreateFn = TbsResult(WINAPI*)(const contextParams*, void**);
using CloseFn = TbsResult(WINAPI*)(void*);
using SubmitFn = TbsResult(WINAPI*)(void*, UINT32, UINT32, const BYTE*, UINT32, BYTE*, UINT32*);

struct tbsFunctions {
  CreateFn create = nullptr;
  CloseFn close = nullptr;
  SubmitFn submit = nullptr;
};

const tbsFunctions& tbs() {
  static tbsFunctions f;
  static std::once_flag once;
  std::call_once(once, [] {
    wchar_t system[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    if (!n || n >= MAX_PATH) return;
    HMODULE m = ::LoadLibraryW((std::wstring(system, n) + L"\\tbs.dll").c_str());
    if (!m) return;
    f.create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(::GetProcAddress(m, "Tbsi_Context_Create")));
    f.close = reinterpret_cast<CloseFn>(reinterpret_cast<void*>(::GetProcAddress(m, "Tbsip_Context_Close")));
    f.submit = reinterpret_cast<SubmitFn>(reinterpret_cast<void*>(::GetProcAddress(m, "Tbsip_Submit_Command")));
    if (!f.create || !f.close || !f.submit) f = tbsFunctions{};
  });
  return f;
}

core::Error tbsError(const char* call, TbsResult r) {
  if (r == kTpmNotFound) return core::Errorf("%s: no TPM (TBS 0x%08X)", call, r).As({}, r);
  return core::Errorf("%s: TBS 0x%08X", call, r).As({}, r);
}

}  // namespace

core::Error TpmContext::Open(std::shared_ptr<TpmContext>& out) {
  const tbsFunctions& f = tbs();
  if (!f.create) return core::Error::New("no TPM base services (tbs.dll)");
  contextParams params{kTpmVersion20, kIncludeTpm20};
  void* handle = nullptr;
  if (TbsResult r = f.create(&params, &handle)) return tbsError("Tbsi_Context_Create", r);
  out.reset(new TpmContext(handle));
  return {};
}

TpmContext::~TpmContext() {
  if (handle_) tbs().close(handle_);
}

core::Error TpmContext::Submit(const std::vector<std::uint8_t>& command, std::vector<std::uint8_t>& response) {
  if (command.empty() || command.size() > protocol::tpm::kMaxResponse)
    return core::Error::New("Tbsip_Submit_Command: the command is too large");
  response.assign(protocol::tpm::kMaxResponse, 0);
  UINT32 size = static_cast<UINT32>(response.size());
  TbsResult r = tbs().submit(handle_, kLocalityZero, kPriorityNormal, command.data(),
                             static_cast<UINT32>(command.size()), response.data(), &size);
  if (r) {
    response.clear();
    return tbsError("Tbsip_Submit_Command", r);
  }
  if (size > response.size()) {
    response.clear();
    return core::Error::New("Tbsip_Submit_Command: the response overran its buffer");
  }
  response.resize(size);
  return {};
}

protocol::tpm::Tpm TpmContext::Commands(const std::shared_ptr<TpmContext>& context) {
  return protocol::tpm::Tpm([context](const std::vector<std::uint8_t>& c, std::vector<std::uint8_t>& r) {
    return context->Submit(c, r);
  });
}

}  // namespace korvel::win32
