// The long run: the operator against the simulated cloud and game on the fast clock for
// many rounds, with a fault every `every` rounds in turn (stream dropped, game frame
// reloaded, state endpoint failing 20 s, page stall 6 s, renderer crash, operator stopped
// 30 s, operator killed with a pair out and started again, the house page reloaded while a
// pair flies), then the day's figures: P&L against the house's net, pairs booked twice, the
// longest run of rounds without a pair, resident memory, the journal's integrity.
//
//   build/bench/soak [rounds=2000] [every=100] [betting_ms=800] [first fault kind=0..7]
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chromium.h"
#include "operator_process.h"
#include "sim_process.h"
#include "test_util.h"

using namespace quorvane;
using namespace quorvane::test;

namespace {

long long round_id(const SimProcess& sim) { return sim.round()["round_id"].get<long long>(); }

// Resident memory of a process, in kB; -1 when unreadable.
long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kb = -1;
      in >> kb;
      return kb;
    }
    std::getline(in, key);
  }
  return -1;
}

// One whole number from a query on the journal; -1 when it cannot be read.
long long journal_count(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  long long n = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

// How the journal booked the day's pairs (real money's runs only).
struct Books {
  bool readable = false;
  long long settled = 0;      // settlements
  long long left_booked = 0;  // pairs left out by a run and booked by a later one
  long long twice = 0;        // pairs with more than one booking
};

Books books_of(const std::string& path) {
  Books b;
  b.settled = journal_count(
      path, "SELECT count(*) FROM settlements s JOIN runs r ON r.id = s.run_id WHERE r.rehearsal = 0");
  if (b.settled < 0) return b;
  b.readable = true;
  b.twice = journal_count(path,
                          "SELECT count(*) FROM (SELECT 1 FROM settlements s JOIN runs r ON r.id = s.run_id "
                          "WHERE r.rehearsal = 0 AND s.pair_id IS NOT NULL GROUP BY s.run_id, s.pair_id "
                          "HAVING count(*) > 1)");
  // Journals from before runs took up a pair left out have no such table.
  if (journal_count(path, "SELECT count(*) FROM sqlite_master WHERE name = 'left_pairs'") > 0) {
    b.left_booked = journal_count(path,
                                  "SELECT count(*) FROM left_pairs l JOIN runs r ON r.id = l.from_run "
                                  "WHERE r.rehearsal = 0 AND l.pnl_change IS NOT NULL");
    b.twice += journal_count(path,
                             "SELECT count(*) FROM (SELECT 1 FROM left_pairs WHERE pnl_change IS NOT NULL "
                             "GROUP BY from_run, pair_id HAVING count(*) > 1)");
    b.twice +=
        journal_count(path,
                      "SELECT count(*) FROM left_pairs l WHERE l.pnl_change IS NOT NULL AND EXISTS "
                      "(SELECT 1 FROM settlements s WHERE s.run_id = l.from_run AND s.pair_id = l.pair_id)");
  }
  return b;
}

std::string integrity(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open " + path;
  }
  std::string out = "?";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// The operator's pair at the house: its two bets when the last two are one round's and neither
// has crashed yet ("waiting" or "running").
bool pair_out(const SimProcess& sim, const std::string& status = "") {
  const Json bets = sim.ledger().at("bets");
  if (bets.size() < 2) return false;
  const Json &a = bets[bets.size() - 2], &b = bets[bets.size() - 1];
  const auto out = [&](const Json& x) {
    const std::string st = x.value("status", "");
    return status.empty() ? st == "waiting" || st == "running" : st == status;
  };
  return a.at("round_id") == b.at("round_id") && out(a) && out(b);
}

// Kills the operator with SIGKILL while a pair is out (its browser and files stay), lets that
// pair's round crash without it, and starts it again on the same HOME.
void kill_and_start_again(SimProcess& sim, OperatorProcess& op) {
  SimProcess::wait_until([&] { return pair_out(sim); }, 60);
  const long long round = round_id(sim);
  op.kill_now();
  SimProcess::wait_until([&] { return round_id(sim) > round + 1; }, 60);
  const size_t started = op.count("operator rodando.");
  op.start_again();
  if (!SimProcess::wait_until([&] { return op.count("operator rodando.") > started; }, 60))
    std::printf("  the operator did not start again\n");
}

// The user reloads the house page while a pair flies: the flight goes at the real game's pace
// for that round (the soak's own clock would reach the targets before the new page is up).
void reload_while_flying(SimProcess& sim, double growth) {
  SimProcess::wait_until([&] { return pair_out(sim, "waiting") && sim.round().at("phase") == "betting"; },
                         60);
  sim.post("/control/game/config", Json{{"growth", 0.00006}});
  if (SimProcess::wait_until([&] { return pair_out(sim, "running") && sim.round().at("phase") == "flight"; },
                             30)) {
    const Json house = wait_for_target([](const Json& t) {
      return t.value("type", "") == "page" && t.value("url", "").find("/house/") != std::string::npos;
    });
    try {
      if (!house.is_null()) target_call(house, "Page.reload");
    } catch (const std::exception&) {
    }
  }
  SimProcess::wait_until([&] { return sim.round().at("phase") != "flight"; }, 300);
  sim.post("/control/game/config", Json{{"growth", growth}});
}

// Returns when the fault is over (the stream dropped, the reload asked, the endpoint back,
// the operator resumed, started again, the flight over).
void fault(int n, SimProcess& sim, OperatorProcess& op, double growth) {
  switch (n % 8) {
    case 0:
      std::printf("  fault: stream dropped\n");
      sim.post("/control/stream/drop");
      break;
    case 1:
      std::printf("  fault: game frame reloaded\n");
      sim.page(Json{{"reload", true}});
      break;
    case 2:
      std::printf("  fault: state endpoint failing 20 s\n");
      sim.post("/control/fail", {{"path", "/api/v1/operator/state"}, {"status", 503}, {"count", 100000}});
      std::this_thread::sleep_for(std::chrono::seconds(20));
      sim.post("/control/fail/clear");
      break;
    case 3:
      std::printf("  fault: page stall 6 s\n");
      sim.page(Json{{"stall_ms", 6000}});
      break;
    case 4: {
      std::printf("  fault: renderer crash\n");
      const Json frame = wait_for_target_url("spribegaming", 5.0, "iframe");
      try {
        if (!frame.is_null()) target_call(frame, "Page.crash");
      } catch (const std::exception&) {
      }
      break;
    }
    case 5:
      std::printf("  fault: operator stopped 30 s\n");
      ::kill(op.pid(), SIGSTOP);
      std::this_thread::sleep_for(std::chrono::seconds(30));
      ::kill(op.pid(), SIGCONT);
      break;
    case 6:
      std::printf("  fault: operator killed with a pair out, started again\n");
      std::fflush(stdout);
      kill_and_start_again(sim, op);
      break;
    default:
      std::printf("  fault: house page reloaded while a pair flies\n");
      std::fflush(stdout);
      reload_while_flying(sim, growth);
      break;
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const long long rounds = argc > 1 ? std::atoll(argv[1]) : 2000;
  const long long every = argc > 2 ? std::atoll(argv[2]) : 100;
  // The fast clock made faster still, so that a day's rounds fit in about an hour and ten minutes:
  // a short betting phase (the operator places within tens of milliseconds of the crash)
  // and a quick flight (the cash-out watcher sees the multiplier jump between frames).
  const int betting_ms = argc > 3 ? std::atoi(argv[3]) : 800;
  Port9222Lock port_lock;
  std::unique_ptr<SimProcess> sim_run;
  std::unique_ptr<OperatorProcess> op_run;
  SimulatedRun setup;
  const double growth = 0.0015;
  setup.game_config = Json{{"betting_ms", betting_ms}, {"pause_ms", 300}, {"growth", growth}};
  // The house shows its balance, as real ones do: a pair out when the page could not be read
  // is settled from the balance's change.
  setup.house_extra = Json{{"balance_selector", ".balance"}};
  start_simulated_run(setup, sim_run, op_run);
  SimProcess& sim = *sim_run;
  OperatorProcess& op = *op_run;

  const long long first = round_id(sim);
  long long next_fault = first + every;
  const int first_kind = argc > 4 ? std::atoi(argv[4]) : 0;  // the kind of fault to begin with
  int faults = 0;
  long rss_200 = -1, rss_end = -1;
  // The rounds each fault spanned: from the round it began in to the round it was over in.
  std::vector<std::pair<long long, long long>> fault_rounds;
  const auto started = std::chrono::steady_clock::now();
  while (round_id(sim) < first + rounds) {
    const long long r = round_id(sim);
    if (rss_200 < 0 && r >= first + std::min(200LL, rounds / 10)) rss_200 = rss_kb(op.pid());
    if (r >= next_fault) {
      std::printf("round %lld:", r - first);
      fault(first_kind + faults++, sim, op, growth);
      fault_rounds.emplace_back(r, round_id(sim));
      next_fault += every;
    }
    if (!op.running()) {
      std::printf("the operator ended:\n%s\n", op.output().c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  rss_end = rss_kb(op.pid());

  // The last pair settles; a heartbeat reports it.
  sim.post("/control/zgap", Json{{"color", "red"}});
  op.wait_for_output("z-gap=red → não aposta", 120);
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  const Json hbs = sim.get("/control/heartbeats");
  const Json ledger = sim.ledger();
  const double pnl = hbs.empty() ? 0.0 : hbs.back().value("daily_pnl_brl", 0.0);

  std::map<std::pair<long long, int>, int> seen;
  std::map<long long, int> per_round;
  int twice = 0;
  for (const auto& bet : ledger.at("bets")) {
    if (bet.value("status", "") == "cancelled") continue;
    const long long rid = bet.at("round_id").get<long long>();
    if (++seen[{rid, bet.at("panel").get<int>()}] == 2) ++twice;
    ++per_round[rid];
  }
  // The house's pairs, from its ledger: counted before the end of the soak joins the rounds below
  // (a pair placed in that last round is one of them).
  const long long house_pairs = static_cast<long long>(per_round.size());
  // A run of rounds without a pair: while a fault lasts that is expected; after it is over,
  // and anywhere else, the operator should be back within two crashes.
  long long longest_gap = 0, longest_after_fault = 0, last = first;
  // The rounds after the last pair count as well, up to the last one played.
  per_round.emplace(first + rounds, 0);
  for (const auto& [rid, n] : per_round) {
    (void)n;
    long long resumed_after = -1;
    for (const auto& [from, to] : fault_rounds)
      if (from <= rid && to > last) resumed_after = std::max(resumed_after, rid - std::max(to, last) - 1);
    if (resumed_after >= 0)
      longest_after_fault = std::max(longest_after_fault, resumed_after);
    else
      longest_gap = std::max(longest_gap, rid - last - 1);
    last = rid;
  }
  const double minutes =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / 60.0;
  std::string journal;
  for (const auto& e : std::filesystem::recursive_directory_iterator(op.home()))
    if (e.path().filename() == "journal.sqlite3") journal = e.path().string();
  op.interrupt_and_wait();
  // The operator's books over every run of the day (the soak starts it again). A pair is booked
  // by its settlement in the run that placed it or, when that run ended with the pair out, by a
  // later run's record of the left pair. Booked twice: two settlements of one pair, two records of
  // one left pair, or a left pair booked again though its own run had settled it. And in all, no
  // more bookings than pairs at the house.
  Books books;
  if (!journal.empty()) books = books_of(journal);
  // Kept for reading a difference afterwards: the operator's console and the house's ledger.
  std::ofstream("soak-operator.log") << op.output();
  std::ofstream("soak-ledger.json") << ledger.dump(1);
  std::ofstream("soak-heartbeats.json") << hbs.dump(1);

  std::printf("rounds %lld, faults %d, pairs %lld\n", rounds, faults, house_pairs);
  std::printf("P&L reported %.2f, house net %.2f, difference %.2f\n", pnl, ledger.at("net").get<double>(),
              pnl - ledger.at("net").get<double>());
  std::printf("bets placed twice at the house (same round and panel): %d\n", twice);
  const long long booked_twice = books.twice + std::max(0LL, books.settled + books.left_booked - house_pairs);
  if (!books.readable)
    std::printf("pairs booked twice: journal unreadable\n");
  else
    std::printf(
        "pairs booked twice: %lld (%lld settlements and %lld left pairs booked at a later start, for %lld "
        "pairs at the house)\n",
        booked_twice, books.settled, books.left_booked, house_pairs);
  std::printf("longest run of rounds without a pair: %lld (after a fault was over: %lld)\n", longest_gap,
              longest_after_fault);
  std::printf("minutes: %.1f\n", minutes);
  std::printf("resident memory: %ld kB early, %ld kB at the end (%+.1f%%)\n", rss_200, rss_end,
              rss_200 > 0 ? 100.0 * (rss_end - rss_200) / rss_200 : 0.0);
  const std::string integrity_text = journal.empty() ? "no journal" : integrity(journal);
  std::printf("journal integrity: %s\n", integrity_text.c_str());
  // The soak fails on what would cost money: books that differ from the house, a bet placed twice,
  // a pair booked twice, or a journal that cannot say.
  const bool books_differ = std::fabs(pnl - ledger.at("net").get<double>()) > 0.005;
  const bool failed =
      books_differ || twice > 0 || !books.readable || booked_twice > 0 || integrity_text != "ok";
  if (failed) std::printf("SOAK FAILED\n");
  return failed ? 1 : 0;
}
