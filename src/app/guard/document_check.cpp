#include "app/guard/document_check.h"

#include "win32/dispatch/action_table.h"
#include "win32/files/documents.h"

namespace korvel::app {

void UseDocumentFinalPathCheck(std::shared_ptr<Guard> guard) {
  win32::DocumentFinalPathCheck = [guard](const std::string&, const std::string& finalPath) -> core::Error {
    // A document's final path passes the rules of a document read.
    static const win32::Action& read = *win32::FindAction("ReadDocument");
    return guard->Check("ReadDocument", read, win32::Args{std::any(finalPath)});
  };
}

}  // namespace korvel::app
