// POHODA's and PAMICA's XML mode, shared by the XML stand-in and the window
// stand-in (so that one copied "Pohoda.exe" shows windows and runs XML jobs).
#pragma once

// Whether the command line asks for XML mode: the program, "/XML" or
// "/XMLn", user, password and job.ini.
bool IsXMLMode(const wchar_t* commandLine);

// Runs the XML job the command line names and returns the exit code.
int RunXMLMode(const wchar_t* commandLine);
