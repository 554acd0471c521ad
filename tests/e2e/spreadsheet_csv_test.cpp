// Every CSV the terminal program writes (--report, --backtest, Monte Carlo), read back as a
// spreadsheet in Brazilian Portuguese reads it: the byte-order mark, Portuguese headers, one
// field per ";", numbers with the decimal comma, stamps as dates, a quoted field intact.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "journal.h"
#include "plain_text.h"
#include "spreadsheet_reader.h"
#include "test_paths.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

// One day of one run: two pairs settled, one in flight; the second pair's method holds the
// separator, a quote and a line break, as a text field might.
void write_journal(const std::string& path) {
  migrate_journal_file(path);
  exec_sql(path, R"sql(
INSERT INTO runs (id, started_at, day, version, house, strategy, unit) VALUES (1, '2026-05-01 10:00:00.000', '2026-05-01', '1.0', 'VOREDA', 'S1', 1);
INSERT INTO crashes (run_id, received_at, day, value, round_id, zgap) VALUES
 (1, '2026-05-01 10:00:01.000', '2026-05-01', 1.2, 1, 'green'), (1, '2026-05-01 10:00:11.000', '2026-05-01', 1.1, 2, 'green'),
 (1, '2026-05-01 10:00:21.000', '2026-05-01', 4.0, 3, 'green');
INSERT INTO placements (run_id, at, day, row, unit, stake_p0, stake_p1, target_p0, target_p1, ok_p0, ok_p1, method_p0) VALUES
 (1, '2026-05-01 10:00:01.500', '2026-05-01', 0, 1.5, 1.5, 3, 2.0, 1.5, 1, 1, 'native'),
 (1, '2026-05-01 10:00:11.500', '2026-05-01', 1, 1.5, 3, 6, 2.25, 1.5, 1, 1, 'a;b "c"
d'),
 (1, '2026-05-01 10:00:21.500', '2026-05-01', 0, 1.5, 1.5, 3, 2.0, 1.5, 1, 1, 'native');
INSERT INTO settlements (run_id, at, day, crash, outcome, pnl_change, daily_pnl, round_idx, cycles) VALUES
 (1, '2026-05-01 10:00:11.100', '2026-05-01', 1.1, 'loss', -4.5, -4.5, 1, 0),
 (1, '2026-05-01 10:00:21.100', '2026-05-01', 4.0, 'reset', 7.25, 2.75, 0, 1);
)sql");
}

const char* SCHEDULE = R"([
  {"b1_stake": 1, "b1_target": 1.30, "b2_stake": 1, "b2_target": 2.00},
  {"b1_stake": 2, "b1_target": 1.30, "b2_stake": 1.5, "b2_target": 2.00},
  {"b1_stake": 4, "b1_target": 1.30, "b2_stake": 2, "b2_target": 2.00}])";

// A cell expected at (row, header); rows count from the first line under the header.
struct Cell {
  size_t row;
  std::string header, value;
};

struct CsvCase {
  std::string what;
  std::vector<std::string> args;  // {csv} is the file's path, {dir} the test's folder
  size_t rows;                    // lines under the header
  std::vector<std::string> headers;
  std::vector<std::string> numbers;  // columns whose filled cells are all numbers
  std::string date_column;           // every cell a date, or none
  std::vector<Cell> cells;
};

TEST(SpreadsheetCsv, EveryCsvOpensAsNumbersAndDates) {
  FreshHome home;
  TempDir dir;
  const std::string journal = journal_path();
  ASSERT_EQ(std::system(("mkdir -p '" + journal.substr(0, journal.rfind('/')) + "'").c_str()), 0);
  write_journal(journal);
  write_file(dir.file("s1.json"), Json{{"code", "S1"}, {"schedule", Json::parse(SCHEDULE)}}.dump());
  write_file(dir.file("crashes.txt"), "1.00\n1.10\n1.28\n2.50\n1.27\n");

  const std::vector<CsvCase> cases = {
      {"report",
       {"--report", "--day", "2026-05-01", "--csv", "{csv}"},
       3,
       {"data e hora", "execução", "linha", "unidade (R$)", "aposta P0 (R$)", "alvo P0", "aposta P1 (R$)",
        "alvo P1", "método", "crash", "resultado", "variação do P&L (R$)", "P&L do dia (R$)"},
       {"execução", "linha", "unidade (R$)", "aposta P0 (R$)", "alvo P0", "aposta P1 (R$)", "alvo P1",
        "crash", "variação do P&L (R$)", "P&L do dia (R$)"},
       "data e hora",
       {{0, "data e hora", "01/05/2026 10:00:01"},
        {0, "variação do P&L (R$)", "-4,50"},
        {1, "método", "a;b \"c\"\nd"},
        {1, "alvo P0", "2,25"},
        {1, "P&L do dia (R$)", "2,75"},
        {2, "resultado", "em voo"},
        {2, "crash", ""}}},
      {"backtest",
       {"--backtest", "--strategy", "{dir}/s1.json", "--crashes", "{dir}/crashes.txt", "--csv", "{csv}"},
       5,
       {"rodada", "crash", "z-gap", "liquidada", "aposta 1 (R$)", "alvo 1", "saque 1", "aposta 2 (R$)",
        "alvo 2", "saque 2", "resultado", "P&L da rodada (R$)", "P&L acumulado (R$)", "apostou",
        "segurada por"},
       {"rodada", "crash", "liquidada", "aposta 1 (R$)", "alvo 1", "saque 1", "aposta 2 (R$)", "alvo 2",
        "saque 2", "P&L da rodada (R$)", "P&L acumulado (R$)", "apostou"},
       "",
       {{1, "P&L da rodada (R$)", "-2,00"},
        {2, "saque 1", "1,27"},
        {2, "P&L da rodada (R$)", "-0,96"},
        {3, "crash", "2,50"},
        {3, "P&L acumulado (R$)", "0,06"}}},
      {"monte carlo",
       {"--backtest", "--strategy", "{dir}/s1.json", "--synthetic", "40", "--runs", "3", "--seed", "7",
        "--bankroll", "1000", "--csv", "{csv}"},
       3,
       {"simulação", "semente", "P&L final (R$)"},
       {"simulação", "semente", "P&L final (R$)"},
       "",
       {{0, "simulação", "1"}, {2, "semente", "9"}}},
  };

  for (const CsvCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string csv = dir.file(c.what + ".csv");
    std::vector<std::string> argv = {QUORVANE_BIN_DIR "/quorvane-operator"};
    for (std::string a : c.args) {
      if (a == "{csv}") a = csv;
      if (a.rfind("{dir}", 0) == 0) a = dir.path() + a.substr(5);
      argv.push_back(a);
    }
    const ProgramRun r = run_program(argv);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const SpreadsheetSheet sheet = read_as_spreadsheet(read_file(csv));
    ASSERT_EQ(sheet.error, "");
    EXPECT_TRUE(sheet.bom);
    ASSERT_EQ(sheet.rows.size(), c.rows + 1) << read_file(csv);
    EXPECT_EQ(sheet.rows[0], c.headers);
    for (size_t i = 1; i < sheet.rows.size(); ++i) {
      ASSERT_EQ(sheet.rows[i].size(), c.headers.size()) << "line " << i;
      for (const std::string& h : c.numbers) {
        const std::string& cell = sheet.rows[i][sheet.column(h)];
        EXPECT_TRUE(cell.empty() || spreadsheet_number(cell)) << h << " line " << i << ": " << cell;
      }
      if (!c.date_column.empty()) {
        EXPECT_TRUE(spreadsheet_date(sheet.rows[i][sheet.column(c.date_column)])) << "line " << i;
      }
    }
    for (const Cell& cell : c.cells) {
      ASSERT_GE(sheet.column(cell.header), 0) << cell.header;
      ASSERT_LT(cell.row + 1, sheet.rows.size());
      EXPECT_EQ(sheet.rows[cell.row + 1][sheet.column(cell.header)], cell.value) << cell.header;
    }
  }

  // --json stays the machine form: points, not commas.
  const ProgramRun j =
      run_program({QUORVANE_BIN_DIR "/quorvane-operator", "--report", "--day", "2026-05-01", "--json"});
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_DOUBLE_EQ(Json::parse(j.out)["pnl_brl"].get<double>(), 2.75);
}

}  // namespace
}  // namespace quorvane::test
