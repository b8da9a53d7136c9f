// Read-only questions about the installed software and the registry, and the
// closing of the Notepad windows in which a program showed an exported list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/error.h"

namespace korvel::win32 {

struct UninstallEntry {
  std::string DisplayName;
  std::string InstallLocation;
  template <class V>
  void Fields(V& v) {
    v("DisplayName", DisplayName);
    v("InstallLocation", InstallLocation);
  }
  bool operator==(const UninstallEntry&) const = default;
};

// "VersionLanguage": the language id of the first translation of the file's
// version resource; 0 when there is none.
std::uint16_t VersionLanguage(std::string path);
// "UninstallEntries": the registry's uninstall list, the 64-bit view and then
// the 32-bit view, repeats kept; null when nothing is found.
std::optional<std::vector<UninstallEntry>> UninstallEntries();
// "RegistryInt": a DWORD or QWORD value under HKEY_LOCAL_MACHINE\path.
std::tuple<std::uint64_t, core::Error> RegistryInt(std::string path, std::string name, bool wow32);
// "CloseExportView": posts WM_CLOSE to the Notepad windows of this session,
// started in the last seconds, that show the file of path; answers how many.
int CloseExportView(std::string path, int seconds);

// Whether a lower-cased Notepad title shows the file name (lower case).
bool exportViewTitle(const std::string& title, const std::string& name);

}  // namespace korvel::win32
