// The command line as a Brazilian user types it: its refusals in Portuguese with status 2,
// and a decimal comma taken wherever a number is typed or filed, the point still taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_paths.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

// Runs the built operator as a child process and judges it only by exit status, standard output
// and standard error. One test feeds it bad command lines, then checks the help text and the
// colours it names. The other runs pairs of backtests that differ only in the decimal mark and
// compares what they print. Every run goes through one helper, and no browser or simulator is
// started.
const std::string kOperator = QUORVANE_BIN_DIR "/quorvane-operator";

// Puts the program path in front as argv[0], so callers list only the options.
ProgramRun run_with(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kOperator};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

TEST(CommandLineWords, RefusalsArePortugueseLinesWithStatus2) {
  const struct {
    std::vector<std::string> args;
    // Text the error output must begin with; whatever follows it on that line is left open.
    const char* says;
  } cases[] = {
      {{"--bogus"}, "argumento não esperado: --bogus"},
      {{"--day", "2026-01-01"}, "--day só vale junto com --report"},
      {{"--report", "--backtest"}, "--backtest não pode ser usado com --report"},
      {{"--backtest", "--synthetic", "abc"}, "--synthetic: \"abc\" não é um número válido"},
      {{"--backtest", "--unit", "2,5,1"}, "--unit: \"2,5,1\" não é um número válido"},
      {{"--report", "--day"}, "--day precisa de um valor"},
      {{"--backtest", "--zgap", "blue"}, "--zgap: cor \"blue\" desconhecida (use green, yellow, red ou off)"},
      {{"--backtest", "--seed", "-1", "--synthetic", "5"}, "--seed: não aceita número negativo (-1)"},
      {{"--json"}, "--csv e --json só valem com --report ou --backtest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const ProgramRun r = run_with(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    // rfind with position 0 can match only at the very start, so this is a prefix test: a usage
    // banner printed ahead of the message would fail it.
    EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    for (const char* english : {"not expected", "requires", "excludes", "Could not convert", "Run with"})
      EXPECT_EQ(r.err.find(english), std::string::npos) << r.err;
  }
  const ProgramRun help = run_with({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Uso: quorvane-operator [OPÇÕES]"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--zgap TEXTO"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("green, yellow, red ou off"), std::string::npos) << help.out;
  // Every documented colour is taken.
  for (const char* colour : {"green", "yellow", "red", "off"}) {
    // The bad --synthetic value ends the run with a refusal instead of a backtest, so a colour
    // counts as taken when the error output does not mention --zgap.
    const ProgramRun r = run_with({"--backtest", "--zgap", colour, "--synthetic", "abc"});
    EXPECT_EQ(r.err.find("--zgap"), std::string::npos) << colour << ": " << r.err;
  }
}

TEST(CommandLineWords, DecimalCommaInEveryNumberTypedOrFiled) {
  TempDir dir;
  write_file(
      dir.file("s.json"),
      R"({"code": "S", "schedule": [{"b1_stake": 1, "b1_target": 1.5, "b2_stake": 1, "b2_target": 2.25}]})");
  // Both files hold the same four values and the same blank line, so only the decimal mark can
  // make the results differ.
  write_file(dir.file("point.txt"), "1.20\n2.50\n\n3.10\n1.00\n");
  write_file(dir.file("comma.txt"), "1,20\n2,50\n\n3,10\n1,00\n");
  const std::string s = dir.file("s.json");
  const struct {
    const char* what;
    std::vector<std::string> point, comma;
  } cases[] = {
      {"crash file", {"--crashes", dir.file("point.txt")}, {"--crashes", dir.file("comma.txt")}},
      {"--unit",
       {"--crashes", dir.file("point.txt"), "--unit", "2.5"},
       {"--crashes", dir.file("point.txt"), "--unit", "2,5"}},
      {"--bankroll",
       {"--synthetic", "40", "--runs", "3", "--bankroll", "12.5"},
       {"--synthetic", "40", "--runs", "3", "--bankroll", "12,5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> base = {"--backtest", "--strategy", s, "--json"};
    std::vector<std::string> point = base, comma = base;
    point.insert(point.end(), c.point.begin(), c.point.end());
    comma.insert(comma.end(), c.comma.begin(), c.comma.end());
    const ProgramRun p = run_with(point), k = run_with(comma);
    // Both runs must succeed before their output is compared, or two refusals with empty output
    // would pass as equal.
    ASSERT_EQ(p.status, 0) << p.err;
    ASSERT_EQ(k.status, 0) << k.err;
    // The --bankroll pair gives no --seed, so a match there also needs both runs to draw the same
    // synthetic rounds.
    EXPECT_EQ(k.out, p.out);
  }
  // A comma the reader cannot place is still refused, naming the line.
  write_file(dir.file("grouped.txt"), "1,20\n1.234,5\n");
  const ProgramRun r = run_with({"--backtest", "--strategy", s, "--crashes", dir.file("grouped.txt")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(dir.file("grouped.txt") + ":2: \"1.234,5\" não é um número"), std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace quorvane::test
