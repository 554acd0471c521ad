// The bets ledger: bets placed, cancelled and cashed out, and the balance they move.
#include <cmath>

#include "game_house.h"
#include "request_journal.h"
#include "tenant_store.h"

namespace quorvane::sim {

namespace {

// A missing member and one of the wrong type give the same message. Whole numbers pass too and
// come back as double.
double number_member(const Json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_number()) throw BadInput(std::string("\"") + name + "\" must be a number");
  return it->get<double>();
}

// Answers a request that was understood but can't be granted. Callers return this instead of
// throwing, so the reply has "ok" and "error", while a thrown BadInput ends as a 400 with
// "detail".
GameHouse::Reply refuse(int status, const std::string& why) {
  return GameHouse::Reply{status, Json{{"ok", false}, {"error", why}}};
}

}  // namespace

// How late after its crash a cashout clicked during the flight is still honoured.
constexpr int64_t LATE_CASHOUT_GRACE_MS = 1000;

// Searches from the newest bet back and skips cancelled ones, so a panel may bet again in the same
// round after a cancel. The pointer leads into bets_: use it only while mu_ is held, since
// reset_ledger() can empty the list.
GameHouse::Bet* GameHouse::bet_for_locked(int64_t round_id, int panel) {
  for (auto it = bets_.rbegin(); it != bets_.rend(); ++it)
    if (it->round_id == round_id && it->panel == panel && it->status != "cancelled") return &*it;
  return nullptr;
}

// An unset cashout_mult and a settled_at of 0 both go out as null, so a reader can tell "not yet"
// from a real value.
Json GameHouse::bet_json(const Bet& b) {
  return Json{{"bet_id", b.bet_id},
              {"round_id", b.round_id},
              {"panel", b.panel},
              {"stake", b.stake},
              {"target", b.target},
              {"status", b.status},
              {"cashout_mult", b.cashout_mult ? Json(*b.cashout_mult) : Json()},
              {"payout", b.payout},
              {"placed_at", b.placed_at},
              {"settled_at", b.settled_at ? Json(b.settled_at) : Json()}};
}

GameHouse::Reply GameHouse::place_bet(const Json& req) {
  if (!req.is_object()) throw BadInput("expected a JSON object");
  const int panel = panel_of(req);
  // Rounded before the checks below, so the amount tested is the amount booked.
  const double stake = round2(number_member(req, "stake"));
  double target = 0.0;
  if (req.contains("target") && !req["target"].is_null()) target = number_member(req, "target");
  if (!(stake > 0.0) || !std::isfinite(stake)) return refuse(400, "valor da aposta inválido");

  std::lock_guard<std::mutex> lk(mu_);
  // With queue_in_flight the bet waits for the round after the flight, as the real game does.
  const bool queue = phase_ == "flight" && cfg_.queue_in_flight;
  if (phase_ == "flight" && !queue) return refuse(409, "apostas encerradas para esta rodada");
  // With round 7 in flight and queueing on, the bet is booked for round 8. Before the flight it
  // belongs to round 7 itself.
  const int64_t rid = queue ? round_id_ + 1 : round_id_;
  if (bet_for_locked(rid, panel)) return refuse(409, "painel já tem aposta nesta rodada");
  // The tolerance lets a player stake the whole balance even when its binary value lies a hair
  // under the stake.
  if (stake > balance_ + 1e-9) return refuse(409, "saldo insuficiente");
  Bet b{next_bet_id_++, rid, panel, stake, target, "waiting", std::nullopt, 0.0, epoch_ms()};
  // The stake leaves the balance at once, also for a queued bet: 100 less a stake of 10 leaves 90,
  // and cancel_bet() gives the 10 back.
  balance_ = round2(balance_ - stake);
  bets_.push_back(b);
  changed_locked();
  changed_cv_.notify_all();
  return Reply{200, Json{{"ok", true}, {"bet", bet_json(b)}, {"balance", balance_}, {"v", version_}}};
}

GameHouse::Reply GameHouse::cancel_bet(const Json& req) {
  if (!req.is_object()) throw BadInput("expected a JSON object");
  const int panel = panel_of(req);
  std::lock_guard<std::mutex> lk(mu_);
  Bet* b = bet_for_locked(round_id_, panel);
  // During a flight the current round's bet can no longer be withdrawn once it has left "waiting",
  // so the search moves on to the bet queued for the next round.
  if (phase_ == "flight" && (!b || b->status != "waiting")) b = bet_for_locked(round_id_ + 1, panel);
  if (!b || b->status != "waiting") return refuse(409, "nenhuma aposta aguardando neste painel");
  b->status = "cancelled";
  b->settled_at = epoch_ms();
  balance_ = round2(balance_ + b->stake);
  changed_locked();
  changed_cv_.notify_all();
  return Reply{200, Json{{"ok", true}, {"bet", bet_json(*b)}, {"balance", balance_}, {"v", version_}}};
}

GameHouse::Reply GameHouse::cashout(const Json& req) {
  if (!req.is_object()) throw BadInput("expected a JSON object");
  const int panel = panel_of(req);
  const double shown = number_member(req, "mult");
  std::optional<int64_t> round;
  if (req.contains("round_id")) {
    if (!req["round_id"].is_number_integer()) throw BadInput("\"round_id\" must be an integer");
    round = req["round_id"].get<int64_t>();
  }
  std::lock_guard<std::mutex> lk(mu_);
  // Entered when nothing is flying, or when the request names a round other than the one in
  // flight. A request without "round_id" can't use the late path, because its round is unknown.
  if (phase_ != "flight" || (round && *round != round_id_)) {
    // A click made while the page still showed the flight can reach the house just after the
    // crash. The house settles a cashout at the multiplier the button showed when it was
    // clicked, so it honours such a late request when that multiplier lies below the crash.
    if (round && *round == last_round_id_ && last_crash_) {
      Bet* late = bet_for_locked(*round, panel);
      const double mult = floor2(shown);
      // Requiring "lost" keeps a repeated click from being paid twice, since the first one turns
      // the bet to "cashed". With a crash at 3.00, a stake of 10 and a click at 2.50 that arrives
      // 600 ms later, 25 is paid; a click at 3.00 itself is refused.
      if (late && late->status == "lost" && epoch_ms() - late->settled_at <= LATE_CASHOUT_GRACE_MS &&
          mult >= 1.0 && mult < *last_crash_) {
        late->status = "cashed";
        late->cashout_mult = mult;
        late->payout = round2(late->stake * mult);
        balance_ = round2(balance_ + late->payout);
        changed_locked();
        changed_cv_.notify_all();
        return Reply{200,
                     Json{{"ok", true}, {"bet", bet_json(*late)}, {"balance", balance_}, {"v", version_}}};
      }
    }
    return refuse(409, phase_ != "flight" ? "rodada não está em voo" : "rodada já terminou");
  }
  Bet* b = bet_for_locked(round_id_, panel);
  if (!b || b->status != "running") return refuse(409, "nenhuma aposta em voo neste painel");
  const double mult = floor2(shown);
  // The bet is paid at the multiplier the button showed, not the current one: with mult_ at 2.10 a
  // click at 2.00 pays 2.00. Only a value above the current one is refused.
  if (!(mult >= 1.0) || mult > mult_ + 1e-9) return refuse(409, "multiplicador acima do atual");
  // Counted down only after the other checks pass, so each planned refusal hits a cashout that
  // would have been paid. The bet stays "running" and can be tried again.
  if (cfg_.refuse_cashouts > 0) {
    --cfg_.refuse_cashouts;
    return refuse(409, "saque recusado");
  }
  b->status = "cashed";
  b->cashout_mult = mult;
  b->payout = round2(b->stake * mult);
  b->settled_at = epoch_ms();
  balance_ = round2(balance_ + b->payout);
  changed_locked();
  changed_cv_.notify_all();
  return Reply{200, Json{{"ok", true}, {"bet", bet_json(*b)}, {"balance", balance_}, {"v", version_}}};
}

// Cancelled bets are listed but left out of the sums. A bet still open counts as staked with
// nothing paid, so one open bet of 10 shows a net of -10. Deposits are reported apart and don't
// enter the net.
Json GameHouse::ledger() const {
  std::lock_guard<std::mutex> lk(mu_);
  Json bets = Json::array();
  double staked = 0.0, paid = 0.0;
  for (const auto& b : bets_) {
    bets.push_back(bet_json(b));
    if (b.status == "cancelled") continue;
    staked += b.stake;
    paid += b.payout;
  }
  return Json{{"balance", balance_},    {"start_balance", round2(cfg_.start_balance)},
              {"bets", bets},           {"staked", round2(staked)},
              {"paid", round2(paid)},   {"net", round2(paid - staked)},
              {"deposited", deposited_}};
}

Json GameHouse::deposit(const Json& body) {
  if (!body.is_object()) throw BadInput("expected a JSON object");
  const double amount = round2(number_member(body, "amount"));
  if (!(amount > 0.0) || !std::isfinite(amount) || amount > 1e7)
    throw BadInput("\"amount\" must be a positive number of reais");
  {
    // The lock ends with this block because ledger() takes mu_ itself, and a std::mutex can't be
    // locked twice by one thread.
    std::lock_guard<std::mutex> lk(mu_);
    balance_ = round2(balance_ + amount);
    deposited_ = round2(deposited_ + amount);
    changed_locked();
  }
  changed_cv_.notify_all();
  return ledger();
}

// Drops all bets, open ones included, and returns to the configured start balance. next_bet_id_
// keeps counting, so ids from before the reset aren't handed out again.
Json GameHouse::reset_ledger() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    bets_.clear();
    balance_ = round2(cfg_.start_balance);
    deposited_ = 0.0;
    changed_locked();
  }
  changed_cv_.notify_all();
  return ledger();
}

}  // namespace quorvane::sim
