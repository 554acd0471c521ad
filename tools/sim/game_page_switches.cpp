/*
 * Holds the state of the game page's test switches and changes it from JSON bodies. A single table
 * gives each switch its name, its value check and its effect; check() runs a body through the
 * checks and rejects unknown names, and apply() then runs the effects in table order. Callers must
 * check a body first, since apply() reads the values without testing them again. Switches that
 * trigger something once draw a number from the shared counter switch_seq_, so that a reader of
 * view() can tell a new request from one it has already seen.
 */
#include "game_page_switches.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "tenant_store.h"

namespace quorvane::sim {

namespace {

using Check = std::function<void(const Json& v)>;

// The returned check keeps the pointer and not a copy of the text, so `name` must outlive the
// table. The rows pass string literals.
Check boolean(const char* name) {
  return [name](const Json& v) {
    if (!v.is_boolean()) throw BadInput(std::string("\"") + name + "\" must be a boolean");
  };
}

// Checks only the members that are present, so a body may change part of the variant. For example
// {"button": "replaced"} passes, while {"button": "gone"} is refused with the list of allowed
// values.
void check_variant(const Json& v) {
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

}  // namespace

int panel_of(const Json& req) {
  auto it = req.find("panel");
  if (it == req.end() || !it->is_number_integer()) throw BadInput("\"panel\" must be 0 or 1");
  // Compared as 64 bits before it is narrowed, so a number such as 4294967296 can't wrap round to
  // panel 0.
  const auto p = it->get<int64_t>();
  if (p != 0 && p != 1) throw BadInput("\"panel\" must be 0 or 1");
  return static_cast<int>(p);
}

// One row of the table. `check` sees only the value and must throw BadInput on anything `apply`
// can't digest.
struct PageSwitches::Switch {
  const char* name;
  Check check;
  // `panel` is the one the body's "panel" names (0 when it names none).
  std::function<void(PageSwitches& s, PanelSwitches& panel, const Json& v)> apply;
};

// In the order they are applied: "reset" first, so that a body can reset and switch at once.
const std::vector<PageSwitches::Switch>& PageSwitches::table() {
  // Built on the first call and shared from then on. The rows hold no state of their own;
  // everything they change is reached through the arguments.
  static const std::vector<Switch> switches = {
      {"reset", boolean("reset"),
       [](PageSwitches& s, PanelSwitches&, const Json& v) {
         // {"reset": false} is valid and changes nothing.
         if (!v.get<bool>()) return;
         for (auto& p : s.panels_) {
           p = PanelSwitches();
           // A fresh PanelSwitches would put auto_seq back to 0, so it gets a new number, which
           // marks the return to auto off as a change.
           p.auto_seq = ++s.switch_seq_;
         }
         s.removed_.clear();
         s.no_blob_workers_ = false;
         s.reload_shows_bets_ = true;
         s.variant_ = Json::object();
         s.bet_class_ = Json();
         // The counter itself is never set back: from 4, the two panels take 5 and 6 and the reset
         // takes 7. The reload and stall fields also keep their values through a reset.
         s.reset_seq_ = ++s.switch_seq_;
       }},
      {"auto", boolean("auto"),
       [](PageSwitches& s, PanelSwitches& p, const Json& v) {
         p.auto_mode = v.get<bool>();
         // Numbered even when the value stays the same, so sending "auto": true twice counts as
         // two requests.
         p.auto_seq = ++s.switch_seq_;
       }},
      {"sticky_auto", boolean("sticky_auto"),
       [](PageSwitches&, PanelSwitches& p, const Json& v) { p.sticky_auto = v.get<bool>(); }},
      {"trusted_only", boolean("trusted_only"),
       [](PageSwitches&, PanelSwitches& p, const Json& v) { p.trusted_only = v.get<bool>(); }},
      {"late_redraw", boolean("late_redraw"),
       [](PageSwitches&, PanelSwitches& p, const Json& v) { p.late_redraw = v.get<bool>(); }},
      {"focused_only", boolean("focused_only"),
       [](PageSwitches&, PanelSwitches& p, const Json& v) { p.focused_only = v.get<bool>(); }},
      {"no_blob_workers", boolean("no_blob_workers"),
       [](PageSwitches& s, PanelSwitches&, const Json& v) { s.no_blob_workers_ = v.get<bool>(); }},
      {"reload_shows_bets", boolean("reload_shows_bets"),
       [](PageSwitches& s, PanelSwitches&, const Json& v) { s.reload_shows_bets_ = v.get<bool>(); }},
      // The message way of drawing on its own, as the variant's "message".
      {"messages",
       [](const Json& v) {
         if (!(v.is_string() && (v == "fixed" || v == "appended" || v == "none")))
           throw BadInput("\"messages\" must be \"fixed\", \"appended\" or \"none\"");
       },
       [](PageSwitches& s, PanelSwitches&, const Json& v) { s.variant_["message"] = v; }},
      {"stall_ms",
       [](const Json& v) {
         if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 60000)
           throw BadInput("\"stall_ms\" must be a whole number of milliseconds up to 60000");
       },
       [](PageSwitches& s, PanelSwitches&, const Json& v) {
         // The number tells two stalls of equal length apart.
         s.stall_ms_ = v.get<int64_t>();
         s.stall_seq_ = ++s.switch_seq_;
       }},
      {"in_progress",
       [](const Json& v) {
         if (!v.is_null() && !v.is_string()) throw BadInput("\"in_progress\" must be a button text or null");
       },
       [](PageSwitches&, PanelSwitches& p, const Json& v) { p.in_progress = v; }},
      {"shown_stake",
       [](const Json& v) {
         if (!v.is_null() && !v.is_number()) throw BadInput("\"shown_stake\" must be a number or null");
       },
       [](PageSwitches&, PanelSwitches& p, const Json& v) { p.shown_stake = v; }},
      {"remove",
       [](const Json& v) {
         if (!v.is_string() || v.get<std::string>().empty())
           throw BadInput("\"remove\" must be a CSS selector");
       },
       [](PageSwitches& s, PanelSwitches&, const Json& v) { s.removed_.push_back(v.get<std::string>()); }},
      {"variant", check_variant,
       [](PageSwitches& s, PanelSwitches&, const Json& v) {
         // Merged member by member, so what the body doesn't name stays. This row comes after
         // "messages", so a body that gives both ends with the variant's "message".
         for (auto it = v.begin(); it != v.end(); ++it) s.variant_[it.key()] = it.value();
       }},
      {"bet_class",
       [](const Json& v) {
         if (!v.is_null() && (!v.is_string() || v.get<std::string>().empty()))
           throw BadInput("\"bet_class\" must be a class list or null");
       },
       [](PageSwitches& s, PanelSwitches&, const Json& v) { s.bet_class_ = v; }},
      {"reload", boolean("reload"),
       [](PageSwitches& s, PanelSwitches&, const Json& v) {
         if (v.get<bool>()) s.reload_seq_ = ++s.switch_seq_;
       }},
  };
  return switches;
}

void PageSwitches::check(const Json& body) {
  if (!body.is_object()) throw BadInput("expected a JSON object");
  // Called only for its throw; the result isn't needed here.
  if (body.contains("panel")) panel_of(body);
  // Values are checked before names, so a body with both a bad value and an unknown switch is
  // refused for the value.
  for (const auto& sw : table())
    if (body.contains(sw.name)) sw.check(body[sw.name]);
  for (auto it = body.begin(); it != body.end(); ++it) {
    const bool known =
        it.key() == "panel" ||
        std::any_of(table().begin(), table().end(), [&](const Switch& sw) { return it.key() == sw.name; });
    if (!known) throw BadInput("unknown page switch \"" + it.key() + "\"");
  }
}

void PageSwitches::apply(const Json& body) {
  // Without "panel" the change goes to panel 0. The reference stays good through a "reset" in the
  // same body, because that row overwrites the panels in place.
  PanelSwitches& panel = panels_[body.contains("panel") ? panel_of(body) : 0];
  for (const auto& sw : table())
    if (body.contains(sw.name)) sw.apply(*this, panel, body[sw.name]);
}

// Shows the numbers the switches drew, but not the counter they come from.
Json PageSwitches::view() const {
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

}  // namespace quorvane::sim
