// update_origin.exe: the service's origin for the updatable korvel.exe builds,
// whose built-in address names a fixed port on 127.0.0.1. It serves the
// files of a folder as "/download/" + name, passes WebSocket upgrades on to
// the stand-in service, and prints each path asked for.
//
//   update_origin.exe --port N --area FOLDER --forward SERVICE-PORT
//
// The first line printed is "listening on http://127.0.0.1:N". It runs until
// killed.
#include <windows.h>

#include <cstdio>
#include <string>

#include "core/utf.h"
#include "support/download_area.h"
#include "win32/files/small_file.h"

using namespace korvel;

int wmain(int argc, wchar_t** argv) {
  int port = 0, forward = 0;
  std::wstring area;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::wstring a = argv[i];
    if (a == L"--port") port = _wtoi(argv[i + 1]);
    else if (a == L"--area") area = argv[i + 1];
    else if (a == L"--forward") forward = _wtoi(argv[i + 1]);
    else return 2;
  }
  if (port <= 0 || port > 65535 || area.empty()) return 2;
  test::DownloadArea origin(static_cast<std::uint16_t>(port));
  if (origin.Port() != port) {
    std::fprintf(stderr, "port %d is taken\n", port);
    return 1;
  }
  origin.ForwardUpgrades(static_cast<std::uint16_t>(forward));
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileW((area + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      std::string bytes;
      if (win32::ReadSmallFile(core::Narrow(area + L"\\" + fd.cFileName), 64u << 20, bytes)) return 1;
      origin.Ok("/download/" + core::Narrow(fd.cFileName), bytes);
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
  }
  std::printf("listening on %s\n", origin.Origin().c_str());
  std::fflush(stdout);
  std::size_t shown = 0;
  for (;;) {
    auto asked = origin.Requests();
    for (; shown < asked.size(); ++shown) {
      std::printf("GET %s\n", asked[shown].c_str());
      std::fflush(stdout);
    }
    ::Sleep(100);
  }
}
