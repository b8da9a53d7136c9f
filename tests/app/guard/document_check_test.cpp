#include "app/guard/document_check.h"

#include <gtest/gtest.h>

#include "core/utf.h"
#include "support/files.h"
#include "win32/files/documents.h"

using namespace korvel;

TEST(DocumentFinalPathCheck, OpenedDocumentsPassTheGuardsDocumentRules) {
  test::TempDir root;
  std::string r = core::Narrow(root.path());
  auto guard = std::make_shared<app::Guard>(r + "\\data\\work");
  guard->Approve(r + "\\program\\Pohoda.exe");
  app::UseDocumentFinalPathCheck(guard);
  ASSERT_TRUE(win32::DocumentFinalPathCheck);
  EXPECT_EQ(win32::DocumentFinalPathCheck("CopyDocument", r + "\\docs\\invoice.pdf").Message(), "");
  core::Error windows = win32::DocumentFinalPathCheck("ReadDocument", "C:\\windows\\report.pdf");
  EXPECT_EQ(windows.Message(), "ReadDocument: not the app's own data, Windows' or a browser's folders");
  EXPECT_TRUE(win32::DocumentFinalPathCheck("SameFile", r + "\\docs\\tool.exe"));
  win32::DocumentFinalPathCheck = nullptr;
}
