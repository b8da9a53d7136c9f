/*
 * Decides which MRP-K/S commands may run and with which filters, data and paging. MRPRequestOK is
 * the entry: it hands API requests to MRPAPIRequestOK and checks the others against the
 * command-line tables. Both find the command by its exact, case-sensitive key, hold filters
 * against the row's list and give import data to the document checks of import.h. A command
 * without a row is refused, so supporting a new one starts with the tables. The remaining
 * functions check file names, list commands by group and maintain a refusal list the caller passes
 * in.
 */
#include "protocol/mrp/request.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/fold.h"
#include "core/format.h"
#include "core/utf.h"
#include "protocol/mrp/import.h"

namespace korvel::protocol {

namespace {

using Filters = std::vector<std::string>;

const Filters& invoiceIssuedFilters() {
  // OriginalOrderNumber must stay last: invoiceIncomingFilters copies this list and drops its last
  // entry.
  static const Filters f = {"DocumentNumber", "UUID",           "CompanyId",      "PaymentState",
                            "PaymentsToDate", "IssueDate",      "TaxPointDate",   "PaymentDueDate",
                            "CostCentre",     "ContractNumber", "OrderNumber",    "OriginalOrderNumber"};
  return f;
}
Filters invoiceIncomingFilters() {
  Filters f = invoiceIssuedFilters();
  f.pop_back();  // no OriginalOrderNumber
  return f;
}
const Filters& journalFilters() {
  static const Filters f = {"SourceDocument", "CostCentre",     "ContractNumber", "Activity", "Date",
                            "PairingSymbol",  "DocumentNumber", "Text",           "Archive",  "AccountsFilter"};
  return f;
}
const Filters& addressFilters() {
  static const Filters f = {"CompanyId",  "VatNumber",  "VatNumberSK", "Name",       "CustomerName",
                            "City",       "ZipCode",    "CountryCode", "NaturalPerson", "AddressFormationDate",
                            "UserField1", "UserField2", "UserField3",  "UserField4", "UserField5"};
  return f;
}
const Filters& stockCardNames() {
  static const Filters f = {"SKKAR.CISLO",   "SKKAR.NAZOV",  "SKKAR.KOD",     "SKKAR.KOD1",   "SKKAR.KOD2",
                            "SKKAR.KOD3",    "SKKAR.SKUPINA", "SKKAR.CISKAT", "SKKAR.TYP_POL", "SKKAR.SADZBADPH",
                            "SKKAR.BEZDPH",  "SKKAR.POUZIVANA", "SKKAR.DODAVATEL", "SKKAR.DAT_ZAR"};
  return f;
}
// Takes a by value, so the caller's list is not changed when b is appended.
Filters plus(Filters a, const Filters& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool has(const Filters& f, std::string_view name) { return std::find(f.begin(), f.end(), name) != f.end(); }

bool containsAny(std::string_view s, std::string_view chars) { return s.find_first_of(chars) != std::string_view::npos; }

// Stops at the first bad entry in name order; an empty filter map passes. The message names the
// filter but does not repeat its value.
core::Error filtersOK(const std::string& command, const Filters& allowed, const std::map<std::string, std::string>& filter) {
  for (const auto& [name, value] : filter) {
    if (!has(allowed, name)) return core::Errorf("%s takes no filter %s", command, name);
    if (!mrpFilterValueOK(value)) return core::Errorf("the filter %s is not a value MRP takes", name);
  }
  return {};
}

}  // namespace

const std::map<std::string, MRPExport, std::less<>>& mrpExports() {
  // std::less<> lets find take a string_view without building a string. The rows copy their filter
  // lists, so they do not depend on the helpers' statics.
  static const std::map<std::string, MRPExport, std::less<>> t = {
      {"EXPOSNOVA", {"AccountList", {}}},
      {"EXPCISRAD", {"SeriesList", {}}},
      {"EXPCISPOKL", {"CashRegistersList", {}}},
      {"EXPSTREDISKA", {"CostCentreList", {}}},
      {"EXPZAKAZKY", {"ContractList", {}}},
      {"EXPCINNOSTI", {"ActivityList", {}}},
      {"EXPTYPYDPH", {"TaxCodeList", {}}},
      {"EXPPREDKONT", {"PreAsignmentList", {}}},
      {"EXPFAKVY", {"IssuedInvoices", invoiceIssuedFilters()}},
      {"EXPFAKPR", {"IncomingInvoices", invoiceIncomingFilters()}},
      {"EXPUCDE", {"AccountingItems", journalFilters()}},
      {"EXPADRES20", {"AddressList", addressFilters()}},
      {"EXPFAKVYPDF", {"IssuedInvoices", {"DocumentNumber", "UUID"}}},
  };
  return t;
}

const std::map<std::string, MRPImport, std::less<>>& mrpImports() {
  static const std::map<std::string, MRPImport, std::less<>> t = {
      {"IMPFAKVY1", {"IssuedInvoices", "Invoice"}},
      {"IMPFAKPR1", {"IncomingInvoices", "Invoice"}},
      {"IMPUCDE", {"AccountingItems", "AccountingItem"}},
  };
  return t;
}

const std::set<std::string, std::less<>>& MRPProfileCommands() {
  // Names from both command-line tables: two imports and one export.
  static const std::set<std::string, std::less<>> t = {"IMPFAKVY1", "IMPFAKPR1", "EXPFAKVYPDF"};
  return t;
}

const std::map<int, std::string>& mrpResults() {
  // MRPDenyUpdate acts on these numbers: 3 adds an entry, 0 and 1 remove it, and higher codes
  // change nothing.
  static const std::map<int, std::string> t = {
      {0, "not stated"},
      {1, "done without errors"},
      {2, "unknown or wrong command"},
      {3, "the MRP user lacks the rights for this command"},
      {4, "the command is suspended"},
      {5, "no profile given"},
      {6, "wrong profile"},
      {7, "the profile with this code was not found"},
      {8, "a paid add-on module of MRP is needed"},
      {9, "the parameter file could not be read"},
      {10, "wrong filter"},
      {11, "file error (path, reading or writing)"},
      {12, "done only in part, with errors"},
      {13, "the command failed"},
      {14, "the cash register (CashRegisterIdentif) was not found"},
  };
  return t;
}

const std::map<std::string, MRPAPIWrite, std::less<>>& mrpAPIImports() {
  // Each row keeps a pointer to its path set, not a copy, so the sets must live as long as this
  // table. Where One is filled, the document must hold exactly one such element, so one request
  // carries one payment or one attachment.
  static const std::map<std::string, MRPAPIWrite, std::less<>> t = {
      {"IMPFV0", {"IssuedInvoices", "Invoice", &mrpInvoicePaths(), "", 4194304}},
      {"IMPFP0", {"IncomingInvoices", "Invoice", &mrpInvoicePaths(), "", 4194304}},
      {"IMPUHRFV", {"IssuedInvoices", "Invoice", &mrpPaymentPaths(), "Payments/Payment", 4194304}},
      {"IMPUHRFP", {"IncomingInvoices", "Invoice", &mrpPaymentPaths(), "Payments/Payment", 4194304}},
      {"IMPFVPR", {"IssuedInvoices", "Invoice", &mrpAttachmentPaths(), "Attachments/Attachment", 11250344}},
      {"IMPFPPR", {"IncomingInvoices", "Invoice", &mrpAttachmentPaths(), "Attachments/Attachment", 11250344}},
  };
  return t;
}

const std::map<std::string, MRPAPIExport, std::less<>>& mrpAPIExports() {
  // The lambda runs once, on the first call, since a loop can't stand in a plain initializer;
  // later calls return the finished map.
  static const std::map<std::string, MRPAPIExport, std::less<>> t = [] {
    std::map<std::string, MRPAPIExport, std::less<>> m;
    m["EXPKONTAKTY"] = {"addresses", {}, false, ""};
    // The last value, where filled, is a key of mrpExports: several API commands can share one, as
    // EXPFV0, EXPFV1 and EXPFV3 share EXPFAKVY.
    m["EXPADR20"] = {"addresses", addressFilters(), true, "EXPADRES20"};
    for (const char* c : {"EXPSKLADY", "EXPSKUPZBOZI", "EXPKATZBOZI", "EXPCENSKUP"}) m[c] = {"stock", {}, false, ""};
    Filters eo = plus({"stavy", "cisloSkladu", "cisloCeny", "polePoznamka1", "poleDetail2", "mena"}, stockCardNames());
    m["EXPEO0"] = {"stock", eo, false, ""};
    m["EXPEO1"] = {"stock", eo, false, ""};
    m["EXPEO2"] = {"stock",
                   {"WarehouseNumber", "Statuses", "Prices", "RelatedCards", "StockCardNumber", "StockCardName",
                    "TaxPercent", "CatalogNumber", "StockCardEshopID", "EANCode", "StockCardCode1", "StockCardCode2",
                    "StockCardCode3", "UserField1", "UserField2", "UserField3", "UserField4", "UserField5",
                    "GroupCode", "ShortNote", "Note", "StockCardName2", "NoChangePrice", "CardType"},
                   true,
                   ""};
    m["CENEO0"] = {"stock", plus({"cisloSkladu", "cisloCeny", "cenovaSkupina", "datum", "cenySDPH"}, stockCardNames()),
                   false, ""};
    m["EXPSP0"] = {"stock",
                   {"DocumentNumber", "WarehouseNumber", "WarehouseIncomeDocument", "IssueDate",
                    "WarehouseTransactionType", "WarehouseTransactionType2", "CompanyId", "CostCentre",
                    "ContractNumber"},
                   false,
                   ""};
    m["EXPSTR0"] = {"codes", {}, true, "EXPSTREDISKA"};
    m["EXPZAK0"] = {"codes", {}, true, "EXPZAKAZKY"};
    m["EXPOSN0"] = {"codes", {}, true, "EXPOSNOVA"};
    m["EXPCISRAD0"] = {"codes", {}, false, "EXPCISRAD"};
    m["EXPTYPYDPH"] = {"codes", {}, false, "EXPTYPYDPH"};
    m["EXPCINNOSTI"] = {"codes", {}, false, "EXPCINNOSTI"};
    m["EXPPREDKONT"] = {"codes", {}, false, "EXPPREDKONT"};
    for (const char* c : {"EXPDOPRAVA", "EXPUHRADY", "EXPTYPYPOL", "EXPTYPYPLN", "EXPPOLFAK"}) m[c] = {"codes", {}, false, ""};
    for (const char* c : {"EXPFV0", "EXPFV1", "EXPFV3"}) m[c] = {"invoices", invoiceIssuedFilters(), true, "EXPFAKVY"};
    m["EXPFV4"] = {"invoices", {"DocumentNumber", "UUID", "FileName"}, false, "EXPFAKVY"};
    m["EXPFVPDF"] = {"invoices", {"DocumentNumber"}, false, "EXPFAKVY"};
    for (const char* c : {"EXPFP0", "EXPFP1"}) m[c] = {"invoices", invoiceIncomingFilters(), true, "EXPFAKPR"};
    m["EXPUCDE"] = {"journal", journalFilters(), true, "EXPUCDE"};
    m["EXPOP0"] = {"orders", {"OBJPR.CISLO", "OBJPR.DATUM", "OBJPR.ORIGCISLO", "OBJPR.ICO", "polozky", "typDokladu"}, false, ""};
    m["EXPOP1"] = {"orders",
                   {"DocumentNumber", "OriginalOrderNumber", "CompanyId", "CostCentre", "ContractNumber", "IssueDate",
                    "OriginalIssueDate", "DeliveryDate", "ProcessingStatus", "Offer"},
                   false,
                   ""};
    m["EXPOV1"] = {"orders",
                   {"DocumentNumber", "CompanyId", "CostCentre", "ContractNumber", "IssueDate", "DeliveryDate",
                    "ProcessingStatus", "Inquiry"},
                   false,
                   ""};
    return m;
  }();
  return t;
}

bool mrpFilterValueOK(std::string_view v) {
  // Counts characters, not bytes: 200 times "á" is 400 bytes and passes, a 201st character is
  // refused. An empty value leaves n at 0 and fails at the end.
  std::size_t n = 0;
  while (!v.empty()) {
    core::Rune r = core::DecodeRune(v);
    if (r.value < 0x20 || r.value == '<' || r.value == '>' || r.value == '&') return false;
    v.remove_prefix(r.size);
    if (++n > 200) return false;
  }
  return n >= 1;
}

bool mrpRequestIDOK(std::string_view v) {
  // Bytes equal characters here, because the loop below admits only ASCII.
  if (v.size() < 8 || v.size() > 20) return false;
  for (char c : v)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

bool MRPChange(const MRPRequest& req) {
  // The flag picks the table, and the two import tables share no key: IMPFV0 counts as a change
  // only with API set, IMPFAKVY1 only without it.
  return req.API ? mrpAPIImports().count(req.Command) > 0 : mrpImports().count(req.Command) > 0;
}

core::Error MRPRequestOK(const MRPRequest& req) {
  if (req.API) return MRPAPIRequestOK(req);
  // These fields belong to the API alone; refusing them here keeps a request meant for the API
  // from running on the command line with its paging dropped.
  if (!req.RequestID.empty() || req.From != 0 || req.To != 0)
    return core::Error::New("the command line takes no requestId or paging");
  if (auto e = mrpExports().find(req.Command); e != mrpExports().end()) {
    if (!req.Data.empty()) return core::Error::New("an export takes no data");
    if (core::Error err = filtersOK(req.Command, e->second.Filters, req.Filter)) return err;
    // The size test must come first: begin() of an empty map may not be read. filtersOK has
    // already limited the name to DocumentNumber or UUID.
    if (req.Command == "EXPFAKVYPDF" &&
        (req.Filter.size() != 1 || containsAny(req.Filter.begin()->second, ".|*")))
      return core::Error::New("a PDF is of one invoice: its DocumentNumber or UUID");
    return {};
  }
  if (mrpImports().count(req.Command)) {
    if (!req.Filter.empty()) return core::Error::New("an import takes no filter");
    // A view of the request's own bytes, not a copy, so req must outlive the call.
    return MRPImportOK(req.Command, std::string_view(reinterpret_cast<const char*>(req.Data.data()), req.Data.size()));
  }
  return core::Errorf("the MRP command %q is not one Korvel runs", req.Command);
}

core::Error MRPAPIRequestOK(const MRPRequest& req) {
  // Runs before either table is searched, so it covers imports and exports whatever a row's filter
  // list holds. Trimming and ignoring case make " SQL " match too.
  for (const auto& [name, value] : req.Filter)
    if (core::EqualFoldASCII(core::TrimSpace(name), "sql")) return core::Error::New("the sql filter is never sent to MRP-K/S");
  if (auto w = mrpAPIImports().find(req.Command); w != mrpAPIImports().end()) {
    if (!req.Filter.empty() || req.From != 0 || req.To != 0) return core::Error::New("an import takes no filter");
    // An import must have an id, while an export further down may leave it empty.
    if (!mrpRequestIDOK(req.RequestID)) return core::Error::New("an import through the API carries its requestId");
    const MRPAPIWrite& row = w->second;
    return mrpDocOK(req.Command, std::string_view(reinterpret_cast<const char*>(req.Data.data()), req.Data.size()),
                    row.List, row.Doc, *row.Fields, row.One, row.Max);
  }
  auto x = mrpAPIExports().find(req.Command);
  if (x == mrpAPIExports().end()) return core::Errorf("the MRP API command %q is not one Korvel runs", req.Command);
  const MRPAPIExport& row = x->second;
  if (!req.Data.empty()) return core::Error::New("an export takes no data");
  // Afterwards both rows are 0, meaning no paging, or both are positive; From 5 with To 0 is
  // refused.
  if (req.From < 0 || req.To < 0 || ((req.From > 0) != (req.To > 0)))
    return core::Error::New("paging takes both rows (from, to)");
  // Both ends count: 1 to 1000 differs by 999 and passes, 1 to 1001 is refused. To is known to be
  // at least From before the subtraction, so it can't overflow.
  if (req.From > 0 && (!row.Paging || req.To < req.From || req.To - req.From >= 1000))
    return core::Errorf("%s pages up to %d records at once only where MRP pages", req.Command, 1000);
  if (!req.RequestID.empty() && !mrpRequestIDOK(req.RequestID)) return core::Error::New("not a requestId");
  if (core::Error err = filtersOK(req.Command, row.Filters, req.Filter)) return err;
  if (req.Command == "EXPFV4") {
    auto doc = req.Filter.find("DocumentNumber");
    auto uuid = req.Filter.find("UUID");
    auto file = req.Filter.find("FileName");
    // True when exactly one of the two is given. With the size test below, DocumentNumber plus
    // FileName passes, while DocumentNumber plus UUID fails although it has two entries.
    bool one = (doc != req.Filter.end()) != (uuid != req.Filter.end());
    const std::string* id = doc != req.Filter.end() ? &doc->second : uuid != req.Filter.end() ? &uuid->second : nullptr;
    // !id must stand before *id, which would otherwise read a null pointer. The file name may hold
    // a dot, as in "scan.pdf"; the invoice's id may not.
    if (req.Filter.size() != 2 || !one || !id || containsAny(*id, ".|*") || file == req.Filter.end() ||
        containsAny(file->second, "|*"))
      return core::Error::New("an attachment is of one invoice (DocumentNumber or UUID) and one FileName");
  }
  if (req.Command == "EXPFVPDF") {
    auto doc = req.Filter.find("DocumentNumber");
    if (req.Filter.size() != 1 || doc == req.Filter.end() || containsAny(doc->second, ".|*"))
      return core::Error::New("a PDF is of one invoice: its DocumentNumber");
  }
  return {};
}

bool MRPFileName(std::string_view name) {
  // The limit is in bytes: 50 two-byte letters fit, 51 do not.
  if (name.empty() || name.size() > 100) return false;
  while (!name.empty()) {
    core::Rune r = core::DecodeRune(name);
    // Refuses the control characters on both sides of printable ASCII, U+0000 to U+001F and U+007F
    // to U+009F.
    if (r.value <= 0x1F || (r.value >= 0x7F && r.value <= 0x9F)) return false;
    if (std::u32string_view(U"<>:\"/\\|?*").find(r.value) != std::u32string_view::npos) return false;
    name.remove_prefix(r.size);
  }
  return true;
}

std::vector<std::string> MRPAPIGroupOf(const std::vector<std::string>& groups) {
  std::vector<std::string> out;
  // Walks the table rather than the groups, so a group named twice does not repeat its commands
  // and an unknown group adds nothing.
  for (const auto& [command, row] : mrpAPIExports())
    if (std::find(groups.begin(), groups.end(), row.Group) != groups.end()) out.push_back(command);
  std::sort(out.begin(), out.end());
  return out;
}

// Works on a copy and leaves list as it was; the caller must keep the returned one.
std::vector<std::string> MRPDenyUpdate(const std::vector<std::string>& list, const std::string& key, int result) {
  bool present = std::find(list.begin(), list.end(), key) != list.end();
  if (result == 3) {
    if (present) return list;
    std::vector<std::string> out = list;
    out.push_back(key);
    // New keys go to the end, so the oldest fall out at the front: adding a 301st entry drops the
    // first.
    if (out.size() > 300) out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(out.size() - 300));
    return out;
  }
  // A failure such as 13 says nothing about rights, so the entry stays. With ["a", "b"] and key
  // "a", result 13 returns both and result 1 returns ["b"].
  if (result > 1 || !present) return list;
  std::vector<std::string> out;
  for (const std::string& e : list)
    if (e != key) out.push_back(e);
  return out;
}

}  // namespace korvel::protocol
