// Connection, Recordset, Fields, Field, Errors and Error: each answers its
// members by name (GetIDsOfNames, case-insensitive) and raises failures as a
// provider does, through EXCEPINFO and the connection's Errors collection.
#include "objects.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "script.h"

namespace adostandin {

// Number of Object instances alive, kept by Object's constructor and destructor with interlocked
// calls because objects may come and go on several threads.
LONG g_objects = 0;

namespace {

// ADO's own error codes.
constexpr HRESULT kClosed = static_cast<HRESULT>(0x800A0E78);      // the object is closed
constexpr HRESULT kNoRecord = static_cast<HRESULT>(0x800A0BCD);    // BOF or EOF
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x800A0CC1);    // no such item
constexpr HRESULT kNoTrans = static_cast<HRESULT>(0x800A0CAE);     // no transaction
constexpr HRESULT kNotCapable = static_cast<HRESULT>(0x800A0CB3);  // not supported
constexpr HRESULT kSyntax = static_cast<HRESULT>(0x80040E14);      // errors in the statement
constexpr HRESULT kNoTable = static_cast<HRESULT>(0x80040E37);     // no such table

// Every Data Source's tables, shared by the connections of this process.
std::mutex g_storeMu;
// Keyed by the upper-cased Data Source, so spellings that differ in case share one Database. An
// entry is filled at the first open and stays after Close, so a later connection sees earlier
// changes. Access needs g_storeMu.
std::map<std::wstring, Database> g_store;

// A failure to raise: its code, the exception's description and the text
// of the Errors item (none when empty).
struct Raise {
  // S_OK means that nothing was raised. Invoke decides by this field, which is why members return
  // S_OK even after they fill a Raise.
  HRESULT code = S_OK;
  std::wstring description;
  std::wstring errors;
};

// Common IDispatch part of all objects here. A subclass passes its member names to the
// constructor, a name's position plus one is its DISPID, and Invoke turns the id back into the
// name for member(). The names are kept as bare pointers, so they must outlive the object, as
// string literals do.
class Object : public IDispatch {
 public:
  explicit Object(std::vector<const wchar_t*> names) : names_(std::move(names)) { ::InterlockedIncrement(&g_objects); }
  virtual ~Object() { ::InterlockedDecrement(&g_objects); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ::InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is returned from the local copy, since refs_ no longer exists after the delete.
    LONG n = ::InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      // Only the first name is a member; the others would be argument names, which are not
      // supported, so they get DISPID_UNKNOWN and the call reports DISP_E_UNKNOWNNAME.
      for (std::size_t k = 0; k < names_.size(); ++k)
        if (i == 0 && _wcsicmp(names[i], names_[k]) == 0) ids[i] = static_cast<DISPID>(k + 1);
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* info, UINT*) override {
    // Valid ids start at 1. DISPID_VALUE is 0 and is refused, so the objects have no default
    // member.
    if (id < 1 || static_cast<std::size_t>(id) > names_.size()) return DISP_E_MEMBERNOTFOUND;
    // IDispatch passes arguments last to first. They are turned round here so that args[0] is the
    // first one; the pointers still refer to the caller's array.
    std::vector<VARIANT*> args;
    if (params)
      for (UINT i = params->cArgs; i > 0; --i) args.push_back(&params->rgvarg[i - 1]);
    // Callers may pass no result, but members write to it unchecked. The scratch value takes the
    // answer then, and clearing it releases an object nobody asked for, such as the recordset of
    // an Execute.
    VARIANT scratch;
    ::VariantInit(&scratch);
    if (!result) result = &scratch;
    Raise raise;
    HRESULT hr = member(names_[id - 1], flags, args, result, raise);
    ::VariantClear(&scratch);
    if (raise.code == S_OK) return hr;
    // Runs before the caller learns of the failure, and also when it passed no EXCEPINFO, so the
    // connection's Errors can be read right after the failed call.
    failed(raise);
    if (info) {
      *info = EXCEPINFO{};
      // The strings put into info belong to the caller, who must free them.
      info->bstrSource = ::SysAllocString(L"ADO stand-in");
      if (!raise.description.empty()) info->bstrDescription = ::SysAllocString(raise.description.c_str());
      info->scode = raise.code;
    }
    return DISP_E_EXCEPTION;
  }

 protected:
  // Runs a member; a failure is put into raise.
  virtual HRESULT member(const std::wstring& name, WORD flags, std::vector<VARIANT*>& args, VARIANT* result,
                         Raise& raise) = 0;
  // Told of every raised failure (the connection fills its Errors).
  virtual void failed(const Raise&) {}

 private:
  // A new object starts with one reference, owned by whoever created it.
  LONG refs_ = 1;
  std::vector<const wchar_t*> names_;
};

bool is(const std::wstring& a, const wchar_t* b) { return _wcsicmp(a.c_str(), b) == 0; }

// A missing argument or one that cannot be converted gives the fallback. The conversion goes to a
// local copy, which needs no clearing because a VT_I4 holds no memory.
long intArg(std::vector<VARIANT*>& args, std::size_t i, long fallback) {
  if (i >= args.size()) return fallback;
  VARIANT c;
  ::VariantInit(&c);
  if (FAILED(::VariantChangeType(&c, args[i], 0, VT_I4))) return fallback;
  return c.lVal;
}

std::wstring textArg(std::vector<VARIANT*>& args, std::size_t i) {
  if (i >= args.size()) return L"";
  VARIANT c;
  ::VariantInit(&c);
  if (FAILED(::VariantChangeType(&c, args[i], 0, VT_BSTR))) return L"";
  // The length comes from the BSTR itself, so a zero character inside the text does not cut it.
  std::wstring s(c.bstrVal, ::SysStringLen(c.bstrVal));
  ::VariantClear(&c);
  return s;
}

// This and the other setters overwrite the VARIANT without clearing it, so it must hold nothing
// that needs releasing.
void setInt(VARIANT* r, long v) {
  r->vt = VT_I4;
  r->lVal = v;
}
void setBool(VARIANT* r, bool v) {
  r->vt = VT_BOOL;
  r->boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
}
void setText(VARIANT* r, const std::wstring& s) {
  r->vt = VT_BSTR;
  r->bstrVal = ::SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
}
// Takes over the caller's reference without AddRef: the one a new object starts with passes to the
// VARIANT.
void setObject(VARIANT* r, IDispatch* d) {
  r->vt = VT_DISPATCH;
  r->pdispVal = d;
}

// What a recordset holds: a copy of the rows a statement gave.
struct Result {
  std::vector<Column> columns;
  // Cells in the script's text form, such as "null" or "s:TABLE", which MakeVariant converts when
  // they are read. Being a copy, they do not change when a later statement empties the table.
  std::vector<std::vector<std::string>> rows;
  std::string quirk;
  std::wstring log;  // the script path the record goes beside
};

class Recordset;

// One column of a recordset. It holds no value of its own: Value is read from the recordset's
// current row at each call, so it follows MoveNext.
class Field : public Object {
 public:
  Field(Recordset* rs, std::size_t index);
  ~Field() override;

 protected:
  HRESULT member(const std::wstring& name, WORD, std::vector<VARIANT*>&, VARIANT* r, Raise& raise) override;

 private:
  Recordset* rs_;
  std::size_t index_;
};

class Fields : public Object {
 public:
  explicit Fields(Recordset* rs);
  ~Fields() override;

 protected:
  HRESULT member(const std::wstring& name, WORD, std::vector<VARIANT*>& args, VARIANT* r, Raise& raise) override;

 private:
  Recordset* rs_;
};

// A forward-only cursor over a Result. pos_ runs from 0 to the number of rows, where it means EOF.
// The data members are public because Field and Fields read them directly.
class Recordset : public Object {
 public:
  explicit Recordset(Result result)
      : Object({L"Fields", L"EOF", L"BOF", L"GetRows", L"MoveNext", L"Close", L"RecordCount"}), r_(std::move(result)) {}
  Result r_;
  std::size_t pos_ = 0;
  bool closed_ = false;

 protected:
  HRESULT member(const std::wstring& name, WORD, std::vector<VARIANT*>& args, VARIANT* r, Raise& raise) override {
    // Handled before the closed check, so closing twice is no failure and is recorded once.
    if (is(name, L"Close")) {
      if (!closed_) Record(r_.log, L"recordset close");
      closed_ = true;
      return S_OK;
    }
    if (closed_) {
      raise = {kClosed, L"Operation is not allowed when the object is closed.", L""};
      return S_OK;
    }
    if (is(name, L"Fields")) {
      setObject(r, new Fields(this));
    } else if (is(name, L"EOF") || is(name, L"BOF")) {
      // BOF is true just for an empty recordset, as the cursor cannot move back. With two rows and
      // two MoveNext calls, EOF is true and BOF false.
      setBool(r, r_.rows.empty() || (is(name, L"EOF") && pos_ >= r_.rows.size()));
    } else if (is(name, L"RecordCount")) {
      setInt(r, static_cast<long>(r_.rows.size()));
    } else if (is(name, L"MoveNext")) {
      // Stepping from the last row to EOF is allowed; the step after that raises.
      if (pos_ >= r_.rows.size()) {
        raise = {kNoRecord, L"Either BOF or EOF is True, or the current record has been deleted.", L""};
        return S_OK;
      }
      ++pos_;
    } else if (is(name, L"GetRows")) {
      // Without an argument the value is -1, meaning all rows left. The call is recorded before
      // any check, so failed calls show in the record too.
      long want = intArg(args, 0, -1);
      Record(r_.log, L"getrows " + std::to_wstring(want));
      if (pos_ >= r_.rows.size()) {
        raise = {kNoRecord, L"Either BOF or EOF is True, or the current record has been deleted.", L""};
        return S_OK;
      }
      // The quirks make GetRows answer with a wrong type, here a number in place of an array. They
      // apply once there are rows left, and the cursor does not move.
      if (r_.quirk == "getrows-int") {
        setInt(r, 42);
        return S_OK;
      }
      std::size_t left = r_.rows.size() - pos_;
      // Clamps the request to what is left: with 5 rows, pos_ 3 and a request for 10, n is 2.
      std::size_t n = want < 0 || static_cast<std::size_t>(want) > left ? left : static_cast<std::size_t>(want);
      std::size_t nf = r_.columns.size();
      // Fields are the first dimension and rows the second, the order in which ADO returns
      // GetRows.
      SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(nf), 0}, {static_cast<ULONG>(n), 0}};
      if (r_.quirk == "getrows-bytes") {
        SAFEARRAY* a = ::SafeArrayCreate(VT_UI1, 2, bounds);
        r->vt = VT_ARRAY | VT_UI1;
        r->parray = a;
        return S_OK;
      }
      SAFEARRAY* a = ::SafeArrayCreate(VT_VARIANT, 2, bounds);
      if (!a) return E_OUTOFMEMORY;
      VARIANT* cells = nullptr;
      ::SafeArrayAccessData(a, reinterpret_cast<void**>(&cells));
      for (std::size_t j = 0; j < n; ++j) {
        const auto& row = r_.rows[pos_ + j];
        // The first dimension varies fastest in a SAFEARRAY, hence j * nf + i: with 3 fields,
        // field 2 of row 1 is cell 5. A row shorter than the columns is filled up with nulls.
        for (std::size_t i = 0; i < nf; ++i) MakeVariant(i < row.size() ? row[i] : "null", &cells[j * nf + i]);
      }
      ::SafeArrayUnaccessData(a);
      // The next GetRows goes on from here, and EOF turns true once the last row was handed out.
      pos_ += n;
      r->vt = VT_ARRAY | VT_VARIANT;
      r->parray = a;
    }
    return S_OK;
  }
};

Field::Field(Recordset* rs, std::size_t index) : Object({L"Name", L"Type", L"Value"}), rs_(rs), index_(index) {
  // Keeps the recordset alive while the field exists, even if the caller has released it. The
  // index is not checked here; Fields does that before it creates a Field.
  rs_->AddRef();
}
Field::~Field() { rs_->Release(); }

HRESULT Field::member(const std::wstring& name, WORD, std::vector<VARIANT*>&, VARIANT* r, Raise& raise) {
  const Column& c = rs_->r_.columns[index_];
  if (is(name, L"Name")) {
    setText(r, c.name);
  } else if (is(name, L"Type")) {
    setInt(r, c.type);
  } else if (is(name, L"Value")) {
    // Value needs a current row, whereas Name and Type answer at EOF as well.
    if (rs_->pos_ >= rs_->r_.rows.size()) {
      raise = {kNoRecord, L"Either BOF or EOF is True, or the current record has been deleted.", L""};
      return S_OK;
    }
    const auto& row = rs_->r_.rows[rs_->pos_];
    return MakeVariant(index_ < row.size() ? row[index_] : "null", r);
  }
  return S_OK;
}

Fields::Fields(Recordset* rs) : Object({L"Count", L"Item"}), rs_(rs) { rs_->AddRef(); }
Fields::~Fields() { rs_->Release(); }

HRESULT Fields::member(const std::wstring& name, WORD, std::vector<VARIANT*>& args, VARIANT* r, Raise& raise) {
  const auto& cols = rs_->r_.columns;
  if (is(name, L"Count")) {
    setInt(r, static_cast<long>(cols.size()));
    return S_OK;
  }
  // Item: by ordinal or by name.
  long index = -1;
  if (!args.empty() && (args[0]->vt == VT_BSTR)) {
    std::wstring want = textArg(args, 0);
    for (std::size_t i = 0; i < cols.size(); ++i)
      if (SameText(cols[i].name, want)) index = static_cast<long>(i);
  } else {
    // Ordinals count from 0. A missing or unusable argument becomes -1 and ends in the not-found
    // failure below.
    index = intArg(args, 0, -1);
  }
  if (index < 0 || static_cast<std::size_t>(index) >= cols.size()) {
    raise = {kNotFound, L"Item cannot be found in the collection corresponding to the requested name or ordinal.", L""};
    return S_OK;
  }
  setObject(r, new Field(rs_, static_cast<std::size_t>(index)));
  return S_OK;
}

using ErrorList = std::shared_ptr<std::vector<Raise>>;

class Error : public Object {
 public:
  explicit Error(Raise e) : Object({L"Description", L"Number", L"Source"}), e_(std::move(e)) {}

 protected:
  HRESULT member(const std::wstring& name, WORD, std::vector<VARIANT*>&, VARIANT* r, Raise&) override {
    // Description is the text meant for the Errors item, which may differ from the one in the
    // exception.
    if (is(name, L"Description")) setText(r, e_.errors);
    if (is(name, L"Number")) setInt(r, e_.code);
    if (is(name, L"Source")) setText(r, L"ADO stand-in");
    return S_OK;
  }

 private:
  Raise e_;
};

class Errors : public Object {
 public:
  // Shares the list with the connection, so a held Errors object shows later failures and outlives
  // the connection. An Error taken from it is a copy and keeps its content when the list is
  // cleared.
  explicit Errors(ErrorList list) : Object({L"Count", L"Item"}), list_(std::move(list)) {}

 protected:
  HRESULT member(const std::wstring& name, WORD, std::vector<VARIANT*>& args, VARIANT* r, Raise& raise) override {
    if (is(name, L"Count")) {
      setInt(r, static_cast<long>(list_->size()));
      return S_OK;
    }
    long i = intArg(args, 0, -1);
    if (i < 0 || static_cast<std::size_t>(i) >= list_->size()) {
      raise = {kNotFound, L"Item cannot be found in the collection corresponding to the requested name or ordinal.", L""};
      return S_OK;
    }
    setObject(r, new Error((*list_)[i]));
    return S_OK;
  }

 private:
  ErrorList list_;
};

std::wstring upper(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(towupper(c));
  return s;
}

// The value of key in a connection string ("" when none).
std::wstring connValue(const std::wstring& conn, const wchar_t* key) {
  // Splits at every semicolon, without regard to quotes, and each part at its first "=", so a
  // value may itself contain "=". "Provider=x;Data Source=C:\a.mdb" gives "C:\a.mdb" for Data
  // Source. The first matching key wins.
  std::size_t start = 0;
  while (start <= conn.size()) {
    std::size_t end = conn.find(L';', start);
    std::wstring part = conn.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    std::size_t eq = part.find(L'=');
    if (eq != std::wstring::npos && SameText(Trim(part.substr(0, eq)), key)) return Trim(part.substr(eq + 1));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return L"";
}

// A connection is open while source_ is not empty. Its statements work on the shared Database in
// g_store, or on a private copy while a transaction runs.
class Connection : public Object {
 public:
  Connection()
      : Object({L"Open", L"Close", L"Execute", L"OpenSchema", L"BeginTrans", L"RollbackTrans", L"CommitTrans",
                L"CommandTimeout", L"Errors", L"State"}),
        errors_(std::make_shared<std::vector<Raise>>()) {}

 protected:
  void failed(const Raise& r) override {
    // Errors describes the latest failure alone; one without an Errors text leaves the collection
    // empty.
    errors_->clear();
    if (!r.errors.empty()) errors_->push_back(r);
  }

  HRESULT member(const std::wstring& name, WORD flags, std::vector<VARIANT*>& args, VARIANT* r, Raise& raise) override {
    // Errors, State, CommandTimeout and Open come before the closed check because they must work
    // on a closed connection. Errors also has to come before the clear() further down, or reading
    // it would wipe what it should show.
    if (is(name, L"Errors")) {
      setObject(r, new Errors(errors_));
      return S_OK;
    }
    if (is(name, L"State")) {
      setInt(r, source_.empty() ? 0 : 1);
      return S_OK;
    }
    if (is(name, L"CommandTimeout")) {
      if (flags & DISPATCH_PROPERTYPUT) {
        timeout_ = intArg(args, 0, timeout_);
        // The record belongs to a source, so a timeout set before Open is kept but not recorded.
        if (!source_.empty()) Record(source_, L"timeout " + std::to_wstring(timeout_));
      } else {
        setInt(r, timeout_);
      }
      return S_OK;
    }
    if (is(name, L"Open")) return open(textArg(args, 0), raise);
    if (source_.empty()) {
      raise = {kClosed, L"Operation is not allowed when the object is closed.", L""};
      return S_OK;
    }
    errors_->clear();
    if (is(name, L"Close")) {
      Record(source_, L"close");
      // Closing during a transaction drops its copy, which has the effect of a rollback. The close
      // is recorded first because source_ names the record.
      tx_.reset();
      source_.clear();
    } else if (is(name, L"BeginTrans")) {
      Record(source_, L"begin");
      std::lock_guard<std::mutex> lock(g_storeMu);
      // The transaction is a full copy of the Database. Commit writes the whole copy back, over
      // anything other connections stored in the meantime; rollback just drops it.
      tx_ = g_store[key_];
      setInt(r, 1);
    } else if (is(name, L"RollbackTrans") || is(name, L"CommitTrans")) {
      bool commit = is(name, L"CommitTrans");
      Record(source_, commit ? L"commit" : L"rollback");
      if (!tx_) {
        raise = {kNoTrans, L"No transaction is active.", L"No transaction is active."};
        return S_OK;
      }
      if (commit) {
        std::lock_guard<std::mutex> lock(g_storeMu);
        g_store[key_] = *tx_;
      }
      tx_.reset();
    } else if (is(name, L"OpenSchema")) {
      long schema = intArg(args, 0, -1);
      Record(source_, L"schema " + std::to_wstring(schema));
      // 20 is ADO's adSchemaTables, the one schema answered here.
      if (schema != 20) {
        raise = {kNotCapable, L"Object or provider is not capable of performing requested operation.", L""};
        return S_OK;
      }
      Result res;
      res.log = source_;
      res.columns = {{L"TABLE_CATALOG", 130}, {L"TABLE_SCHEMA", 130}, {L"TABLE_NAME", 130}, {L"TABLE_TYPE", 130}};
      withData([&](Database& db) {
        for (const Table& t : db.tables) res.rows.push_back({"null", "null", "s:" + Narrow(t.name), "s:TABLE"});
      });
      setObject(r, new Recordset(std::move(res)));
    } else if (is(name, L"Execute")) {
      return execute(textArg(args, 0), r, raise);
    }
    return S_OK;
  }

 private:
  template <class F>
  void withData(F f) {
    // The transaction's copy belongs to this connection and needs no lock. Otherwise the lock is
    // held while f runs, so f must not lock g_storeMu itself: std::mutex is not recursive.
    if (tx_) return f(*tx_);
    std::lock_guard<std::mutex> lock(g_storeMu);
    f(g_store[key_]);
  }

  HRESULT open(const std::wstring& conn, Raise& raise) {
    errors_->clear();
    std::wstring source = connValue(conn, L"Data Source");
    // Recorded before the checks, so a refused open that names a source is recorded too.
    if (!source.empty()) Record(source, L"open " + conn);
    if (!source_.empty()) {
      raise = {static_cast<HRESULT>(0x800A0E79), L"Operation is not allowed when the object is open.", L""};
      return S_OK;
    }
    std::wstring key = upper(source);
    // Held across the loading, so two connections opening the same source cannot both load it.
    std::lock_guard<std::mutex> lock(g_storeMu);
    // The script is read at the first open of a source; later opens get the data as it now stands
    // in memory. A failed load stores nothing and leaves the connection closed, so the next open
    // tries again.
    if (!g_store.count(key)) {
      Database db;
      std::wstring problem;
      if (source.empty() || !LoadScript(source, db, problem)) {
        if (problem.empty()) problem = L"Could not find file ''.";
        raise = {E_FAIL, problem, problem};
        return S_OK;
      }
      g_store[key] = std::move(db);
    }
    source_ = source;
    key_ = key;
    return S_OK;
  }

  // Understands two forms, DELETE FROM a whole table and SELECT of columns or * from one table. A
  // return inside the lambda leaves just the lambda; the failure reaches Invoke through raise
  // while hr stays S_OK.
  HRESULT execute(const std::wstring& sql, VARIANT* r, Raise& raise) {
    Record(source_, L"execute " + sql);
    HRESULT hr = S_OK;
    withData([&](Database& db) {
      // Compared with the statement exactly as sent, before trimming, so case, blanks and a final
      // semicolon count.
      for (const Failing& f : db.failing)
        if (f.statement == sql) {
          raise = {f.code, f.description, f.errors};
          return;
        }
      std::wstring s = Trim(sql);
      while (!s.empty() && s.back() == L';') s = Trim(s.substr(0, s.size() - 1));
      // Used to find keywords in any case. It is converted character by character, so positions
      // found in u also fit s, from which names are cut in their own spelling.
      std::wstring u = upper(s);
      auto syntax = [&](const wchar_t* what) { raise = {kSyntax, what, what}; };
      if (u.rfind(L"DELETE FROM ", 0) == 0) {
        // 12 is the length of "DELETE FROM ". All that follows is taken as the table name, so a
        // WHERE clause would become part of the name.
        Table* t = db.find(Trim(s.substr(12)));
        if (!t) {
          std::wstring m = L"The Microsoft Jet database engine cannot find the input table or query '" +
                           Trim(s.substr(12)) + L"'.";
          raise = {kNoTable, m, m};
          return;
        }
        // Removes the rows and keeps the columns. Within a transaction this touches the copy, and
        // the store follows at commit.
        t->rows.clear();
        Result none;
        none.log = source_;
        setObject(r, new Recordset(std::move(none)));
        return;
      }
      if (u.rfind(L"SELECT ", 0) != 0) {
        syntax(L"Invalid SQL statement; expected 'DELETE', 'INSERT', 'PROCEDURE', 'SELECT', or 'UPDATE'.");
        return;
      }
      std::size_t from = u.find(L" FROM ");
      if (from == std::wstring::npos) {
        syntax(L"Syntax error in FROM clause.");
        return;
      }
      // 7 and 6 are the lengths of "SELECT " and " FROM ". In "SELECT a, b FROM t" from is 11, so
      // the columns are the 4 characters at 7 and the table starts at 17.
      std::wstring cols = Trim(s.substr(7, from - 7)), tableName = Trim(s.substr(from + 6));
      // A blank after the table name means a further clause, such as WHERE or ORDER BY, which is
      // refused as a syntax error.
      if (tableName.empty() || tableName.find(L' ') != std::wstring::npos) {
        syntax(L"Syntax error in FROM clause.");
        return;
      }
      Table* t = db.find(tableName);
      if (!t) {
        std::wstring m =
            L"The Microsoft Jet database engine cannot find the input table or query '" + tableName + L"'.";
        raise = {kNoTable, m, m};
        return;
      }
      // Positions of the wanted columns in the order they were asked for: "b, a" on a table with a
      // and b gives 1, 0.
      std::vector<std::size_t> pick;
      if (cols == L"*") {
        for (std::size_t i = 0; i < t->columns.size(); ++i) pick.push_back(i);
      } else {
        std::size_t start = 0;
        for (;;) {
          std::size_t comma = cols.find(L',', start);
          std::wstring c = Trim(cols.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
          bool found = false;
          for (std::size_t i = 0; i < t->columns.size(); ++i)
            if (SameText(t->columns[i].name, c)) {
              pick.push_back(i);
              found = true;
            }
          if (!found) {
            // Jet takes a name it does not know for a parameter, so an unknown column is reported
            // as a missing value.
            std::wstring m = L"No value given for one or more required parameters.";
            raise = {static_cast<HRESULT>(0x80040E10), m, m};
            return;
          }
          if (comma == std::wstring::npos) break;
          start = comma + 1;
        }
      }
      Result res;
      res.log = source_;
      // Passed on from the table, so that GetRows misbehaves for the tables whose script asks for
      // it.
      res.quirk = t->quirk;
      for (std::size_t i : pick) res.columns.push_back(t->columns[i]);
      for (const auto& row : t->rows) {
        std::vector<std::string> cells;
        for (std::size_t i : pick) cells.push_back(i < row.size() ? row[i] : "null");
        res.rows.push_back(std::move(cells));
      }
      setObject(r, new Recordset(std::move(res)));
    });
    return hr;
  }

  std::wstring source_, key_;
  long timeout_ = 30;
  // Set while a transaction is active; withData chooses the data by it.
  std::optional<Database> tx_;
  ErrorList errors_;
};

}  // namespace

// The caller gets the connection's first reference and must release it.
IDispatch* NewConnection() { return new Connection(); }

}  // namespace adostandin
