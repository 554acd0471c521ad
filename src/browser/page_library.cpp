#include "page_library.h"

#include <cstdio>
#include <functional>
#include <random>
#include <regex>

#include "number_text.h"
#include "page_results.h"
#include "page_scripts.h"
#include "record_members.h"

namespace quorvane {

namespace {

// Replaces every placeholder of a page script by its (already formatted) value.
std::string fill_script(std::string_view tmpl,
                        const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out(tmpl);
  for (const auto& [key, value] : values) {
    for (size_t pos = out.find(key); pos != std::string::npos; pos = out.find(key, pos + value.size()))
      out.replace(pos, key.size(), value);
  }
  return out;
}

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
// (run-once guard, number reading, pacer) and each acting script as a function of its values,
// so that a call sends only the script's name and values. `key` changes with the text, so a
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
    for (auto piece : {js::act_once, js::number_text, js::page_pacer, js::panel_tabs, js::bet_click}) {
      l.text.append(piece);
      l.text.push_back('\n');
    }
    // A script's "__NAME__" placeholders become members of its argument.
    static const std::regex placeholder("__([A-Z][A-Z0-9_]*)__");
    l.text += "window.__qvoScripts = {};\n";
    for (const auto& [name, script] : ACTING_SCRIPTS) {
      l.text += std::string("window.__qvoScripts['") + name + "'] = function (__a) {\n  return " +
                std::regex_replace(std::string(script), placeholder, "__a.$1") + ";\n};\n";
    }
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

// The call of one acting script: its function on the page applied to its values.
std::string acting_call(const char* name, const PageLibrary::ScriptValues& values) {
  std::string args;
  for (const auto& [placeholder, value] : values) {
    if (!args.empty()) args += ", ";
    args += placeholder.substr(2, placeholder.size() - 4) + ": " + value;
  }
  return std::string("window.__qvoScripts['") + name + "']({" + args + "})";
}

}  // namespace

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

std::string PageLibrary::with_map(std::initializer_list<std::string_view> pieces,
                                  std::string_view script) const {
  return map_piece() + "\n" + with_pieces(pieces, std::string(script));
}

DevtoolsReply PageLibrary::eval_reading(std::initializer_list<std::string_view> pieces,
                                        std::string_view script, const ScriptValues& values) {
  return session_.run(with_map(pieces, fill_script(script, values)));
}

DevtoolsReply PageLibrary::eval_acting(const char* name, const ScriptValues& values) {
  return eval_acting_body("return " + acting_call(name, values) + ";");
}

DevtoolsReply PageLibrary::eval_acting_all(const std::vector<std::pair<const char*, ScriptValues>>& calls) {
  // Each runs whatever became of the one before: a script that throws gets a failure record
  // in its place, and the next one still acts.
  std::string list;
  for (const auto& [name, values] : calls)
    list +=
        (list.empty() ? "" : ",\n    ") + std::string("(function () { try { return ") +
        acting_call(name, values) +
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
  Json r = session_.run(library_text_ + std::string(js::pacer_check_script)).record();
  if (!r.is_object() || !r.contains("mode")) return;  // tried again before the next script
  pace_checked_ = true;
  if (record::text(r, "mode") == "page") events_->on_event(BackgroundClockThrottled{});
}

std::string PageLibrary::page_clock_mode() {
  const Json r = session_.run(library_text_ + std::string(js::pacer_check_script)).record();
  return record::text(r, "mode");
}

PageLibrary::ScriptValues PageLibrary::panel_values(int panel_idx, double stake, double target,
                                                    int jitter_min_ms, int jitter_max_ms) {
  return {{"__PANEL__", std::to_string(panel_idx)},
          {"__STAKE__", fixed(stake, 2)},
          {"__TARGET__", fixed(target, 2)},
          {"__JITTER_MIN__", std::to_string(jitter_min_ms)},
          {"__JITTER_MAX__", std::to_string(jitter_max_ms)}};
}

std::string PageLibrary::panel_script_text(int panel_idx, double stake, double target, int jitter_min_ms,
                                           int jitter_max_ms) {
  return PageMap().script_piece() + "\n" + button_words_piece() + "\n" +
         with_pieces({js::number_text, js::page_pacer, js::panel_tabs, js::bet_click},
                     fill_script(js::panel_script,
                                 panel_values(panel_idx, stake, target, jitter_min_ms, jitter_max_ms)));
}

}  // namespace quorvane
