#include "protocol/mrp/import.h"

#include <vector>

#include "core/fold.h"
#include "core/format.h"
#include "core/utf.h"
#include "protocol/codepage.h"
#include "protocol/mrp/request.h"
#include "protocol/xml/reader.h"

namespace korvel::protocol {

core::Error MRPCharset(std::string_view charset, std::string_view in, std::string& out) {
  std::string low = core::LowerText(charset);
  if (low != "cp1250" && low != "windows-1250" && low != "x-cp1250")
    return core::Errorf("the charset %q is not one MRP-K/S writes", charset);
  return DecodeWindows1250(in, out);
}

std::set<std::string> mrpPaths(std::string_view text) {
  std::set<std::string> out;
  std::string word;
  while (!text.empty()) {
    core::Rune r = core::DecodeRune(text);
    if (core::IsSpace(r.value)) {
      if (!word.empty()) out.insert(word);
      word.clear();
    } else {
      word.append(text.substr(0, r.size));
    }
    text.remove_prefix(r.size);
  }
  if (!word.empty()) out.insert(word);
  return out;
}

const std::set<std::string>& mrpInvoicePaths() {
  static const std::set<std::string> s = mrpPaths(R"(
    DocumentNumberPrefix UUID IssueDate CurrencyCode ValuesWithTax TaxCode ZeroTaxRateAmount
    ReducedTaxRateAmount BaseTaxRateAmount ReducedTaxRateTax BaseTaxRateTax TaxPointDate DeliveryDate
    PaymentDueDate OriginalDocumentNumber DocType CreditNoteOriginalNumber VariableSymbol Note
    ImportParams ImportParams/ReCalcTotals
    Company Company/CompanyId Company/Name Company/Street Company/City Company/ZipCode Company/CountryCode
    Company/VatNumber Company/VatNumberSK
    Items Items/Item Items/Item/Description Items/Item/RowType Items/Item/TaxCode Items/Item/UnitCode
    Items/Item/Quantity Items/Item/UnitPrice Items/Item/TaxPercent Items/Item/CostCentre Items/Item/ContractNumber)");
  return s;
}

const std::set<std::string>& mrpJournalPaths() {
  static const std::set<std::string> s = mrpPaths(R"(
    SourceDocument SourceDocumentPrefix Description DocumentDate Items Items/Item Items/Item/CostCentre
    Items/Item/ContractNumber Items/Item/Text Items/Item/PairingSymbol Items/Item/Amount Items/Item/DocumentNumber
    Items/Item/AccountingDate Items/Item/CreditSynth Items/Item/CreditAnalyt Items/Item/DebitSynth
    Items/Item/DebitAnalyt)");
  return s;
}

const std::set<std::string>& mrpPaymentPaths() {
  static const std::set<std::string> s = mrpPaths(R"(
    DocumentNumber UUID Payments Payments/Payment Payments/Payment/PaymentDate Payments/Payment/DocumentNumber
    Payments/Payment/Amount)");
  return s;
}

const std::set<std::string>& mrpAttachmentPaths() {
  static const std::set<std::string> s = mrpPaths(R"(
    DocumentNumber UUID Attachments Attachments/Attachment Attachments/Attachment/FileName
    Attachments/Attachment/FileContent)");
  return s;
}

core::Error MRPImportOK(std::string_view command, std::string_view data) {
  auto row = mrpImports().find(command);
  if (row == mrpImports().end()) return core::Errorf("not an import: %s", command);
  const std::set<std::string>& paths = command == "IMPUCDE" ? mrpJournalPaths() : mrpInvoicePaths();
  return mrpDocOK(command, data, row->second.List, row->second.Doc, paths, "", 4194304);
}

core::Error mrpDocOK(std::string_view command, std::string_view data, std::string_view list, std::string_view doc,
                     const std::set<std::string>& paths, std::string_view one, std::size_t max) {
  if (data.empty() || data.size() > max)
    return core::Errorf("an import holds one document of at most %d MiB", max / 1048576);
  xml::Limits limits;
  limits.maxBytes = max;
  xml::Reader r(data, &MRPCharset, limits);
  xml::Token t;
  std::vector<std::string> path;  // names from depth 4 down
  int lists = 0, docs = 0, ones = 0;
  bool rootSeen = false;
  while (r.Next(t)) {
    switch (t.kind) {
      case xml::Kind::ProcInst:
        if (t.name != "xml" || rootSeen) return core::Error::New("processing instructions are not sent");
        break;
      case xml::Kind::Directive:
        return core::Error::New("DOCTYPE and entities are not sent");
      case xml::Kind::StartElement: {
        rootSeen = true;
        int d = t.depth;
        if (d == 1) {
          if (xml::LocalName(t.name) != "MRPKSData") return core::Error::New("the document's root is MRPKSData");
          break;
        }
        if (!t.attrs.empty()) return core::Errorf("%s: no attributes are sent", t.name);
        if (d == 2) {
          if (t.name != list) return core::Errorf("%s takes only %s", command, list);
          lists++;
        } else if (d == 3) {
          if (t.name != doc) return core::Errorf("%s holds only %s", list, doc);
          docs++;
        } else {
          path.push_back(t.name);
          std::string p;
          for (const std::string& n : path) p += (p.empty() ? "" : "/") + n;
          if (!paths.count(p)) return core::Errorf("%s is not a field Korvel imports", p);
          if (!one.empty() && p == one) ones++;
        }
        break;
      }
      case xml::Kind::EndElement:
        if (t.depth >= 4) path.pop_back();
        break;
      default:
        break;
    }
  }
  if (r.Err()) return core::Errorf("the document is not XML: %v", r.Err());
  if (lists != 1 || docs != 1) return core::Error::New("an import holds exactly one document");
  if (!one.empty() && ones != 1) return core::Errorf("an import holds exactly one %s", one);
  return {};
}

}  // namespace korvel::protocol
