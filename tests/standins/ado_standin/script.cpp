#include "script.h"

#include <cstdio>
#include <cstdlib>
#include <cwctype>

namespace adostandin {

std::wstring Widen(const std::string& s) {
  if (s.empty()) return L"";
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(const std::wstring& s) {
  if (s.empty()) return "";
  int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

bool SameText(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

std::wstring Trim(const std::wstring& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::iswspace(s[b])) ++b;
  while (e > b && std::iswspace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

Table* Database::find(const std::wstring& name) {
  for (Table& t : tables)
    if (SameText(t.name, name)) return &t;
  return nullptr;
}

namespace {

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return out;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return out;
}

std::string numbered(std::string cell, long n) {
  std::size_t at;
  while ((at = cell.find("%d")) != std::string::npos) cell.replace(at, 2, std::to_string(n));
  return cell;
}

}  // namespace

bool LoadScript(const std::wstring& path, Database& out, std::wstring& problem) {
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) {
    problem = L"Could not find file '" + path + L"'.";
    return false;
  }
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  out = Database{};
  std::size_t start = 0;
  int lineNo = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = split(line);
    const std::string& what = f[0];
    Table* last = out.tables.empty() ? nullptr : &out.tables.back();
    if (what == "table" && f.size() >= 2) {
      out.tables.push_back(Table{Widen(f[1]), {}, {}, ""});
    } else if (what == "column" && f.size() >= 3 && last) {
      last->columns.push_back(Column{Widen(f[1]), std::strtol(f[2].c_str(), nullptr, 10)});
    } else if (what == "row" && last) {
      last->rows.emplace_back(f.begin() + 1, f.end());
    } else if (what == "repeat" && f.size() >= 2 && last) {
      long count = std::strtol(f[1].c_str(), nullptr, 10);
      for (long i = 1; i <= count; ++i) {
        std::vector<std::string> row;
        for (std::size_t k = 2; k < f.size(); ++k) row.push_back(numbered(f[k], i));
        last->rows.push_back(std::move(row));
      }
    } else if (what == "fail" && f.size() >= 3) {
      Failing x;
      x.statement = Widen(f[1]);
      x.code = static_cast<HRESULT>(std::strtoul(f[2].c_str(), nullptr, 16));
      if (f.size() > 3) x.description = Widen(unescape(f[3]));
      if (f.size() > 4) x.errors = Widen(unescape(f[4]));
      out.failing.push_back(std::move(x));
    } else if (what == "quirk" && f.size() >= 3) {
      if (Table* t = out.find(Widen(f[1]))) t->quirk = f[2];
    } else {
      problem = L"script line " + std::to_wstring(lineNo) + L" is not understood";
      return false;
    }
  }
  return true;
}

HRESULT MakeVariant(const std::string& spec, VARIANT* v) {
  ::VariantInit(v);
  std::size_t colon = spec.find(':');
  std::string kind = spec.substr(0, colon), value = colon == std::string::npos ? "" : spec.substr(colon + 1);
  const char* s = value.c_str();
  if (kind == "null") {
    v->vt = VT_NULL;
  } else if (kind == "empty" || kind.empty()) {
    v->vt = VT_EMPTY;
  } else if (kind == "s") {
    std::wstring w = Widen(unescape(value));
    v->vt = VT_BSTR;
    v->bstrVal = ::SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
  } else if (kind == "i1") {
    v->vt = VT_I1;
    v->cVal = static_cast<CHAR>(std::strtol(s, nullptr, 10));
  } else if (kind == "i2") {
    v->vt = VT_I2;
    v->iVal = static_cast<SHORT>(std::strtol(s, nullptr, 10));
  } else if (kind == "i4") {
    v->vt = VT_I4;
    v->lVal = std::strtol(s, nullptr, 10);
  } else if (kind == "i8") {
    v->vt = VT_I8;
    v->llVal = std::strtoll(s, nullptr, 10);
  } else if (kind == "ui1") {
    v->vt = VT_UI1;
    v->bVal = static_cast<BYTE>(std::strtoul(s, nullptr, 10));
  } else if (kind == "ui4") {
    v->vt = VT_UI4;
    v->ulVal = std::strtoul(s, nullptr, 10);
  } else if (kind == "ui8") {
    v->vt = VT_UI8;
    v->ullVal = std::strtoull(s, nullptr, 10);
  } else if (kind == "r4") {
    v->vt = VT_R4;
    v->fltVal = std::strtof(s, nullptr);
  } else if (kind == "r8") {
    v->vt = VT_R8;
    v->dblVal = std::strtod(s, nullptr);
  } else if (kind == "cy") {
    v->vt = VT_CY;
    v->cyVal.int64 = std::strtoll(s, nullptr, 10);
  } else if (kind == "date") {
    v->vt = VT_DATE;
    v->date = std::strtod(s, nullptr);
  } else if (kind == "bool") {
    v->vt = VT_BOOL;
    v->boolVal = std::strtol(s, nullptr, 10) ? VARIANT_TRUE : VARIANT_FALSE;
  } else if (kind == "bytes") {
    ULONG n = std::strtoul(s, nullptr, 10);
    SAFEARRAY* a = ::SafeArrayCreateVector(VT_UI1, 0, n);
    if (!a) return E_OUTOFMEMORY;
    v->vt = VT_ARRAY | VT_UI1;
    v->parray = a;
  } else if (kind == "dec") {
    char* end = nullptr;
    DECIMAL d{};
    d.Hi32 = std::strtoul(s, &end, 10);
    d.Lo64 = std::strtoull(end + 1, &end, 10);
    d.scale = static_cast<BYTE>(std::strtoul(end + 1, &end, 10));
    d.sign = std::strtoul(end + 1, &end, 10) ? DECIMAL_NEG : 0;
    v->decVal = d;
    v->vt = VT_DECIMAL;
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

void Record(const std::wstring& scriptPath, const std::wstring& line) {
  FILE* f = _wfopen((scriptPath + L".log").c_str(), L"ab");
  if (!f) return;
  std::string text;
  for (char c : Narrow(line)) text += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
  text += "\n";
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace adostandin
