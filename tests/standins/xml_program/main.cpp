// Stands in for POHODA and PAMICA in XML mode; copied under their names
// ("Pohoda.exe", "Pamica.exe"). What it does is in xml_mode.cpp.
#include <windows.h>

#include "xml_mode.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return RunXMLMode(::GetCommandLineW()); }
