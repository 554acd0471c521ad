// What tests set and read on the game: its settings, the next crash points, a hold, a step to
// the next phase, and the round as it stands.
#include "game_house.h"
#include "tenant_store.h"

namespace quorvane::sim {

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

// Works on a copy of the settings and stores it only once every key has passed, so a patch with
// one bad value changes nothing. Keys left out keep their value, and an unknown key is refused.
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
      // Accepts 0 up to 3600000, one hour in milliseconds. A number written as 2500.0 is refused
      // because it is not held as an integer.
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
      // Growth must be above zero: at 0 the multiplier would stay at 1.0, and flight_ms_for()
      // divides by it.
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
  // Wakes the clock thread early instead of leaving it to its 5 ms wait.
  wake_cv_.notify_all();
  return config();
}

Json GameHouse::round_info() const {
  std::lock_guard<std::mutex> lk(mu_);
  const double elapsed = std::chrono::duration<double, std::milli>(clock::now() - phase_start_).count();
  Json next = Json::array();
  for (double v : next_crashes_) next.push_back(v);
  // crash_point is null outside a flight, since the crash clears it. last_round_id uses 0 for
  // none, as round ids start at 1.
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

// Replaces the whole queue; an empty "values" list clears it, and later flights draw from the
// generator. A flight under way keeps the crash point it started with.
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

// Freezes the multiplier at a chosen value until released. The hold also keeps the clock from
// crashing the round, and it stays set across rounds, since neither a crash nor a new flight
// clears it.
Json GameHouse::hold(const Json& body) {
  if (!body.is_object()) throw BadInput("expected a JSON object");
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Presence of the key is enough; its value is not read, and it wins over "at".
    if (body.contains("release")) {
      hold_at_.reset();
    } else if (body.contains("at")) {
      const Json& at = body["at"];
      if (!at.is_number() || at.get<double>() < 1.0 || at.get<double>() > MAX_CRASH_POINT)
        throw BadInput("\"at\" must be a multiplier from 1.0 to 10000");
      // A hold below the current multiplier stops the flight where it is: set to 1.50 at 1.80, the
      // page stays on 1.80.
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
    // Brings the game up to the present first. This may itself change the phase, and the step
    // below then starts from the new one.
    tick_locked(now);
    if (phase_ == "crashed") {
      phase_ = "betting";
      phase_start_ = now;
      changed_locked();
    } else if (phase_ == "betting") {
      // Does not look at cfg_.running, so this is the way out of a betting phase that has no time
      // limit.
      start_flight_locked(now);
    } else {
      // Ends the round at the multiplier shown, whatever crash point was drawn and even under a
      // hold.
      crash_locked(now, mult_);
    }
  }
  changed_cv_.notify_all();
  wake_cv_.notify_all();
  return round_info();
}

}  // namespace quorvane::sim
