#include "win32/tpm/ncrypt.h"

#include <atomic>
#include <mutex>
#include <string>

namespace korvel::win32 {

namespace {

std::atomic<const NCryptFunctions*> replaced{nullptr};

template <class F>
void find(HMODULE m, const char* name, F& out) {
  out = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(m, name)));
}

}  // namespace

const NCryptFunctions* SystemNCrypt() {
  static NCryptFunctions f;
  static bool ok = false;
  static std::once_flag once;
  std::call_once(once, [] {
    wchar_t system[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    if (!n || n >= MAX_PATH) return;
    HMODULE m = ::LoadLibraryW((std::wstring(system, n) + L"\\ncrypt.dll").c_str());
    if (!m) return;
    find(m, "NCryptOpenStorageProvider", f.openStorageProvider);
    find(m, "NCryptOpenKey", f.openKey);
    find(m, "NCryptCreatePersistedKey", f.createPersistedKey);
    find(m, "NCryptFinalizeKey", f.finalizeKey);
    find(m, "NCryptExportKey", f.exportKey);
    find(m, "NCryptSignHash", f.signHash);
    find(m, "NCryptFreeObject", f.freeObject);
    ok = f.openStorageProvider && f.openKey && f.createPersistedKey && f.finalizeKey && f.exportKey && f.signHash &&
         f.freeObject;
  });
  return ok ? &f : nullptr;
}

const NCryptFunctions* NCrypt() {
  if (const NCryptFunctions* t = replaced.load()) return t;
  return SystemNCrypt();
}

void SetNCryptForTests(const NCryptFunctions* table) { replaced.store(table); }

}  // namespace korvel::win32
