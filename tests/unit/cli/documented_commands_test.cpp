// The command lines that README.md and docs/guia.md show are read by the programs' own parsers
// (nothing is run): an option renamed or removed fails here, naming the line.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "sim_args.h"
#include "test_paths.h"

namespace quorvane::test {
namespace {

// Pulls the program calls out of the documentation and hands their arguments to the real parsers,
// without starting anything. `command_of` recognises a line and splits it into a `CommandLine`;
// `refusal_of` picks the parser by program name and gives back its complaint, empty when there is
// none. One test proves this pair on fixed lines, good and bad, and the other applies it to the
// fenced blocks of the two documents.
struct CommandLine {
  std::string program;  // "quorvane-operator" or "quorvane-sim"
  std::vector<std::string> args;
};

// A line that runs one of the programs, possibly through a path ("build/bin/", a quoted
// "/Applications/…/"), with its arguments split as a shell would (quotes, a trailing # comment).
std::optional<CommandLine> command_of(const std::string& line) {
  // The \1 asks for a closing quote exactly when one was opened. A path must end in a slash right
  // before the name, and only whitespace or the line's end may follow it, which keeps out
  // "quorvane-operator-gui" and the .deb package.
  static const std::regex command(
      R"re(^\s*("?)((?:[^\s"#][^"#]*)?/)?(quorvane-operator|quorvane-sim)\1(\s.*)?$)re");
  std::smatch m;
  if (!std::regex_match(line, m, command)) return std::nullopt;
  CommandLine c{m[3].str(), {}};
  const std::string rest = m[4].str();
  std::string word;
  // Kept apart from `word` being empty, so that a quoted empty string still becomes an argument.
  bool in_word = false;
  char quote = 0;
  for (size_t i = 0; i < rest.size(); ++i) {
    const char ch = rest[i];
    if (quote) {
      if (ch == quote)
        quote = 0;
      else
        word += ch;
    } else if (ch == '"' || ch == '\'') {
      quote = ch;
      in_word = true;
    } else if (ch == ' ' || ch == '\t') {
      if (in_word) c.args.push_back(word);
      word.clear();
      in_word = false;
    } else if (ch == '#' && !in_word) {
      // A # opens a comment only where a word would start; inside a word, as in a#b, it is an
      // ordinary character.
      break;
    } else {
      word += ch;
      in_word = true;
    }
  }
  if (in_word) c.args.push_back(word);
  return c;
}

// Empty when the program's parser takes the line, else why not.
std::string refusal_of(const CommandLine& c) {
  if (c.program == "quorvane-sim") {
    sim::SimArgs args;
    return sim::parse_sim_args(c.args, args);
  }
  // This parser expects the program's name first, as in main's argv; the simulator's takes the
  // arguments alone.
  std::vector<std::string> argv{c.program};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  cli::OperatorCommand cmd;
  const cli::ParseOutcome out = cli::parse_operator_command(argv, cmd, false);
  return out.status == 0 ? "" : out.refusal;
}

TEST(DocumentedCommands, TheCheckerFindsTheCommandLinesAndRefusesABadOption) {
  struct Case {
    std::string line;
    bool is_command;
    bool parses;
  };
  // `--csv` parses next to `--report` but is refused alone, so the rows also cover rules between
  // options.
  const Case cases[] = {
      {"build/bin/quorvane-operator --check --save check.json   # also writes what it saw", true, true},
      {"quorvane-operator --report --day 2026-12-14 --csv pares.csv", true, true},
      {R"("/Applications/Quorvane Operator.app/Contents/MacOS/quorvane-operator" --help)", true, true},
      {"/Applications/Quorvane Operator.app/Contents/MacOS/quorvane-operator", true, true},
      {"quorvane-operator --notify '/caminho com espaço/avisar'", true, true},
      {"./build/bin/quorvane-sim --fast --port 0", true, true},
      {"quorvane-operator --no-such-option", true, false},
      {"quorvane-operator --csv pares.csv", true, false},
      {"quorvane-sim --port nove", true, false},
      {"build/bin/quorvane-operator-gui    # desktop window", false, false},
      {"sudo apt install ./quorvane-operator_*.deb", false, false},
      {"src/cli/       quorvane-operator (terminal)", false, false},
  };
  for (const auto& c : cases) {
    const auto cmd = command_of(c.line);
    ASSERT_EQ(cmd.has_value(), c.is_command) << c.line;
    if (cmd) EXPECT_EQ(refusal_of(*cmd).empty(), c.parses) << c.line;
  }
}

TEST(DocumentedCommands, EveryCommandLineInTheReadmeAndTheGuideParses) {
  for (const std::string name : {"README.md", "docs/guia.md"}) {
    std::ifstream in(std::string(QUORVANE_SOURCE_DIR) + "/" + name);
    ASSERT_TRUE(in) << name;
    std::string line;
    int number = 0, commands = 0;
    bool fenced = false;
    while (std::getline(in, line)) {
      ++number;
      // Opening and closing fences look the same here, so each one flips the state; an unpaired
      // fence would invert the rest of the document.
      if (std::regex_search(line, std::regex(R"(^\s*```)"))) {
        fenced = !fenced;
        continue;
      }
      if (!fenced) continue;
      const auto cmd = command_of(line);
      if (!cmd) continue;
      ++commands;
      const std::string refusal = refusal_of(*cmd);
      // EXPECT lets the loop go on, so one run names all the refused lines.
      EXPECT_TRUE(refusal.empty()) << name << ":" << number << ": " << line << "\n  → " << refusal;
    }
    EXPECT_GT(commands, 0) << name << " shows no command line: is it still where the test looks?";
  }
}

}  // namespace
}  // namespace quorvane::test
