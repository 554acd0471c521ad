#include "page_library.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <random>

#include "number_text.h"
#include "page_results.h"
#include "page_scripts.h"
#include "record_members.h"

namespace quorvane {

namespace {

// Page scripts that keep time or read amounts carry the pieces they use in front of them.
std::string with_pieces(std::initializer_list<std::string_view> pieces, const std::string& script) {
  std::string out;
  for (auto piece : pieces) {
    out.append(piece);
    out.push_back('\n');
  }
  return out + script;
}

// What the acting scripts need on the page, installed once per page load: the shared pieces
// (run-once guard, number reading, pacer, cash-out rule) and each acting script's function, so
// that a call sends only the script's name and arguments. `key` changes with the text, so a
// page that still holds an older copy gets the new one.
struct Library {
  std::string text;  // the pieces and scripts, then the line that records `key` on the page
  std::string key;
};

const std::pair<const char*, std::string_view> ACTING_SCRIPTS[] = {
    {"panel", js::panel_script},       {"delayed_click", js::delayed_click_script},
    {"arm", js::cashout_arm_script},   {"cancel_click", js::cancel_click_script},
    {"take", js::cashout_take_script},
};

Library make_page_library(const std::string& map_piece) {
  return [&] {
    Library l;
    l.text = map_piece + "\n";
    for (auto piece :
         {js::act_once, js::number_text, js::page_pacer, js::panel_tabs, js::bet_click, js::cashout_rule}) {
      l.text.append(piece);
      l.text.push_back('\n');
    }
    l.text += "window.__qvoScripts = {};\n";
    for (const auto& [name, script] : ACTING_SCRIPTS)
      l.text += std::string("window.__qvoScripts['") + name + "'] = " + std::string(script) + ";\n";
    char key[32];
    std::snprintf(key, sizeof key, "%016zx", std::hash<std::string>{}(l.text));
    l.key = key;
    l.text += "window.__qvoLibKey = '" + l.key + "';\n";
    return l;
  }();
}

// Whether an evaluation answered that the page lacks the shared pieces (a new page load).
bool lacks_page_library(const DevtoolsReply& reply) {
  return reply.ok() && reply.value().is_object() && reply.value().value("__qvoNoLib", false) == true;
}

std::string random_hex(int digits) {
  static std::mt19937_64 gen{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < digits; ++i) out.push_back(hex[gen() & 15]);
  return out;
}

// The call of one acting script: its function on the page applied to its arguments.
std::string acting_call(const char* name, const Json& args) {
  return script_call(std::string("window.__qvoScripts['") + name + "']", args);
}

}  // namespace

std::string script_call(std::string_view script, const Json& args) {
  return "(" + std::string(script) + ")(" + to_json_text(args.is_object() ? args : Json::object()) + ")";
}

Json decimal_arg(double v, int decimals) {
  // Read back as a script reads a literal: the nearest double to the digits, whatever the locale.
  const std::string digits = fixed(v, decimals);
  double out = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec != std::errc() || end != digits.data() + digits.size()) return Json(v);
  return Json(out);
}

PageLibrary::PageLibrary(DevtoolsSession& session) : session_(session), token_prefix_(random_hex(12)) {
  set_page_map(PageMap());
}

void PageLibrary::set_page_map(PageMap map) {
  page_map_ = std::move(map);
  const Library lib = make_page_library(map_piece());
  library_text_ = lib.text;
  library_key_ = lib.key;
}

std::string PageLibrary::map_piece() const { return page_map_.script_piece() + "\n" + button_words_piece(); }

std::string PageLibrary::reading_text(std::initializer_list<std::string_view> pieces, std::string_view script,
                                      const Json& args) const {
  return map_piece() + "\n" + with_pieces(pieces, script_call(script, args));
}

DevtoolsReply PageLibrary::eval_reading(std::initializer_list<std::string_view> pieces,
                                        std::string_view script, const Json& args) {
  return session_.run(reading_text(pieces, script, args));
}

DevtoolsReply PageLibrary::eval_acting(const char* name, const Json& args) {
  return eval_acting_body("return " + acting_call(name, args) + ";");
}

DevtoolsReply PageLibrary::eval_acting_all(const std::vector<std::pair<const char*, Json>>& calls) {
  // Each runs whatever became of the one before: a script that throws gets a failure record
  // in its place, and the next one still acts.
  std::string list;
  for (const auto& [name, args] : calls)
    list +=
        (list.empty() ? "" : ",\n    ") + std::string("(function () { try { return ") +
        acting_call(name, args) +
        "; } catch (e) { return { ok: false, msg: 'js_exception: ' + String(e && e.message || e) }; } })()";
  return eval_acting_body("return [" + list + "];");
}

DevtoolsReply PageLibrary::eval_acting_body(const std::string& body) {
  session_.refuse_when_observing("script que age no jogo");
  const std::string token = token_prefix_ + "-" + std::to_string(next_token_++);
  const std::string call = "__qvoOnce('" + token + "', function () {\n  " + body + "\n})";
  DevtoolsReply reply = session_.run("(window.__qvoLibKey === '" + library_key_ + "') ? (" + call +
                                     ") : ({ __qvoNoLib: true })");
  // The page was loaded again since the library went in: nothing ran; send it with the library.
  if (lacks_page_library(reply)) reply = session_.run(library_text_ + call);
  return reply;
}

void PageLibrary::check_pace() {
  if (pace_checked_ || !session_.attached()) return;
  Json r = session_.run(library_text_ + script_call(js::pacer_check_script, Json::object())).record();
  if (!r.is_object() || !r.contains("mode")) return;  // tried again before the next script
  pace_checked_ = true;
  if (record::text(r, "mode") == "page") events_->on_event(BackgroundClockThrottled{});
}

std::string PageLibrary::page_clock_mode() {
  const Json r = session_.run(library_text_ + script_call(js::pacer_check_script, Json::object())).record();
  return record::text(r, "mode");
}

Json PageLibrary::panel_args(int panel_idx, double stake, double target, int jitter_min_ms,
                             int jitter_max_ms) {
  return Json{{"panel", panel_idx},
              {"stake", decimal_arg(stake, 2)},
              {"target", decimal_arg(target, 2)},
              {"jitter_min", jitter_min_ms},
              {"jitter_max", jitter_max_ms}};
}

std::string PageLibrary::panel_script_text(int panel_idx, double stake, double target, int jitter_min_ms,
                                           int jitter_max_ms) {
  return PageMap().script_piece() + "\n" + button_words_piece() + "\n" +
         with_pieces({js::number_text, js::page_pacer, js::panel_tabs, js::bet_click},
                     script_call(js::panel_script,
                                 panel_args(panel_idx, stake, target, jitter_min_ms, jitter_max_ms)));
}

}  // namespace quorvane
