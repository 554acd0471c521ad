// The run journal: every round the operator sees, every bet it places and how each one
// ended, kept in an SQLite file beside config.json.
//
// The betting path only appends a record to an in-memory queue; one writer thread takes
// the queue and commits it in one transaction, at least once a second. A process killed
// outright loses at most the last second of records. A journal that cannot be opened is
// reported once on the console and the run goes on without it (the owner holds a null
// pointer then).
//
// The key and the stream address are never written here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvane {

// How long the writer goes on retrying batches that fail to commit before it drops them.
inline constexpr std::chrono::seconds COMMIT_RETRY_LIMIT{60};

// The schema version journal files are migrated to.
inline constexpr int JOURNAL_SCHEMA_VERSION = 6;

// journal.sqlite3 in config_dir().
std::string journal_path();

// Local time "YYYY-MM-DD HH:MM:SS.mmm" and its day "YYYY-MM-DD" of the machine's clock.
struct JournalStamp {
  std::string at;
  std::string day;
};
JournalStamp journal_stamp_now();

// One column value of a record. Column and table names are always literals of this
// program; values are only ever bound as statement parameters.
using JournalValue = std::variant<std::monostate, int64_t, double, std::string>;

struct JournalRecord {
  const char* table;
  std::vector<std::pair<const char*, JournalValue>> cols;
};

// What one panel's programming reported.
struct PanelPlacement {
  double stake = 0.0;
  double target = 0.0;
  std::optional<int64_t> jitter_ms;
  bool ok = false;
  std::string msg;
  std::string method;
};

// A pair out: what was put on the table, and the house balance just before it.
struct OutPair {
  int64_t pair_id = 0;
  int64_t row = 0;
  double stake_p0 = 0, target_p0 = 0, stake_p1 = 0, target_p1 = 0;  // stake 0: panel not placed
  std::optional<double> balance_before;
};

// Where the day's progression stands: the engine's strategy (code, unit, schedule as JSON text),
// its row, P&L and cycles, the bets the daily cap counts, and the pair out, if any.
struct ProgressRecord {
  std::string strategy;
  double unit = 0;
  std::string schedule;
  int64_t round_idx = 0;
  double daily_pnl = 0;
  int64_t cycles_completed = 0, cycles_lost = 0, daily_bets = 0;
  std::optional<OutPair> pair;
  // The round and P&L the cloud last acknowledged by heartbeat.
  int64_t told_round = 0;
  double told_pnl = 0;
  bool operator==(const ProgressRecord& o) const {
    auto same_pair = [](const std::optional<OutPair>& a, const std::optional<OutPair>& b) {
      return a.has_value() == b.has_value() && (!a || (a->pair_id == b->pair_id && a->row == b->row));
    };
    return strategy == o.strategy && unit == o.unit && schedule == o.schedule && round_idx == o.round_idx &&
           daily_pnl == o.daily_pnl && cycles_completed == o.cycles_completed &&
           cycles_lost == o.cycles_lost && daily_bets == o.daily_bets && same_pair(pair, o.pair) &&
           told_round == o.told_round && told_pnl == o.told_pnl;
  }
};

class Journal {
 public:
  // Opens (creating with mode 0600) and migrates the file, then starts the writer.
  // On failure prints one warning line and returns null.
  static std::shared_ptr<Journal> open(const std::string& path);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // --- records; each one only enqueues ---
  void run_started(const std::string& version, const std::string& house, const std::string& strategy,
                   std::optional<double> unit, bool rehearsal = false);
  void run_ended();
  void crash(double value, std::optional<int64_t> round_id, const std::string& zgap);
  void gate_held(const std::string& gate, const std::string& reason);
  // `pair_id`: the pair's own number within the run, on every record about that pair.
  void placement(int64_t row, double unit, const PanelPlacement& p0, const PanelPlacement& p1,
                 std::optional<int64_t> pair_id = std::nullopt);
  void watcher(int panel, bool clicked, std::optional<double> mult, std::optional<double> target,
               bool timeout, std::optional<int64_t> ticks, std::optional<int64_t> pair_id = std::nullopt);
  void settlement(double crash, const std::string& outcome, double pnl_change, double daily_pnl,
                  int64_t round_idx, int64_t cycles, std::optional<int64_t> pair_id = std::nullopt);
  // A bet of the pair that did not count: kind "refused" (the house refused it, `message` is
  // the game's) or "skipped" (its click did not go, `message` is what the button showed).
  void refusal(std::optional<int64_t> pair_id, int panel, const std::string& kind,
               const std::string& message);
  // kind: "cloud_change" (detail says what changed) or a fault: "stream_reconnect",
  // "devtools_reconnect", "poll_failed".
  void event(const std::string& kind, const std::string& detail);
  void latency(double crash_to_armed_ms);
  // Where the progression stands now (written whenever it changed).
  void progress(const ProgressRecord& p);
  // A pair run `from_run` left out (its number `pair_id` there), settled at this start from the
  // evidence `how` ("watchers", "balance") or left unsettled ("none"): the engine's outcome, or
  // "" when nothing was booked, and what the evidence said.
  void left_pair(int64_t from_run, int64_t pair_id, const std::string& how, const std::string& outcome,
                 std::optional<double> pnl_change, const std::string& detail);
  // A user limit `kind` ("loss", "profit", "streak") stopped the day (`action` "tripped") or the
  // user lifted it ("lifted"), at the limit's value; for this run's side (real money or a
  // rehearsal), or for the side given.
  void limit_mark(const std::string& kind, const std::string& action, double value, const std::string& detail,
                  std::optional<bool> rehearsal = std::nullopt);
  void balance(double balance, std::optional<double> house_change, std::optional<double> pnl_change,
               bool mismatch);

  void append(JournalRecord rec);
  // Blocks until everything queued so far is committed (tests, shutdown, reports of the
  // current run). Never called on the betting path.
  void flush();
  // The same, waiting at most `seconds`; true when everything queued was committed.
  bool flush_for(double seconds);
  // Records dropped because a write failed.
  uint64_t failed_writes() const;

 private:
  explicit Journal(sqlite3* db);
  void writer_loop();
  // Writes the batch in one transaction. False when it was not committed and should go again.
  bool write_batch(std::vector<JournalRecord>& batch);
  sqlite3_stmt* statement_for(const JournalRecord& rec);

  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> stmts_;  // writer thread only
  int64_t run_id_ = 0;                                    // writer thread only
  // Since when batches have failed to commit; writer thread only.
  std::optional<std::chrono::steady_clock::time_point> failing_since_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable flushed_cv_;
  std::deque<JournalRecord> queue_;
  uint64_t enqueued_ = 0;
  uint64_t committed_ = 0;
  uint64_t failed_ = 0;
  bool stopping_ = false;
  bool flush_asked_ = false;
  bool rehearsal_ = false;  // the side of the run this journal writes for
  std::thread writer_;
};

using JournalPtr = std::shared_ptr<Journal>;

// Opens `path`, brings its schema up to JOURNAL_SCHEMA_VERSION and closes it again.
// Throws std::runtime_error with SQLite's message on failure.
void migrate_journal_file(const std::string& path);

}  // namespace quorvane
