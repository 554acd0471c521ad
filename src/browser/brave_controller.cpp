#include "brave_controller.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <random>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cashout_rule.h"
#include "child_process.h"
#include "config.h"
#include "console_log.h"
#include "devtools_targets.h"
#include "http_client.h"
#include "json_input.h"
#include "number_text.h"
#include "page_check.h"
#include "page_map.h"
#include "page_results.h"
#include "page_scripts.h"
#include "port_owner.h"
#include "settings.h"
#include "utf8_head.h"

namespace quorvane {

namespace {

constexpr double PROBE_TIMEOUT_S = 5.0;
constexpr int PROBE_ATTEMPTS = 3;
constexpr double READY_TIMEOUT_S = 2.0;
constexpr int READY_ATTEMPTS = 20;
constexpr double TARGET_LIST_TIMEOUT_S = 3.0;
constexpr double WS_TIMEOUT_S = 5.0;
constexpr double BRAVE_QUIT_TIMEOUT_S = 10.0;
// A crashed game makes the house page reload at most this often.
constexpr auto GAME_RELOAD_MIN_INTERVAL = std::chrono::seconds(60);
// How long the game frame of a page that reloaded or navigated may take to come back.
constexpr auto NAVIGATED_FRAME_WAIT = std::chrono::seconds(3);

// Switches that keep the game's page timers at full rate while its tab is not the
// active one; throttled, the in-page cashout watcher would tick once per second.
const char* const BACKGROUND_FLAGS[] = {"--disable-background-timer-throttling",
                                        "--disable-renderer-backgrounding",
                                        "--disable-backgrounding-occluded-windows"};

std::string version_url() { return "http://127.0.0.1:" + std::to_string(CDP_PORT) + "/json/version"; }
std::string target_list_url() { return devtools_base_url() + "/json"; }

void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// Name of a failure's kind, for the messages that show it.
std::string kind_of(const std::exception& e) {
  if (auto* sys = dynamic_cast<const CdpSystemError*>(&e)) return sys->kind();
  if (dynamic_cast<const CdpWsError*>(&e)) return "WebSocketError";
  if (dynamic_cast<const HttpStatusError*>(&e)) return "HTTPError";
  if (dynamic_cast<const HttpError*>(&e)) return "ConnectionError";
  if (dynamic_cast<const Json::exception*>(&e)) return "JSONDecodeError";
  return "Error";
}

// GET that fails on a transport error, an error status or a body that is not JSON.
Json get_json(const std::string& url, double timeout_s) {
  HttpResponse res = http_get(url, timeout_s);
  if (res.status < 200 || res.status > 299) throw HttpStatusError(static_cast<int>(res.status), res.body);
  return parse_json_input(res.body);
}

std::string text_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// Python-like truth of a JSON value: null, false, 0, "" and empty containers are false.
bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return !v.empty();
}

bool is_true(const Json& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

Json fail_record(const std::string& msg) { return Json{{"ok", false}, {"msg", msg}}; }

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
struct PageLibrary {
  std::string text;  // the pieces and scripts, then the line that records `key` on the page
  std::string key;
};

const std::pair<const char*, std::string_view> ACTING_SCRIPTS[] = {
    {"panel", js::panel_script},       {"delayed_click", js::delayed_click_script},
    {"arm", js::cashout_arm_script},   {"cancel_click", js::cancel_click_script},
    {"take", js::cashout_take_script},
};

PageLibrary make_page_library(const std::string& map_piece) {
  return [&] {
    PageLibrary l;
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
bool lacks_page_library(const Json& reply) {
  const Json* value = &reply;
  for (const char* member : {"result", "result", "value"}) {
    if (!value->is_object() || !value->contains(member)) return false;
    value = &(*value)[member];
  }
  return value->is_object() && value->value("__qvoNoLib", false) == true;
}

std::string random_hex(int digits) {
  static std::mt19937_64 gen{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < digits; ++i) out.push_back(hex[gen() & 15]);
  return out;
}

double uniform01() {
  static std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

// Starts the browser in a session of its own, output discarded, and leaves it running.
// Returns the child's pid; throws std::system_error when it cannot be started.
pid_t spawn_detached(const std::vector<std::string>& args) {
  ChildOptions opts;
  opts.own_session = true;
  const pid_t pid = start_child(args, opts);
  // The browser outlives the operator and is never waited for; this only collects its exit
  // status if it ends first, so that no zombie is left behind.
  reap_when_done(pid);
  return pid;
}

void print_no_cdp_lines() {
  console_print("  ERRO: Brave não abriu CDP no tempo esperado.");
  console_print("  Diagnóstico: tente fechar TODAS as janelas do Brave e reabrir o app.");
}

}  // namespace

BraveController::BraveController(std::string house_url, Json house_cfg, std::string brave_path)
    : house_url_(std::move(house_url)),
      house_cfg_(house_cfg.is_object() ? std::move(house_cfg) : Json::object()),
      brave_path_(brave_path.empty() ? DEFAULT_BRAVE_PATH : std::move(brave_path)),
      token_prefix_(random_hex(12)) {
  set_page_map(PageMap::for_house(house_cfg_));
}

void BraveController::set_page_map(PageMap map) {
  page_map_ = std::move(map);
  const PageLibrary lib = make_page_library(map_piece());
  library_text_ = lib.text;
  library_key_ = lib.key;
}

std::string BraveController::map_piece() const {
  return page_map_.script_piece() + "\n" + button_words_piece();
}

std::string BraveController::with_map(std::initializer_list<std::string_view> pieces,
                                      std::string_view script) const {
  return map_piece() + "\n" + with_pieces(pieces, std::string(script));
}

bool BraveController::ensure_brave() {
  const std::string cdp_url = version_url();
  for (int attempt = 1; attempt <= PROBE_ATTEMPTS; ++attempt) {
    try {
      Json info = get_json(cdp_url, PROBE_TIMEOUT_S);
      std::string browser = "?";
      if (info.is_object() && info.contains("Browser") && !info["Browser"].is_null())
        browser = plain(info["Browser"]);
      console_print("  Brave já rodando: " + browser);
      return true;
    } catch (const std::exception& e) {
      if (attempt == 1)
        console_print("  Brave em " + cdp_url + " ainda não responde (" + kind_of(e) + ": " + e.what() +
                      ") — tentando de novo...");
      sleep_s(1.0);
    }
  }

  std::error_code ec;
  if (!std::filesystem::exists(brave_path_, ec)) {
    console_print("  ERRO: Brave Browser não instalado em " + brave_path_);
    console_print("  Baixe em: " + BRAVE_DOWNLOAD_URL);
    console_print(
        "  → Se o Brave já está instalado em outro lugar, ponha o caminho do programa em "
        "\"brave_path\" no " +
        config_path() + " e rode de novo.");
    return false;
  }

  if (!free_profile_for_launch()) return false;

  console_print("  Abrindo Brave com CDP " + std::to_string(CDP_PORT) + "...");
  std::vector<std::string> args = {brave_path_, "--remote-debugging-port=" + std::to_string(CDP_PORT),
                                   "--remote-allow-origins=" + CDP_WS_ORIGIN};
  for (const char* flag : BACKGROUND_FLAGS) args.emplace_back(flag);
  if (!user_data_dir_.empty()) args.push_back("--user-data-dir=" + user_data_dir_);
  args.push_back(house_url_);
  try {
    launched_pid_ = spawn_detached(args);
  } catch (const std::exception& e) {
    console_print("  ERRO abrindo Brave: " + std::string(e.what()));
    return false;
  }

  for (int attempt = 0; attempt < READY_ATTEMPTS; ++attempt) {
    try {
      http_get(cdp_url, READY_TIMEOUT_S);
      console_print("  Brave pronto.");
      return true;
    } catch (const std::exception&) {
      sleep_s(1.0);
    }
  }
  print_no_cdp_lines();
  print_no_cdp_hint();
  return false;
}

void BraveController::print_no_cdp_hint() const {
  const std::string port = std::to_string(CDP_PORT);
  const auto owner = port_owner(CDP_PORT);
  if (owner && (owner->pid == 0 || owner->pid != launched_pid_)) {
    const std::string who =
        owner->pid > 0 ? owner->name + " (processo " + std::to_string(owner->pid) + ")" : "outro programa";
    console_print("  → A porta " + port + " está ocupada por " + who +
                  ", não pelo Brave: feche esse programa e rode de novo.");
    return;
  }
  // The launched browser ended at once: the path names something that is not a working Brave.
  const bool ended = launched_pid_ > 0 && ::kill(launched_pid_, 0) != 0 && errno == ESRCH;
  console_print("  → Tentei abrir " + brave_path_ + " com --remote-debugging-port=" + port +
                (ended ? " e ele fechou logo ao abrir" : " e ele não respondeu") +
                "; se esse não é o seu Brave, ponha o caminho certo em \"brave_path\" no " + config_path() +
                ".");
}

bool BraveController::free_profile_for_launch() {
  if (!restart_consent_) return true;
  const std::string profile = user_data_dir_.empty() ? default_brave_user_data_dir() : user_data_dir_;
  const pid_t owner = profile_owner(profile);
  if (owner == 0) return true;
  // Started again, the running Brave would only open a window and ignore the port.
  for (const char* line : BRAVE_RUNNING_LINES) console_print(line);
  if (!restart_consent_()) {
    print_no_cdp_lines();
    return false;
  }
  console_print("  Fechando o Brave (processo " + std::to_string(owner) + ")...");
  switch (quit_profile_owner(owner, profile, brave_path_, BRAVE_QUIT_TIMEOUT_S)) {
    case BraveQuit::closed:
      return true;
    case BraveQuit::refused:
      console_print(BRAVE_QUIT_REFUSED_LINE);
      return false;
    case BraveQuit::still_running:
      break;
  }
  console_print("  ERRO: o Brave não fechou em " + std::to_string(static_cast<int>(BRAVE_QUIT_TIMEOUT_S)) +
                " s.");
  console_print("  Diagnóstico: tente fechar TODAS as janelas do Brave e reabrir o app.");
  return false;
}

bool BraveController::connect_target() {
  Json targets;
  try {
    targets = get_json(target_list_url(), TARGET_LIST_TIMEOUT_S);
  } catch (const std::exception& e) {
    console_print("  ERRO listando tabs: " + std::string(e.what()));
    return false;
  }
  if (!targets.is_array()) targets = Json::array();

  const Json* chosen = nullptr;
  for (const auto& t : targets) {
    const std::string url = text_member(t, "url");
    if (is_game_url(url)) {
      chosen = &t;
      events_->on_event(GameAttached{utf8_head(url, 60)});
      break;
    }
  }
  const bool game_frame = chosen != nullptr;
  if (!chosen) {
    const std::string wrapper_match = text_member(house_cfg_, "wrapper_url_match");
    for (const auto& t : targets) {
      const std::string lower = to_lower(text_member(t, "url"));
      if ((!wrapper_match.empty() && lower.find(wrapper_match) != std::string::npos) ||
          lower.find("aviator") != std::string::npos) {
        chosen = &t;
        console_print("  alvo (fallback wrapper): " + utf8_head(lower, 60));
        break;
      }
    }
  }
  if (!chosen) {
    console_print("  Aviator não encontrado. Abra " + house_url_ + " no Brave e clique JOGAR.");
    return false;
  }

  try {
    const std::string ws_url = text_member(*chosen, "webSocketDebuggerUrl");
    if (ws_url.empty()) throw std::runtime_error("target has no webSocketDebuggerUrl");
    auto conn = CdpConnection::open(ws_url, CDP_WS_ORIGIN, WS_TIMEOUT_S);
    if (ws_) ws_->close();
    ws_ = std::move(conn);
    on_game_frame_ = game_frame;
    attached_id_ = text_member(*chosen, "id");
    attached_url_ = text_member(*chosen, "url");
    if (game_frame) {
      if (attached_id_ != game_frame_id_) ++frame_generation_;
      game_frame_id_ = attached_id_;
    }
    pace_checked_ = false;
  } catch (const std::exception& e) {
    console_print("  ERRO conectando CDP: " + std::string(e.what()));
    return false;
  }
  std::string title = text_member(*chosen, "title");
  console_print("  CDP conectado: " + (title.empty() ? std::string("<iframe>") : title));

  try {
    ws_->request(next_id_++, "Runtime.enable", Json::object(), std::nullopt, WS_TIMEOUT_S);
    ws_->request(next_id_++, "Page.enable", Json::object(), std::nullopt, WS_TIMEOUT_S);
    ws_->request(next_id_++, "Inspector.enable", Json::object(), std::nullopt, WS_TIMEOUT_S);
  } catch (const std::exception&) {
  }

  // The gesture goes to the game only (on the house page (400,300) may be any of its buttons),
  // and never in a rehearsal.
  if (!game_frame || observe_only_) return true;
  try {
    Json press = {{"type", "mousePressed"}, {"button", "left"}, {"x", 400}, {"y", 300}, {"clickCount", 1}};
    ws_->request(next_id_++, "Input.dispatchMouseEvent", press, std::nullopt, WS_TIMEOUT_S);
    Json release = press;
    release["type"] = "mouseReleased";
    ws_->request(next_id_++, "Input.dispatchMouseEvent", release, std::nullopt, WS_TIMEOUT_S);
    console_print("  auto-gesture enviado (libera AudioContext da Spribe)");
  } catch (const std::exception& e) {
    console_print("  warn: auto-gesture falhou: " + std::string(e.what()));
  }
  return true;
}

BraveController::FrameFate BraveController::game_frame_fate() {
  if (ws_->target_crashed()) return FrameFate::crashed;
  const Json targets = list_targets();
  if (!targets.empty() && std::none_of(targets.begin(), targets.end(),
                                       [&](const Json& t) { return text_member(t, "id") == attached_id_; }))
    return FrameFate::navigated;
  try {
    ws_->request(next_id_++, "Runtime.evaluate", Json{{"expression", "1"}, {"returnByValue", true}},
                 std::nullopt, WS_TIMEOUT_S);
    return FrameFate::alive;
  } catch (const std::exception&) {
    return FrameFate::crashed;
  }
}

bool BraveController::follow_navigated_game() {
  drop_connection();
  on_game_frame_ = false;
  console_print("  a página da casa recarregou ou navegou → conectando ao novo frame do jogo");
  // The new frame's target comes up a moment after the old one left.
  const auto until = std::chrono::steady_clock::now() + NAVIGATED_FRAME_WAIT;
  while (true) {
    for (const auto& t : list_targets())
      if (is_game_url(text_member(t, "url"))) return connect_target() && on_game_frame();
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  console_print(
      "  aguardando o jogo: nenhum iframe do Aviator aberto ainda (faça login e abra o jogo no Brave)");
  return false;
}

void BraveController::recover_crashed_game() {
  drop_connection();
  on_game_frame_ = false;
  const auto now = std::chrono::steady_clock::now();
  if (game_reloaded_at_ && now - *game_reloaded_at_ < GAME_RELOAD_MIN_INTERVAL) {
    if (!told_crashed_again_)
      console_print(
          "  jogo caiu de novo (renderer) → aguardando; a página já foi recarregada há menos de 1 min");
    told_crashed_again_ = true;
    return;
  }
  told_crashed_again_ = false;
  std::string failure;
  switch (reload_house_page(failure)) {
    case HouseReload::sent:
      game_reloaded_at_ = now;
      console_print("  jogo caiu (renderer) → recarregando a página da casa (sessão mantida)");
      break;
    case HouseReload::failed:
      game_reloaded_at_ = now;
      console_print("  jogo caiu (renderer); falha recarregando a página da casa: " + failure);
      break;
    case HouseReload::no_page:
      console_print("  jogo caiu (renderer); página da casa não encontrada para recarregar");
      break;
  }
}

BraveController::HouseReload BraveController::reload_house_page(std::string& failure) {
  const std::string wrapper_match = text_member(house_cfg_, "wrapper_url_match");
  const std::string base = house_url_.substr(0, house_url_.find('?'));
  for (const auto& t : list_targets()) {
    const std::string url = text_member(t, "url");
    const std::string lower = to_lower(url);
    const bool house_page = text_member(t, "type") == "page" &&
                            ((!wrapper_match.empty() && lower.find(wrapper_match) != std::string::npos) ||
                             (!base.empty() && url.rfind(base, 0) == 0));
    if (!house_page) continue;
    try {
      auto page = CdpConnection::open(text_member(t, "webSocketDebuggerUrl"), CDP_WS_ORIGIN, WS_TIMEOUT_S);
      page->request(next_id_++, "Page.reload", Json::object(), std::nullopt, WS_TIMEOUT_S);
      page->close();
      return HouseReload::sent;
    } catch (const std::exception& e) {
      failure = e.what();
      return HouseReload::failed;
    }
  }
  return HouseReload::no_page;
}

void BraveController::reattach_later() {
  drop_connection();
  on_game_frame_ = false;
}

std::optional<bool> BraveController::follow_attached_game() {
  if (!on_game_frame()) return std::nullopt;
  switch (game_frame_fate()) {
    case FrameFate::alive:
      return true;
    case FrameFate::navigated:
      return follow_navigated_game();
    case FrameFate::crashed:
      recover_crashed_game();
      return false;
  }
  return false;
}

bool BraveController::ensure_game_frame() {
  if (const auto at_hand = follow_attached_game()) return *at_hand;
  Json targets = list_targets();
  for (const auto& t : targets) {
    if (is_game_url(text_member(t, "url"))) return connect_target() && on_game_frame();
  }
  // The game's renderer may have died while the connection was elsewhere (a request timed out
  // and the connection fell back to the house page): its frame is still there, blank.
  if (game_frame_dead()) {
    recover_crashed_game();
    return false;
  }
  events_->on_event(GameAwaited{});
  return false;
}

bool BraveController::follow_game_frame() {
  if (const auto at_hand = follow_attached_game()) return *at_hand;
  for (const auto& t : list_targets())
    if (is_game_url(text_member(t, "url"))) return connect_target() && on_game_frame();
  return false;
}

bool BraveController::game_frame_dead() {
  if (game_frame_id_.empty()) return false;
  auto blank = [this] {
    for (const auto& t : list_targets())
      if (text_member(t, "id") == game_frame_id_) return text_member(t, "url").empty();
    return false;  // gone from the page: closed or navigated away by the user, not crashed
  };
  if (!blank()) return false;
  // A frame being loaded again has no address for a moment: a dead one keeps none.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return blank();
}

namespace {

// The call of one acting script: its function on the page applied to its values.
std::string acting_call(const char* name, const BraveController::ScriptValues& values) {
  std::string args;
  for (const auto& [placeholder, value] : values) {
    if (!args.empty()) args += ", ";
    args += placeholder.substr(2, placeholder.size() - 4) + ": " + value;
  }
  return std::string("window.__qvoScripts['") + name + "']({" + args + "})";
}

}  // namespace

void BraveController::refuse_when_observing(const std::string& what) const {
  if (observe_only_) throw std::logic_error("ensaio: " + what + " bloqueado");
}

Json BraveController::eval_acting(const char* name, const ScriptValues& values) {
  return eval_acting_body("return " + acting_call(name, values) + ";");
}

Json BraveController::eval_acting_all(const std::vector<std::pair<const char*, ScriptValues>>& calls) {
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

Json BraveController::eval_acting_body(const std::string& body) {
  refuse_when_observing("script que age no jogo");
  const std::string token = token_prefix_ + "-" + std::to_string(next_token_++);
  const std::string call = "__qvoOnce('" + token + "', function () {\n  " + body + "\n})";
  Json reply =
      eval_js("(window.__qvoLibKey === '" + library_key_ + "') ? (" + call + ") : ({ __qvoNoLib: true })");
  // The page was loaded again since the library went in: nothing ran; send it with the library.
  if (lacks_page_library(reply)) reply = eval_js(library_text_ + call);
  return reply;
}

void BraveController::check_pace() {
  if (pace_checked_ || !ws_) return;
  Json r = extract_result(eval_js(library_text_ + std::string(js::pacer_check_script)));
  if (!r.is_object() || !r.contains("mode")) return;  // tried again before the next script
  pace_checked_ = true;
  if (text_member(r, "mode") == "page") events_->on_event(BackgroundClockThrottled{});
}

void BraveController::drop_connection() noexcept {
  if (ws_) ws_->close();
  ws_.reset();
}

Json BraveController::cdp_call(const std::string& method, const Json& params,
                               const std::optional<std::string>& session_id) {
  if (method.rfind("Input.", 0) == 0) refuse_when_observing(method);
  const long long id = next_id_++;
  const Json p = params.is_null() ? Json::object() : params;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    try {
      if (!ws_) throw std::runtime_error("CDP não conectado");
      return ws_->request(id, method, p, session_id, WS_TIMEOUT_S);
    } catch (const CdpSystemError& e) {
      console_print("  [CDP] connection lost (" + e.kind() + ": " + e.what() + ") — reconectando…");
      drop_connection();
      if (attempt == 1 && connect_target()) {
        console_print("  [CDP] reconectado, retry call");
        if (reconnect_listener_) reconnect_listener_(e.what());
        continue;
      }
      throw std::runtime_error("CDP call failed after reconnect attempt: " + std::string(e.what()));
    } catch (const CdpConnectionLost& e) {
      console_print("  [CDP] ws error (" + std::string(e.what()) + ") — reconectando…");
      drop_connection();
      if (attempt == 1 && connect_target()) {
        if (reconnect_listener_) reconnect_listener_(e.what());
        continue;
      }
      throw;
    }
  }
  throw std::logic_error("unreachable");
}

Json BraveController::eval_js(const std::string& expr, const std::optional<std::string>& session_id) {
  return cdp_call("Runtime.evaluate",
                  Json{{"expression", expr}, {"returnByValue", true}, {"awaitPromise", true}}, session_id);
}

Json BraveController::extract_result(const Json& cdp_response) {
  if (cdp_response.is_object() && cdp_response.contains("error")) {
    const Json& err = cdp_response["error"];
    std::string message = "?";
    if (err.is_object() && err.contains("message") && truthy(err["message"])) message = plain(err["message"]);
    return fail_record("cdp_error: " + message);
  }
  Json res = cdp_response.is_object() && cdp_response.contains("result") && cdp_response["result"].is_object()
                 ? cdp_response["result"]
                 : Json::object();
  if (res.contains("exceptionDetails") && truthy(res["exceptionDetails"])) {
    const Json& details = res["exceptionDetails"];
    std::string text = "?";
    if (details.is_object() && details.contains("text") && truthy(details["text"]))
      text = plain(details["text"]);
    return fail_record("js_exception: " + text);
  }
  Json inner = res.contains("result") && res["result"].is_object() ? res["result"] : Json::object();
  if (text_member(inner, "type") == "undefined") return fail_record("js returned undefined");
  if (!inner.contains("value") || !truthy(inner["value"])) return fail_record("no value in result");
  return inner["value"];
}

Json BraveController::list_targets() {
  try {
    return fetch_devtools_targets(TARGET_LIST_TIMEOUT_S);
  } catch (const std::exception&) {
    return Json::array();
  }
}

// ---------------------------------------------------------------------------------------
// Bet panels

namespace {

BraveController::ScriptValues panel_values(int panel_idx, double stake, double target, int jitter_min_ms,
                                           int jitter_max_ms) {
  return {{"__PANEL__", std::to_string(panel_idx)},
          {"__STAKE__", fixed(stake, 2)},
          {"__TARGET__", fixed(target, 2)},
          {"__JITTER_MIN__", std::to_string(jitter_min_ms)},
          {"__JITTER_MAX__", std::to_string(jitter_max_ms)}};
}

BraveController::ScriptValues arm_values(int panel_idx, double target, double stake, bool on_screen = false) {
  return {{"__PANEL__", std::to_string(panel_idx)},
          {"__TARGET__", fixed(target, 2)},
          {"__STAKE__", fixed(stake, 4)},
          {"__EARLY__", plain_double(CASHOUT_EARLY)},
          {"__FLOOR__", plain_double(CASHOUT_FLOOR)},
          {"__ONSCREEN__", on_screen ? "true" : "false"}};
}

}  // namespace

std::string BraveController::panel_script_text(int panel_idx, double stake, double target, int jitter_min_ms,
                                               int jitter_max_ms) {
  return PageMap().script_piece() + "\n" + button_words_piece() + "\n" +
         with_pieces({js::number_text, js::page_pacer, js::panel_tabs, js::bet_click},
                     fill_script(js::panel_script,
                                 panel_values(panel_idx, stake, target, jitter_min_ms, jitter_max_ms)));
}

PanelProgramming BraveController::set_panel(int panel_idx, double stake, double target, int jitter_min_ms,
                                            int jitter_max_ms) {
  return read_panel_programming(set_panel_record(panel_idx, stake, target, jitter_min_ms, jitter_max_ms));
}

Json BraveController::set_panel_record(int panel_idx, double stake, double target, int jitter_min_ms,
                                       int jitter_max_ms) {
  check_pace();
  Json r = extract_result(
      eval_acting("panel", panel_values(panel_idx, stake, target, jitter_min_ms, jitter_max_ms)));
  if (r.is_object() && !is_true(r, "ok") && r.contains("stake_rendered") && !r["stake_rendered"].is_null() &&
      text_member(r, "mode_after") == "manual")
    return set_panel_via_cdp(panel_idx, stake, target, jitter_min_ms, jitter_max_ms);
  return r;
}

Json BraveController::set_panel_via_cdp(int panel_idx, double stake, double target, int jitter_min_ms,
                                        int jitter_max_ms) {
  auto typing_msg = [](const Json& r) {
    return r.is_object() && r.contains("msg") && truthy(r["msg"]) ? plain(r["msg"]) : std::string("?");
  };

  Json typed = cdp_type_value(panel_idx, "stake", fixed(stake, 2));
  if (!is_true(typed, "ok"))
    return Json{{"ok", false},
                {"skipped", true},
                {"mode_after", "manual"},
                {"msg", "CDP stake erro: " + typing_msg(typed)}};

  Json btn_text = typed.contains("btn_text") ? typed["btn_text"] : Json();
  std::optional<double> rendered;
  if (btn_text.is_string()) rendered = parse_amount_text(btn_text.get<std::string>());
  if (!rendered || std::llabs(amount_cents(*rendered) - amount_cents(stake)) > 1) {
    const std::string shown_text = btn_text.is_string() ? btn_text.get<std::string>() : EMPTY_MARKER;
    const std::string shown_stake = rendered ? plain_double(*rendered) : EMPTY_MARKER;
    return Json{{"ok", false},
                {"skipped", true},
                {"mode_after", "manual"},
                {"btn_text", btn_text},
                {"stake_rendered", rendered ? Json(*rendered) : Json()},
                {"stake_attempted", stake},
                {"msg", "CDP stake nao atualizou: btn_text=\"" + shown_text + "\" rendered=" + shown_stake}};
  }

  Json typed_target = cdp_type_value(panel_idx, "target", fixed(target, 2));
  if (!is_true(typed_target, "ok"))
    return Json{{"ok", false},
                {"skipped", true},
                {"mode_after", "manual"},
                {"msg", "CDP target erro: " + typing_msg(typed_target)}};

  const double u = uniform_ ? uniform_() : uniform01();
  const double delay = jitter_min_ms + u * std::max(0, jitter_max_ms - jitter_min_ms);
  const long long delay_ms = static_cast<long long>(delay);
  const Json scheduled =
      extract_result(eval_acting("delayed_click", {{"__PANEL__", std::to_string(panel_idx)},
                                                   {"__DELAY__", std::to_string(delay_ms)},
                                                   {"__STAKE__", fixed(stake, 2)}}));
  if (!is_true(scheduled, "ok"))
    return Json{{"ok", false},
                {"skipped", true},
                {"mode_after", "manual"},
                {"msg", "CDP clique não agendado: " + to_json_text(scheduled)}};
  return Json{{"ok", true},
              {"panel", panel_idx},
              {"stake", stake},
              {"target", target},
              {"btn_text", btn_text},
              {"jitter_ms", delay_ms},
              {"mode_after", "manual"},
              {"method", "cdp_insertText"}};
}

Json BraveController::cdp_type_value(int panel_idx, const std::string& kind, const std::string& value) {
  int kind_code;
  if (kind == "stake")
    kind_code = 0;
  else if (kind == "target")
    kind_code = 1;
  else
    return fail_record("kind invalido: " + kind);
  const std::vector<std::pair<std::string, std::string>> values = {{"__PANEL__", std::to_string(panel_idx)},
                                                                   {"__KIND__", std::to_string(kind_code)}};

  Json focus = extract_result(eval_js(with_map({}, fill_script(js::typing_focus_script, values))));
  if (!is_true(focus, "ok")) return fail_record("focus falhou: " + to_json_text(focus));

  try {
    Json key = {{"type", "rawKeyDown"},
                {"windowsVirtualKeyCode", 46},
                {"nativeVirtualKeyCode", 46},
                {"key", "Delete"},
                {"code", "Delete"}};
    cdp_call("Input.dispatchKeyEvent", key);
    key["type"] = "keyUp";
    cdp_call("Input.dispatchKeyEvent", key);
  } catch (const std::exception&) {
  }

  try {
    cdp_call("Input.insertText", Json{{"text", value}});
  } catch (const std::exception& e) {
    return fail_record("insertText falhou: " + std::string(e.what()));
  }

  eval_js(with_map({}, fill_script(js::typing_commit_script, values)));
  return extract_result(eval_js(with_map({}, fill_script(js::typing_readback_script, values))));
}

// ---------------------------------------------------------------------------------------
// Cashout watcher

CashoutArming BraveController::arm_cashout(int panel_idx, double target, double stake) {
  return read_cashout_arming(arm_cashout_record(panel_idx, target, stake));
}

Json BraveController::arm_cashout_record(int panel_idx, double target, double stake) {
  check_pace();
  return extract_result(eval_acting("arm", arm_values(panel_idx, target, stake)));
}

std::vector<CashoutArming> BraveController::arm_cashouts(const std::vector<CashoutArm>& arms) {
  std::vector<CashoutArming> out;
  for (const Json& rec : arm_cashouts_records(arms)) out.push_back(read_cashout_arming(rec));
  return out;
}

std::vector<Json> BraveController::arm_cashouts_records(const std::vector<CashoutArm>& arms) {
  if (arms.empty()) return {};
  check_pace();
  std::vector<std::pair<const char*, ScriptValues>> calls;
  for (const auto& a : arms)
    calls.push_back({"arm", arm_values(a.panel_idx, a.target, a.stake, a.on_screen)});
  Json r = extract_result(eval_acting_all(calls));
  std::vector<Json> out;
  for (size_t i = 0; i < arms.size(); ++i)
    out.push_back(r.is_array() && i < r.size() ? r[i] : r);  // a failure record stands for each
  return out;
}

CashoutPeek BraveController::peek_cashout_state(int panel_idx) {
  return read_cashout_peek(peek_cashout_record(panel_idx));
}

Json BraveController::peek_cashout_record(int panel_idx) {
  return extract_result(eval_js(
      with_map({}, fill_script(js::cashout_peek_script, {{"__PANEL__", std::to_string(panel_idx)}}))));
}

std::optional<std::string> BraveController::read_balance() {
  if (page_map_.selector("balance").empty()) return std::nullopt;
  const Json r = extract_result(eval_js(with_map({}, js::balance_script)));
  if (!r.is_string()) return std::nullopt;
  return r.get<std::string>();
}

std::optional<std::vector<double>> BraveController::read_recent_crashes() {
  const Json r =
      extract_result(eval_js(with_map({js::number_text, js::page_survey}, js::recent_crashes_script)));
  if (!r.is_array()) return std::nullopt;
  std::vector<double> out;
  for (const auto& v : r)
    if (v.is_number()) out.push_back(v.get<double>());
  return out;
}

bool BraveController::reload_game() {
  std::string failure;
  if (reload_house_page(failure) != HouseReload::sent) return false;
  drop_connection();
  on_game_frame_ = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    bool game = false;
    for (const auto& t : list_targets()) game = game || is_game_url(text_member(t, "url"));
    if (game && connect_target() && on_game_frame_) return true;
  }
  return false;
}

BetCancel BraveController::cancel_bet_click(int panel_idx) {
  return read_bet_cancel(cancel_bet_click_record(panel_idx));
}

Json BraveController::cancel_bet_click_record(int panel_idx) {
  return extract_result(eval_acting("cancel_click", {{"__PANEL__", std::to_string(panel_idx)}}));
}

QueuedBetCancel BraveController::cancel_queued_bet(int panel_idx) {
  return read_queued_bet_cancel(cancel_queued_bet_record(panel_idx));
}

Json BraveController::cancel_queued_bet_record(int panel_idx) {
  return extract_result(eval_js(
      with_map({}, fill_script(js::cancel_queued_bet_script, {{"__PANEL__", std::to_string(panel_idx)}}))));
}

Json BraveController::check_armed(int panel_idx) {
  Json r = extract_result(eval_acting("take", {{"__PANEL__", std::to_string(panel_idx)}}));
  if (is_true(r, "clicked") || is_true(r, "timeout")) return r;
  return Json();
}

// ---------------------------------------------------------------------------------------
// Frame survey

Json BraveController::survey_page() {
  return extract_result(
      eval_js(with_map({js::number_text, js::panel_tabs, js::page_survey}, js::page_check_script)));
}

std::string BraveController::page_clock_mode() {
  const Json r = extract_result(eval_js(library_text_ + std::string(js::pacer_check_script)));
  return text_member(r, "mode");
}

std::vector<std::string> BraveController::missing_page_items() {
  PageCheckInput in;
  in.devtools = Json::object();  // it answers: the frame is attached
  in.frame_url = on_game_frame() ? attached_url_ : "";
  if (!in.frame_url.empty()) in.survey = survey_page();
  in.clock_mode = "worker";  // not asked here: it never stops a bet
  return page_check(in, page_map_).missing();
}

Json BraveController::devtools_version() {
  try {
    return get_json(version_url(), PROBE_TIMEOUT_S);
  } catch (const std::exception&) {
    return Json();
  }
}

bool BraveController::wait_for_game_frame(double seconds, const std::function<bool()>& stop) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    if (on_game_frame()) return true;
    for (const auto& t : list_targets()) {
      if (!is_game_url(text_member(t, "url"))) continue;
      if (connect_target() && on_game_frame()) return true;
      break;
    }
    if (std::chrono::steady_clock::now() >= until || (stop && stop())) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

Json BraveController::discover_aviator_selectors() {
  const std::string script = with_map({js::number_text, js::panel_tabs, js::page_survey}, js::survey_script);
  Json frames = Json::array();
  frames.push_back(Json{{"where", "main"}, {"data", extract_result(eval_js(script))}});

  try {
    Json reply = cdp_call("Page.getFrameTree");
    if (!reply.contains("result") || !reply["result"].is_object() || !reply["result"].contains("frameTree")) {
      if (reply.contains("error")) throw std::runtime_error(extract_result(reply)["msg"].get<std::string>());
      throw std::runtime_error("Page.getFrameTree: no frameTree in reply");
    }
    std::vector<Json> list;
    std::vector<const Json*> stack = {&reply["result"]["frameTree"]};
    while (!stack.empty()) {
      const Json* node = stack.back();
      stack.pop_back();
      list.push_back(node->is_object() && node->contains("frame") ? (*node)["frame"] : Json::object());
      if (node->is_object() && node->contains("childFrames") && (*node)["childFrames"].is_array()) {
        const Json& kids = (*node)["childFrames"];
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(&*it);
      }
    }

    for (size_t i = 1; i < list.size(); ++i) {
      const Json& frame = list[i];
      if (!frame.is_object() || !frame.contains("id")) continue;
      const std::string url = text_member(frame, "url");
      const std::string where = url.empty() ? "?" : url;
      try {
        Json world = cdp_call(
            "Page.createIsolatedWorld",
            Json{{"frameId", frame["id"]}, {"worldName", "quorvane"}, {"grantUniveralAccess", true}});
        Json ctx;
        if (world.contains("result") && world["result"].is_object())
          ctx = world["result"].value("executionContextId", Json());
        if (!ctx.is_number_integer() || ctx.get<long long>() == 0) continue;
        Json value = cdp_call("Runtime.evaluate",
                              Json{{"expression", script}, {"contextId", ctx}, {"returnByValue", true}});
        frames.push_back(Json{{"where", where}, {"data", extract_result(value)}});
      } catch (const std::exception& e) {
        frames.push_back(Json{{"where", where}, {"data", Json{{"err", e.what()}}}});
      }
    }
  } catch (const std::exception& e) {
    frames.push_back(Json{{"where", "<frames err>"}, {"data", Json{{"err", e.what()}}}});
  }
  return Json{{"frames", frames}};
}

}  // namespace quorvane
