/*
 * Turns the command line's backtest options into a simulation and reports it as text, JSON or CSV.
 * The options are registered first and fill one argument struct, which is then copied into a
 * request and assembled into inputs. From there a run either replays one series of crashes through
 * a Backtest or, when the inputs ask for several runs, goes to Monte Carlo. The CSV is written
 * before anything is printed, so a file that cannot be saved ends the command with no result on
 * standard output. Exceptions travel up to the command's entry point, which turns them into an
 * exit status.
 */
#include "backtest_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>

#include "backtest.h"
#include "backtest_inputs.h"
#include "cli_words.h"
#include "day_limits.h"
#include "plain_text.h"
#include "request_failure.h"
#include "spreadsheet_csv.h"

namespace quorvane::cli {

namespace {

// A refusal of the inputs: one line, exit status 2.
using BadInput = BadBacktestInput;

// Adding 0.0 turns a negative zero into a plain one: -0.004 rounds to -0.0 and would otherwise
// print as "-0.00".
std::string money(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", std::round(v * 100.0) / 100.0 + 0.0);
  return buf;
}

BacktestRequest request_of(const BacktestArgs& a) {
  BacktestRequest r;
  r.code = a.code;
  r.strategy_file = a.strategy_file;
  r.settings_file = a.settings_file;
  // The unit is copied only when the option was given, so the request can tell a typed value from
  // the struct's own default and another source can supply it.
  if (a.unit_given) r.unit = a.unit;
  r.zgap = a.zgap;
  // The journal counts as requested by the option's presence, not by its path, because the option
  // may come without a file.
  r.journal = a.journal && a.journal->count() > 0;
  r.journal_file = a.journal_path;
  r.from = a.from;
  r.to = a.to;
  r.crashes_file = a.crashes_file;
  r.synthetic = a.synthetic;
  r.seed = a.seed;
  r.runs = a.runs;
  r.bankroll = a.bankroll;
  // Per-round detail is asked for only when a CSV will be written, since write_rounds_csv is what
  // reads it here.
  r.keep_rounds = !a.csv_file.empty();
  return r;
}

// The P&L curve as text: `height` rows of `width` columns, the zero line marked.
std::string curve_chart(const std::vector<double>& curve, int width = 60, int height = 10) {
  if (curve.empty()) return "";
  // A curve shorter than the width gets one column per point, so no point is repeated.
  const int cols = std::min<int>(width, static_cast<int>(curve.size()));
  std::vector<double> pts(cols);
  for (int c = 0; c < cols; ++c) {
    // Each column shows the last point of its slice: 150 points in 60 columns give index 1 for the
    // first column and 149 for the last. The chart thus ends on the final P&L, but peaks between
    // the sampled points do not appear, nor do they count for the scale.
    const size_t idx = static_cast<size_t>((static_cast<double>(c + 1) * curve.size()) / cols) - 1;
    pts[c] = curve[idx];
  }
  // Zero is kept within the range even when the curve stays on one side of it, so the zero line
  // has a row inside the grid.
  double lo = std::min(0.0, *std::min_element(pts.begin(), pts.end()));
  double hi = std::max(0.0, *std::max_element(pts.begin(), pts.end()));
  // A curve that stays at zero would have no height, and row_of would divide by zero.
  if (hi - lo < 0.01) hi = lo + 0.01;
  // The top row is hi and the bottom row is lo: with hi 30, lo -15 and 10 rows, zero falls on row
  // 30 / 45 * 9 = 6.
  auto row_of = [&](double v) { return static_cast<int>(std::lround((hi - v) / (hi - lo) * (height - 1))); };
  std::vector<std::string> grid(height, std::string(cols, ' '));
  const int zero = row_of(0.0);
  for (int c = 0; c < cols; ++c) grid[zero][c] = '-';
  // The points are drawn after the zero line so that they replace its dashes where the two meet.
  for (int c = 0; c < cols; ++c) grid[row_of(pts[c])][c] = '*';
  std::string out;
  for (int r = 0; r < height; ++r) {
    // The top and bottom labels come before the zero label, so when zero is itself an edge it is
    // printed as that edge's amount.
    std::string label = r == 0 ? money(hi) : r == height - 1 ? money(lo) : r == zero ? "0.00" : "";
    label.insert(0, label.size() < 10 ? 10 - label.size() : 0, ' ');
    out += label + " |" + grid[r] + "\n";
  }
  return out;
}

// Each row is built in three groups of 4, 6 and 5 cells that must follow the order of the 15
// headings. A round that was not settled keeps its six bet cells, but empty, so the later columns
// stay in place. Throws BadInput when the file cannot be saved.
void write_rounds_csv(const std::string& path, const BacktestResult& r) {
  CsvTable t({"rodada", "crash", "z-gap", "liquidada", "aposta 1 (R$)", "alvo 1", "saque 1", "aposta 2 (R$)",
              "alvo 2", "saque 2", "resultado", "P&L da rodada (R$)", "P&L acumulado (R$)", "apostou",
              "segurada por"});
  for (const auto& w : r.rounds_detail) {
    std::vector<std::string> row{std::to_string(w.index), csv_number(w.value, 2), w.zgap,
                                 w.settled ? "1" : "0"};
    for (const std::string& f :
         {csv_number(w.b1_stake, 2), csv_number(w.b1_target, 2), csv_number(w.b1_cashed, 2),
          csv_number(w.b2_stake, 2), csv_number(w.b2_target, 2), csv_number(w.b2_cashed, 2)})
      row.push_back(w.settled ? f : "");
    for (const std::string& f : {outcome_word(w.outcome), csv_number(w.round_pnl, 2), csv_number(w.pnl, 2),
                                 std::string(w.placed ? "1" : "0"), w.gate})
      row.push_back(f);
    t.add_row(row);
  }
  if (!save_csv(path, t.text())) throw BadInput("não consegui escrever " + path);
}

// Amounts are rounded to cents but stay JSON numbers, unlike the text report, where money() makes
// strings of them. The limit_days positions are named here by hand as loss, profit and streak.
Json result_json(const BacktestResult& r) {
  Json j;
  j["rounds"] = r.rounds;
  j["pairs"] = r.pairs;
  j["pnl_brl"] = std::round(r.pnl * 100.0) / 100.0;
  j["max_drawdown_brl"] = std::round(r.max_drawdown * 100.0) / 100.0;
  j["cycles_completed"] = r.cycles_completed;
  j["cycles_lost"] = r.cycles_lost;
  j["longest_losing_run"] = r.longest_losing_run;
  j["bankroll_needed_brl"] = std::round(r.bankroll_needed * 100.0) / 100.0;
  j["staked_brl"] = std::round(r.staked * 100.0) / 100.0;
  j["zgap_skipped"] = r.skipped;
  j["ruined"] = r.ruined;
  j["worst_day_brl"] = std::round(r.worst_day * 100.0) / 100.0;
  j["limit_days"] = {{"loss", r.limit_days[0]}, {"profit", r.limit_days[1]}, {"streak", r.limit_days[2]}};
  return j;
}

// "  limites do usuário:        perda do dia parou 2 dias · ..." when any limit is set.
std::string limit_days_line(const UserLimits& lim, const BacktestResult& r) {
  if (!lim.any()) return "";
  std::string parts;
  for (LimitKind k : LIMIT_KINDS) {
    // A kind without a limit is left out, while one that is set appears even with 0 days.
    if (!limit_value(lim, k)) continue;
    // The enum's value is the index here, so its order has to agree with the positions result_json
    // names.
    const long long days = r.limit_days[static_cast<int>(k)];
    parts += (parts.empty() ? "" : " · ") + std::string(limit_title(k)) + " parou " + std::to_string(days) +
             (days == 1 ? " dia" : " dias");
  }
  return "  limites do usuário:       " + parts + "\n";
}

// The limits line brings its own line break and is empty when no limit is set, so it leaves no
// blank line in the report.
void print_result(const BacktestResult& r, const UserLimits& lim) {
  std::cout << "backtest: " << r.rounds << " rodadas, " << r.pairs << " pares apostados\n"
            << "  P&L:                      R$" << money(r.pnl) << "\n"
            << "  apostado:                 R$" << money(r.staked) << "\n"
            << "  drawdown máximo:          R$" << money(r.max_drawdown) << "\n"
            << "  ciclos completos/perdidos: " << r.cycles_completed << "/" << r.cycles_lost << "\n"
            << "  maior sequência perdendo: " << r.longest_losing_run << " pares\n"
            << "  banca do pior trecho:     R$" << money(r.bankroll_needed) << "\n"
            << "  z-gap pulou:              " << r.skipped << " rodadas\n"
            << "  pior dia:                 R$" << money(r.worst_day) << "\n"
            << limit_days_line(lim, r);
  if (r.ruined) std::cout << "  banca esgotada: a simulação parou\n";
  std::cout << "\nP&L por rodada:\n" << curve_chart(r.curve);
}

// Runs the simulations, and runs them a second time without limits when the user has set one, so
// that the two outcomes can be shown side by side. The CSV holds the final P&L of the limited runs
// only.
int run_monte_carlo(const BacktestArgs& a, const BacktestOptions& opts) {
  const MonteCarloResult mc = monte_carlo(opts, a.runs, a.synthetic, a.seed);
  // With limits of the user's own, the same runs without them, to see what the limits change.
  std::optional<MonteCarloResult> unlimited;
  if (opts.limits.any()) {
    // Only the limits are cleared in the copy; the run count, rounds and seed are passed
    // unchanged, so a difference between the results comes from the limits.
    BacktestOptions without = opts;
    without.limits = UserLimits{};
    unlimited = monte_carlo(without, a.runs, a.synthetic, a.seed);
  }
  if (!a.csv_file.empty()) {
    CsvTable t({"simulação", "semente", "P&L final (R$)"});
    // Runs are numbered from 1 while the seed column starts at the given seed: with seed 10, the
    // third run is listed with seed 12. final_pnl has to hold an entry for each of the mc.runs.
    for (long long i = 0; i < mc.runs; ++i)
      t.add_row({std::to_string(i + 1), std::to_string(a.seed + static_cast<uint64_t>(i)),
                 csv_number(mc.final_pnl[i], 2)});
    if (!save_csv(a.csv_file, t.text())) throw BadInput("não consegui escrever " + a.csv_file);
  }
  if (a.json) {
    Json j;
    j["runs"] = mc.runs;
    j["rounds_per_run"] = mc.rounds_per_run;
    j["seed"] = a.seed;
    j["bankroll_brl"] = a.bankroll;
    j["pnl_p5_brl"] = mc.p5;
    j["pnl_p25_brl"] = mc.p25;
    j["pnl_p50_brl"] = mc.p50;
    j["pnl_p75_brl"] = mc.p75;
    j["pnl_p95_brl"] = mc.p95;
    j["pnl_mean_brl"] = mc.mean;
    j["ruined_runs"] = mc.ruined;
    // The share goes out as a fraction here, while the text report multiplies it by 100: 0.125 is
    // printed there as 12.50%.
    j["ruined_share"] = mc.ruined_share;
    j["worst_day_brl"] = mc.worst_day;
    // The without_limits member is present only when a limit was set, so readers of the JSON must
    // treat it as optional.
    if (unlimited) {
      j["without_limits"] = {{"ruined_runs", unlimited->ruined},
                             {"ruined_share", unlimited->ruined_share},
                             {"worst_day_brl", unlimited->worst_day},
                             {"pnl_p50_brl", unlimited->p50}};
    }
    j["final_pnl_brl"] = mc.final_pnl;
    std::cout << j.dump() << "\n";
    return 0;
  }
  std::cout << "Monte Carlo: " << mc.runs << " simulações de " << mc.rounds_per_run << " rodadas (seed "
            << a.seed << ", banca R$" << money(a.bankroll) << ")\n"
            << "  P&L final p5/p25/p50/p75/p95: R$" << money(mc.p5) << " / " << money(mc.p25) << " / "
            << money(mc.p50) << " / " << money(mc.p75) << " / " << money(mc.p95) << "\n"
            << "  média: R$" << money(mc.mean) << "\n"
            << "  perderam a banca: " << mc.ruined << " (" << money(mc.ruined_share * 100.0) << "%)\n"
            << "  pior dia: R$" << money(mc.worst_day) << "\n";
  if (unlimited) {
    std::cout << "  sem os seus limites: perderam a banca " << unlimited->ruined << " ("
              << money(unlimited->ruined_share * 100.0) << "%), pior dia R$" << money(unlimited->worst_day)
              << ", P&L p50 R$" << money(unlimited->p50) << "\n";
  }
  return 0;
}

int run(const BacktestArgs& a) {
  const BacktestInputs in = assemble_backtest_inputs(request_of(a));
  if (in.runs > 0) return run_monte_carlo(a, in.opts);

  Backtest bt(in.opts);
  replay_crashes(in, bt);
  const BacktestResult& r = bt.result();
  if (!a.csv_file.empty()) write_rounds_csv(a.csv_file, r);
  if (a.json) {
    std::cout << result_json(r).dump() << "\n";
  } else {
    print_result(r, in.opts.limits);
  }
  return 0;
}

}  // namespace

// CLI11 keeps references to the members of `a` and writes to them while parsing, so the struct
// must outlive the parse and stay where it is.
void add_backtest_options(CLI::App& app, BacktestArgs& a) {
  a.backtest = app.add_flag("--backtest", "Repassa crashes pela estratégia e pelos gates em vez de apostar");
  // Makes an option an error without --backtest, and hands the option back so that further
  // settings can be chained. The flag must therefore be registered first.
  auto need = [&](CLI::Option* o) { return o->needs(a.backtest); };
  need(app.add_option("--code", a.code, "Código da estratégia, buscada na cloud com a key configurada"));
  need(app.add_option("--strategy", a.strategy_file,
                      "Arquivo da estratégia: um item das \"strategies\" da cloud"));
  // The callback runs only when a value is given on the command line, which is how request_of
  // knows whether to pass the unit on.
  need(app.add_option("--unit", a.unit,
                      "Reais por unidade de aposta (padrão: unit_brl de --settings, senão 1)")
           ->transform(decimal_comma()))
      ->each([&a](const std::string&) { a.unit_given = true; });
  need(app.add_option("--settings", a.settings_file,
                      "Campos do estado da cloud que os gates leem (objeto JSON)"));
  // The option accepts zero or one value, so its pointer is kept for request_of to ask whether it
  // appeared at all.
  a.journal = need(
      app.add_option("--journal", a.journal_path, "Repassa os crashes do diário (opcional: o arquivo dele)")
          ->expected(0, 1));
  need(app.add_option("--from", a.from, "Primeiro dia do diário, AAAA-MM-DD"));
  need(app.add_option("--to", a.to, "Último dia do diário, AAAA-MM-DD"));
  need(app.add_option("--crashes", a.crashes_file, "Arquivo de crashes, um valor por linha (1.20 ou 1,20)"));
  need(app.add_option("--synthetic", a.synthetic, "N rodadas sorteadas como a casa sorteia"));
  a.seed_opt = need(
      app.add_option("--seed", a.seed, "Semente das rodadas sorteadas (padrão 1)")->check(not_negative()));
  need(app.add_option("--runs", a.runs, "Monte Carlo: quantas simulações sorteadas"));
  need(app.add_option("--bankroll", a.bankroll, "Banca em reais; a simulação que não cobre um par perde")
           ->transform(decimal_comma()));
  need(app.add_option("--zgap", a.zgap,
                      std::string("Cor fixa do z-gap em toda rodada: ") + ZGAP_COLOURS_TEXT +
                          " (só green aposta; padrão: a do diário, senão green)")
           ->check(zgap_colour()));
  // --csv and --json are shared with --report: main registers them.
}

// The null test comes first, so a struct whose flag pointer is null simply answers no.
bool backtest_requested(const BacktestArgs& a) { return a.backtest && a.backtest->count() > 0; }

// No std::exception leaves this function. The clause for refused inputs has to stay before the
// general one, which would otherwise take them and return 1; that general clause also passes the
// exception to print_request_failure before its own line.
int run_backtest_command(const BacktestArgs& a) {
  try {
    return run(a);
  } catch (const BadInput& e) {
    std::cerr << "backtest: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    print_request_failure(e);
    std::cerr << "backtest: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace quorvane::cli
