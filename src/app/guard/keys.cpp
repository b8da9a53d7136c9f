#include "app/guard/keys.h"

#include <windows.h>

#include "win32/dispatch/action.h"
#include "core/format.h"
#include "win32/input/input.h"

namespace korvel::app {

namespace {

enum Modifier : std::uint16_t { kShift = 0x10, kCtrl = 0x11, kAlt = 0x12 };

// The modifier a virtual key is, 0 for none.
std::uint16_t modifierOf(std::uint16_t vk) {
  switch (vk) {
    case 0x10: case 0xA0: case 0xA1: return kShift;
    case 0x11: case 0xA2: case 0xA3: return kCtrl;
    case 0x12: case 0xA4: case 0xA5: return kAlt;
    default: return 0;
  }
}

// Whether a modifier is down on the keyboard now (keys the user holds, or
// releases that went out without passing here).
bool heldNow(std::uint16_t mod) { return (::GetAsyncKeyState(mod) & 0x8000) != 0; }

}  // namespace

bool readKeys(const win32::Args& args, std::size_t i, std::vector<win32::KeybdInput>& out) {
  if (i < args.size())
    if (const auto* typed = std::any_cast<std::vector<win32::KeybdInput>>(&args[i])) {
      out.clear();
      for (const win32::KeybdInput& k : *typed) out.push_back({k.Vk, k.Scan, k.Flags});
      return true;
    }
  return win32::ArgAs(args, i, out);
}

core::Error keyChords(const std::vector<win32::KeybdInput>& keys, std::set<std::uint16_t>& down) {
  for (const win32::KeybdInput& k : keys) {
    bool up = k.Flags & kKeyUp;
    if ((k.Flags & kKeyScanCode) || ((k.Vk == 0x5B || k.Vk == 0x5C) && !up))
      return core::Error::New("keys: the Windows key and scan codes are never sent");
  }
  // The browser, volume, media and launch keys (0xA6-0xB7) and the sleep key
  // act on the computer from any window in front: the shell starts a
  // browser, mail or Calculator for them, or puts the computer to sleep.
  // Their release too: some of them act on it.
  for (const win32::KeybdInput& k : keys)
    if ((k.Vk >= 0xA6 && k.Vk <= 0xB7) || k.Vk == 0x5F)
      return core::Error::New("keys: the browser, media, launch and sleep keys are never sent");
  std::set<std::uint16_t> state = down;
  for (std::uint16_t m : {kShift, kCtrl, kAlt})
    if (heldNow(m)) state.insert(m);
  for (const win32::KeybdInput& k : keys) {
    if (k.Flags & kKeyUnicode) continue;
    bool up = k.Flags & kKeyUp;
    if (std::uint16_t m = modifierOf(k.Vk)) {
      if (up) {
        state.erase(m);
      } else {
        state.insert(m);
      }
      continue;
    }
    if (up) continue;
    bool ctrl = state.count(kCtrl), alt = state.count(kAlt);
    if ((k.Vk == VK_ESCAPE && (ctrl || alt)) || (k.Vk == VK_TAB && alt))
      return core::Error::New(
          "keys: a chord that moves the foreground (Ctrl+Esc, Ctrl+Shift+Esc, Alt+Tab, Alt+Esc) is never sent");
  }
  // What this list leaves down counts with the next one.
  for (const win32::KeybdInput& k : keys) {
    if (k.Flags & kKeyUnicode) continue;
    if (std::uint16_t m = modifierOf(k.Vk)) {
      if (k.Flags & kKeyUp) {
        down.erase(m);
      } else {
        down.insert(m);
      }
    }
  }
  return {};
}

core::Error mrpKeys(const std::vector<win32::KeybdInput>& keys) {
  static const std::set<std::uint16_t> kMRPVirtualKeys = {0x08, 0x09, 0x0D, 0x10, 0x11, 0x1B, 0x21,
                                                          0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28};
  for (const win32::KeybdInput& k : keys) {
    if (k.Vk == 0x2E || (k.Vk == 0x6E && (k.Flags & kKeyExtended)))
      return core::Error::New("MRP-K/S: the Del key deletes: never sent");
    if (k.Flags & ~std::uint32_t(0x7))
      return core::Error::New("MRP-K/S: keys only by their virtual key or as characters, never by a scan code");
    if (k.Flags & kKeyUnicode) {
      if (k.Vk != 0 || k.Scan < 0x20 || k.Scan == 0x7F) return core::Error::New("MRP-K/S: text only as printable characters");
      continue;
    }
    if (!kMRPVirtualKeys.count(k.Vk) || k.Scan != 0)
      return core::Error::New(core::Format("MRP-K/S: the key 0x%02X is not one the screen engine sends", k.Vk));
  }
  return {};
}

}  // namespace korvel::app
