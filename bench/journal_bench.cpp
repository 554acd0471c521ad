// What the journal adds to the betting path: the records one crash produces (crash,
// two watcher results, settlement, balance, placement, crash->armed time) appended with
// the journal on, against the same path with it off (a null journal). Pacing follows a
// fast game: one crash every `interval_ms` (default 20), `rounds` rounds (default 2000).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "journal.h"
#include "test_util.h"

using namespace quorvane;
using Clock = std::chrono::steady_clock;

namespace {

void summary(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto pct = [&](double p) { return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))]; };
  std::printf("%-22s n=%-5zu median %7.2f us   p90 %7.2f us   p99 %7.2f us   max %8.2f us\n", what, v.size(),
              pct(0.5), pct(0.9), pct(0.99), v.back());
}

std::vector<double> run(const JournalPtr& journal, int rounds, int interval_ms) {
  std::vector<double> us;
  us.reserve(rounds);
  const PanelPlacement p0{1.0, 2.0, 500, true, "", "native"}, p1{2.0, 1.5, 700, true, "", "native"};
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    if (journal) journal->crash(1.0 + i % 7, i, "green");
    if (journal) journal->watcher(0, true, 2.0, 2.0, false, 40);
    if (journal) journal->watcher(1, false, std::nullopt, 1.5, true, 30);
    if (journal) journal->settlement(1.7, "win", 0.5, 0.5 * i, i, 0);
    if (journal) journal->balance(1000.0 + i, 0.5, 0.5, false);
    if (journal) journal->placement(i, 1.0, p0, p1);
    if (journal) journal->latency(80.0);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
  }
  return us;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int interval_ms = argc > 2 ? std::atoi(argv[2]) : 20;
  test::TempDir dir;
  summary("journal off", run(nullptr, rounds, interval_ms));
  auto journal = Journal::open(dir.file("journal.sqlite3"));
  if (!journal) return 1;
  journal->run_started("bench", "VOREDA", "S1", 1.0);
  summary("journal on", run(journal, rounds, interval_ms));
  const auto t0 = Clock::now();
  journal->flush();
  std::printf("final flush %.1f ms, failed writes %llu\n",
              std::chrono::duration<double, std::milli>(Clock::now() - t0).count(),
              static_cast<unsigned long long>(journal->failed_writes()));
  return 0;
}
