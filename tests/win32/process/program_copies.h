// Copies of the program stand-in under the programs' names in a temporary
// folder, and the waiting and clean-up the process tests share.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "standins/own_start_agent/agent_answer.h"
#include "support/files.h"
#include "win32/process/process_record.h"

namespace korvel::test {

class ProgramFolder {
 public:
  ProgramFolder() = default;
  // Ends what still runs from the folder, so that the folder can go.
  ~ProgramFolder();
  // Copies program_standin.exe as name into the folder; answers its path.
  std::wstring Add(const std::wstring& name);
  std::string AddUTF8(const std::wstring& name);
  const std::wstring& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// Puts this test program into a job that ends every process it started,
// and theirs, when the program ends.
void EndChildrenAtExit();

// Polls until ready() holds; false when it did not within a minute (a
// bound against a hang, not a measure of speed).
bool WaitFor(const std::function<bool()>& ready);

// Ids of the running processes whose image is path (ignoring case).
std::vector<std::uint32_t> ProcessesOf(const std::wstring& path);
// Starts exe with args; answers its process id (the handles are closed).
std::uint32_t Launch(const std::wstring& exe, const std::vector<std::wstring>& args = {});
// Ends the process and waits for it to be gone.
void End(std::uint32_t pid);
// Waits for the process to end by itself; false when it did not.
bool Ended(std::uint32_t pid);

// Runs the agent stand-in with the work folder, exe and key.
AgentAnswer RunOwnStartAgent(const std::wstring& work, const std::string& exe, const std::string& key);

}  // namespace korvel::test
