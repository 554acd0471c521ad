// The terminal's own questions: the first-run setup of the key and a yes/no question. The window
// asks through its own dialogs.
#pragma once

#include <stdexcept>
#include <string>

#include "config.h"

namespace quorvane {

// The console setup ended without a key; its line is printed.
class SetupRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Console first-run setup on standard input/output (no echo for the key when standard
// input is a terminal). Saves and returns `keep` with "api_key" and "cloud_url" set (the
// first setup passes an empty record). An empty key is never saved: on a terminal the key
// is asked again; without one (or at the end of input) a line says so and SetupRefused is
// thrown.
Json first_run_setup(const Json& keep = Json::object());

// Writes `question` and a space to standard output and reads one line from standard input:
// true when the answer is "s" or "sim" (any case); anything else, or no input, is no.
bool ask_on_terminal(const std::string& question);

}  // namespace quorvane
