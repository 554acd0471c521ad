// The user's own limits on the day: a loss the day never passes, a profit after which the day
// stops, and a number of losing pairs in a row after which nothing is placed until the user
// lifts it. Each is asked as a gate of the round, beside the per-bet ceiling, in every kind of
// run alike.
//
// The day's money is every pair placed that day as the house settled it, kept in `DayBook`:
// built from the journal at start, then moved by the run's own placements and settlements. A
// pair whose outcome is not known counts as its stakes lost until it is settled. Amounts are
// compared in cents. The cloud's resets (new session, daily reset, cap release) never touch it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "config.h"
#include "journal.h"
#include "journal_limits.h"
#include "run_events.h"

namespace quorvane {

enum class LimitKind { loss, profit, streak };
inline constexpr std::array<LimitKind, 3> LIMIT_KINDS{LimitKind::loss, LimitKind::profit, LimitKind::streak};

// The kind's word in the journal: "loss", "profit", "streak".
const char* limit_word(LimitKind k);
std::optional<LimitKind> limit_kind_of(const std::string& word);
// The kind as the user reads it: "perda do dia", "meta de lucro do dia", "perdas seguidas".
const char* limit_title(LimitKind k);
// The gate that holds a round for the kind.
Gate limit_gate(LimitKind k);
// The configured value of the kind, in cents for amounts and as a count for the streak; none
// when off.
std::optional<int64_t> limit_value(const UserLimits& lim, LimitKind k);

// The local day "YYYY-MM-DD" of the clock.
std::string clock_day(const Clock& clock);

// A pair: the run that placed it (0: this run) and its number there.
struct PairKey {
  int64_t run = 0, pair = 0;
  bool operator<(const PairKey& o) const { return run != o.run ? run < o.run : pair < o.pair; }
};

// A limit's last mark: it stopped the day, or the user lifted it, at a value (cents, or a count).
struct LimitMark {
  bool lifted = false;
  int64_t value = 0;
  std::string day;
};

class DayBook {
 public:
  // What the journal says at start: the day's settled money and its pairs not known yet, the
  // streak and the limits' marks. Values of marks read back in the journal's units (reais).
  void seed(const DayMoneyRecord& rec);
  // No journal measures the day: a limit that is set holds every pair.
  void set_unmeasured() { measured_ = false; }
  bool measured() const { return measured_; }

  // A pair went out on `day` with these stakes (0: the panel carried no bet).
  void out(PairKey k, const std::string& day, double s0, double s1);
  // A panel's stake came back: the house refused the bet, or its click did not go.
  void returned(PairKey k, int panel);
  // The pair's P&L is known: it counts for the day it was placed, and moves the streak.
  void booked(PairKey k, double pnl);
  // A pair an earlier run left out is this run's pair out now.
  void moved(PairKey from, PairKey to);

  // The day's result: settled P&L less the stakes of the day's pairs not known yet.
  int64_t result_cents(const std::string& day) const;
  // The stakes of the day's pairs not known yet.
  int64_t open_cents(const std::string& day) const;
  long long pairs(const std::string& day) const;
  long long streak() const { return streak_; }

  // The marks: a loss or profit mark holds for its day only; the streak's until it is lifted,
  // which also starts its count again.
  void mark(LimitKind k, const LimitMark& m);
  std::optional<LimitMark> latest(LimitKind k, const std::string& today) const;

  // A limit announced in force, so that later rounds are held without a line.
  bool said(LimitKind k) const { return said_[static_cast<int>(k)]; }
  void set_said(LimitKind k, bool v) { said_[static_cast<int>(k)] = v; }
  bool problem_said = false;
  // The newest mark of the journal this book has seen (the state poll looks past it for lifts).
  int64_t last_mark_id = 0;

 private:
  struct Open {
    std::string day;
    int64_t stake[2] = {0, 0};
  };
  bool measured_ = true;
  std::map<PairKey, Open> open_;
  std::map<std::string, int64_t> settled_;
  std::map<std::string, long long> pairs_;
  long long streak_ = 0;
  std::optional<LimitMark> marks_[3];
  bool said_[3] = {false, false, false};
};

// Which limit is in force today, given the settings and the book: a mark that stopped the day at
// a value the settings have not raised past, or a limit the day's figures have reached (the loss
// limit counting the stakes of the pair due, `stakes_cents`). None when every limit lets a pair go.
// A lift at the value in force switches the loss limit or the profit target off for its day.
std::optional<LimitKind> limit_in_force(const UserLimits& lim, const DayBook& book, const std::string& today,
                                        int64_t stakes_cents);

// Whether limit `k` is in force, by the same rule.
bool limit_holds(const UserLimits& lim, const DayBook& book, const std::string& today, int64_t stakes_cents,
                 LimitKind k);

// The user lifts every limit in force today for real money (or the rehearsal's): a "lifted" mark
// for each, committed to the journal at `path` before this returns. Returns the lines that say
// what was lifted and where the day stands; none when no limit was in force. Throws
// std::runtime_error when the journal cannot be read or written.
std::vector<std::string> unlock_limits(const std::string& path, const UserLimits& lim, bool rehearsal,
                                       const std::string& today);

// The gate: held when a limit is in force for the pair due (stakes `s1` + `s2`), when a limit's
// value in config.json cannot be used, or when a limit is set and no journal measures the day.
// The first round a limit holds marks it tripped in the book ("tripped" in the verdict: the
// journal records the mark) and says so; later rounds are held quietly ("quiet").
GateVerdict user_limits_gate(const UserLimits& lim, DayBook& book, const std::string& today, double s1,
                             double s2);

// The words of a limit gate's verdict (gate_words).
std::string limit_gate_words(const GateVerdict& v);

// A verdict that stopped the day ("tripped") leaves its mark in the journal.
void note_limit_trip(Journal& journal, const GateVerdict& v);

// Whether a verdict is to be journaled without a console line.
bool quiet_verdict(const GateVerdict& v);

// The limits in force, for the start-up line: "limites do usuário: perda do dia R$ 50,00 · ...",
// or that none is set.
std::string limits_line(const UserLimits& lim);
// The day's figures in a line: "dia 2026-12-18: R$ -12,40 (3 pares; R$ 4,00 sem resultado) ·
// perdas seguidas 2".
std::string day_figures_line(const DayBook& book, const std::string& today);

// An amount in reais as the user reads it: "R$ 12,40"; with a sign, "R$ +12,40", "R$ -3,00".
std::string brl(double v, bool sign = false);
std::string brl_cents(int64_t cents, bool sign = false);

}  // namespace quorvane
