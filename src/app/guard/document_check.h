// The document operations test where an opened document really leads; this
// puts the guard's document rules behind that test, so a file swapped for a
// link between the guard's check and the open is still refused.
#pragma once

#include <memory>

#include "app/guard/guard.h"

namespace korvel::app {

void UseDocumentFinalPathCheck(std::shared_ptr<Guard> guard);

}  // namespace korvel::app
