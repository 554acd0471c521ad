// A year of journal and what reading it back costs. Writes a journal with a year of rows like a
// real year's (2026: two sittings a day of 900 rounds, 657k rounds in all; per round its crash,
// then the pair's two watcher results, settlement and house balance, and either the next pair's
// placement and crash->armed time or the gate that held the round; a few events and refusals a
// day), opens it once as the operator does on start, then times the operator's own commands on it
// as separate processes: `--report` of one day, and the replay of the recorded rounds
// (`--backtest --journal --from … --to …`) of one month and of the whole year. Each is run
// `runs` times; the median wall time, its user and kernel time and the largest peak memory are
// printed, with the targets: a month's replay under 0.2 s, the year's under 1 s (exit status 1
// when one is missed).
//
//   journal_year_bench [--keep FILE] [--runs N] [--operator BINARY]
//
// --keep FILE writes the year there once and reuses it on later runs (the writing takes a while);
// without it the year goes to a temporary directory and is removed at the end. --operator times
// another build of the operator (an older one, to compare) on the same year.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "config.h"
#include "crash_draw.h"
#include "journal.h"
#include "test_paths.h"
#include "test_util.h"

using namespace quorvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int YEAR = 2026;
constexpr int SITTING_ROUNDS = 900;  // two sittings of 900 rounds a day: 657k rounds in 2026
constexpr int ROUND_MS = 19'700;     // a round every ~20 s: each sitting about five hours

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// One prepared INSERT, its values bound in order.
class Insert {
 public:
  Insert(sqlite3* db, const std::string& sql) : db_(db) {
    check(sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr), db, sql.c_str());
  }
  ~Insert() { sqlite3_finalize(st_); }
  Insert& text(const std::string& v) {
    sqlite3_bind_text(st_, ++n_, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Insert& num(double v) {
    sqlite3_bind_double(st_, ++n_, v);
    return *this;
  }
  Insert& integer(int64_t v) {
    sqlite3_bind_int64(st_, ++n_, v);
    return *this;
  }
  Insert& null() {
    sqlite3_bind_null(st_, ++n_);
    return *this;
  }
  int64_t go() {
    check(sqlite3_step(st_), db_, "insert");
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    n_ = 0;
    return sqlite3_last_insert_rowid(db_);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  int n_ = 0;
};

std::string stamp(const std::string& day, int64_t ms_of_day) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s %02d:%02d:%02d.%03d", day.c_str(),
                static_cast<int>(ms_of_day / 3'600'000), static_cast<int>(ms_of_day / 60'000 % 60),
                static_cast<int>(ms_of_day / 1000 % 60), static_cast<int>(ms_of_day % 1000));
  return buf;
}

// Writes the year into a new journal at `path`, as the operator's writer would have, one
// transaction every few rounds so that the tables' pages lie interleaved in the file.
void write_year(const std::string& path) {
  migrate_journal_file(path);  // the schema, as Journal::open makes it
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
  sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  {
    Insert run(db,
               "INSERT INTO runs (started_at, ended_at, day, version, house, strategy, unit, rehearsal) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, 0)");
    Insert crash(
        db,
        "INSERT INTO crashes (received_at, day, value, round_id, zgap, run_id) VALUES (?, ?, ?, ?, ?, ?)");
    Insert gate(db, "INSERT INTO gates (at, day, gate, reason, run_id) VALUES (?, ?, ?, ?, ?)");
    Insert placement(
        db,
        "INSERT INTO placements (at, pair_id, day, row, unit, stake_p0, stake_p1, target_p0, target_p1, "
        "jitter_p0, jitter_p1, ok_p0, ok_p1, msg_p0, msg_p1, method_p0, method_p1, run_id) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    Insert watcher(
        db,
        "INSERT INTO watchers (at, pair_id, day, panel, clicked, mult, target, timeout, ticks, run_id) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    Insert settlement(
        db,
        "INSERT INTO settlements (at, pair_id, day, crash, outcome, pnl_change, daily_pnl, round_idx, "
        "cycles, run_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    Insert balance(db,
                   "INSERT INTO balances (at, day, balance, house_change, pnl_change, mismatch, run_id) "
                   "VALUES (?, ?, ?, ?, ?, 0, ?)");
    Insert latency(db, "INSERT INTO latencies (at, day, crash_to_armed_ms, run_id) VALUES (?, ?, ?, ?)");
    Insert event(db, "INSERT INTO events (at, day, kind, detail, run_id) VALUES (?, ?, ?, ?, ?)");
    Insert refusal(
        db,
        "INSERT INTO refusals (at, day, pair_id, panel, kind, message, run_id) VALUES (?, ?, ?, ?, ?, ?, ?)");
    Insert end_run(db, "UPDATE runs SET ended_at = ? WHERE id = ?");

    CrashPointGenerator crashes(2026);
    std::mt19937_64 rng(7);
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
    const double stakes[3][2] = {{1, 1}, {2, 1.5}, {4, 2}};
    const char* zgaps[] = {"green", "green", "green", "yellow", "red"};
    double bank = 5000.0;
    int64_t round_id = 8'000'000;

    std::tm tm{};
    tm.tm_year = YEAR - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    tm.tm_hour = 12;
    for (;;) {
      std::tm d = tm;
      timegm(&d);
      if (d.tm_year != YEAR - 1900) break;
      char day_buf[16];
      std::strftime(day_buf, sizeof day_buf, "%Y-%m-%d", &d);
      const std::string day = day_buf;
      double daily = 0.0;
      for (int sitting = 0; sitting < 2; ++sitting) {
        int64_t ms = (sitting == 0 ? 9 : 18) * 3'600'000LL + static_cast<int64_t>(rng() % 60'000);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        const int64_t run_id =
            run.text(stamp(day, ms)).null().text(day).text("1.8.0").text("VOREDA").text("S1").num(1.0).go();
        event.text(stamp(day, ms + 400))
            .text(day)
            .text("cloud_change")
            .text("estratégia S1, unit R$1.00")
            .integer(run_id)
            .go();
        int row = 0;
        int64_t pair_id = 0;
        int64_t in_flight = 0;  // the pair waiting for this round's crash; 0: none
        for (int i = 0; i < SITTING_ROUNDS; ++i) {
          ms += ROUND_MS + static_cast<int64_t>(rng() % 600);
          const double value = crashes.next();
          const char* zgap = zgaps[rng() % 5];
          crash.text(stamp(day, ms)).text(day).num(value).integer(++round_id).text(zgap).integer(run_id).go();
          if (in_flight != 0) {
            const double t0 = 1.30, t1 = 2.00, s0 = stakes[row][0], s1 = stakes[row][1];
            const bool c0 = value >= t0, c1 = value >= t1;
            watcher.text(stamp(day, ms - 900)).integer(in_flight).text(day).integer(0).integer(c0);
            (c0 ? watcher.num(t0 + 0.01 * static_cast<double>(rng() % 3)) : watcher.null())
                .num(t0)
                .integer(!c0)
                .integer(static_cast<int64_t>(40 + rng() % 200))
                .integer(run_id)
                .go();
            watcher.text(stamp(day, ms - 850)).integer(in_flight).text(day).integer(1).integer(c1);
            (c1 ? watcher.num(t1 + 0.01 * static_cast<double>(rng() % 3)) : watcher.null())
                .num(t1)
                .integer(!c1)
                .integer(static_cast<int64_t>(40 + rng() % 400))
                .integer(run_id)
                .go();
            const double paid = (c0 ? s0 * t0 : 0) + (c1 ? s1 * t1 : 0);
            const double change = paid - s0 - s1;
            daily += change;
            bank += change;
            const char* outcome = c1 ? "win" : c0 ? "partial" : "loss";
            row = c1 ? 0 : std::min(row + 1, 2);
            settlement.text(stamp(day, ms + 120))
                .integer(in_flight)
                .text(day)
                .num(value)
                .text(outcome)
                .num(change)
                .num(daily)
                .integer(row)
                .integer(c1 ? 1 : 0)
                .integer(run_id)
                .go();
            balance.text(stamp(day, ms + 2100))
                .text(day)
                .num(bank)
                .num(change)
                .num(change)
                .integer(run_id)
                .go();
            in_flight = 0;
          }
          if (chance(0.22)) {
            const bool red = std::string(zgap) == "red";
            gate.text(stamp(day, ms + 300))
                .text(day)
                .text(red ? "zgap" : "cooldown")
                .text(red ? "🔴 z-gap vermelho: rodada segurada (cor da rodada: red)"
                          : "⏸️ cooldown: 3 rodadas abaixo de 1.30 seguidas, esperando 2 rodadas")
                .integer(run_id)
                .go();
            continue;
          }
          in_flight = ++pair_id;
          placement.text(stamp(day, ms + 700))
              .integer(pair_id)
              .text(day)
              .integer(row)
              .num(1.0)
              .num(stakes[row][0])
              .num(stakes[row][1])
              .num(1.30)
              .num(2.00)
              .integer(static_cast<int64_t>(400 + rng() % 800))
              .integer(static_cast<int64_t>(400 + rng() % 800))
              .integer(1)
              .integer(1)
              .text("")
              .text("")
              .text("native")
              .text("native")
              .integer(run_id)
              .go();
          latency.text(stamp(day, ms + 710))
              .text(day)
              .num(60.0 + static_cast<double>(rng() % 400) / 4.0)
              .integer(run_id)
              .go();
          if (chance(0.002))
            refusal.text(stamp(day, ms + 900))
                .text(day)
                .integer(pair_id)
                .integer(static_cast<int64_t>(rng() % 2))
                .text("refused")
                .text("Aposta recusada: tente novamente")
                .integer(run_id)
                .go();
          if (chance(0.003))
            event.text(stamp(day, ms + 5000))
                .text(day)
                .text("stream_reconnect")
                .text("conexão do stream caiu; reconectando em 2 s")
                .integer(run_id)
                .go();
          if (i % 20 == 19) {  // the writer commits every few rounds
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
          }
        }
        end_run.text(stamp(day, ms + 60'000)).integer(run_id).go();
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      }
      ++tm.tm_mday;
    }
  }
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

struct Measure {
  double wall = 0, user = 0, sys = 0;
  long peak_kb = 0;
  int status = 0;
};

// Runs argv with HOME set to `home`, its output thrown away; the wall time and what wait4 says.
Measure run_once(const std::vector<std::string>& argv, const std::string& home) {
  std::fflush(stdout);
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  Measure m;
  m.wall = seconds_since(t0);
  m.user = static_cast<double>(ru.ru_utime.tv_sec) + static_cast<double>(ru.ru_utime.tv_usec) / 1e6;
  m.sys = static_cast<double>(ru.ru_stime.tv_sec) + static_cast<double>(ru.ru_stime.tv_usec) / 1e6;
  m.peak_kb = ru.ru_maxrss;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return m;
}

// The median run by wall time, with the largest peak of all runs.
Measure measure(const char* what, const std::vector<std::string>& argv, const std::string& home, int runs,
                std::optional<double> target_s) {
  std::vector<Measure> all;
  for (int i = 0; i < runs; ++i) all.push_back(run_once(argv, home));
  std::sort(all.begin(), all.end(), [](const Measure& a, const Measure& b) { return a.wall < b.wall; });
  Measure m = all[all.size() / 2];
  for (const Measure& x : all) m.peak_kb = std::max(m.peak_kb, x.peak_kb);
  std::printf("%-22s %6.3f s  (user %.3f, kernel %.3f)  peak %6.1f MB", what, m.wall, m.user, m.sys,
              static_cast<double>(m.peak_kb) / 1024.0);
  if (target_s) std::printf("  target < %.1f s: %s", *target_s, m.wall < *target_s ? "met" : "MISSED");
  if (m.status != 0) std::printf("  EXIT STATUS %d", m.status);
  std::printf("\n");
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  std::string keep;
  int runs = 5;
  std::string op = std::string(QUORVANE_BIN_DIR) + "/quorvane-operator";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else if (a == "--operator" && i + 1 < argc) {
      op = argv[++i];
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: journal_year_bench [--keep FILE] [--runs N] [--operator BINARY]\n");
      return 2;
    }
  }
  // The operator's own journal (the one --report reads) is the year, in a HOME of its own.
  test::TempDir dir;
  const std::string home = dir.path();
  setenv("HOME", home.c_str(), 1);
  ::mkdir(config_dir().c_str(), 0700);
  const std::string path = keep.empty() ? journal_path() : keep;
  if (!keep.empty() && ::symlink(path.c_str(), journal_path().c_str()) != 0) {
    std::perror("symlink");
    return 1;
  }

  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) {
    const auto t0 = Clock::now();
    write_year(path);
    std::printf("year written in %.1f s\n", seconds_since(t0));
  }
  // The operator opens its journal on start: whatever that does to a file, once, is done here.
  const auto t_open = Clock::now();
  migrate_journal_file(path);
  std::printf("first open by the operator: %.2f s\n", seconds_since(t_open));
  ::stat(path.c_str(), &sb);
  std::printf("journal: %.1f MB on disk\n", static_cast<double>(sb.st_size) / 1e6);

  const std::string strategy = home + "/strategy.json";
  std::ofstream(strategy) << R"({"code": "S1", "schedule": [
    {"b1_stake": 1, "b1_target": 1.30, "b2_stake": 1, "b2_target": 2.00},
    {"b1_stake": 2, "b1_target": 1.30, "b2_stake": 1.5, "b2_target": 2.00},
    {"b1_stake": 4, "b1_target": 1.30, "b2_stake": 2, "b2_target": 2.00}]})";
  auto replay = [&](const char* from, const char* to) {
    return std::vector<std::string>{op,       "--backtest", "--strategy", strategy, "--journal", path,
                                    "--from", from,         "--to",       to,       "--json"};
  };

  bool met = true;
  measure("report (one day)", {op, "--report", "--day", "2026-06-15"}, home, runs, std::nullopt);
  const Measure month = measure("replay, one month", replay("2026-06-01", "2026-06-30"), home, runs, 0.2);
  const Measure year = measure("replay, the year", replay("2026-01-01", "2026-12-31"), home, runs, 1.0);
  met = month.wall < 0.2 && year.wall < 1.0 && month.status == 0 && year.status == 0;
  return met ? 0 : 1;
}
