/*
 * Turns the raw bytes of MRP-K/S's log into the lines of one run and a known refusal. mrpLogText
 * decodes the bytes, mrpLogFor picks the run's lines out of that text, and mrpLogWhy folds them
 * with mrpFold and looks for fixed phrases. No state is kept between calls.
 */
#include "protocol/mrp/log.h"

#include <vector>

#include "core/fold.h"
#include "core/utf.h"
#include "protocol/codepage.h"
#include "protocol/mrp/files.h"
#include "protocol/mrp/outcome.h"

namespace korvel::protocol {

std::string mrpLogText(std::string_view data) {
  std::string text;
  if (DecodeWindows1250(data, text)) return "";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); i++) {
    // Only a CR directly before LF goes: "a\r\nb" becomes "a\nb", while a lone CR stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return std::string(core::TrimSpace(out));
}

std::string mrpLogFor(std::string_view log, std::string_view runID, std::string_view password) {
  enum { outside, own, other } state = outside;
  std::vector<std::string_view> ownLines, outsideLines;
  for (;;) {
    std::size_t lf = log.find('\n');
    std::string_view line = log.substr(0, lf);
    bool hasPassword = mrpLeaks(line, password);  // every form the answers are searched for
    if (!hasPassword) {
      if (line.find("***** BEGIN (") != std::string_view::npos)
        state = line.find(runID) != std::string_view::npos ? own : other;
      if (state == outside) outsideLines.push_back(line);
      else if (state == own) ownLines.push_back(line);
      // Tested after the line is stored, as BEGIN is tested before it, so both marker lines count
      // as part of their block.
      if (line.find("***** END (") != std::string_view::npos) state = outside;
    }
    // The last line has no LF and must end the loop here: npos + 1 wraps to 0, so remove_prefix
    // would drop nothing and the loop would never end.
    if (lf == std::string_view::npos) break;
    log.remove_prefix(lf + 1);
  }
  const auto& lines = ownLines.empty() ? outsideLines : ownLines;
  std::string out;
  for (std::size_t i = 0; i < lines.size(); i++) {
    if (i) out += '\n';
    out += lines[i];
  }
  return std::string(core::TrimSpace(out));
}

std::string mrpFold(std::string_view text) {
  std::string low = core::LowerText(text);
  static const std::pair<char32_t, char> kLetters[] = {
      {U'á', 'a'}, {U'ä', 'a'}, {U'č', 'c'}, {U'ď', 'd'}, {U'é', 'e'}, {U'ě', 'e'}, {U'í', 'i'},
      {U'ĺ', 'l'}, {U'ľ', 'l'}, {U'ň', 'n'}, {U'ó', 'o'}, {U'ô', 'o'}, {U'ŕ', 'r'}, {U'ř', 'r'},
      {U'š', 's'}, {U'ť', 't'}, {U'ú', 'u'}, {U'ů', 'u'}, {U'ý', 'y'}, {U'ž', 'z'}};
  std::string out;
  std::string_view s = low;
  while (!s.empty()) {
    core::Rune r = core::DecodeRune(s);
    char plain = 0;
    // The table needs only small letters because the text is already lower-cased; "neplatné"
    // becomes "neplatne", and a character not listed is copied with its bytes unchanged.
    for (const auto& [from, to] : kLetters)
      if (r.value == from) plain = to;
    if (plain) out += plain;
    else out.append(s.substr(0, r.size));
    s.remove_prefix(r.size);
  }
  return out;
}

core::Error mrpLogWhy(std::string_view log) {
  std::string f = mrpFold(log);
  auto has = [&](std::string_view a, std::string_view b = {}) {
    // An empty b is skipped because find("") matches at 0 in every text.
    return f.find(a) != std::string::npos || (!b.empty() && f.find(b) != std::string::npos);
  };
  // The phrases must be written as mrpFold leaves text, and the first match wins.
  if (has("pocet licencovanych pripojeni")) return errNoSeat();
  if (has("k tejto firme nemate povoleny pristup", "k teto firme nemate povolen pristup")) return errNoAccess();
  if (has("meno a heslo je neplatne", "jmeno a heslo je neplatne")) return errSignInRefused();
  if (has("v ciselniku firiem neexistuje", "v ciselniku firem neexistuje")) return errNoCompany();
  if (has("limity skusobnej verzie", "limity zkusebni verze")) return errTrialLimits();
  return {};
}

}  // namespace korvel::protocol
