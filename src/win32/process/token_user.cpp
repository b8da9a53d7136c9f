#include "win32/process/token_user.h"

#include <sddl.h>

#include <cstdint>
#include <vector>

#include "core/utf.h"
#include "win32/base/handle.h"

namespace korvel::win32 {

std::string processUserSID(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return "";
  UniqueHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return "";
  std::vector<std::uint8_t> buf(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) return "";
  auto* user = reinterpret_cast<TOKEN_USER*>(buf.data());
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(user->User.Sid, &text)) return "";
  LocalMemory owner(text);
  return core::Narrow(text);
}

}  // namespace korvel::win32
