// The page check: from what the survey read on the game's frame (BraveController::survey_page),
// one line per thing the operator needs or uses there, and whether everything betting needs
// is there. Pure: no browser call here, so the same verdict serves `--check`, the diagnostic
// window and a running operator that wants to know what went missing.
#pragma once

#include <string>
#include <vector>

#include "page_map.h"
#include "plain_text.h"

namespace quorvane {

struct CheckLine {
  enum class Mark { found, missing, feature_off };
  Mark mark = Mark::found;
  std::string item;      // "painel 1 · botão de aposta"
  std::string text;      // what was found, what was looked for, or what goes off
  std::string key;       // the page map key the item is read through, or empty
  bool balance = false;  // the text shows the house balance (masked when saved)
};

struct PageCheck {
  std::vector<CheckLine> lines;
  // Every item betting needs is there.
  bool passed() const;
  // The items betting needs that are missing, by name ("painel 1 · botão de aposta").
  std::vector<std::string> missing() const;
};

// What the check knows before reading the page.
struct PageCheckInput {
  Json devtools;           // the endpoint's /json/version record, or null when it did not answer
  std::string frame_url;   // the attached game frame's address; empty: no game frame
  double waited_s = 60;    // how long the game was waited for
  Json survey;             // survey_page()'s record (null when not read)
  std::string clock_mode;  // "worker", "page", or empty when unknown
};

PageCheck page_check(const PageCheckInput& in, const PageMap& map);

// The game shows two bet panels; betting needs each of them.
inline constexpr int BET_PANELS = 2;

// The diagnostic's quick look (probe_game_frame's counts) judged by what the check above needs:
// the stake and target inputs, the bet buttons and the cash-out buttons of both panels. The
// balance and the recent crashes only switch features off, here as there. The quick look counts
// elements, so it cannot see the panels' tabs or read a bet button's amount; the check can.
bool quick_look_passed(const Json& probe);

// "  ✓ item: text", "  ✗ item: text", "  ! item: text".
std::string check_line_text(const CheckLine& line);

// What the check saw, for support: per item of the page map its selector, the file that set
// it (when not the default), how many elements matched and their tag, classes and text; the
// frame's address without its query; the lines. The balance's digits are masked, and so is
// whatever in a text looks like an e-mail address or a long number (an account or a user id).
Json page_check_report(const PageCheckInput& in, const PageCheck& check, const PageMap& map);

// The address without its query and fragment (where sessions and tokens travel).
std::string address_without_query(const std::string& url);
// Every digit as "#": "R$ 1.234,56" -> "R$ #.###,##".
std::string mask_digits(const std::string& text);
// E-mail addresses and runs of five digits or more masked; amounts ("1.234,56") stay.
std::string mask_private(const std::string& text);

}  // namespace quorvane
