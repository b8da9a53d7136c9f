#include "win32/resources/resources.h"

#include <windows.h>

#include <cstring>
#include <set>

#include "core/failure.h"
#include "core/fold.h"
#include "core/utf.h"
#include "win32/base/handle.h"

namespace korvel::win32 {

namespace {

// The integer ids of a module's resources of one type, in the order Windows
// enumerates them; resources with string names are never read.
BOOL CALLBACK noteID(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR user) {
  auto id = reinterpret_cast<std::uintptr_t>(name);
  if (id < 0x10000) reinterpret_cast<std::vector<std::uint32_t>*>(user)->push_back(static_cast<std::uint32_t>(id));
  return TRUE;
}

std::vector<std::uint32_t> resourceIDs(HMODULE m, LPCWSTR type) {
  std::vector<std::uint32_t> ids;
  ::EnumResourceNamesW(m, type, noteID, reinterpret_cast<LONG_PTR>(&ids));
  return ids;
}

// The file mapped as data for its resources; empty when it cannot be.
Module loadAsData(const std::string& path) {
  if (path.find('\0') != std::string::npos) return {};
  std::wstring w = core::Widen(path);
  return Module(::LoadLibraryExW(w.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
}

void menuVisit(HMENU menu, std::vector<std::string>& path, int depth, std::vector<MenuItem>& out) {
  int n = ::GetMenuItemCount(menu);
  for (int i = 0; i < n && depth < kMenuDepth; ++i) {
    wchar_t buf[256] = {};
    ::GetMenuStringW(menu, static_cast<UINT>(i), buf, 256, MF_BYPOSITION);
    std::string text = core::NarrowZ(buf, 255);
    if (text.empty()) continue;
    path.push_back(text);
    if (HMENU sub = ::GetSubMenu(menu, i)) {
      menuVisit(sub, path, depth + 1, out);
    } else {
      UINT id = ::GetMenuItemID(menu, i);
      if (id != 0 && id != 0xFFFFFFFFu) out.push_back({static_cast<std::int32_t>(id), path});
    }
    path.pop_back();
  }
}

std::vector<MenuItem> menuWalk(HMENU menu) {
  std::vector<MenuItem> out;
  std::vector<std::string> path;
  menuVisit(menu, path, 0, out);
  return out;
}

std::vector<MenuItem> fileMenuItems(const std::string& path) {
  std::vector<MenuItem> out;
  Module m = loadAsData(path);
  if (!m) return out;
  for (std::uint32_t id : resourceIDs(m.get(), MAKEINTRESOURCEW(4))) {
    HMENU menu = ::LoadMenuW(m.get(), MAKEINTRESOURCEW(id));
    if (!menu) continue;
    std::vector<MenuItem> items = menuWalk(menu);
    ::DestroyMenu(menu);
    out.insert(out.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  }
  return out;
}

std::string trimSpace(const std::string& s) {
  std::u32string r;
  for (std::size_t i = 0; i < s.size();) {
    core::Rune x = core::DecodeRune(std::string_view(s).substr(i));
    r += x.value;
    i += x.size;
  }
  std::size_t b = 0, e = r.size();
  while (b < e && core::IsSpace(r[b])) ++b;
  while (e > b && core::IsSpace(r[e - 1])) --e;
  std::string out;
  for (std::size_t i = b; i < e; ++i) core::AppendRune(out, r[i]);
  return out;
}

// Every run of white space one blank, the ends trimmed.
std::string foldSpace(const std::string& s) {
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < s.size();) {
    core::Rune x = core::DecodeRune(std::string_view(s).substr(i));
    i += x.size;
    if (core::IsSpace(x.value)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    core::AppendRune(out, x.value);
  }
  return out;
}

template <class T>
std::optional<std::vector<T>> orNull(std::vector<T> v) {
  if (v.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::map<std::int32_t, std::string>> fileStrings(const std::string& path) {
  Module m = loadAsData(path);
  if (!m) return std::nullopt;
  std::map<std::int32_t, std::string> out;
  for (std::uint32_t b : resourceIDs(m.get(), MAKEINTRESOURCEW(6))) {
    HRSRC r = ::FindResourceW(m.get(), MAKEINTRESOURCEW(b), MAKEINTRESOURCEW(6));
    if (!r) continue;
    DWORD size = ::SizeofResource(m.get(), r);
    HGLOBAL g = ::LoadResource(m.get(), r);
    const void* p = g ? ::LockResource(g) : nullptr;
    if (!p || size < 2) continue;
    std::vector<wchar_t> units(size / 2);
    std::memcpy(units.data(), p, units.size() * 2);
    std::size_t pos = 0;
    for (int k = 0; k < 16 && pos < units.size(); ++k) {
      std::size_t n = static_cast<std::uint16_t>(units[pos]);
      std::size_t end = pos + n + 1;
      if (end > units.size()) break;
      if (n > 0) {
        std::int32_t id = static_cast<std::int32_t>((b - 1) * 16 + static_cast<std::uint32_t>(k));
        out[id] = core::NarrowZ(units.data() + pos + 1, n);
      }
      pos = end;
    }
  }
  return out;
}

std::vector<std::string> textWords(const std::string& text) {
  std::vector<std::string> words;
  std::string cur;
  for (std::size_t i = 0; i < text.size();) {
    core::Rune x = core::DecodeRune(std::string_view(text).substr(i));
    i += x.size;
    if (x.value == '&') continue;
    if (core::IsLetter(x.value)) {
      core::AppendRune(cur, core::ToLower(x.value));
    } else if (!cur.empty()) {
      words.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

std::string menuCaption(const std::string& text) {
  std::string s = text.substr(0, text.find('\t'));
  std::string plain;
  for (char c : s)
    if (c != '&') plain += c;
  s = trimSpace(plain);
  for (;;) {
    if (!s.empty() && (s.back() == '.' || s.back() == ' ')) {
      s.pop_back();
    } else if (s.size() >= 3 && s.compare(s.size() - 3, 3, "\xE2\x80\xA6") == 0) {
      s.resize(s.size() - 3);
    } else {
      break;
    }
  }
  return s;
}

std::optional<std::vector<MenuItem>> FileMenus(std::string path) { return orNull(fileMenuItems(path)); }

std::map<std::int32_t, std::string> FileMenuCaptions(std::string path) {
  std::map<std::int32_t, std::string> out;
  auto strings = fileStrings(path);
  if (!strings) return out;
  for (const auto& [id, text] : *strings) {
    std::size_t at = text.find("\n\n");
    if (at == std::string::npos) continue;
    std::string part = text.substr(at + 2);
    if (part.empty() || part.size() >= 80 || part.find_first_of("\n?") != std::string::npos) continue;
    out[id] = part;
  }
  return out;
}

ProgramTexts ProgramWords(std::vector<std::string> paths) {
  if (paths.size() > kMaxProgramWordsPaths)
    core::Fail("ProgramWords: %d paths is more than %d", static_cast<int>(paths.size()),
               static_cast<int>(kMaxProgramWordsPaths));
  std::set<std::string> words, takenTexts, takenNames;
  std::vector<std::string> texts, names;
  for (const std::string& path : paths) {
    if (auto strings = fileStrings(path)) {
      for (const auto& [id, text] : *strings) {
        for (std::string& w : textWords(text)) words.insert(std::move(w));
        std::string t = foldSpace(text);
        if (core::BestFit(t) != t && t.size() <= 500 && takenTexts.insert(t).second) texts.push_back(t);
      }
    }
    for (const MenuItem& item : fileMenuItems(path)) {
      for (const std::string& text : item.Path) {
        for (std::string& w : textWords(text)) words.insert(std::move(w));
        std::string caption = menuCaption(text);
        if (!caption.empty() && takenNames.insert(caption).second) names.push_back(caption);
      }
    }
  }
  return {orNull(core::LossyWords(words)), orNull(std::move(texts)), orNull(std::move(names))};
}

std::optional<std::vector<MenuItem>> WindowMenus(Handle h) {
  HMENU menu = ::GetMenu(reinterpret_cast<HWND>(h));
  if (!menu) return std::nullopt;
  return orNull(menuWalk(menu));
}

}  // namespace korvel::win32
