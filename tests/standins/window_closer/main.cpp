// window_closer.exe CLASS: asks the top-level window of that class to close
// (WM_CLOSE), as its title bar's close button does. Exit code 0 when such a
// window was found, 1 when none.
#include <windows.h>

#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string cls = argv[1];
  std::wstring wide(cls.begin(), cls.end());
  HWND hwnd = ::FindWindowW(wide.c_str(), nullptr);
  if (!hwnd) return 1;
  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  return 0;
}
