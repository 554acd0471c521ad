// The command line in Portuguese: the help's layout words, the parser's refusals, and the
// checks of what the user typed (decimal comma, colours, whole numbers not below zero).
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace quorvane::cli {

// Help and usage in Portuguese, with "-h,--help" worded so. Call before adding options: the
// options added afterwards are listed under "Opções".
void speak_portuguese(CLI::App& app);

// The parser's refusal as one Portuguese line (the option names as typed).
std::string parse_error_words(const CLI::ParseError& e);

// Prints what a CLI::ParseError stands for: the help or the version on standard output
// (status 0), else one line on standard error, the refusal in Portuguese and where to see
// the options (status 2). Returns the exit status.
int answer_parse_error(const CLI::App& app, const CLI::ParseError& e);

// For a number option: "2,5" is read as 2.5, like "2.5".
CLI::Validator decimal_comma();
// For a whole-number option that cannot be negative (a seed, a count).
CLI::Validator not_negative();
// For --zgap: one of ZGAP_COLOURS.
CLI::Validator zgap_colour();
// The colours --zgap accepts, as the help names them.
inline const char* const ZGAP_COLOURS_TEXT = "green, yellow, red ou off";

}  // namespace quorvane::cli
