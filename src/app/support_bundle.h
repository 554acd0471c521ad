// The file for support: one .tar.gz with what helps answer a user's question, and never the
// api_key. Made by `quorvane-operator --support-bundle FILE` and the window's "Salvar diagnóstico…".
#pragma once

#include <stdexcept>
#include <string>

#include "clock.h"

namespace quorvane {

// The bundle could not be written; what() is one line for the user.
class SupportBundleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SupportBundleOptions {
  std::string program;     // the front end writing it, for version_text
  std::string config_dir;  // empty: config_dir()
  std::string journal;     // empty: journal_path()
  std::string log_dir;     // empty: log_dir()
  int days = 7;            // the day files and the journal's reports of this many days, today's included
  ClockPtr clock;          // empty: the system clock
};

// Writes the bundle to `dest` (replacing a file there) as a gzip'ed tar of one folder,
// "quorvane-diagnostico-<day>_<time>/", holding:
//   README.txt          what is inside and what is not
//   sistema.txt         version_text, the system (uname), the time it was made
//   config.json         the settings, the api_key's value replaced by its masked form
//   houses.json         the user's own houses table in the settings folder, when there is one
//   registros/*.log     the console's day files of the last `days` days
//   relatorio.txt       the journal's report of each of the last `days` days
// Every text that goes in has each occurrence of the key masked. Returns the absolute path
// written; throws SupportBundleError.
std::string write_support_bundle(const std::string& dest, const SupportBundleOptions& opts);

}  // namespace quorvane
