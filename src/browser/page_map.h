// The page map: every CSS selector the page scripts look the game up by, in one place.
// Today's game gives the defaults; a house's entry in houses.json may override any of them
// (its "selectors" object, and "balance_selector" for the house balance), and a houses.json in
// the user's config folder overrides the bundled one, per house and per key.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "plain_text.h"

namespace quorvane {

// A houses file the operator cannot use; what() names the file and what is wrong with it.
class HousesFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The houses table and, per house, the file each member came from:
// origins[house][member] (and origins[house]["selectors"][key]) is the file's path.
struct HousesTable {
  Json houses = Json::object();
  Json origins = Json::object();
};

// Reads the bundled table (`bundled`, which must exist) and lays the user's file (`user`) over
// it when that file exists: a house only in the user's file is added, a member of a house the
// user names replaces the bundled one, and in "selectors" key by key. Throws HousesFileError
// naming the file for an unreadable or malformed table.
HousesTable load_houses(const std::string& bundled, const std::string& user);
// The same from parsed tables, `user` may be null (no user file).
HousesTable merge_houses(const Json& bundled, const std::string& bundled_name, const Json& user,
                         const std::string& user_name);

class PageMap {
 public:
  struct Entry {
    std::string key;       // "bet_button", ...
    std::string selector;  // empty: the page has no such element to look for (a house balance)
    std::string source;    // the file that set it; empty for the default
  };

  // Today's game: the defaults, no house balance.
  PageMap();
  // The defaults with a house's entry laid over them; `origins` is that house's origins
  // (see HousesTable), Json() when unknown.
  static PageMap for_house(const Json& house_cfg, const Json& origins = Json());

  // The keys in order: stake_input, target_input, bet_button, cashout_button, tab_switcher,
  // tab, recent_crashes, balance, game_message.
  static const std::vector<std::string>& keys();
  // Whether `key` names a selector of the map.
  static bool known(const std::string& key);

  const std::string& selector(const std::string& key) const;
  const std::string& source(const std::string& key) const;
  const std::vector<Entry>& entries() const { return entries_; }
  // {key: selector} for the page scripts.
  Json to_json() const;
  // The script line defining the page's map: `var __qvoSel = {...};` (selectors as JSON string
  // literals, never script text).
  std::string script_piece() const;

 private:
  Entry& entry(const std::string& key);
  std::vector<Entry> entries_;
};

}  // namespace quorvane
