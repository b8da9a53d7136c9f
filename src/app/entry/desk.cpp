#include "app/entry/desk.h"

#include <windows.h>

#include <memory>

#include "app/guard/document_check.h"
#include "core/utf.h"
#include "win32/files/work_dir.h"

namespace korvel::app {

std::string useWorkFolder(const std::string& dir) {
  std::string work = dir + "\\work";
  ::CreateDirectoryW(core::Widen(work).c_str(), nullptr);
  win32::SetWorkDir(work);
  return work;
}

void deskParts(Client& c, const std::string& work, const std::string& dir) {
  c.Guard = std::make_shared<Guard>(work);
  UseDocumentFinalPathCheck(c.Guard);
  c.Exec = std::make_shared<winclient::Executor>();
  c.LoginDir = dir;
}

}  // namespace korvel::app
