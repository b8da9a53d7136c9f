// Finding the installed accounting programs and choosing the one to serve.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvel::app {

// The executables of the installed programs: UNC form, existing files, no
// two equal as the file system compares names, sorted.
std::vector<std::string> Discover();
// Whether the path's file name is one of the programs' executables.
bool IsProgram(std::string_view path);
// The program to choose: the saved one when it is a found "flexi:" target
// or an existing program file; else the only one found; else the only one
// found that runs in this Windows session; else "".
std::string ChooseProgram(const std::vector<std::string>& found, const std::string& saved);

// The paths a pattern names; "*", "?" and "[...]" match names in a folder
// without regard to case, one level per component.
std::vector<std::string> globFold(const std::string& pattern);
// Shell-style matching of one name; false for a malformed pattern.
bool matchName(std::string_view pattern, std::string_view name);
// Whether a process of this session runs from the executable's folder with
// one of the programs' images.
bool runs(const std::string& exe);
// MRP-K/S's executables under the program-files folders.
std::vector<std::string> mrpTargets();

struct UninstallEntry {
  std::string DisplayName, InstallLocation;
};
// Every uninstall entry with a display name, the 64-bit view first.
std::vector<UninstallEntry> uninstallEntries();

}  // namespace korvel::app
