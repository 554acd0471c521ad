// The page library: which page scripts the game frame gets and how they are called. The acting
// scripts and the pieces they share are installed on the page once per load and each call runs
// under a token of its own, so that a call sent twice acts once; the read-only scripts go with
// the page map and the pieces they use in front of them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devtools_session.h"
#include "page_map.h"
#include "plain_text.h"
#include "run_events.h"

namespace quorvane {

class PageLibrary {
 public:
  // The values written into a page script: placeholder ("__PANEL__") and its text.
  using ScriptValues = std::vector<std::pair<std::string, std::string>>;

  // `session` outlives the library.
  explicit PageLibrary(DevtoolsSession& session);

  // Where the page's background clock is reported.
  void set_events(RunEventSinkPtr events) { events_ = std::move(events); }
  // The selectors the scripts look the game up by; the library's text follows them.
  void set_page_map(PageMap map);
  const PageMap& page_map() const { return page_map_; }
  // A new target was attached: its clock is checked again before the next script that keeps time.
  void attached() { pace_checked_ = false; }

  // Evaluates the acting script `name` with its placeholder values, wrapped so that, sent twice
  // (a re-send after a reconnect), it acts only once: the second run returns the first run's
  // record. The scripts and the pieces they share are installed on the page once per load; a
  // call sends only the name and values, and is sent again with the library when the page
  // answers that it lacks it.
  DevtoolsReply eval_acting(const char* name, const ScriptValues& values);
  // The same for several acting scripts run one after another in one evaluation, under one
  // token; the page answers with the array of their records (a script that threw has a
  // failure record, and the ones after it still run).
  DevtoolsReply eval_acting_all(const std::vector<std::pair<const char*, ScriptValues>>& calls);
  // Evaluates a read-only script with its placeholder values, the page map and `pieces` in
  // front of it.
  DevtoolsReply eval_reading(std::initializer_list<std::string_view> pieces, std::string_view script,
                             const ScriptValues& values = {});
  // A read-only script with the page map and the pieces it uses in front of it.
  std::string with_map(std::initializer_list<std::string_view> pieces, std::string_view script) const;

  // Once per attach, before the first script that keeps time: finds out whether the page lets
  // the scripts' timers run in a worker, and warns when it does not.
  void check_pace();
  // The timers the page lets the scripts keep: "worker", "page", or empty when it did not answer.
  std::string page_clock_mode();

  // Text of the panel script with its values written in (stake and target with two
  // decimals, the index and jitter bounds as integers), for the default page map.
  static std::string panel_script_text(int panel_idx, double stake, double target, int jitter_min_ms,
                                       int jitter_max_ms);
  // The panel script's values.
  static ScriptValues panel_values(int panel_idx, double stake, double target, int jitter_min_ms,
                                   int jitter_max_ms);

 private:
  DevtoolsSession& session_;
  RunEventSinkPtr events_;
  PageMap page_map_;
  std::string library_text_;  // the pieces and acting scripts for page_map_ (see eval_acting)
  std::string library_key_;
  bool pace_checked_ = false;  // whether the page's timer mode has been checked since the last attach
  std::string token_prefix_;
  long long next_token_ = 1;

  // The page map and the bet button's words, as script lines.
  std::string map_piece() const;
  DevtoolsReply eval_acting_body(const std::string& body);
};

}  // namespace quorvane
