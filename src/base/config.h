// The configuration record (config.json), the console setup and the resource directory.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "plain_text.h"
#include "settings.h"

namespace quorvane {

// Home directory joined with ".quorvane-operator-<house in lower case>" for a build
// locked to a house other than "7K", else with ".quorvane-operator".
std::string config_dir(const std::string& locked_house = BUILD_LOCKED_HOUSE);
std::string config_path(const std::string& locked_house = BUILD_LOCKED_HOUSE);
// The folder of the console's day files (see start_console_file): "registros" in config_dir().
std::string log_dir(const std::string& locked_house = BUILD_LOCKED_HOUSE);

// What --version says: "<program> <VERSION>", the house the build is locked to, and the
// folder of config.json and the journal; one per line.
std::string version_text(const std::string& program);

// Missing, unreadable or malformed file (or one that is not an object) -> empty object.
Json load_config();
// The record in a config.json text: the same rules as load_config (not JSON, nested deeper
// than MAX_JSON_DEPTH or not an object -> empty object).
Json config_from_text(std::string_view text);
// Creates config_dir() if needed and replaces config.json atomically (temporary file in
// the same directory, mode 0600, then rename). Two-space indentation, no trailing newline.
// Throws std::runtime_error on failure.
void save_config(const Json& cfg);

// When config.json is there but cannot be read as a record (a typo, not an object), renames it
// beside itself with the date and time ("config.json.danificado-2026-12-17_20-31-05") so that
// nothing the user set is lost when a setup writes a new one, and returns the line that names
// it; otherwise (no file, a readable one, a rename that failed) returns an empty text.
std::string keep_damaged_config();

// The setup could not get a key: nothing was saved; its line is printed.

// The record's "dry_run" is true: the user chose to rehearse (no bet reaches the game).
bool dry_run_from(const Json& cfg);

// The per-bet ceiling when the record has no "max_stake_brl".
inline constexpr double DEFAULT_MAX_STAKE_BRL = 10000.0;

// The day's loss limit the setup offers, in reais.
inline constexpr double SUGGESTED_LOSS_LIMIT_BRL = 50.0;

struct MaxStake {
  std::optional<double> brl;  // the ceiling; empty when the record's value cannot be used
  std::string problem;        // then the line that says so
};
// The record's "max_stake_brl": DEFAULT_MAX_STAKE_BRL when absent or null, a finite number
// above 0 as it is. Anything else (text, zero, a negative, an object) cannot be used, and a
// ceiling the user meant is never swapped for a higher one: `brl` is empty and `problem` is
// "config.json: max_stake_brl inválido (<value as JSON, cut at 40 characters>) → não aposta".
MaxStake max_stake_from(const Json& cfg);

// The user's own limits on the day, from config.json; each absent, null or 0 is off.
struct UserLimits {
  std::optional<double> loss_brl;         // "daily_loss_limit_brl"
  std::optional<double> profit_brl;       // "daily_profit_target_brl"
  std::optional<long long> losing_pairs;  // "max_losing_pairs_in_row"
  // A value that cannot be used: the line that names its key. Every pair is held meanwhile.
  std::string problem;
  std::string problem_kind;  // "loss", "profit" or "streak": the limit whose value it is
  bool any() const { return loss_brl || profit_brl || losing_pairs || !problem.empty(); }
};
// The record's limits. An amount is a finite number of reais, 0 or above; the count a whole
// number, 0 or above. Anything else is a problem:
// "config.json: daily_loss_limit_brl inválido (<value as JSON>) → não aposta".
UserLimits user_limits_from(const Json& cfg);

// An app's folder ("/Applications/Brave Browser.app") stands for the program inside it
// (".../Contents/MacOS/Brave Browser"); any other path is returned as it is.
std::string program_in_app_folder(const std::string& path);
// The first of `candidates` that exists, else the first one.
std::string first_existing(const std::vector<std::string>& candidates);
// Where Brave's program may be on this system, most likely first (on Linux: Debian's package,
// Brave's own, the snap, the flatpak).
std::vector<std::string> brave_program_candidates();
// The record's "brave_path" when it is a non-empty string (an app's folder standing for its
// program), else the first of brave_program_candidates() that exists, else DEFAULT_BRAVE_PATH.
std::string brave_path_from(const Json& cfg);
// The record's "brave_user_data_dir" when it is a non-empty string, else empty (Brave's own
// profile folder is then the one in use: default_brave_user_data_dir()).
std::string brave_user_data_dir_from(const Json& cfg);
// Brave's own profile folder on this system, under the home directory.
std::string default_brave_user_data_dir();

// Directory of the program's resources: the bundle's Resources directory when packaged
// on macOS, else the directory holding the running executable.
std::string resource_dir();
// The houses table: houses.json beside the executable, else in resource_dir(), else in the
// installed data folder (<prefix>/share/quorvane-operator/ for <prefix>/bin/<program>). When
// none is readable, the path beside the executable.
std::string houses_path();

}  // namespace quorvane
