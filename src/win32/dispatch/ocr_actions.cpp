#include "win32/dispatch/action_table.h"
#include "win32/ocr/ocr.h"
#include "win32/window/display.h"

namespace korvel::win32 {

void AddOCRActions(FnMap& fns) {
  fns["OCR"] = Bind(&OCR);
  LocaleOCRLanguages = &OCRLanguages;
}

}  // namespace korvel::win32
