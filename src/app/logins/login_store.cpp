#include "app/logins/login_store.h"

#include <windows.h>

#include <gcrypt.h>

#include "app/device/device_key.h"
#include "core/fold.h"
#include "core/format.h"
#include "core/log.h"
#include "core/utf.h"
#include "core/wipe.h"
#include "protocol/product.h"
#include "win32/base/error.h"
#include "win32/base/handle.h"
#include "win32/files/clean_path.h"
#include "win32/files/files.h"

namespace korvel::app {

namespace {

bool isHex12(const std::string& s) {
  if (s.size() != 12) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char last = dir.back();
  return last == '\\' || last == '/' ? dir + name : dir + "\\" + name;
}

// Decodes each field on its own: a value of the wrong type leaves only that
// field empty, and unknown keys are skipped.
struct TolerantDecoder {
  const core::json::Value& obj;
  template <class F>
  void operator()(const char* key, F& value, core::json::FieldOptions = {}) {
    const core::json::Value* found = nullptr;
    for (auto it = obj.begin(); it != obj.end(); ++it)
      if (core::json::KeyMatches(it.key(), key)) found = &it.value();
    if (!found) return;
    F got{};
    if (!core::json::Decode(*found, got)) value = std::move(got);
  }
};

// The parsed text's strings hold the secrets too.
void wipeStrings(core::json::Value& v) {
  if (v.is_string()) {
    core::Wipe(v.get_ref<std::string&>());
  } else if (v.is_structured()) {
    for (auto& member : v) wipeStrings(member);
  }
}

void decodeLogin(const std::vector<std::uint8_t>& plain, Login& out) {
  core::json::Value v;
  std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
  if (core::json::Parse(text, v) || !v.is_object()) {
    wipeStrings(v);
    return;
  }
  TolerantDecoder d{v};
  out.Fields(d);
  wipeStrings(v);
}

core::Error removeIfThere(const std::string& path) {
  if (::DeleteFileW(core::Widen(path).c_str())) return {};
  DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
  return win32::WinError("DeleteFileW " + win32::PathBase(path), code);
}

core::Error writeReplacing(const std::string& path, const std::vector<std::uint8_t>& content) {
  std::wstring target = core::Widen(path);
  std::wstring tmp = target + L".new";
  {
    HANDLE raw = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return win32::LastError("CreateFileW " + win32::PathBase(path) + ".new");
    win32::UniqueHandle h(raw);
    DWORD written = 0;
    if (!::WriteFile(h.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) ||
        written != content.size() || !::FlushFileBuffers(h.get()))
      return win32::LastError("WriteFile " + win32::PathBase(path) + ".new");
  }
  if (!::MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return win32::LastError("MoveFileExW " + win32::PathBase(path));
  return {};
}

std::string lowerUnicode(const std::string& s) {
  std::string out;
  std::string_view rest = s;
  while (!rest.empty()) {
    core::Rune r = core::DecodeRune(rest);
    core::AppendRune(out, core::ToLower(r.value));
    rest.remove_prefix(r.size);
  }
  return out;
}

// POHODA when Product gives "", PAMICA as "pamica"; others as they are.
std::string productWord(const std::string& exe) {
  std::string p = protocol::Product(exe);
  return p.empty() ? "pohoda" : p;
}

}  // namespace

std::pair<std::string, std::string> loginKeyParts(const std::string& key) {
  auto at = key.find('@');
  if (at == std::string::npos) return {key, ""};
  return {key.substr(0, at), key.substr(at + 1)};
}

std::string loginFile(const std::string& dir, const std::string& key) {
  auto [product, hex] = loginKeyParts(key);
  // Only the installation keys of this app's own making name a file of their
  // own: a product and a hex part of any other form must not reach the path.
  if (!hex.empty() && (product == "pohoda" || product == "pamica") && isHex12(hex))
    return join(dir, product + "-" + hex + "-login.dat");
  if (key == "mrp" || key == "kros" || key == "flexi" || key == "olymp" || key == "omega" || key == "pamica")
    return join(dir, key + "-login.dat");
  if (key == "onixapi") return join(dir, "onix-api-login.dat");
  return join(dir, "pohoda-login.dat");
}

void adoptLogin(const std::string& file, const std::string& old) {
  std::wstring to = core::Widen(file);
  if (::GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) return;
  ::MoveFileExW(core::Widen(old).c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
}

core::Error LoadLoginStrict(const std::string& dir, const std::string& key, Login& out) {
  out = Login{};
  auto [product, hex] = loginKeyParts(key);
  std::string file = loginFile(dir, key);
  if (!hex.empty()) {
    std::string old = loginFile(dir, product);
    if (old != file) adoptLogin(file, old);
  }
  auto [data, err] = win32::ReadFile(file);
  if (err) return core::Is(err, core::ErrNotExist) ? core::Error() : err;
  if (!data || data->empty()) return {};
  std::vector<std::uint8_t> plain;
  if (core::Error e = unprotect(*data, plain)) {
    core::Logf("login %s: cannot be decrypted (Windows' password reset by an administrator?): %v",
               win32::PathBase(file), e);
    return core::Errorf("the kept login %s cannot be decrypted: %w", win32::PathBase(file), e);
  }
  decodeLogin(plain, out);
  core::Wipe(plain);
  return {};
}

Login LoadLogin(const std::string& dir, const std::string& key) {
  Login login;
  LoadLoginStrict(dir, key, login);
  return login;
}

core::Error SaveLogin(const std::string& dir, const std::string& key, const Login& login) {
  auto [product, hex] = loginKeyParts(key);
  std::string file = loginFile(dir, key);
  if (login.User.empty() && !login.None && login.MRPDenied.empty()) {
    if (core::Error e = removeIfThere(file)) return e;
    if (!hex.empty()) {
      std::string old = loginFile(dir, product);
      if (old != file)
        if (core::Error e = removeIfThere(old)) return e;
    }
    return {};
  }
  std::string text = core::json::Marshal(login);
  std::vector<std::uint8_t> plain(text.begin(), text.end());
  core::Wipe(text);
  std::vector<std::uint8_t> blob;
  core::Error e = protect(plain, blob);
  core::Wipe(plain);
  if (e) return e;
  return writeReplacing(file, blob);
}

std::string installationHex(const std::string& exe) {
  std::string name = lowerUnicode(win32::CleanPath(exe));
  unsigned char digest[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, name.data(), name.size());
  return core::Format("%x", std::string(reinterpret_cast<const char*>(digest), 6));
}

std::string installLoginKey(const std::string& product, const std::string& chosen,
                            const std::vector<std::string>& found) {
  if (product != "pohoda" && product != "pamica") return product;
  std::string installation;
  if (!chosen.empty() && productWord(chosen) == product) {
    installation = chosen;
  } else {
    int count = 0;
    for (const std::string& f : found)
      if (productWord(f) == product) {
        installation = f;
        ++count;
      }
    if (count != 1) return product;
  }
  return product + "@" + installationHex(installation);
}

std::array<std::uint8_t, 32> badLogin(const std::string& dir, const std::string& key, const std::string& user,
                                      const std::string& password) {
  std::int64_t modified = 0;
  WIN32_FILE_ATTRIBUTE_DATA attrs{};
  if (::GetFileAttributesExW(core::Widen(loginFile(dir, key)).c_str(), GetFileExInfoStandard, &attrs)) {
    ULARGE_INTEGER t;
    t.LowPart = attrs.ftLastWriteTime.dwLowDateTime;
    t.HighPart = attrs.ftLastWriteTime.dwHighDateTime;
    modified = (static_cast<std::int64_t>(t.QuadPart) - 116444736000000000LL) * 100;
  }
  std::string data = user;
  data += '\0';
  data += password;
  data += '\0';
  data += std::to_string(modified);
  std::array<std::uint8_t, 32> out{};
  // libgcrypt wants its version check before any other call.
  static const bool ready = gcry_check_version(nullptr) != nullptr;
  (void)ready;
  gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), data.data(), data.size());
  core::Wipe(data);
  return out;
}

}  // namespace korvel::app
