// The operator's only link to the browser: finds or launches Brave with remote debugging,
// attaches to the game frame and evaluates page scripts in it. One thread at a time. Composes
// the launch, the DevTools session, the game frame's life, the page library, the typing
// fallback and the frame survey; the game page's calls are its own (game_page_calls.cpp).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brave_launch.h"
#include "brave_profile.h"
#include "devtools_session.h"
#include "frame_survey.h"
#include "game_frame.h"
#include "game_page.h"
#include "page_library.h"
#include "page_map.h"
#include "plain_text.h"
#include "run_events.h"
#include "run_listeners.h"
#include "typing_fallback.h"

namespace quorvane {

class BraveController : public GamePage {
 public:
  // `brave_path`: the executable to launch (see brave_path_from in config.h).
  BraveController(std::string house_url, Json house_cfg = Json::object(), std::string brave_path = "");
  BraveController(const BraveController&) = delete;
  BraveController& operator=(const BraveController&) = delete;

  // Browser launch (brave_launch.h).
  bool ensure_brave() { return launcher_.ensure_brave(house_url_); }
  void set_user_data_dir(std::string configured) { launcher_.set_user_data_dir(std::move(configured)); }
  void set_restart_consent(BraveRestartConsent consent) { launcher_.set_restart_consent(std::move(consent)); }
  // Process id of the browser that ensure_brave started, or 0 when it started none.
  int launched_pid() const { return launcher_.launched_pid(); }
  // Whether the DevTools endpoint answers: its /json/version record, or null.
  static Json devtools_version() { return BraveLauncher::devtools_version(); }

  // The game frame's life (game_frame.h).
  bool connect_target() { return frame_.connect_target(); }
  bool ensure_game_frame() override { return frame_.ensure_game_frame(); }
  uint64_t frame_generation() const override { return frame_.frame_generation(); }
  bool follow_game_frame() override { return frame_.follow_game_frame(); }
  void reattach_later() override { frame_.reattach_later(); }
  // Whether the attached target is the game's own frame.
  bool on_game_frame() const { return frame_.on_game_frame(); }
  // Reloads the house's page (its tab, whose address begins with the house address) and attaches
  // to the game frame again once it is back, waiting up to 20 s.
  bool reload_game() override { return frame_.reload_game(); }
  // The attached target's address (empty when detached).
  const std::string& attached_url() const { return frame_.attached_url(); }
  // Waits up to `seconds` for the game's frame to be listed and attaches to it, quietly,
  // looking twice a second; `stop` ends the wait early. True when attached to the game frame.
  bool wait_for_game_frame(double seconds, const std::function<bool()>& stop = nullptr) {
    return frame_.wait_for_game_frame(seconds, stop);
  }
  // Every target the browser lists on the DevTools port: pages, frames and workers alike.
  Json list_targets() { return GameFrame::list_targets(); }

  // The DevTools session (devtools_session.h).
  Json cdp_call(const std::string& method, const Json& params = Json::object(),
                const std::optional<std::string>& session_id = std::nullopt) {
    return session_.call(method, params, session_id);
  }
  Json eval_js(const std::string& expr, const std::optional<std::string>& session_id = std::nullopt) {
    return session_.evaluate(expr, session_id);
  }
  static Json extract_result(const Json& cdp_response) {
    return DevtoolsSession::extract_result(cdp_response);
  }
  long long next_id() const { return session_.next_id(); }
  bool attached() const { return session_.attached(); }
  // Observe only (a rehearsal): nothing is typed or clicked in the game. No gesture on
  // attach, and every call that would act on the page throws instead.
  void set_observe_only(bool on) { session_.set_observe_only(on); }
  // Called after the DevTools connection was lost and made again, with what broke it.
  void set_reconnect_listener(std::function<void(const std::string& why)> listener) {
    session_.set_reconnect_listener(std::move(listener));
  }

  // The page library (page_library.h). The selectors the page scripts look the game up by (see
  // page_map.h). The constructor takes them from the house's entry; a map with the files each
  // selector came from replaces them.
  void set_page_map(PageMap map) { library_.set_page_map(std::move(map)); }
  const PageMap& page_map() const { return library_.page_map(); }
  // The timers the page lets the scripts keep: "worker", "page", or empty when it did not answer.
  std::string page_clock_mode() { return library_.page_clock_mode(); }
  // Text of the panel script called on its arguments (stake and target at two decimals).
  static std::string panel_script_text(int panel_idx, double stake, double target, int jitter_min_ms,
                                       int jitter_max_ms) {
    return PageLibrary::panel_script_text(panel_idx, stake, target, jitter_min_ms, jitter_max_ms);
  }

  // Bet panels (game_page_calls.cpp). The game page's typed results are read (page_results.h)
  // from the scripts' records, which the *_record calls return as the page sent them (for
  // checks of the scripts themselves).
  PanelProgramming set_panel(int panel_idx, double stake, double target, int jitter_min_ms,
                             int jitter_max_ms) override;
  Json set_panel_record(int panel_idx, double stake, double target, int jitter_min_ms, int jitter_max_ms);
  // The typing fallback (typing_fallback.h).
  Json set_panel_via_cdp(int panel_idx, double stake, double target, int jitter_min_ms, int jitter_max_ms) {
    return typing_.set_panel(panel_idx, stake, target, jitter_min_ms, jitter_max_ms);
  }
  Json cdp_type_value(int panel_idx, const std::string& kind, const std::string& value) {
    return typing_.type_value(panel_idx, kind, value);
  }
  // Replaces the uniform source on [0, 1) that draws the fallback's click delay.
  void set_uniform_source(std::function<double()> source) { typing_.set_uniform_source(std::move(source)); }

  // Cashout watcher.
  CashoutArming arm_cashout(int panel_idx, double target, double stake) override;
  Json arm_cashout_record(int panel_idx, double target, double stake);
  // Both watchers in one evaluation.
  std::vector<CashoutArming> arm_cashouts(const std::vector<CashoutArm>& arms) override;
  std::vector<Json> arm_cashouts_records(const std::vector<CashoutArm>& arms);
  CashoutPeek peek_cashout_state(int panel_idx) override;
  Json peek_cashout_record(int panel_idx);
  // Calls off the panel's bet click while it is still scheduled; the record is {ok, state}.
  BetCancel cancel_bet_click(int panel_idx) override;
  Json cancel_bet_click_record(int panel_idx);
  QueuedBetCancel cancel_queued_bet(int panel_idx) override;
  Json cancel_queued_bet_record(int panel_idx);
  // The text of the house's "balance_selector" element in the game; none when the house
  // has no selector or the element is missing.
  std::optional<std::string> read_balance() override;
  // The values of the game's ".payouts-block", newest first; none when it is not there.
  std::optional<std::vector<double>> read_recent_crashes() override;
  // The result record, or null.
  Json check_armed(int panel_idx);

  // Frame survey (frame_survey.h).
  Json discover_aviator_selectors() { return survey_.discover_selectors(); }
  // What the attached frame shows of each selector of the page map, read without touching
  // the page (page_survey.js: __qvoSurveyPage): {url, host, items, panels, balance, recent}, or
  // a failure record.
  Json survey_page() { return survey_.survey_page(); }
  // The items betting needs that the attached game frame does not show now (page_check.h's
  // names, "painel 1 · botão de aposta"); empty when everything is there. For a running
  // operator that found its panels missing: says what went missing without touching the page.
  std::vector<std::string> missing_page_items() override {
    return survey_.missing_page_items(on_game_frame() ? attached_url() : "");
  }

  const std::string& house_url() const { return house_url_; }
  const Json& house_cfg() const { return house_cfg_; }

  // Where the game awaited or found and the page's background clock are reported; by default
  // the console printer and the process's listeners.
  void set_events(RunEventSinkPtr events);

 private:
  std::string house_url_;
  Json house_cfg_;
  BraveLauncher launcher_;
  DevtoolsSession session_;
  GameFrame frame_;
  PageLibrary library_;
  TypingFallback typing_;
  FrameSurvey survey_;
};

}  // namespace quorvane
