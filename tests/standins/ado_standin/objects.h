// The stand-in's automation objects.
#pragma once

#include <windows.h>
#include <oleauto.h>

namespace adostandin {

// A new Connection object (one reference).
IDispatch* NewConnection();
// Objects alive, for DllCanUnloadNow.
extern LONG g_objects;

}  // namespace adostandin
