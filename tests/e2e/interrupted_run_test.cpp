// Ctrl-C in the terminal ends the operator at once, with status 0. Its journal still gets the
// end of the run and the records of the last moments, which the writer had not committed yet.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <thread>

#include "operator_process.h"
#include "sim_process.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

// One value of a query on the journal, as text ("" for none or null).
std::string query(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::string v;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
      sqlite3_column_type(st, 0) != SQLITE_NULL)
    v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  else if (!st)
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return v;
}

TEST(InterruptedRun, JournalKeepsTheRunsEndAndItsLastRecords) {
  Port9222Lock lock;
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<OperatorProcess> op;
  start_simulated_run({}, sim, op);
  const auto armed = [&] { return op->count("    armed P0@"); };
  ASSERT_TRUE(SimProcess::wait_until([&] { return armed() >= 2; }, 240)) << op->output();

  // Ctrl-C moments after a pair was armed: its placement is still in the writer's queue.
  const size_t before = armed();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (armed() == before && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_GT(armed(), before) << op->output();
  EXPECT_EQ(op->interrupt_and_wait(10), 0);
  EXPECT_EQ(op->output().find("encerrando"), std::string::npos) << "the closing line is not printed";

  const std::string path = op->home() + "/.quorvane-operator-voreda/journal.sqlite3";
  EXPECT_EQ(query(path, "PRAGMA integrity_check"), "ok");
  EXPECT_NE(query(path, "SELECT ended_at FROM runs ORDER BY id DESC LIMIT 1"), "") << "the run's end";
  EXPECT_EQ(query(path, "SELECT count(*) FROM placements WHERE ok_p0 AND ok_p1"), std::to_string(armed()))
      << op->output();
  EXPECT_EQ(query(path, "SELECT count(*) FROM latencies"), std::to_string(armed()));
}

}  // namespace
}  // namespace quorvane::test
