// The operator's only link to the browser: finds or launches Brave with remote debugging,
// attaches to the game frame and evaluates page scripts in it. One thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cdp_connection.h"
#include "game_page.h"
#include "plain_text.h"

namespace quorvane {

class BraveController : public GamePage {
 public:
  // `brave_path`: the executable to launch (see brave_path_from in config.h).
  BraveController(std::string house_url, Json house_cfg = Json::object(), std::string brave_path = "");

  bool ensure_brave();
  bool connect_target();
  // Raises "CDP não conectado", "CDP call failed after reconnect attempt: {e}", the
  // ws-error failure itself, or any other failure unchanged.
  Json cdp_call(const std::string& method, const Json& params = Json::object(),
                const std::optional<std::string>& session_id = std::nullopt);
  Json eval_js(const std::string& expr, const std::optional<std::string>& session_id = std::nullopt);
  static Json _extract_result(const Json& cdp_response);
  Json find_iframe_targets();

  // Bet panels.
  Json set_panel(int panel_idx, double stake, double target, const Json& selectors, int jitter_min_ms = 0,
                 int jitter_max_ms = 0) override;
  Json _set_panel_via_cdp(int panel_idx, double stake, double target, int jitter_min_ms, int jitter_max_ms);
  Json cdp_type_value(int panel_idx, const std::string& kind, const std::string& value);
  // Text of the panel script with its values written in (stake and target with two
  // decimals, the index and jitter bounds as integers).
  static std::string panel_script_text(int panel_idx, double stake, double target, int jitter_min_ms,
                                       int jitter_max_ms);
  // Replaces the uniform source on [0, 1) that draws the fallback's click delay.
  void set_uniform_source(std::function<double()> source) { uniform_ = std::move(source); }

  // Cashout watcher.
  Json arm_cashout(int panel_idx, double target, double stake, int jitter_min_ms = 0,
                   int jitter_max_ms = 0) override;
  Json peek_cashout_state(int panel_idx) override;
  // Calls off the panel's bet click while it is still scheduled: {ok, state}.
  Json cancel_bet_click(int panel_idx) override;
  Json cancel_queued_bet(int panel_idx) override;
  // The text of the house's "balance_selector" element in the game; none when the house
  // has no selector or the element is missing.
  std::optional<std::string> read_balance() override;
  // The result record, or null.
  Json check_armed(int panel_idx);

  // Frame survey.
  Json discover_aviator_selectors();

  const std::string& house_url() const { return house_url_; }
  const Json& house_cfg() const { return house_cfg_; }
  long long next_id() const { return next_id_; }
  bool attached() const { return ws_ != nullptr; }
  // Process id of the browser that ensure_brave started, or 0 when it started none.
  int launched_pid() const { return launched_pid_; }

  // Called after the DevTools connection was lost and made again, with what broke it.
  void set_reconnect_listener(std::function<void(const std::string& why)> listener) {
    reconnect_listener_ = std::move(listener);
  }

 private:
  std::function<void(const std::string&)> reconnect_listener_;
  std::string house_url_;
  Json house_cfg_;
  std::string brave_path_;
  std::unique_ptr<CdpConnection> ws_;
  long long next_id_ = 1;
  int launched_pid_ = 0;
  std::function<double()> uniform_;

  // Closes the WebSocket (ignoring any failure) and leaves the controller detached.
  void drop_connection() noexcept;
};

}  // namespace quorvane
