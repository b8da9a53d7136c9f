#include "win32/dispatch/action_table.h"
#include "win32/dispatch/onix_api.h"

namespace korvel::win32 {

std::function<ONIXAnswer(const std::string&, const std::string&, const std::vector<std::uint8_t>&, const std::string&)>
    ONIXAPIHook;

ONIXAnswer ONIXAPI(std::string method, std::string path, std::vector<std::uint8_t> body, std::string conn) {
  // Copied first: the hook is set before the first call, and so read once.
  auto hook = ONIXAPIHook;
  if (!hook) {
    ONIXAnswer none;
    none.Err = "no_connection";
    return none;
  }
  return hook(method, path, body, conn);
}

void AddONIXActions(FnMap& fns) { fns["ONIXAPI"] = Bind(&ONIXAPI); }

}  // namespace korvel::win32
