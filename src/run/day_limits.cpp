/*
 * Keeps the day's money in cents and decides from it whether a limit the user set holds the next
 * pair. A `DayBook` is seeded from the journal's record, then moved as pairs go out, come back and
 * are booked; `limit_holds` weighs its figures and marks against the settings. `user_limits_gate`
 * asks that rule for the pair due, marks a fresh stop in the book and returns a verdict, which
 * `note_limit_trip` writes to the journal and `limit_gate_words` puts into words. `unlock_limits`
 * works apart from a run's book: it seeds its own from the journal and writes the lifts back
 * there.
 */
#include "day_limits.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "number_text.h"
#include "plain_text.h"

namespace quorvane {

namespace {

constexpr const char* UNLOCK_HINT = "libere em \"Liberar…\" no app ou com quorvane-operator --unlock";

// Indexes `marks_` and `said_`, which hold three entries: a new kind needs both arrays enlarged.
int index_of(LimitKind k) { return static_cast<int>(k); }

int64_t cents_of(double v) { return amount_cents(v); }

// A missing or non-numeric member reads as 0, so a verdict with fewer values can still be worded.
long long whole_of(const Json& values, const char* key) {
  const auto it = values.find(key);
  return it != values.end() && it->is_number() ? it->get<long long>() : 0;
}

std::string text_of(const Json& values, const char* key) {
  const auto it = values.find(key);
  return it != values.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

const char* limit_word(LimitKind k) {
  switch (k) {
    case LimitKind::loss:
      return "loss";
    case LimitKind::profit:
      return "profit";
    case LimitKind::streak:
      return "streak";
  }
  return "loss";
}

// Tries each kind's own word, so the two directions cannot drift apart. The match is exact, case
// included.
std::optional<LimitKind> limit_kind_of(const std::string& word) {
  for (LimitKind k : LIMIT_KINDS)
    if (word == limit_word(k)) return k;
  return std::nullopt;
}

const char* limit_title(LimitKind k) {
  switch (k) {
    case LimitKind::loss:
      return "perda do dia";
    case LimitKind::profit:
      return "meta de lucro do dia";
    case LimitKind::streak:
      return "perdas seguidas";
  }
  return "";
}

Gate limit_gate(LimitKind k) {
  switch (k) {
    case LimitKind::loss:
      return Gate::loss_limit;
    case LimitKind::profit:
      return Gate::profit_target;
    case LimitKind::streak:
      return Gate::losing_streak;
  }
  return Gate::loss_limit;
}

// None means the limit is off, which differs from a limit of 0. A loss limit of 50.00 reais gives
// 5000; a streak of 4 stays 4.
std::optional<int64_t> limit_value(const UserLimits& lim, LimitKind k) {
  switch (k) {
    case LimitKind::loss:
      if (lim.loss_brl) return cents_of(*lim.loss_brl);
      break;
    case LimitKind::profit:
      if (lim.profit_brl) return cents_of(*lim.profit_brl);
      break;
    case LimitKind::streak:
      if (lim.losing_pairs) return *lim.losing_pairs;
      break;
  }
  return std::nullopt;
}

std::string clock_day(const Clock& clock) { return format_time(clock.local_now(), "%Y-%m-%d"); }

std::string brl_cents(int64_t cents, bool sign) { return brl_cents_text(cents, sign); }

std::string brl(double v, bool sign) { return brl_text(v, sign); }

// ---- the book ----

void DayBook::seed(const DayMoneyRecord& rec) {
  // Everything measured is replaced, but the flags for what was already announced are left alone.
  measured_ = true;
  open_.clear();
  settled_.clear();
  pairs_.clear();
  for (auto& m : marks_) m.reset();
  settled_[rec.day] = cents_of(rec.settled);
  pairs_[rec.day] = rec.pairs;
  for (const OpenPairRow& o : rec.open) {
    Open& x = open_[PairKey{o.run_id, o.pair_id}];
    x.day = o.day;
    x.stake[0] = cents_of(o.stake_p0);
    x.stake[1] = cents_of(o.stake_p1);
  }
  streak_ = rec.streak;
  for (const LimitMarkRow& row : rec.marks) {
    // A row whose kind is not recognised is skipped instead of being filed under another limit.
    const auto k = limit_kind_of(row.kind);
    if (!k) continue;
    LimitMark m;
    m.lifted = row.action == "lifted";
    // The journal holds reais for amounts and a plain count for the streak: 50.0 becomes 5000 for
    // a loss, while 4.0 stays 4.
    m.value = *k == LimitKind::streak ? std::llround(row.value) : cents_of(row.value);
    m.day = row.day;
    // A later row of the same kind overwrites an earlier one, so the last in the record's order
    // stands.
    marks_[index_of(*k)] = m;
  }
  last_mark_id = rec.last_mark_id;
}

// Call once per pair: a repeated key replaces the stakes but counts the pair again.
void DayBook::out(PairKey k, const std::string& day, double s0, double s1) {
  Open& x = open_[k];
  x.day = day;
  x.stake[0] = s0 > 0 ? cents_of(s0) : 0;
  x.stake[1] = s1 > 0 ? cents_of(s1) : 0;
  pairs_[day] += 1;
}

void DayBook::returned(PairKey k, int panel) {
  const auto it = open_.find(k);
  if (it == open_.end() || panel < 0 || panel > 1) return;
  // Only the stake is cleared. The entry stays, since `booked` still needs it to find the pair's
  // day.
  it->second.stake[panel] = 0;
}

void DayBook::booked(PairKey k, double pnl) {
  const auto it = open_.find(k);
  // A pair this book never saw go out (placed before the journal could tell) counts for today's
  // settled figures only through its own day: without one it is not the day's.
  if (it != open_.end()) {
    // The day comes from the open entry, so a pair placed before midnight and settled after it
    // counts for the earlier day. Erasing the entry next stops its stakes from being deducted as
    // well.
    settled_[it->second.day] += cents_of(pnl);
    open_.erase(it);
  }
  // The streak moves even for a pair that was not open here. A result within half a cent of zero
  // neither extends nor ends it.
  if (pnl < -0.005) {
    streak_ += 1;
  } else if (pnl > 0.005) {
    streak_ = 0;
  }
}

void DayBook::moved(PairKey from, PairKey to) {
  const auto it = open_.find(from);
  if (it == open_.end()) return;
  // Copied before the erase, which invalidates the iterator. The day and stakes carry over and
  // `pairs_` is untouched, so the pair is not counted twice.
  Open x = it->second;
  open_.erase(it);
  open_[to] = x;
}

int64_t DayBook::open_cents(const std::string& day) const {
  int64_t sum = 0;
  for (const auto& [k, o] : open_)
    if (o.day == day) sum += o.stake[0] + o.stake[1];
  return sum;
}

// With -10.00 settled and 4.00 still open, the result is -1400 cents. Booking a pair replaces its
// assumed loss with the real P&L.
int64_t DayBook::result_cents(const std::string& day) const {
  const auto it = settled_.find(day);
  return (it == settled_.end() ? 0 : it->second) - open_cents(day);
}

long long DayBook::pairs(const std::string& day) const {
  const auto it = pairs_.find(day);
  return it == pairs_.end() ? 0 : it->second;
}

void DayBook::mark(LimitKind k, const LimitMark& m) {
  marks_[index_of(k)] = m;
  // `seed` fills `marks_` directly and so bypasses this reset, keeping the streak the record
  // gives.
  if (k == LimitKind::streak && m.lifted) streak_ = 0;
  // Lets a limit that trips again after the lift be announced again.
  if (m.lifted) said_[index_of(k)] = false;
}

std::optional<LimitMark> DayBook::latest(LimitKind k, const std::string& today) const {
  const auto& m = marks_[index_of(k)];
  if (!m) return std::nullopt;
  // The loss limit and the profit target open again on the next day.
  if (k != LimitKind::streak && m->day != today) return std::nullopt;
  return m;
}

// ---- the rule ----

bool limit_holds(const UserLimits& lim, const DayBook& book, const std::string& today, int64_t stakes_cents,
                 LimitKind k) {
  const auto value = limit_value(lim, k);
  if (!value) return false;
  // With a stop marked at 5000, a setting of 5000 or less holds whatever the figures say; raising
  // it to 8000 hands the decision back to the figures. After a lift at 5000, any other value makes
  // the figures count again that same day.
  const auto mark = book.latest(k, today);
  // Stopped at a value the settings have not raised past: it stays stopped.
  if (mark && !mark->lifted && *value <= mark->value) return true;
  // Lifted at the value in force: off for the rest of its day (the streak counts afresh).
  if (mark && mark->lifted && k != LimitKind::streak && *value == mark->value) return false;
  const int64_t result = book.result_cents(today);
  switch (k) {
    case LimitKind::loss:
      // Strictly below, so the day may land exactly on the limit: with a limit of 5000 and a
      // result of -4800, stakes of 200 pass and 201 are held.
      return result - stakes_cents < -*value;
    case LimitKind::profit:
      // Open stakes already lower the result, so the target is reached only if it would survive
      // losing them all.
      return result >= *value;
    case LimitKind::streak:
      return book.streak() >= *value;
  }
  return false;
}

std::optional<LimitKind> limit_in_force(const UserLimits& lim, const DayBook& book, const std::string& today,
                                        int64_t stakes_cents) {
  // When several limits hold at once, the first in `LIMIT_KINDS` order is the one reported: loss,
  // then profit, then streak.
  for (LimitKind k : LIMIT_KINDS)
    if (limit_holds(lim, book, today, stakes_cents, k)) return k;
  return std::nullopt;
}

std::vector<std::string> unlock_limits(const std::string& path, const UserLimits& lim, bool rehearsal,
                                       const std::string& today) {
  std::vector<std::string> lines;
  DayBook book;
  // Read afresh from the journal, so the marks a run has written there are what gets lifted.
  book.seed(read_day_money(path, rehearsal, today));
  std::vector<LimitKind> held;
  for (LimitKind k : LIMIT_KINDS)
    if (limit_holds(lim, book, today, 0, k)) held.push_back(k);
  // With nothing to lift, the journal is never opened for writing.
  if (held.empty()) return lines;
  JournalPtr journal = Journal::open(path);
  if (!journal) throw std::runtime_error("diário indisponível: " + path);
  for (LimitKind k : held) {
    // Safe to dereference: `limit_holds` is false for a kind without a value.
    const int64_t value = *limit_value(lim, k);
    const double stored =
        k == LimitKind::streak ? static_cast<double>(value) : static_cast<double>(value) / 100.0;
    const std::string figures = day_figures_line(book, today);
    journal->limit_mark(limit_word(k), "lifted", stored, figures, rehearsal);
    std::string what = std::string("liberado: ") + limit_title(k) + " (";
    what += k == LimitKind::streak ? "limite " + std::to_string(value) + ", " +
                                         std::to_string(book.streak()) + " seguidas; a contagem recomeça"
                                   : "limite " + brl_cents(value) + "; desligado até o fim do dia " + today;
    lines.push_back(what + ")");
  }
  lines.push_back(day_figures_line(book, today) + (rehearsal ? " (ensaio)" : ""));
  // Marks must be on disk before success is told, so both a timeout and a failed write throw.
  if (!journal->flush_for(10.0)) throw std::runtime_error("o diário não gravou a liberação a tempo");
  if (journal->failed_writes() > 0) throw std::runtime_error("o diário não gravou a liberação");
  return lines;
}

GateVerdict user_limits_gate(const UserLimits& lim, DayBook& book, const std::string& today, double s1,
                             double s2) {
  GateVerdict v{Gate::loss_limit};
  if (!lim.any()) return v;
  // Checked before the figures: an unusable value must hold the pair, not pass for a limit that is
  // off.
  if (!lim.problem.empty()) {
    v.gate = lim.problem_kind == "profit"   ? Gate::profit_target
             : lim.problem_kind == "streak" ? Gate::losing_streak
                                            : Gate::loss_limit;
    v.allows = false;
    // `quiet` takes the flag before it is set, so the first verdict speaks and later ones do not.
    // The unmeasured case below shares the flag.
    v.values = {{"problem", lim.problem}, {"quiet", book.problem_said}};
    book.problem_said = true;
    return v;
  }
  if (!book.measured()) {
    v.allows = false;
    v.values = {{"unmeasured", true}, {"quiet", book.problem_said}};
    book.problem_said = true;
    return v;
  }
  const int64_t stakes = (s1 > 0 ? cents_of(s1) : 0) + (s2 > 0 ? cents_of(s2) : 0);
  const auto held = limit_in_force(lim, book, today, stakes);
  if (!held) return v;
  const LimitKind k = *held;
  const int64_t value = *limit_value(lim, k);
  v.gate = limit_gate(k);
  v.allows = false;
  const auto mark = book.latest(k, today);
  // Taken before the new mark is made below; otherwise the round that trips the limit would look
  // already stopped and go unannounced.
  const bool stopped = mark && !mark->lifted && value <= mark->value;
  v.values = {{"kind", limit_word(k)},
              {"day", today},
              {"result_cents", book.result_cents(today)},
              {"open_cents", book.open_cents(today)},
              {"pairs", book.pairs(today)},
              {"stakes_cents", stakes},
              {"limit", value},
              {"streak", book.streak()}};
  if (!stopped) {
    // Also replaces an older mark, such as a stop at a value since raised, so later rounds are
    // held at the new value.
    book.mark(k, LimitMark{false, value, today});
    v.values["tripped"] = true;
  }
  // Said once when it stops the day, and once more after a start that finds it stopped.
  v.values["quiet"] = stopped && book.said(k);
  // A stop restored from the journal finds this flag unset: it is announced once, without
  // `tripped`, so no second mark is written.
  book.set_said(k, true);
  return v;
}

void note_limit_trip(Journal& journal, const GateVerdict& v) {
  if (v.allows || !v.values.is_object() || !v.values.contains("tripped")) return;
  const auto kind = limit_kind_of(text_of(v.values, "kind"));
  if (!kind) return;
  // The verdict carries cents and the journal reais, the reverse of the conversion in `seed`.
  const long long value = whole_of(v.values, "limit");
  journal.limit_mark(
      limit_word(*kind), "tripped",
      *kind == LimitKind::streak ? static_cast<double>(value) : static_cast<double>(value) / 100.0,
      limit_gate_words(v));
}

bool quiet_verdict(const GateVerdict& v) {
  if (v.allows || !v.values.is_object()) return false;
  const auto it = v.values.find("quiet");
  return it != v.values.end() && it->is_boolean() && it->get<bool>();
}

std::string limit_gate_words(const GateVerdict& v) {
  if (v.allows) return "";
  const Json& x = v.values;
  // The order matters: problem and unmeasured verdicts carry no `kind`, so they would come out
  // empty further down.
  const std::string problem = text_of(x, "problem");
  if (!problem.empty()) return problem;
  if (x.contains("unmeasured"))
    return "⚠️ limites do usuário definidos, mas sem diário para medir o dia → não aposta (o limite "
           "não "
           "pode ser garantido)";
  const auto kind = limit_kind_of(text_of(x, "kind"));
  if (!kind) return "";
  const int64_t result = whole_of(x, "result_cents");
  const int64_t limit = whole_of(x, "limit");
  const int64_t open = whole_of(x, "open_cents");
  std::string day = "o dia " + text_of(x, "day") + " está em " + brl_cents(result, true);
  // The result already has these stakes deducted; the note explains the figure and takes nothing
  // more off.
  if (open > 0) day += " (" + brl_cents(open) + " de pares sem resultado contados como perdidos)";
  switch (*kind) {
    case LimitKind::loss:
      return "🛑 LIMITE de perda do dia: " + day + " e o par de " + brl_cents(whole_of(x, "stakes_cents")) +
             " o levaria abaixo de " + brl_cents(-limit) + " → não aposta mais hoje (" + UNLOCK_HINT + ")";
    case LimitKind::profit:
      return "🛑 META de lucro do dia atingida: " + day + " (meta " + brl_cents(limit) +
             ") → não aposta mais hoje (" + UNLOCK_HINT + ")";
    case LimitKind::streak:
      return "🛑 LIMITE de perdas seguidas: " + std::to_string(whole_of(x, "streak")) +
             " pares seguidos perderam dinheiro (limite " + std::to_string(limit) + "); " + day +
             " → não aposta até você liberar (" + UNLOCK_HINT + ")";
  }
  return "";
}

std::string limits_line(const UserLimits& lim) {
  if (!lim.problem.empty()) return "limites do usuário: " + lim.problem;
  std::string parts;
  auto add = [&parts](const std::string& p) { parts += (parts.empty() ? "" : " · ") + p; };
  if (lim.loss_brl) add("perda do dia " + brl(*lim.loss_brl));
  if (lim.profit_brl) add("meta de lucro do dia " + brl(*lim.profit_brl));
  if (lim.losing_pairs) add("perdas seguidas " + std::to_string(*lim.losing_pairs));
  if (parts.empty())
    return "limites do usuário: nenhum (defina em \"Configurações…\" ou no config.json: "
           "daily_loss_limit_brl)";
  return "limites do usuário: " + parts;
}

std::string day_figures_line(const DayBook& book, const std::string& today) {
  std::string line = "dia " + today + ": " + brl_cents(book.result_cents(today), true) + " (" +
                     std::to_string(book.pairs(today)) + " pares";
  const int64_t open = book.open_cents(today);
  if (open > 0) line += "; " + brl_cents(open) + " sem resultado, contados como perdidos";
  return line + ") · perdas seguidas " + std::to_string(book.streak());
}

}  // namespace quorvane
