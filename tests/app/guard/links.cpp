#include "links.h"

#include "support/files.h"

namespace korvel::test {

std::wstring LinkFixture() { return ExeDir() + L"\\guard-links"; }

}  // namespace korvel::test
