#include "game_house.h"

#include <algorithm>
#include <cmath>

#include "request_journal.h"
#include "tenant_store.h"

namespace quorvane::sim {

namespace {

constexpr auto TICK = std::chrono::milliseconds(5);
constexpr size_t HISTORY_KEPT = 30;

double number_member(const Json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_number()) throw BadInput(std::string("\"") + name + "\" must be a number");
  return it->get<double>();
}

GameHouse::Reply refuse(int status, const std::string& why) {
  return GameHouse::Reply{status, Json{{"ok", false}, {"error", why}}};
}

}  // namespace

double round2(double v) { return std::round(v * 100.0) / 100.0; }

// How late after its crash a cashout clicked during the flight is still honoured.
constexpr int64_t LATE_CASHOUT_GRACE_MS = 1000;

GameConfig GameConfig::fast() {
  GameConfig c;
  c.betting_ms = 2500;
  c.pause_ms = 500;
  c.growth = 0.0003;
  return c;
}

double GameHouse::flight_ms_for(double mult, double growth) { return std::log(mult) / growth; }

GameHouse::GameHouse(GameConfig cfg, uint64_t seed, CrashListener on_crash)
    : cfg_(cfg), gen_(seed), on_crash_(std::move(on_crash)), balance_(round2(cfg.start_balance)) {
  phase_start_ = last_tick_ = clock::now();
}

GameHouse::~GameHouse() { stop(); }

void GameHouse::start() {
  std::lock_guard<std::mutex> lk(mu_);
  if (thread_.joinable()) return;
  phase_start_ = last_tick_ = clock::now();
  thread_ = std::thread([this] { run(); });
}

void GameHouse::stop() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stopping_ = true;
  }
  wake_cv_.notify_all();
  changed_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void GameHouse::run() {
  std::unique_lock<std::mutex> lk(mu_);
  while (!stopping_) {
    const auto now = clock::now();
    const uint64_t before = version_;
    tick_locked(now);
    if (version_ != before) changed_cv_.notify_all();
    std::vector<PendingEvent> due;
    while (!pending_.empty() && pending_.front().due <= now) {
      due.push_back(pending_.front());
      pending_.pop_front();
    }
    if (!due.empty()) {
      lk.unlock();
      for (const auto& e : due)
        if (on_crash_) on_crash_(e.value, e.round_id);
      lk.lock();
      continue;
    }
    wake_cv_.wait_for(lk, TICK);
  }
}

void GameHouse::tick_locked(clock::time_point now) {
  const double dt = std::chrono::duration<double, std::milli>(now - last_tick_).count();
  last_tick_ = now;
  const double elapsed = std::chrono::duration<double, std::milli>(now - phase_start_).count();
  if (lagging_view_ && now >= lag_until_) {
    lagging_view_.reset();
    changed_locked();
  }
  if (phase_ == "crashed") {
    if (elapsed >= cfg_.pause_ms) {
      phase_ = "betting";
      phase_start_ = now;
      changed_locked();
    }
  } else if (phase_ == "betting") {
    if (cfg_.running && elapsed >= cfg_.betting_ms) start_flight_locked(now);
  } else if (phase_ == "flight") {
    double m = std::exp(cfg_.growth * flight_t_ms_);
    const bool held_here = hold_at_ && m >= *hold_at_;
    if (!held_here) {
      flight_t_ms_ += dt;
      m = std::exp(cfg_.growth * flight_t_ms_);
      if (hold_at_ && m > *hold_at_) {
        m = *hold_at_;
        flight_t_ms_ = flight_ms_for(m, cfg_.growth);
      }
    }
    if (!hold_at_ && m >= *crash_point_) {
      // A hold may have carried the multiplier past the crash point: the round then ends at the
      // multiplier it reached, never below one the page has shown.
      crash_locked(now, std::max(*crash_point_, mult_));
      return;
    }
    const double shown = floor2(m);
    if (shown != mult_) {
      mult_ = shown;
      changed_locked();
    }
  }
}

void GameHouse::start_flight_locked(clock::time_point now) {
  if (!next_crashes_.empty()) {
    crash_point_ = next_crashes_.front();
    next_crashes_.pop_front();
  } else {
    crash_point_ = gen_.next();
  }
  phase_ = "flight";
  phase_start_ = now;
  flight_t_ms_ = 0.0;
  mult_ = 1.0;
  for (auto& b : bets_)
    if (b.round_id == round_id_ && b.status == "waiting") b.status = "running";
  changed_locked();
}

void GameHouse::crash_locked(clock::time_point now, double value) {
  value = floor2(value);
  if (cfg_.page_lag_ms > 0) {
    lagging_view_ = page_view_locked();
    lag_until_ = now + std::chrono::milliseconds(cfg_.page_lag_ms);
  }
  const int64_t now_ms = epoch_ms();
  for (auto& b : bets_) {
    if (b.round_id == round_id_ && b.status == "running") {
      b.status = "lost";
      b.settled_at = now_ms;
    }
  }
  last_crash_ = value;
  last_round_id_ = round_id_;
  history_.push_front(value);
  if (history_.size() > HISTORY_KEPT) history_.pop_back();
  pending_.push_back(
      PendingEvent{now + std::chrono::milliseconds(cfg_.crash_event_delay_ms), value, round_id_});
  ++round_id_;
  phase_ = "crashed";
  phase_start_ = now;
  mult_ = value;
  crash_point_.reset();
  changed_locked();
  changed_cv_.notify_all();
}

GameHouse::Bet* GameHouse::bet_for_locked(int64_t round_id, int panel) {
  for (auto it = bets_.rbegin(); it != bets_.rend(); ++it)
    if (it->round_id == round_id && it->panel == panel && it->status != "cancelled") return &*it;
  return nullptr;
}

int GameHouse::panel_of(const Json& req) {
  auto it = req.find("panel");
  if (it == req.end() || !it->is_number_integer()) throw BadInput("\"panel\" must be 0 or 1");
  const auto p = it->get<int64_t>();
  if (p != 0 && p != 1) throw BadInput("\"panel\" must be 0 or 1");
  return static_cast<int>(p);
}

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
  const double stake = round2(number_member(req, "stake"));
  double target = 0.0;
  if (req.contains("target") && !req["target"].is_null()) target = number_member(req, "target");
  if (!(stake > 0.0) || !std::isfinite(stake)) return refuse(400, "valor da aposta inválido");

  std::lock_guard<std::mutex> lk(mu_);
  // With queue_in_flight the bet waits for the round after the flight, as the real game does.
  const bool queue = phase_ == "flight" && cfg_.queue_in_flight;
  if (phase_ == "flight" && !queue) return refuse(409, "apostas encerradas para esta rodada");
  const int64_t rid = queue ? round_id_ + 1 : round_id_;
  if (bet_for_locked(rid, panel)) return refuse(409, "painel já tem aposta nesta rodada");
  if (stake > balance_ + 1e-9) return refuse(409, "saldo insuficiente");
  Bet b{next_bet_id_++, rid, panel, stake, target, "waiting", std::nullopt, 0.0, epoch_ms()};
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
  if (phase_ != "flight" || (round && *round != round_id_)) {
    // A click made while the page still showed the flight can reach the house just after the
    // crash. The house settles a cashout at the multiplier the button showed when it was
    // clicked, so it honours such a late request when that multiplier lies below the crash.
    if (round && *round == last_round_id_ && last_crash_) {
      Bet* late = bet_for_locked(*round, panel);
      const double mult = floor2(shown);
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
  if (!(mult >= 1.0) || mult > mult_ + 1e-9) return refuse(409, "multiplicador acima do atual");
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

Json GameHouse::page_switches() const {
  Json panels = Json::array();
  for (const auto& p : panels_) {
    panels.push_back(Json{{"auto", p.auto_mode},
                          {"auto_seq", p.auto_seq},
                          {"sticky_auto", p.sticky_auto},
                          {"in_progress", p.in_progress},
                          {"shown_stake", p.shown_stake},
                          {"trusted_only", p.trusted_only},
                          {"late_redraw", p.late_redraw},
                          {"focused_only", p.focused_only}});
  }
  return Json{{"panels", panels},
              {"remove", removed_},
              {"variant", variant_},
              {"bet_class", bet_class_},
              {"reload_seq", reload_seq_},
              {"reset_seq", reset_seq_},
              {"stall_seq", stall_seq_},
              {"stall_ms", stall_ms_},
              {"no_blob_workers", no_blob_workers_},
              {"reload_shows_bets", reload_shows_bets_}};
}

bool GameHouse::no_blob_workers() const {
  std::lock_guard<std::mutex> lk(mu_);
  return no_blob_workers_;
}

Json GameHouse::page_view() const {
  std::lock_guard<std::mutex> lk(mu_);
  if (lagging_view_) {
    // The page still draws the finished flight; switches and the change counter stay current.
    Json v = *lagging_view_;
    v["page"] = page_switches();
    v["v"] = version_;
    return v;
  }
  return page_view_locked();
}

Json GameHouse::page_view_since(int64_t loaded_at) const {
  Json v = page_view();
  bool shows;
  {
    std::lock_guard<std::mutex> lk(mu_);
    shows = reload_shows_bets_;
  }
  if (shows) return v;
  // A game that keeps no record of the bets out for a page loaded after them: they ride at the
  // house, but that page draws an idle panel and offers no cash-out for them.
  for (auto& b : v["bets"])
    if (b.is_object() && b.value("placed_at", int64_t{0}) < loaded_at) b = Json();
  return v;
}

Json GameHouse::page_view_locked() const {
  const double elapsed = std::chrono::duration<double, std::milli>(clock::now() - phase_start_).count();
  int phase_len = 0;
  if (phase_ == "betting") phase_len = cfg_.betting_ms;
  if (phase_ == "crashed") phase_len = cfg_.pause_ms;
  Json panels = Json::array();
  for (int p = 0; p < 2; ++p) {
    const Bet* b = const_cast<GameHouse*>(this)->bet_for_locked(round_id_, p);
    // A bet queued during the flight shows as waiting once the panel has nothing in this round.
    if (phase_ == "flight" && (!b || b->status == "cashed" || b->status == "lost"))
      if (const Bet* q = const_cast<GameHouse*>(this)->bet_for_locked(round_id_ + 1, p)) b = q;
    panels.push_back(b ? Json{{"status", b->status},
                              {"stake", b->stake},
                              {"payout", b->payout},
                              {"placed_at", b->placed_at}}
                       : Json());
  }
  return Json{{"round_id", round_id_},
              {"phase", phase_},
              {"mult", mult_},
              {"phase_ms", static_cast<int64_t>(elapsed)},
              {"phase_len_ms", phase_len},
              {"running", cfg_.running},
              {"history", Json(std::vector<double>(history_.begin(), history_.end()))},
              {"balance", balance_},
              {"bets", panels},
              {"page", page_switches()},
              {"v", version_}};
}

uint64_t GameHouse::wait_change(uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lk(mu_);
  changed_cv_.wait_for(lk, timeout, [&] { return version_ != seen || stopping_; });
  return version_;
}

Json GameHouse::config() const {
  std::lock_guard<std::mutex> lk(mu_);
  return Json{{"betting_ms", cfg_.betting_ms},
              {"pause_ms", cfg_.pause_ms},
              {"growth", cfg_.growth},
              {"crash_event_delay_ms", cfg_.crash_event_delay_ms},
              {"running", cfg_.running},
              {"start_balance", cfg_.start_balance},
              {"refuse_cashouts", cfg_.refuse_cashouts},
              {"queue_in_flight", cfg_.queue_in_flight},
              {"page_lag_ms", cfg_.page_lag_ms}};
}

Json GameHouse::set_config(const Json& patch) {
  if (!patch.is_object()) throw BadInput("expected a JSON object");
  GameConfig c;
  {
    std::lock_guard<std::mutex> lk(mu_);
    c = cfg_;
  }
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    const std::string& k = it.key();
    const Json& v = it.value();
    auto non_negative_int = [&](int& field) {
      if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 3600000)
        throw BadInput("\"" + k + "\" must be a whole number of milliseconds");
      field = static_cast<int>(v.get<int64_t>());
    };
    if (k == "betting_ms") {
      non_negative_int(c.betting_ms);
    } else if (k == "pause_ms") {
      non_negative_int(c.pause_ms);
    } else if (k == "crash_event_delay_ms") {
      non_negative_int(c.crash_event_delay_ms);
    } else if (k == "page_lag_ms") {
      non_negative_int(c.page_lag_ms);
    } else if (k == "growth") {
      if (!v.is_number() || !(v.get<double>() > 0.0) || v.get<double>() > 1.0)
        throw BadInput("\"growth\" must be a number in (0, 1]");
      c.growth = v.get<double>();
    } else if (k == "running") {
      if (!v.is_boolean()) throw BadInput("\"running\" must be a boolean");
      c.running = v.get<bool>();
    } else if (k == "start_balance") {
      if (!v.is_number() || v.get<double>() < 0.0) throw BadInput("\"start_balance\" must be a number >= 0");
      c.start_balance = v.get<double>();
    } else if (k == "queue_in_flight") {
      if (!v.is_boolean()) throw BadInput("\"queue_in_flight\" must be a boolean");
      c.queue_in_flight = v.get<bool>();
    } else if (k == "refuse_cashouts") {
      if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 1000)
        throw BadInput("\"refuse_cashouts\" must be a whole number in [0, 1000]");
      c.refuse_cashouts = static_cast<int>(v.get<int64_t>());
    } else {
      throw BadInput("unknown game setting \"" + k + "\"");
    }
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    cfg_ = c;
    changed_locked();
  }
  wake_cv_.notify_all();
  return config();
}

Json GameHouse::round_info() const {
  std::lock_guard<std::mutex> lk(mu_);
  const double elapsed = std::chrono::duration<double, std::milli>(clock::now() - phase_start_).count();
  Json next = Json::array();
  for (double v : next_crashes_) next.push_back(v);
  return Json{{"round_id", round_id_},
              {"phase", phase_},
              {"mult", mult_},
              {"crash_point", crash_point_ ? Json(*crash_point_) : Json()},
              {"phase_ms", static_cast<int64_t>(elapsed)},
              {"held", hold_at_ ? Json(*hold_at_) : Json()},
              {"running", cfg_.running},
              {"last_crash", last_crash_ ? Json(*last_crash_) : Json()},
              {"last_round_id", last_round_id_ ? Json(last_round_id_) : Json()},
              {"next_crashes", next},
              {"history", Json(std::vector<double>(history_.begin(), history_.end()))}};
}

Json GameHouse::set_next_crashes(const Json& body) {
  if (!body.is_object()) throw BadInput("expected a JSON object");
  std::deque<double> values;
  auto check = [](const Json& v) {
    if (!v.is_number() || v.get<double>() < 1.0 || v.get<double>() > MAX_CRASH_POINT)
      throw BadInput("crash points are numbers from 1.0 to 10000");
    return floor2(v.get<double>());
  };
  if (body.contains("values")) {
    if (!body["values"].is_array()) throw BadInput("\"values\" must be a list");
    for (const auto& v : body["values"]) values.push_back(check(v));
  } else if (body.contains("value")) {
    values.push_back(check(body["value"]));
  } else {
    throw BadInput("give \"value\" or \"values\"");
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    next_crashes_ = std::move(values);
  }
  return round_info();
}

Json GameHouse::hold(const Json& body) {
  if (!body.is_object()) throw BadInput("expected a JSON object");
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (body.contains("release")) {
      hold_at_.reset();
    } else if (body.contains("at")) {
      const Json& at = body["at"];
      if (!at.is_number() || at.get<double>() < 1.0 || at.get<double>() > MAX_CRASH_POINT)
        throw BadInput("\"at\" must be a multiplier from 1.0 to 10000");
      hold_at_ = floor2(at.get<double>());
    } else {
      throw BadInput("give \"at\" or \"release\"");
    }
  }
  wake_cv_.notify_all();
  return round_info();
}

Json GameHouse::next_phase() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    const auto now = clock::now();
    tick_locked(now);
    if (phase_ == "crashed") {
      phase_ = "betting";
      phase_start_ = now;
      changed_locked();
    } else if (phase_ == "betting") {
      start_flight_locked(now);
    } else {
      crash_locked(now, mult_);
    }
  }
  changed_cv_.notify_all();
  wake_cv_.notify_all();
  return round_info();
}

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
    std::lock_guard<std::mutex> lk(mu_);
    balance_ = round2(balance_ + amount);
    deposited_ = round2(deposited_ + amount);
    changed_locked();
  }
  changed_cv_.notify_all();
  return ledger();
}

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

Json GameHouse::set_page(const Json& body) {
  if (!body.is_object()) throw BadInput("expected a JSON object");
  int panel = 0;
  if (body.contains("panel")) panel = panel_of(body);
  auto boolean = [&](const char* k) {
    if (!body[k].is_boolean()) throw BadInput(std::string("\"") + k + "\" must be a boolean");
    return body[k].get<bool>();
  };
  // Validate everything before changing anything.
  if (body.contains("auto")) boolean("auto");
  if (body.contains("sticky_auto")) boolean("sticky_auto");
  if (body.contains("trusted_only")) boolean("trusted_only");
  if (body.contains("late_redraw")) boolean("late_redraw");
  if (body.contains("focused_only")) boolean("focused_only");
  if (body.contains("no_blob_workers")) boolean("no_blob_workers");
  if (body.contains("reload_shows_bets")) boolean("reload_shows_bets");
  if (body.contains("stall_ms") &&
      (!body["stall_ms"].is_number_integer() || body["stall_ms"].get<int64_t>() < 0 ||
       body["stall_ms"].get<int64_t>() > 60000))
    throw BadInput("\"stall_ms\" must be a whole number of milliseconds up to 60000");
  if (body.contains("reload")) boolean("reload");
  if (body.contains("reset")) boolean("reset");
  if (body.contains("in_progress") && !body["in_progress"].is_null() && !body["in_progress"].is_string())
    throw BadInput("\"in_progress\" must be a button text or null");
  if (body.contains("shown_stake") && !body["shown_stake"].is_null() && !body["shown_stake"].is_number())
    throw BadInput("\"shown_stake\" must be a number or null");
  if (body.contains("remove") && (!body["remove"].is_string() || body["remove"].get<std::string>().empty()))
    throw BadInput("\"remove\" must be a CSS selector");
  if (body.contains("bet_class") && !body["bet_class"].is_null() &&
      (!body["bet_class"].is_string() || body["bet_class"].get<std::string>().empty()))
    throw BadInput("\"bet_class\" must be a class list or null");
  if (body.contains("variant")) {
    const Json& v = body["variant"];
    if (!v.is_object()) throw BadInput("\"variant\" must be an object");
    const std::pair<const char*, std::vector<std::string>> choices[] = {
        {"message", {"fixed", "appended", "none"}},
        {"button", {"in_place", "replaced"}},
        {"balance", {"header", "wallet"}}};
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == "grouping") {
        if (!it->is_boolean()) throw BadInput("\"variant.grouping\" must be a boolean");
        continue;
      }
      auto c = std::find_if(std::begin(choices), std::end(choices),
                            [&](const auto& ch) { return it.key() == ch.first; });
      if (c == std::end(choices)) throw BadInput("unknown variant member \"" + it.key() + "\"");
      if (!it->is_string() ||
          std::find(c->second.begin(), c->second.end(), it->get<std::string>()) == c->second.end())
        throw BadInput("\"variant." + it.key() + "\" must be one of " + Json(c->second).dump());
    }
  }
  static const char* known[] = {
      "panel",        "auto",    "sticky_auto", "in_progress", "shown_stake",      "trusted_only",
      "remove",       "reload",  "reset",       "late_redraw", "stall_ms",         "no_blob_workers",
      "focused_only", "variant", "bet_class",   "messages",    "reload_shows_bets"};
  if (body.contains("messages") &&
      !(body["messages"].is_string() &&
        (body["messages"] == "fixed" || body["messages"] == "appended" || body["messages"] == "none")))
    throw BadInput("\"messages\" must be \"fixed\", \"appended\" or \"none\"");
  for (auto it = body.begin(); it != body.end(); ++it)
    if (std::find_if(std::begin(known), std::end(known), [&](const char* k) { return it.key() == k; }) ==
        std::end(known))
      throw BadInput("unknown page switch \"" + it.key() + "\"");

  {
    std::lock_guard<std::mutex> lk(mu_);
    if (body.contains("reset") && body["reset"].get<bool>()) {
      for (auto& p : panels_) {
        p = PanelSwitches();
        p.auto_seq = ++switch_seq_;
      }
      removed_.clear();
      no_blob_workers_ = false;
      reload_shows_bets_ = true;
      variant_ = Json::object();
      bet_class_ = Json();
      reset_seq_ = ++switch_seq_;
    }
    PanelSwitches& p = panels_[panel];
    if (body.contains("auto")) {
      p.auto_mode = body["auto"].get<bool>();
      p.auto_seq = ++switch_seq_;
    }
    if (body.contains("sticky_auto")) p.sticky_auto = body["sticky_auto"].get<bool>();
    if (body.contains("trusted_only")) p.trusted_only = body["trusted_only"].get<bool>();
    if (body.contains("late_redraw")) p.late_redraw = body["late_redraw"].get<bool>();
    if (body.contains("focused_only")) p.focused_only = body["focused_only"].get<bool>();
    if (body.contains("no_blob_workers")) no_blob_workers_ = body["no_blob_workers"].get<bool>();
    if (body.contains("reload_shows_bets")) reload_shows_bets_ = body["reload_shows_bets"].get<bool>();
    // The message way of drawing on its own, as the variant's "message".
    if (body.contains("messages")) variant_["message"] = body["messages"];
    if (body.contains("stall_ms")) {
      stall_ms_ = body["stall_ms"].get<int64_t>();
      stall_seq_ = ++switch_seq_;
    }
    if (body.contains("in_progress")) p.in_progress = body["in_progress"];
    if (body.contains("shown_stake")) p.shown_stake = body["shown_stake"];
    if (body.contains("remove")) removed_.push_back(body["remove"].get<std::string>());
    if (body.contains("variant"))
      for (auto it = body["variant"].begin(); it != body["variant"].end(); ++it)
        variant_[it.key()] = it.value();
    if (body.contains("bet_class")) bet_class_ = body["bet_class"];
    if (body.contains("reload") && body["reload"].get<bool>()) reload_seq_ = ++switch_seq_;
    changed_locked();
  }
  changed_cv_.notify_all();
  std::lock_guard<std::mutex> lk(mu_);
  return page_switches();
}

}  // namespace quorvane::sim
