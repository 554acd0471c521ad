// The journal's writer: nothing lost under load, a killed writer leaves a sound file,
// schema migrations, and a journal that cannot be opened.
#include "journal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "journal_report.h"
#include "test_util.h"

using namespace quorvane;
using quorvane::test::ConsoleCapture;
using quorvane::test::exec_sql;
using quorvane::test::TempDir;

namespace {

// One integer from a query on a fresh connection.
int64_t scalar(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // Opened read-only, so a wrong path fails here instead of leaving a new empty database behind.
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  // A query that fails or gives no row returns -1, which no count(*) can equal, so the caller's
  // comparison fails along with the failure recorded below.
  int64_t v = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    v = sqlite3_column_int64(st, 0);
  else
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  // Finalized before the close, because sqlite3_close refuses with SQLITE_BUSY while a statement
  // is still alive. Finalizing a null statement does nothing.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return v;
}

// First column of the first row as text. Unlike scalar, a query that fails or finds no row gives
// "" and records no failure, so a check against "" also covers a missing row. The column must not
// be NULL, since its pointer goes straight into a std::string.
std::string text_of(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::string v;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return v;
}

}  // namespace

TEST(Journal, CreatesPrivateWalFileAndStoresEachRecordKind) {
  TempDir dir;
  const std::string path = dir.file("journal.sqlite3");
  auto j = Journal::open(path);
  ASSERT_TRUE(j);
  struct stat sb {};
  ASSERT_EQ(::stat(path.c_str(), &sb), 0);
  // The mask drops the file type bits and keeps the permissions: read and write for the owner,
  // nothing for the group or others.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  EXPECT_EQ(text_of(path, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(path, "PRAGMA user_version"), JOURNAL_SCHEMA_VERSION);

  j->run_started("1.0", "VOREDA", "S1", 1.0);
  j->crash(2.5, 77, "green");
  j->gate_held("zgap", "vermelho");
  // The two braced groups are the two sides of one pair, in the order of the _p0 and _p1 columns;
  // the last field of the first group is read back below as method_p0.
  j->placement(0, 1.0, {1.0, 2.0, 500, true, "", "cdp_insertText"}, {2.0, 1.5, 700, true, "", "native"});
  j->watcher(0, true, 2.01, 2.0, false, 40);
  j->settlement(3.1, "win", 1.5, 1.5, 1, 0);
  j->event("stream_reconnect", "timeout");
  j->latency(85.0);
  j->balance(101.5, 1.5, 1.5, false);
  j->run_ended();
  // The checks below read through connections of their own and see only committed rows, so the
  // queued records have to reach the file first.
  j->flush();

  // Every row carries the run it belongs to.
  for (const char* t :
       {"crashes", "gates", "placements", "watchers", "settlements", "events", "latencies", "balances"}) {
    // The first run in a new file gets id 1. A count of exactly 1 catches a lost row, a doubled
    // one and one stored without its run.
    EXPECT_EQ(scalar(path, std::string("SELECT count(*) FROM ") + t + " WHERE run_id = 1"), 1) << t;
  }
  EXPECT_EQ(scalar(path, "SELECT round_id FROM crashes"), 77);
  EXPECT_EQ(text_of(path, "SELECT zgap FROM crashes"), "green");
  EXPECT_NE(text_of(path, "SELECT ended_at FROM runs WHERE id = 1"), "");
  EXPECT_EQ(text_of(path, "SELECT method_p0 FROM placements"), "cdp_insertText");
}

TEST(Journal, TextIsStoredAsDataNeverAsSql) {
  TempDir dir;
  const std::string path = dir.file("journal.sqlite3");
  auto j = Journal::open(path);
  ASSERT_TRUE(j);
  // The quote and parenthesis would close a spliced VALUES list, the DROP would then run, and the
  // dashes would hide whatever followed.
  const std::string hostile = "x'); DROP TABLE crashes; --";
  j->event("cloud_change", hostile);
  j->gate_held(hostile, hostile);
  j->flush();
  EXPECT_EQ(text_of(path, "SELECT detail FROM events"), hostile);
  // Doubles as a check that the table still exists: without it the query would not prepare, and
  // scalar would record a failure and return -1.
  EXPECT_EQ(scalar(path, "SELECT count(*) FROM crashes"), 0);
}

// 1000 records a second for 10 s from two threads: every one of them reaches the file,
// and no append waits on the disk.
TEST(Journal, WriterUnderLoadLosesNothing) {
  TempDir dir;
  const std::string path = dir.file("journal.sqlite3");
  auto j = Journal::open(path);
  ASSERT_TRUE(j);
  j->run_started("1.0", "VOREDA", "S1", 1.0);
  constexpr int SECONDS = 10, PER_SECOND = 1000;
  std::atomic<long long> worst_append_us{0};
  auto producer = [&](int which) {
    const auto start = std::chrono::steady_clock::now();
    // Each thread appends 10 * 1000 / 2 = 5000 records, one every 2000 us, which takes 10 s. The
    // two together make 1000 a second.
    for (int i = 0; i < SECONDS * PER_SECOND / 2; ++i) {
      // Due times count from the start and not from the previous append, so after a delay the
      // thread catches up and the total rate holds.
      const auto due = start + std::chrono::microseconds(static_cast<long long>(i) * 2000);
      std::this_thread::sleep_until(due);
      const auto t0 = std::chrono::steady_clock::now();
      if (which == 0)
        j->crash(1.0 + i, i, "green");
      else
        j->settlement(1.0 + i, "win", 0.5, i * 0.5, i, 0);
      const long long us =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
              .count();
      long long prev = worst_append_us.load();
      // Atomic maximum: a failed exchange reloads prev, so the loop ends when this thread's time
      // is stored or when the other thread has already stored one at least as long.
      while (us > prev && !worst_append_us.compare_exchange_weak(prev, us)) {
      }
    }
  };
  std::thread a(producer, 0), b(producer, 1);
  a.join();
  b.join();
  // Flushed only after both joins, when nothing more can be appended, so the counts below are
  // final.
  j->flush();
  EXPECT_EQ(scalar(path, "SELECT count(*) FROM crashes"), SECONDS * PER_SECOND / 2);
  EXPECT_EQ(scalar(path, "SELECT count(*) FROM settlements"), SECONDS * PER_SECOND / 2);
  EXPECT_EQ(j->failed_writes(), 0u);
  std::printf("worst append: %lld us\n", worst_append_us.load());
}

// A writer killed with SIGKILL: the file opens again, passes the integrity check, and
// holds every record appended more than a second before the kill.
TEST(Journal, KilledWriterLeavesSoundFileMissingAtMostLastSecond) {
  TempDir dir;
  const std::string path = dir.file("journal.sqlite3");
  // The counter lives in a shared mapping because fork gives the child a private copy of ordinary
  // memory; the parent would go on reading 0 from a plain variable.
  auto* appended = static_cast<std::atomic<long long>*>(mmap(
      nullptr, sizeof(std::atomic<long long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(appended, MAP_FAILED);
  // Constructed before the fork, so both processes use the same living object.
  new (appended) std::atomic<long long>(0);

  // Forked before any journal is open: an SQLite connection must not be carried across a fork, so
  // the child opens its own.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto j = Journal::open(path);
    // _exit ends the child without running the test program's exit handlers. The parent's signal
    // check then fails and prints the raw wait status, 3 * 256 = 768.
    if (!j) _exit(3);
    j->run_started("1.0", "VOREDA", "S1", 1.0);
    for (long long i = 0;; ++i) {
      // Round ids run 0, 1, 2 and so on, which lets a gap show afterwards: 5000 rows ending at id
      // 4999 give 4999 + 1 - 5000 = 0, while one row lost in the middle gives 1.
      j->crash(1.0, i, "green");
      // Stored after the append returns, so the count never runs ahead of what the journal was
      // given.
      appended->store(i + 1);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // Read a full second before the kill: everything counted here is at least that old when the
  // child dies and has to be in the file.
  const long long before_last_second = appended->load();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  waitpid(child, &status, 0);
  // The kill also succeeds on a child that has already exited but was not waited for, so only the
  // wait status proves that the signal ended it.
  ASSERT_TRUE(WIFSIGNALED(status)) << "child left with status " << status;
  // Keeps the comparison below from passing on an almost empty run.
  ASSERT_GT(before_last_second, 500);

  ConsoleCapture console;
  // The first connection after the kill recovers the write-ahead log, so the journal is opened
  // before the read-only queries run.
  auto j = Journal::open(path);
  ASSERT_TRUE(j) << console.text();
  EXPECT_EQ(text_of(path, "PRAGMA integrity_check"), "ok");
  // At least, not exactly: records from the last second may or may not have reached the file.
  EXPECT_GE(scalar(path, "SELECT count(*) FROM crashes"), before_last_second);
  // The rows kept are a prefix: nothing in the middle went missing.
  EXPECT_EQ(scalar(path, "SELECT max(round_id) + 1 - count(*) FROM crashes"), 0);
  munmap(appended, sizeof(std::atomic<long long>));
}

TEST(JournalMigration, FromEmptyFileAndFromFirstSchema) {
  TempDir dir;
  // An empty file (zero bytes) is a database with no schema yet.
  const std::string empty = dir.file("empty.sqlite3");
  quorvane::test::write_file(empty, "");
  migrate_journal_file(empty);
  EXPECT_EQ(scalar(empty, "PRAGMA user_version"), JOURNAL_SCHEMA_VERSION);
  // A count of 0 and not a failed query shows that the table was created.
  EXPECT_EQ(scalar(empty, "SELECT count(*) FROM balances"), 0);

  // A file written by the first schema keeps its rows and gains the new tables and column.
  const std::string v1 = dir.file("v1.sqlite3");
  exec_sql(
      v1,
      "CREATE TABLE runs (id INTEGER PRIMARY KEY, started_at TEXT NOT NULL, ended_at TEXT, day TEXT NOT NULL,"
      " version TEXT, house TEXT, strategy TEXT, unit REAL);"
      "CREATE TABLE crashes (id INTEGER PRIMARY KEY, run_id INTEGER, received_at TEXT NOT NULL,"
      " day TEXT NOT NULL, value REAL NOT NULL, round_id INTEGER);"
      "CREATE INDEX crashes_day ON crashes(day);"
      "CREATE TABLE gates (id INTEGER PRIMARY KEY, run_id INTEGER, at TEXT NOT NULL, day TEXT NOT NULL,"
      " gate TEXT NOT NULL, reason TEXT);"
      "CREATE TABLE placements (id INTEGER PRIMARY KEY, run_id INTEGER, at TEXT NOT NULL, day TEXT NOT NULL,"
      " row INTEGER, unit REAL, stake_p0 REAL, stake_p1 REAL, target_p0 REAL, target_p1 REAL,"
      " jitter_p0 INTEGER, jitter_p1 INTEGER, ok_p0 INTEGER, ok_p1 INTEGER, msg_p0 TEXT, msg_p1 TEXT,"
      " method_p0 TEXT, method_p1 TEXT);"
      "CREATE INDEX placements_day ON placements(day);"
      "CREATE TABLE watchers (id INTEGER PRIMARY KEY, run_id INTEGER, at TEXT NOT NULL, day TEXT NOT NULL,"
      " panel INTEGER, clicked INTEGER, mult REAL, target REAL, timeout INTEGER, ticks INTEGER);"
      "CREATE TABLE settlements (id INTEGER PRIMARY KEY, run_id INTEGER, at TEXT NOT NULL,"
      " day TEXT NOT NULL, crash REAL, outcome TEXT, pnl_change REAL, daily_pnl REAL, round_idx INTEGER,"
      " cycles INTEGER);"
      "CREATE INDEX settlements_day ON settlements(day);"
      "CREATE TABLE events (id INTEGER PRIMARY KEY, run_id INTEGER, at TEXT NOT NULL, day TEXT NOT NULL,"
      " kind TEXT NOT NULL, detail TEXT);"
      "INSERT INTO runs VALUES (1, '2026-03-01 10:00:00.000', NULL, '2026-03-01', '0.9', 'VOREDA', 'S1', 1);"
      "INSERT INTO crashes VALUES (1, 1, '2026-03-01 10:00:05.000', '2026-03-01', 1.73, 9);"
      "PRAGMA user_version = 1;");
  // The report reads the first schema as it stands, before any migration.
  EXPECT_EQ(read_day_report(v1, "2026-03-01").rounds, 1);

  // No explicit migration here: opening the journal has to bring the old file up to date by
  // itself.
  auto j = Journal::open(v1);
  ASSERT_TRUE(j);
  j->crash(2.0, 10, "red");
  j->latency(90.0);
  j->flush();
  EXPECT_EQ(scalar(v1, "PRAGMA user_version"), JOURNAL_SCHEMA_VERSION);
  EXPECT_EQ(scalar(v1, "SELECT count(*) FROM crashes"), 2);
  // Only the row from the old schema has no colour; the one appended after the migration carries
  // "red".
  EXPECT_EQ(scalar(v1, "SELECT count(*) FROM crashes WHERE zgap IS NULL"), 1);
  EXPECT_EQ(text_of(v1, "SELECT zgap FROM crashes WHERE round_id = 10"), "red");
  EXPECT_EQ(scalar(v1, "SELECT count(*) FROM latencies"), 1);
  // Pairs are numbered from version 3 on; older rows have no number.
  EXPECT_EQ(scalar(v1, "SELECT count(*) FROM refusals"), 0);
  // The file holds no settlements, so what this checks is that the pair_id column exists; the
  // query would not prepare without it.
  EXPECT_EQ(scalar(v1, "SELECT count(*) FROM settlements WHERE pair_id IS NULL"), 0);
}

// A batch the file cannot take now (another connection holds the write lock) is kept and written
// with a later one, not dropped.
TEST(Journal, BatchTheFileRefusesIsWrittenLater) {
  TempDir dir;
  const std::string path = dir.file("journal.sqlite3");
  auto j = Journal::open(path);
  ASSERT_TRUE(j);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // IMMEDIATE takes the write lock at once. A plain BEGIN would wait for its first write and leave
  // the journal's writer unhindered.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  j->crash(1.5, 1, "green");
  EXPECT_FALSE(j->flush_for(3.0)) << "written while the file was locked";
  // Queued while the first record is still held back, so the two must both survive the wait.
  j->crash(2.5, 2, "green");
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_TRUE(j->flush_for(30.0));
  // A batch that was refused and written later does not count as a failed write.
  EXPECT_EQ(j->failed_writes(), 0u);
  EXPECT_EQ(scalar(path, "SELECT count(*) FROM crashes"), 2);
}

// A journal that cannot be opened is one warning line and a null journal; the file is left alone.
TEST(Journal, UnopenableFileWarnsOnceAndGivesNoJournal) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<std::string()> make;
  };
  const Case cases[] = {
      {"damaged file",
       [&] {
         const std::string p = dir.file("damaged.sqlite3");
         // 4096 bytes without the SQLite header, which SQLite rejects as not being a database.
         quorvane::test::write_file(p, std::string(4096, 'x'));
         return p;
       }},
      {"read-only directory",
       [&] {
         // Mode 0500 allows listing and entering the directory but not creating the journal in it.
         const std::string d = dir.file("ro");
         ::mkdir(d.c_str(), 0500);
         return d + "/journal.sqlite3";
       }},
      {"missing directory", [&] { return dir.file("no-such-dir/journal.sqlite3"); }},
      {"newer schema",
       [&] {
         // A schema version ahead of JOURNAL_SCHEMA_VERSION is refused, not migrated.
         const std::string p = dir.file("newer.sqlite3");
         exec_sql(p, "PRAGMA user_version = 99");
         return p;
       }},
  };
  for (const Case& c : cases) {
    const std::string path = c.make();
    if (std::string(c.name) == "read-only directory" && ::geteuid() == 0) continue;  // root writes anyway
    // A new capture for each case, begun before the open, so the line count belongs to this case
    // alone.
    ConsoleCapture console;
    EXPECT_FALSE(Journal::open(path)) << c.name;
    ASSERT_EQ(console.lines().size(), 1u) << c.name << ": " << console.text();
    EXPECT_NE(console.text().find("⚠️ diário indisponível"), std::string::npos) << c.name;
  }
}
