/*
 * Reads the houses tables, lays the user's over the bundled one, and turns a house's entry into
 * the selectors the page scripts receive. load_houses reads each file through read_table and hands
 * both to merge_houses, which validates them and records beside each member the file it came from.
 * for_house then lays one merged entry over the defaults, and script_piece writes the result as a
 * script line. default_selectors is the root of it all: the known keys, their order and the
 * entries of a new map come from it. A bad table ends in HousesFileError, while asking a map for
 * an unknown key is a logic_error.
 */
#include "page_map.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "json_input.h"

namespace quorvane {
namespace {

// Today's game, as the page scripts were written against it.
const std::vector<std::pair<std::string, std::string>>& default_selectors() {
  // A key added here becomes valid in a house's "selectors" and appears in new maps, since keys()
  // and the constructor both walk this list. "balance" is empty because it has no default.
  static const std::vector<std::pair<std::string, std::string>> d = {
      {"stake_input", ".input:not(.full-width) > input"},
      {"target_input", ".input.full-width > input"},
      {"bet_button", "button.btn.bet"},
      {"cashout_button", ".buttons-block > button"},
      {"tab_switcher", ".navigation-switcher"},
      {"tab", "button.tab"},
      {"recent_crashes", ".payouts-block"},
      {"balance", ""},
      {"game_message",
       "[class*=\"toast\"], [class*=\"error\"], [class*=\"alert\"], [role=\"alert\"], "
       "[class*=\"notification\"]"},
  };
  return d;
}

// The members of a house entry that hold text.
const char* const TEXT_MEMBERS[] = {"url", "wrapper_url_match", "balance_selector"};

// Never returns, and callers lean on that: validate goes on as if each check held, and read_table
// uses its table after the catch blocks.
[[noreturn]] void bad(const std::string& file, const std::string& what) {
  throw HousesFileError(file + " inválido: " + what);
}

// Throws naming `file` when `table` is not a houses table the operator can use.
void validate(const Json& table, const std::string& file) {
  if (!table.is_object()) bad(file, "não é um objeto");
  for (const auto& [code, house] : table.items()) {
    const std::string where = "casa \"" + code + "\": ";
    if (!house.is_object()) bad(file, where + "não é um objeto");
    // These members may be absent, but a null one counts as present and is refused. Members
    // outside the list pass unchecked.
    for (const char* m : TEXT_MEMBERS)
      if (house.contains(m) && !house[m].is_string()) bad(file, where + "\"" + m + "\" precisa ser um texto");
    if (!house.contains("selectors")) continue;
    const Json& sel = house["selectors"];
    if (!sel.is_object()) bad(file, where + "\"selectors\" precisa ser um objeto");
    for (const auto& [key, value] : sel.items()) {
      // "balance" is a known key, yet it is refused here because "balance_selector" sets it;
      // for_house skips it in "selectors" as well.
      if (!PageMap::known(key) || key == "balance") {
        std::string names;
        for (const auto& k : PageMap::keys())
          if (k != "balance") names += (names.empty() ? "" : ", ") + k;
        bad(file, where + "seletor desconhecido \"" + key + "\" (os conhecidos: " + names +
                      "; o saldo vai em \"balance_selector\")");
      }
      if (!value.is_string() || value.get<std::string>().empty())
        bad(file, where + "o seletor \"" + key + "\" precisa ser um texto não vazio");
    }
  }
}

// "linha 3, coluna 7" of the byte at `offset` (both counted from 1; a column counts characters).
std::string line_and_column(std::string_view text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // UTF-8 continuation bytes don't advance the column, so "é" counts once. In a second line `
      // "é": x`, the x has nine bytes of its line before it but is reported at column 8, plus one
      // start: seven characters precede it.
      ++column;
    }
  }
  return "linha " + std::to_string(line) + ", coluna " + std::to_string(column);
}

// Where the text gives "balance_selector" an empty value, or npos.
size_t empty_balance_selector_at(std::string_view text) {
  const std::string_view key = "\"balance_selector\"";
  for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    size_t i = at + key.size();
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // Without a colon after it, the quoted text is a value and not a member name, so the search
    // moves on.
    if (i >= text.size() || text[i] != ':') continue;
    ++i;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (text.substr(i, 2) == "\"\"") return i;
  }
  return std::string_view::npos;
}

Json read_table(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw HousesFileError("houses.json não encontrado: " + path);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string text = ss.str();
  Json table;
  try {
    table = parse_json_input(text);
  } catch (const Json::parse_error& e) {
    // The library counts the byte after the one it stopped at.
    const size_t at = e.byte > 0 ? e.byte - 1 : 0;
    // When nesting is the cause, its own position and wording replace those of the parser.
    const size_t deep = json_too_deep_at(text);
    const bool too_deep = deep != std::string::npos;
    bad(path, line_and_column(text, too_deep ? deep : at) + ": " +
                  (too_deep ? "aninhado demais"
                            : "não é JSON válido (uma vírgula sobrando, aspas ou chaves faltando?)"));
  } catch (const Json::exception&) {
    bad(path, "um número grande demais");
  }
  // An empty balance selector would switch the balance check off without a word.
  if (!table.is_object()) return table;  // refused by validate, naming the file
  // Runs on each file before merging, so the message can give a position in that file's text.
  // Absent selectors are fine, and ones that are not text are left for validate to refuse.
  for (const auto& [code, house] : table.items()) {
    if (!house.is_object()) continue;
    const auto bal = house.find("balance_selector");
    if (bal == house.end() || !bal->is_string() || !bal->get<std::string>().empty()) continue;
    // The search compares raw text, so a member name written with JSON escapes is parsed but not
    // found; the message then names the house instead of a position.
    const size_t at = empty_balance_selector_at(text);
    bad(path, (at != std::string_view::npos ? line_and_column(text, at) : "casa \"" + code + "\"") +
                  ": \"balance_selector\" vazio; ponha o seletor do saldo ou apague a linha");
  }
  return table;
}

// Every member of `house` (and each selector) as coming from `file`.
Json origins_of(const Json& house, const std::string& file) {
  // Mirrors the shape of the house, with the file name in place of each value, so merge_houses can
  // update values and origins in step. Needs a validated house, where "selectors" is an object.
  Json o = Json::object();
  for (const auto& [m, v] : house.items()) {
    if (m != "selectors") {
      o[m] = file;
      continue;
    }
    o["selectors"] = Json::object();
    for (const auto& [key, value] : v.items()) o["selectors"][key] = file;
  }
  return o;
}

}  // namespace

HousesTable merge_houses(const Json& bundled, const std::string& bundled_name, const Json& user,
                         const std::string& user_name) {
  validate(bundled, bundled_name);
  HousesTable t;
  t.houses = bundled;
  for (const auto& [code, house] : bundled.items()) t.origins[code] = origins_of(house, bundled_name);
  if (user.is_null()) return t;
  validate(user, user_name);
  for (const auto& [code, house] : user.items()) {
    // Indexing creates a null for a house that is only in the user's file; the checks below turn
    // it into an object before members are added.
    Json& into = t.houses[code];
    Json& from = t.origins[code];
    if (!into.is_object()) into = Json::object();
    if (!from.is_object()) from = Json::object();
    for (const auto& [m, v] : house.items()) {
      if (m != "selectors") {
        into[m] = v;
        from[m] = user_name;
        continue;
      }
      if (!into.contains("selectors")) into["selectors"] = Json::object();
      if (!from.contains("selectors")) from["selectors"] = Json::object();
      // Goes key by key so that the other bundled selectors survive: bundled {tab: A, bet_button:
      // B} under a user's {tab: C} gives {tab: C, bet_button: B}, with only tab's origin changed.
      for (const auto& [key, value] : v.items()) {
        into["selectors"][key] = value;
        from["selectors"][key] = user_name;
      }
    }
  }
  return t;
}

HousesTable load_houses(const std::string& bundled, const std::string& user) {
  const Json b = read_table(bundled);
  std::ifstream probe(user, std::ios::binary);
  // A user path that is empty or doesn't open gives null, which merge_houses takes as no user
  // table. The bundled file has no such leeway: read_table throws.
  const Json u = !user.empty() && probe ? read_table(user) : Json();
  return merge_houses(b, bundled, u, user);
}

PageMap::PageMap() {
  for (const auto& [key, value] : default_selectors()) entries_.push_back(Entry{key, value, ""});
}

PageMap PageMap::for_house(const Json& house_cfg, const Json& origins) {
  PageMap map;
  if (!house_cfg.is_object()) return map;
  auto origin = [&](const Json& o, const std::string& key) {
    // Without a recorded origin, the source falls back to the plain name "houses.json", so an
    // override still has a non-empty source.
    return o.is_object() && o.contains(key) && o[key].is_string() ? o[key].get<std::string>()
                                                                  : std::string("houses.json");
  };
  const auto bal = house_cfg.find("balance_selector");
  if (bal != house_cfg.end() && bal->is_string()) {
    map.entry("balance").selector = bal->get<std::string>();
    map.entry("balance").source = bal->get<std::string>().empty() ? "" : origin(origins, "balance_selector");
  }
  const auto sel = house_cfg.find("selectors");
  if (sel == house_cfg.end() || !sel->is_object()) return map;
  const Json sel_origins =
      origins.is_object() && origins.contains("selectors") ? origins["selectors"] : Json();
  for (const auto& [key, value] : sel->items()) {
    // Skips what validate would refuse instead of throwing, because an entry can be passed in
    // without going through merge_houses; the default then stays.
    if (!known(key) || key == "balance" || !value.is_string() || value.get<std::string>().empty()) continue;
    Entry& e = map.entry(key);
    if (e.selector == value.get<std::string>()) continue;  // the same as the default
    e.selector = value.get<std::string>();
    // Reached when the selector differs from the default, so an entry that repeats the default
    // keeps an empty source even though a file names it.
    e.source = origin(sel_origins, key);
  }
  return map;
}

const std::vector<std::string>& PageMap::keys() {
  static const std::vector<std::string> k = [] {
    std::vector<std::string> out;
    for (const auto& [key, value] : default_selectors()) out.push_back(key);
    return out;
  }();
  return k;
}

bool PageMap::known(const std::string& key) {
  const auto& k = keys();
  return std::find(k.begin(), k.end(), key) != k.end();
}

PageMap::Entry& PageMap::entry(const std::string& key) {
  for (auto& e : entries_)
    if (e.key == key) return e;
  // Keys asked for here are fixed by the program, and for_house filters those from a file first,
  // so an unknown one is a programming error and not a HousesFileError.
  throw std::logic_error("page map: no key " + key);
}

const std::string& PageMap::selector(const std::string& key) const {
  // The cast reuses the lookup, which changes nothing itself. The returned reference lives no
  // longer than this map's entries.
  return const_cast<PageMap*>(this)->entry(key).selector;
}

const std::string& PageMap::source(const std::string& key) const {
  return const_cast<PageMap*>(this)->entry(key).source;
}

Json PageMap::to_json() const {
  Json j = Json::object();
  // Entries with an empty selector are included too, so the scripts find every key defined.
  for (const auto& e : entries_) j[e.key] = e.selector;
  return j;
}

std::string PageMap::script_piece() const { return "var __qvoSel = " + to_json_text(to_json()) + ";"; }

}  // namespace quorvane
