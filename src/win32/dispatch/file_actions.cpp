#include "win32/dispatch/action_table.h"
#include "win32/files/documents.h"
#include "win32/files/files.h"
#include "win32/files/glob.h"

namespace korvel::win32 {

void AddFileActions(FnMap& fns) {
  fns["ReadFile"] = Bind(&ReadFile);
  fns["WriteFile"] = Bind(&WriteFile);
  fns["Remove"] = Bind(&Remove);
  fns["MkdirAll"] = Bind(&MkdirAll);
  fns["Glob"] = Bind(&Glob);
  fns["Getenv"] = Bind(&Getenv);
  fns["WorkFolder"] = Bind(&WorkFolder);
  fns["Stat"] = Bind(&Stat);
  fns["ReadDir"] = Bind(&ReadDir);
  fns["FileTail"] = Bind(&FileTail);
  fns["FolderFiles"] = Bind(&FolderFiles);
  fns["FolderDirs"] = Bind(&FolderDirs);
  fns["CopyDocument"] = Bind(&CopyDocument);
  fns["SameFile"] = Bind(&SameFile);
  fns["ReadDocument"] = Bind(&ReadDocument);
}

}  // namespace korvel::win32
