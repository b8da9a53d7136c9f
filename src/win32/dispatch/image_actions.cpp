#include "win32/dispatch/action_table.h"
#include "win32/images/glyphs.h"

namespace korvel::win32 {

void AddImageActions(FnMap& fns) {
  fns["TextImage"] = Bind(&TextImage);
  fns["GlyphImages"] = Bind(&GlyphImages);
  fns["GlyphImageSets"] = Bind(&GlyphImageSets);
}

}  // namespace korvel::win32
