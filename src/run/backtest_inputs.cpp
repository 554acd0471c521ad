/*
 * Turns a backtest request into checked inputs and then feeds the chosen crashes to a Backtest.
 * assemble_backtest_inputs settles the crash source first, then settings, strategy, unit, colour
 * and the user's limits, and builds a trial Backtest before it returns. replay_crashes takes the
 * result and drives Backtest::feed from a journal, a file, a generator or a list already in
 * memory. Problems found in the request, its files or the strategy are thrown as BadBacktestInput,
 * with text meant for the command line.
 */
#include "backtest_inputs.h"

#include <fstream>
#include <sstream>

#include "cloud_strategy.h"
#include "config.h"
#include "crash_draw.h"
#include "crash_file.h"
#include "journal.h"
#include "journal_crashes.h"
#include "json_input.h"

namespace quorvane {

namespace {

Json read_json_file(const std::string& path, const std::string& what) {
  std::ifstream in(path);
  if (!in) throw BadBacktestInput("não consegui ler o arquivo de " + what + " " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  try {
    return parse_json_input(ss.str());
  } catch (const std::exception&) {
    throw BadBacktestInput("arquivo de " + what + " não é JSON válido: " + path);
  }
}

// One source of crashes, with the numbers that go with it.
CrashSource pick_source(const BacktestRequest& r) {
  // Tested with != 0, so --synthetic -5 still counts as a source and gets its own message below
  // instead of "no source given".
  const int n = (r.journal ? 1 : 0) + (r.crashes_file.empty() ? 0 : 1) + (r.synthetic != 0 ? 1 : 0);
  if (n == 0) throw BadBacktestInput("informe os crashes: --journal, --crashes FILE ou --synthetic N");
  if (n > 1) throw BadBacktestInput("use uma só fonte de crashes: --journal, --crashes ou --synthetic");
  if (!r.journal && (!r.from.empty() || !r.to.empty()))
    throw BadBacktestInput("--from e --to valem só com --journal");
  if (r.synthetic < 0) throw BadBacktestInput("--synthetic precisa de um número de rodadas acima de 0");
  if (r.runs != 0 && r.synthetic == 0)
    throw BadBacktestInput("--runs precisa de --synthetic N (rodadas por simulação)");
  if (r.runs < 0) throw BadBacktestInput("--runs precisa de um número acima de 0");
  // Written as !(x > 0) so that NaN is refused along with zero and negatives.
  if (r.runs > 0 && !(r.bankroll > 0))
    throw BadBacktestInput("--runs precisa de --bankroll R acima de 0",
                           BadBacktestInput::Problem::no_bankroll);
  if (r.journal) return CrashSource::Journal;
  return r.crashes_file.empty() ? CrashSource::Synthetic : CrashSource::File;
}

struct Strategy {
  Json entry;
  std::string code;                    // the current one's, when it was asked for
  std::optional<Json> unit, settings;  // what the cloud's state brings with the current one
};

// Fetches the current strategy, or the one named by r.code. An unknown strategy becomes
// BadBacktestInput; other errors from the fetch pass through to the caller.
Strategy cloud_strategy(const BacktestRequest& r) {
  const auto cloud = configured_cloud(load_config());
  Strategy s;
  try {
    if (r.current_strategy) {
      if (!cloud) throw BadBacktestInput("sem api_key configurada: configure a key primeiro");
      CurrentStrategy cur = fetch_current_strategy(*cloud);
      s.entry = std::move(cur.strategy);
      s.code = cur.code;
      s.unit = std::move(cur.unit);
      s.settings = std::move(cur.settings);
    } else {
      if (!cloud) throw BadBacktestInput("--code precisa de uma api_key configurada");
      s.entry = fetch_strategy(*cloud, r.code);
    }
  } catch (const UnknownStrategy& e) {
    throw BadBacktestInput(e.what());
  }
  return s;
}

// Requires exactly one strategy source and a non-empty "schedule" array, so the caller can index
// the schedule without checking again. Whether the engine can bet each row is left to the trial
// Backtest.
Strategy load_strategy(const BacktestRequest& r) {
  const int n = (r.code.empty() ? 0 : 1) + (r.strategy_file.empty() ? 0 : 1) + (r.current_strategy ? 1 : 0);
  if (n > 1) throw BadBacktestInput("use --code ou --strategy, não os dois");
  if (n == 0)
    throw BadBacktestInput("informe a estratégia: --code CODE ou --strategy FILE",
                           BadBacktestInput::Problem::no_strategy);
  Strategy s;
  if (r.strategy_file.empty())
    s = cloud_strategy(r);
  else
    s.entry = read_json_file(r.strategy_file, "estratégia");
  if (!s.entry.is_object()) throw BadBacktestInput("a estratégia deve ser um objeto JSON com \"schedule\"");
  // Used only in the error text: the entry's own code, else the file path, which is empty for a
  // cloud strategy.
  const std::string name = s.entry.contains("code") ? plain(s.entry["code"]) : r.strategy_file;
  const auto rows = s.entry.find("schedule");
  if (rows == s.entry.end() || !rows->is_array() || rows->empty())
    throw BadBacktestInput("a estratégia " + name + " não tem linhas no schedule");
  return s;
}

}  // namespace

BacktestInputs assemble_backtest_inputs(const BacktestRequest& r) {
  BacktestInputs in;
  in.source = pick_source(r);
  if (r.unit && !(*r.unit > 0)) throw BadBacktestInput("--unit precisa de um valor acima de 0");
  if (r.bankroll < 0) throw BadBacktestInput("--bankroll precisa de um valor acima de 0");

  BacktestOptions& opts = in.opts;
  // Read and checked even when the current strategy's settings will replace it, so a bad file
  // still stops the request.
  if (!r.settings_file.empty()) {
    opts.settings = read_json_file(r.settings_file, "configurações");
    if (!opts.settings.is_object())
      throw BadBacktestInput("o arquivo de configurações deve ser um objeto JSON");
  }
  Strategy s = load_strategy(r);
  opts.schedule = s.entry["schedule"];
  in.strategy_code = s.code;
  // The current strategy plays with the cloud's unit and state, whatever files are given.
  if (s.settings) opts.settings = std::move(*s.settings);
  // The request's unit wins, then the cloud's, then "unit_brl" from the settings; with none, the
  // default of 1.0 stays. This must follow the settings swap above, so that "unit_brl" comes from
  // the settings actually played.
  if (r.unit) {
    opts.unit = *r.unit;
  } else if (s.unit) {
    opts.unit = std::move(*s.unit);
  } else if (opts.settings.contains("unit_brl") && !opts.settings["unit_brl"].is_null()) {
    opts.unit = opts.settings["unit_brl"];
  }
  if (!r.zgap.empty()) opts.zgap = r.zgap;
  // Remembered apart from opts.zgap, which only fills in rounds without a colour: replay_crashes
  // needs to know that recorded colours must be overridden too.
  in.fixed_zgap = !r.zgap.empty();
  // Zero leaves the option unset, and then the replay can never end in ruin.
  if (r.bankroll > 0) opts.bankroll = r.bankroll;
  opts.keep_rounds = r.keep_rounds;
  // The user's per-bet ceiling holds pairs in a replay as it does in a live run.
  const Json cfg = load_config();
  opts.max_stake = max_stake_from(cfg);
  // And so do the user's own limits on the day; a value that cannot be used is refused here, where
  // there is no day to hold.
  opts.limits = user_limits_from(cfg);
  if (!opts.limits.problem.empty()) throw BadBacktestInput(opts.limits.problem);
  try {
    // The constructor takes its options by value, so this trial works on a copy and opts stays
    // intact for the real run.
    Backtest probe(opts);  // refuses a row the engine cannot bet
  } catch (const std::exception& e) {
    throw BadBacktestInput(e.what());
  }

  if (in.source == CrashSource::Journal) {
    in.journal_file = r.journal_file.empty() ? journal_path() : r.journal_file;
    in.from = r.from;
    in.to = r.to;
  }
  in.crashes_file = r.crashes_file;
  in.synthetic = r.synthetic;
  in.seed = r.seed;
  in.runs = r.runs;
  return in;
}

// Returns false only when cancelled. A run that stops in ruin returns true, and the caller reads
// that from the Backtest's result.
bool replay_crashes(const BacktestInputs& in, Backtest& bt, const ReplayWatch& watch) {
  long long total = 0, done = 0;
  bool cancelled = false;
  // Every REPLAY_PROGRESS_ROUNDS rounds, from the first: false once cancelled.
  auto going_on = [&] {
    // The count rises on every call, but the work is done only on multiples of the interval: the
    // first call sees 0 and reports 0 rounds done. A cancel request can therefore wait up to one
    // interval.
    if (done++ % REPLAY_PROGRESS_ROUNDS != 0) return true;
    if (watch.cancel && *watch.cancel) return !(cancelled = true);
    if (watch.on_progress) watch.on_progress(done - 1, total);
    return true;
  };
  try {
    if (in.source == CrashSource::Journal) {
      // Streamed: a year of rounds is never held twice.
      CrashRecord fixed_colour;
      // The callback returns false both on cancel and on ruin, so the flag set by going_on tells
      // the two apart afterwards.
      for_each_journal_crash(
          in.journal_file, in.from, in.to,
          [&](const CrashRecord& rec) {
            if (!going_on()) return false;
            if (!in.fixed_zgap) return bt.feed(rec);
            // A fixed colour asked for replaces the recorded ones.
            fixed_colour.value = rec.value;
            // The colour is left empty on purpose: feed then falls back to opts.zgap, which holds
            // the fixed colour. The recorded time is kept so the replay clock and its day changes
            // still follow the journal.
            fixed_colour.received_at = rec.received_at;
            return bt.feed(fixed_colour);
          },
          [&](size_t n) { total = static_cast<long long>(n); });
      return !cancelled;
    }
    if (in.source == CrashSource::Synthetic) {
      total = in.synthetic;
      CrashPointGenerator gen(in.seed);
      CrashRecord rec;
      // The one record is reused with no time or colour, so feed advances the clock by
      // round_seconds and uses opts.zgap. The same seed gives the same rounds.
      for (long long i = 0; i < total; ++i) {
        if (!going_on()) return false;
        rec.value = gen.next();
        if (!bt.feed(rec)) break;
      }
      return true;
    }
    std::vector<CrashRecord> read;
    if (in.source == CrashSource::File) {
      for (double v : read_crash_file(in.crashes_file)) {
        CrashRecord rec;
        rec.value = v;
        read.push_back(rec);
      }
    }
    // A given list is used in place through the reference, without a copy; for a file, the records
    // just read are used.
    const std::vector<CrashRecord>& crashes = in.source == CrashSource::Given ? in.crashes : read;
    total = static_cast<long long>(crashes.size());
    for (const CrashRecord& rec : crashes) {
      if (!going_on()) return false;
      if (!bt.feed(rec)) break;
    }
    return true;
  } catch (const BadCrashFile& e) {
    throw BadBacktestInput(e.what());
  } catch (const BadJournal& e) {
    throw BadBacktestInput(e.what());
  }
}

}  // namespace quorvane
