// The NCrypt calls of the device key, in one table: the product's table is
// ncrypt.dll's own functions (loaded from the system folder at the first use);
// a test may put its own table in their place.
#pragma once

#include <windows.h>
#include <ncrypt.h>

namespace korvel::win32 {

struct NCryptFunctions {
  decltype(&::NCryptOpenStorageProvider) openStorageProvider = nullptr;
  decltype(&::NCryptOpenKey) openKey = nullptr;
  decltype(&::NCryptCreatePersistedKey) createPersistedKey = nullptr;
  decltype(&::NCryptFinalizeKey) finalizeKey = nullptr;
  decltype(&::NCryptExportKey) exportKey = nullptr;
  decltype(&::NCryptSignHash) signHash = nullptr;
  decltype(&::NCryptFreeObject) freeObject = nullptr;
};

// The table in use; nullptr when ncrypt.dll cannot be loaded.
const NCryptFunctions* NCrypt();
// Puts a test's table in place of ncrypt.dll's (nullptr: ncrypt.dll again).
void SetNCryptForTests(const NCryptFunctions* table);
// ncrypt.dll's own table, or nullptr.
const NCryptFunctions* SystemNCrypt();

}  // namespace korvel::win32
