// The journal file and its writer.
//
// Schema (PRAGMA user_version = 6). Every table has `id` INTEGER PRIMARY KEY, `run_id`
// (runs.id of the run that wrote it), and, except runs, `at` (local time
// "YYYY-MM-DD HH:MM:SS.mmm") and `day` (local "YYYY-MM-DD").
//
//   runs        started_at, ended_at NULL, day, version, house, strategy NULL, unit REAL NULL,
//               rehearsal INTEGER (1: a rehearsal, its pairs virtual)                     [v4]
//   crashes     received_at, day, value REAL, round_id INTEGER NULL,
//               zgap TEXT NULL (the z-gap colour known when the crash was handled)  [v2]
//   gates       gate TEXT (the gate that held the round back), reason TEXT
//   placements  row INTEGER, unit REAL, stake_p0/p1 REAL, target_p0/p1 REAL,
//               jitter_p0/p1 INTEGER NULL, ok_p0/p1 INTEGER (0/1), msg_p0/p1 TEXT,
//               method_p0/p1 TEXT
//   watchers    panel INTEGER (0/1), clicked INTEGER, mult REAL NULL, target REAL NULL,
//               timeout INTEGER, ticks INTEGER NULL
//   settlements crash REAL, outcome TEXT, pnl_change REAL, daily_pnl REAL,
//               round_idx INTEGER, cycles INTEGER
//   events      kind TEXT ("cloud_change", "stream_reconnect", "devtools_reconnect",
//               "poll_failed", ...), detail TEXT
//   latencies   crash_to_armed_ms REAL                                            [v2]
//   balances    balance REAL, house_change REAL NULL, pnl_change REAL NULL,
//               mismatch INTEGER                                                  [v2]
//
//   refusals    pair_id INTEGER, panel INTEGER, kind TEXT ("refused": the house refused the
//               bet; "skipped": its click did not go), message TEXT                  [v3]
//
//   progress    where the day's progression stood (strategy, unit, schedule, row, P&L, cycles,
//               bets of the day, the pair out and the cloud's last acknowledged round) [v5]
//   left_pairs  from_run, pair_id, how, outcome, pnl_change NULL, detail: a pair an earlier
//               run left out, taken care of at a later start                         [v5]
//   limit_marks kind TEXT ("loss", "profit", "streak"), action TEXT ("tripped", "lifted"),
//               value REAL (the limit in force), rehearsal INTEGER, detail TEXT         [v6]
//
// placements, watchers and settlements carry `pair_id` [v3], the pair's own number within its
// run (NULL in older files), so a report pairs them without relying on their order.
//
// Version 1 had no crashes.zgap, latencies or balances; version 2 no pair_id or refusals;
// version 3 no runs.rehearsal; version 4 no progress or left_pairs; version 5 no limit_marks. A file is
// migrated in place, one version at a time, each step in its own transaction.
#include "journal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "config.h"
#include "console_log.h"

namespace quorvane {

namespace {

const char* const SCHEMA_V1 = R"sql(
CREATE TABLE runs (id INTEGER PRIMARY KEY, started_at TEXT NOT NULL, ended_at TEXT, day TEXT NOT NULL,
                   version TEXT, house TEXT, strategy TEXT, unit REAL);
CREATE TABLE crashes (id INTEGER PRIMARY KEY, run_id INTEGER, received_at TEXT NOT NULL, day TEXT NOT NULL,
                      value REAL NOT NULL, round_id INTEGER);
CREATE INDEX crashes_day ON crashes(day);
CREATE TABLE gates (id INTEGER PRIMARY KEY, run_id INTEGER, at TEXT NOT NULL, day TEXT NOT NULL,
                    gate TEXT NOT NULL, reason TEXT);
CREATE TABLE placements (id INTEGER PRIMARY KEY, run_id INTEGER, at TEXT NOT NULL, day TEXT NOT NULL,
                         row INTEGER, unit REAL, stake_p0 REAL, stake_p1 REAL, target_p0 REAL, target_p1 REAL,
                         jitter_p0 INTEGER, jitter_p1 INTEGER, ok_p0 INTEGER, ok_p1 INTEGER,
                         msg_p0 TEXT, msg_p1 TEXT, method_p0 TEXT, method_p1 TEXT);
CREATE INDEX placements_day ON placements(day);
CREATE TABLE watchers (id INTEGER PRIMARY KEY, run_id INTEGER, at TEXT NOT NULL, day TEXT NOT NULL,
                       panel INTEGER, clicked INTEGER, mult REAL, target REAL, timeout INTEGER, ticks INTEGER);
CREATE TABLE settlements (id INTEGER PRIMARY KEY, run_id INTEGER, at TEXT NOT NULL, day TEXT NOT NULL,
                          crash REAL, outcome TEXT, pnl_change REAL, daily_pnl REAL, round_idx INTEGER,
                          cycles INTEGER);
CREATE INDEX settlements_day ON settlements(day);
CREATE TABLE events (id INTEGER PRIMARY KEY, run_id INTEGER, at TEXT NOT NULL, day TEXT NOT NULL,
                     kind TEXT NOT NULL, detail TEXT);
)sql";

const char* const MIGRATE_V1_TO_V2 = R"sql(
ALTER TABLE crashes ADD COLUMN zgap TEXT;
CREATE TABLE latencies (id INTEGER PRIMARY KEY, run_id INTEGER, at TEXT NOT NULL, day TEXT NOT NULL,
                        crash_to_armed_ms REAL);
CREATE TABLE balances (id INTEGER PRIMARY KEY, run_id INTEGER, at TEXT NOT NULL, day TEXT NOT NULL,
                       balance REAL, house_change REAL, pnl_change REAL, mismatch INTEGER);
)sql";

const char* const MIGRATE_V2_TO_V3 = R"sql(
ALTER TABLE placements ADD COLUMN pair_id INTEGER;
ALTER TABLE watchers ADD COLUMN pair_id INTEGER;
ALTER TABLE settlements ADD COLUMN pair_id INTEGER;
CREATE TABLE refusals (id INTEGER PRIMARY KEY, run_id INTEGER, at TEXT NOT NULL, day TEXT NOT NULL,
                       pair_id INTEGER, panel INTEGER, kind TEXT, message TEXT);
)sql";

// A rehearsal's runs are kept apart from real money's.
const char* const MIGRATE_V3_TO_V4 = R"sql(
ALTER TABLE runs ADD COLUMN rehearsal INTEGER NOT NULL DEFAULT 0;
)sql";

// Where the day's progression stood, so that a run started again goes on from it, and what
// became of a pair an earlier run left out.
const char* const MIGRATE_V4_TO_V5 = R"sql(
CREATE TABLE progress (id INTEGER PRIMARY KEY, run_id INTEGER, at TEXT NOT NULL, day TEXT NOT NULL,
                       strategy TEXT, unit REAL, schedule TEXT, round_idx INTEGER, daily_pnl REAL,
                       cycles_completed INTEGER, cycles_lost INTEGER, daily_bets INTEGER,
                       pair_id INTEGER, pair_row INTEGER, stake_p0 REAL, target_p0 REAL, stake_p1 REAL,
                       target_p1 REAL, balance_before REAL, told_round INTEGER, told_pnl REAL);
CREATE TABLE left_pairs (id INTEGER PRIMARY KEY, run_id INTEGER, at TEXT NOT NULL, day TEXT NOT NULL,
                         from_run INTEGER, pair_id INTEGER, how TEXT, outcome TEXT, pnl_change REAL,
                         detail TEXT);
)sql";

// The user's own limits: when one stopped the day and when the user lifted it, kept apart for
// rehearsals; and the look-ups that measure a day's money pair by pair.
const char* const MIGRATE_V5_TO_V6 = R"sql(
CREATE TABLE limit_marks (id INTEGER PRIMARY KEY, run_id INTEGER, at TEXT NOT NULL, day TEXT NOT NULL,
                          kind TEXT NOT NULL, action TEXT NOT NULL, value REAL,
                          rehearsal INTEGER NOT NULL DEFAULT 0, detail TEXT);
CREATE INDEX settlements_pair ON settlements(run_id, pair_id);
CREATE INDEX refusals_pair ON refusals(run_id, pair_id);
CREATE INDEX left_pairs_from ON left_pairs(from_run, pair_id);
)sql";

// Index i holds the step from version i to i + 1.
const char* const MIGRATIONS[] = {SCHEMA_V1,        MIGRATE_V1_TO_V2, MIGRATE_V2_TO_V3,
                                  MIGRATE_V3_TO_V4, MIGRATE_V4_TO_V5, MIGRATE_V5_TO_V6};

std::string db_error(sqlite3* db) { return db ? sqlite3_errmsg(db) : "sem memória"; }

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : db_error(db);
    sqlite3_free(err);
    throw std::runtime_error(msg);
  }
}

int user_version(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(db_error(db));
  int v = 0;
  if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  return v;
}

void migrate(sqlite3* db) {
  const int have = user_version(db);
  if (have > JOURNAL_SCHEMA_VERSION)
    throw std::runtime_error("diário de versão mais nova (" + std::to_string(have) + ")");
  for (int v = have; v < JOURNAL_SCHEMA_VERSION; ++v) {
    exec(db, "BEGIN IMMEDIATE");
    try {
      exec(db, MIGRATIONS[v]);
      // PRAGMA takes no bound parameter; the number is this program's own constant.
      exec(db, ("PRAGMA user_version = " + std::to_string(v + 1)).c_str());
      exec(db, "COMMIT");
    } catch (...) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
}

// Opens read-write, creating the file with mode 0600 first when it does not exist.
sqlite3* open_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error(std::string("não foi possível criar o arquivo: ") + std::strerror(errno));
  ::close(fd);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    std::string msg = db_error(db);
    sqlite3_close(db);
    throw std::runtime_error(msg);
  }
  try {
    sqlite3_busy_timeout(db, 2000);
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "PRAGMA synchronous=NORMAL");
    migrate(db);
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  return db;
}

}  // namespace

std::string journal_path() { return config_dir() + "/journal.sqlite3"; }

JournalStamp journal_stamp_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  char full[48];
  std::snprintf(full, sizeof full, "%s.%03ld", buf, ms);
  return JournalStamp{full, std::string(buf, 10)};
}

void migrate_journal_file(const std::string& path) { sqlite3_close(open_file(path)); }

std::shared_ptr<Journal> Journal::open(const std::string& path) {
  try {
    sqlite3* db = open_file(path);
    ::chmod(path.c_str(), 0600);
    return std::shared_ptr<Journal>(new Journal(db));
  } catch (const std::exception& e) {
    console_print(std::string("⚠️ diário indisponível (") + path + "): " + e.what() +
                  " — seguindo sem ele");
    return nullptr;
  }
}

Journal::Journal(sqlite3* db) : db_(db) {
  writer_ = std::thread([this] { writer_loop(); });
}

Journal::~Journal() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (writer_.joinable()) writer_.join();
  for (auto& [sql, st] : stmts_) sqlite3_finalize(st);
  sqlite3_close(db_);
}

void Journal::append(JournalRecord rec) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (stopping_) return;
    queue_.push_back(std::move(rec));
    ++enqueued_;
  }
  // No wake-up here: the writer takes the queue every 200 ms on its own, which keeps the
  // betting path free of system calls.
}

void Journal::flush() {
  while (!flush_for(3600.0)) {
  }
}

bool Journal::flush_for(double seconds) {
  std::unique_lock<std::mutex> lk(mu_);
  const uint64_t target = enqueued_;
  flush_asked_ = true;
  cv_.notify_one();
  return flushed_cv_.wait_for(lk, std::chrono::duration<double>(seconds),
                              [&] { return committed_ >= target || (stopping_ && queue_.empty()); });
}

uint64_t Journal::failed_writes() const {
  std::lock_guard<std::mutex> lk(mu_);
  return failed_;
}

void Journal::writer_loop() {
  std::vector<JournalRecord> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(mu_);
      // The queue is taken every 200 ms (sooner when a flush is asked for): bursts gather into one
      // transaction.
      cv_.wait_for(lk, std::chrono::milliseconds(200), [&] { return stopping_ || flush_asked_; });
      flush_asked_ = false;
      if (queue_.empty() && stopping_) {
        flushed_cv_.notify_all();
        return;
      }
      while (!queue_.empty()) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    if (batch.empty()) continue;
    if (!write_batch(batch)) {
      // Not committed (the file busy, the disk full): the batch goes again with the next one,
      // for a while.
      const auto now = std::chrono::steady_clock::now();
      if (!failing_since_) failing_since_ = now;
      if (now - *failing_since_ < COMMIT_RETRY_LIMIT) {
        std::lock_guard<std::mutex> lk(mu_);
        if (!stopping_) continue;
      }
      console_print("⚠️ diário: " + std::to_string(batch.size()) +
                    " registros descartados após falhas seguidas ao gravar (" + db_error(db_) + ")");
      std::lock_guard<std::mutex> lk(mu_);
      failed_ += batch.size();
    }
    failing_since_.reset();
    {
      std::lock_guard<std::mutex> lk(mu_);
      committed_ += batch.size();
    }
    batch.clear();
    flushed_cv_.notify_all();
  }
}

sqlite3_stmt* Journal::statement_for(const JournalRecord& rec) {
  std::string sql = std::string("INSERT INTO ") + rec.table + " (";
  std::string marks;
  for (size_t i = 0; i < rec.cols.size(); ++i) {
    sql += (i ? ", " : "") + std::string(rec.cols[i].first);
    marks += i ? ", ?" : "?";
  }
  sql += ") VALUES (" + marks + ")";
  auto it = stmts_.find(sql);
  if (it != stmts_.end()) return it->second;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(db_error(db_));
  stmts_.emplace(sql, st);
  return st;
}

bool Journal::write_batch(std::vector<JournalRecord>& batch) {
  uint64_t failed = 0;
  const int64_t run_id_before = run_id_;
  // The whole batch goes again later: the file could not take it now.
  auto not_now = [](int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_FULL ||
           primary == SQLITE_IOERR;
  };
  // Leaves the batch as it came, to be written again.
  auto give_back = [&] {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    run_id_ = run_id_before;
    for (JournalRecord& rec : batch)
      if (!rec.cols.empty() && std::string(rec.cols.back().first) == "run_id") rec.cols.pop_back();
    return false;
  };
  if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return false;
  } else {
    for (JournalRecord& rec : batch) {
      // Records of a run carry its id; the run record itself and the close of a run are
      // handled here so the betting path never needs the id.
      if (std::string(rec.table) == "runs#end") {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, "UPDATE runs SET ended_at = ? WHERE id = ?", -1, &st, nullptr) ==
            SQLITE_OK) {
          const auto& at = std::get<std::string>(rec.cols.at(0).second);
          sqlite3_bind_text(st, 1, at.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_int64(st, 2, run_id_);
          if (sqlite3_step(st) != SQLITE_DONE) ++failed;
        } else {
          ++failed;
        }
        sqlite3_finalize(st);
        continue;
      }
      const bool is_run = std::string(rec.table) == "runs";
      if (!is_run && run_id_ != 0) rec.cols.emplace_back("run_id", JournalValue{run_id_});
      try {
        sqlite3_stmt* st = statement_for(rec);
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        for (size_t i = 0; i < rec.cols.size(); ++i) {
          const int n = static_cast<int>(i + 1);
          const JournalValue& v = rec.cols[i].second;
          if (auto p = std::get_if<int64_t>(&v)) {
            sqlite3_bind_int64(st, n, *p);
          } else if (auto d = std::get_if<double>(&v)) {
            sqlite3_bind_double(st, n, *d);
          } else if (auto s = std::get_if<std::string>(&v)) {
            sqlite3_bind_text(st, n, s->c_str(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
          } else {
            sqlite3_bind_null(st, n);
          }
        }
        const int rc = sqlite3_step(st);
        if (not_now(rc)) {
          sqlite3_reset(st);
          return give_back();
        }
        if (rc != SQLITE_DONE) {
          ++failed;
        } else if (is_run) {
          run_id_ = sqlite3_last_insert_rowid(db_);
        }
        sqlite3_reset(st);
      } catch (const std::exception&) {
        ++failed;
      }
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return give_back();
  }
  if (failed) {
    bool first;
    {
      std::lock_guard<std::mutex> lk(mu_);
      first = failed_ == 0;
      failed_ += failed;
    }
    if (first) console_print("⚠️ diário: falha ao gravar (" + db_error(db_) + ")");
  }
  return true;
}

// --- records ---

namespace {

JournalValue opt(const std::optional<double>& v) { return v ? JournalValue{*v} : JournalValue{}; }
JournalValue opt(const std::optional<int64_t>& v) { return v ? JournalValue{*v} : JournalValue{}; }
JournalValue flag(bool b) { return JournalValue{static_cast<int64_t>(b ? 1 : 0)}; }

}  // namespace

void Journal::run_started(const std::string& version, const std::string& house, const std::string& strategy,
                          std::optional<double> unit, bool rehearsal) {
  const JournalStamp s = journal_stamp_now();
  {
    std::lock_guard<std::mutex> lk(mu_);
    rehearsal_ = rehearsal;
  }
  append({"runs",
          {{"started_at", s.at},
           {"day", s.day},
           {"version", version},
           {"house", house},
           {"strategy", strategy.empty() ? JournalValue{} : JournalValue{strategy}},
           {"unit", opt(unit)},
           {"rehearsal", flag(rehearsal)}}});
}

void Journal::run_ended() { append({"runs#end", {{"ended_at", journal_stamp_now().at}}}); }

void Journal::crash(double value, std::optional<int64_t> round_id, const std::string& zgap) {
  const JournalStamp s = journal_stamp_now();
  append({"crashes",
          {{"received_at", s.at},
           {"day", s.day},
           {"value", value},
           {"round_id", opt(round_id)},
           {"zgap", zgap.empty() ? JournalValue{} : JournalValue{zgap}}}});
}

void Journal::gate_held(const std::string& gate, const std::string& reason) {
  const JournalStamp s = journal_stamp_now();
  append({"gates", {{"at", s.at}, {"day", s.day}, {"gate", gate}, {"reason", reason}}});
}

void Journal::placement(int64_t row, double unit, const PanelPlacement& p0, const PanelPlacement& p1,
                        std::optional<int64_t> pair_id) {
  const JournalStamp s = journal_stamp_now();
  append({"placements",
          {{"at", s.at},
           {"pair_id", opt(pair_id)},
           {"day", s.day},
           {"row", row},
           {"unit", unit},
           {"stake_p0", p0.stake},
           {"stake_p1", p1.stake},
           {"target_p0", p0.target},
           {"target_p1", p1.target},
           {"jitter_p0", opt(p0.jitter_ms)},
           {"jitter_p1", opt(p1.jitter_ms)},
           {"ok_p0", flag(p0.ok)},
           {"ok_p1", flag(p1.ok)},
           {"msg_p0", p0.msg},
           {"msg_p1", p1.msg},
           {"method_p0", p0.method},
           {"method_p1", p1.method}}});
}

void Journal::watcher(int panel, bool clicked, std::optional<double> mult, std::optional<double> target,
                      bool timeout, std::optional<int64_t> ticks, std::optional<int64_t> pair_id) {
  const JournalStamp s = journal_stamp_now();
  append({"watchers",
          {{"at", s.at},
           {"pair_id", opt(pair_id)},
           {"day", s.day},
           {"panel", int64_t{panel}},
           {"clicked", flag(clicked)},
           {"mult", opt(mult)},
           {"target", opt(target)},
           {"timeout", flag(timeout)},
           {"ticks", opt(ticks)}}});
}

void Journal::settlement(double crash, const std::string& outcome, double pnl_change, double daily_pnl,
                         int64_t round_idx, int64_t cycles, std::optional<int64_t> pair_id) {
  const JournalStamp s = journal_stamp_now();
  append({"settlements",
          {{"at", s.at},
           {"pair_id", opt(pair_id)},
           {"day", s.day},
           {"crash", crash},
           {"outcome", outcome},
           {"pnl_change", pnl_change},
           {"daily_pnl", daily_pnl},
           {"round_idx", round_idx},
           {"cycles", cycles}}});
}

void Journal::refusal(std::optional<int64_t> pair_id, int panel, const std::string& kind,
                      const std::string& message) {
  const JournalStamp s = journal_stamp_now();
  append({"refusals",
          {{"at", s.at},
           {"day", s.day},
           {"pair_id", opt(pair_id)},
           {"panel", int64_t{panel}},
           {"kind", kind},
           {"message", message}}});
}

void Journal::event(const std::string& kind, const std::string& detail) {
  const JournalStamp s = journal_stamp_now();
  append({"events", {{"at", s.at}, {"day", s.day}, {"kind", kind}, {"detail", detail}}});
}

void Journal::latency(double crash_to_armed_ms) {
  const JournalStamp s = journal_stamp_now();
  append({"latencies", {{"at", s.at}, {"day", s.day}, {"crash_to_armed_ms", crash_to_armed_ms}}});
}

void Journal::balance(double balance, std::optional<double> house_change, std::optional<double> pnl_change,
                      bool mismatch) {
  const JournalStamp s = journal_stamp_now();
  append({"balances",
          {{"at", s.at},
           {"day", s.day},
           {"balance", balance},
           {"house_change", opt(house_change)},
           {"pnl_change", opt(pnl_change)},
           {"mismatch", flag(mismatch)}}});
}

void Journal::progress(const ProgressRecord& p) {
  const JournalStamp s = journal_stamp_now();
  JournalRecord rec{"progress",
                    {{"at", s.at},
                     {"day", s.day},
                     {"strategy", p.strategy},
                     {"unit", p.unit},
                     {"schedule", p.schedule},
                     {"round_idx", p.round_idx},
                     {"daily_pnl", p.daily_pnl},
                     {"cycles_completed", p.cycles_completed},
                     {"cycles_lost", p.cycles_lost},
                     {"daily_bets", p.daily_bets},
                     {"told_round", p.told_round},
                     {"told_pnl", p.told_pnl}}};
  if (p.pair) {
    rec.cols.emplace_back("pair_id", p.pair->pair_id);
    rec.cols.emplace_back("pair_row", p.pair->row);
    rec.cols.emplace_back("stake_p0", p.pair->stake_p0);
    rec.cols.emplace_back("target_p0", p.pair->target_p0);
    rec.cols.emplace_back("stake_p1", p.pair->stake_p1);
    rec.cols.emplace_back("target_p1", p.pair->target_p1);
    rec.cols.emplace_back("balance_before", opt(p.pair->balance_before));
  }
  append(std::move(rec));
}

void Journal::limit_mark(const std::string& kind, const std::string& action, double value,
                         const std::string& detail, std::optional<bool> rehearsal) {
  const JournalStamp s = journal_stamp_now();
  bool side = false;
  {
    std::lock_guard<std::mutex> lk(mu_);
    side = rehearsal.value_or(rehearsal_);
  }
  append({"limit_marks",
          {{"at", s.at},
           {"day", s.day},
           {"kind", kind},
           {"action", action},
           {"value", value},
           {"rehearsal", flag(side)},
           {"detail", detail}}});
}

void Journal::left_pair(int64_t from_run, int64_t pair_id, const std::string& how, const std::string& outcome,
                        std::optional<double> pnl_change, const std::string& detail) {
  const JournalStamp s = journal_stamp_now();
  append({"left_pairs",
          {{"at", s.at},
           {"day", s.day},
           {"from_run", from_run},
           {"pair_id", pair_id},
           {"how", how},
           {"outcome", outcome},
           {"pnl_change", opt(pnl_change)},
           {"detail", detail}}});
}

}  // namespace quorvane
