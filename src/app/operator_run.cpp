#include "operator_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "brave_controller.h"
#include "cloud_api.h"
#include "config.h"
#include "console_log.h"
#include "day_limits.h"
#include "http_client.h"
#include "journal.h"
#include "journal_limits.h"
#include "journal_progress.h"
#include "left_pair.h"
#include "page_check_run.h"
#include "page_map.h"
#include "power_watch.h"
#include "request_failure.h"
#include "run_context.h"
#include "secret_text.h"
#include "state_values.h"
#include "workers.h"

namespace quorvane {
namespace {

// Falsy values (absent, null, zero) print as 0.
std::string amount_or_zero(const Json& st, const char* key) {
  auto it = st.find(key);
  if (it == st.end() || it->is_null()) return "0";
  if (it->is_number() && it->get<double>() == 0.0) return "0";
  return plain(*it);
}

// The open run's journal, for an interrupt that ends the process before the run returns.
std::mutex exit_journal_mu;
std::weak_ptr<Journal> exit_journal;
// The run going in this process, for the settings window's limits; guarded by exit_journal_mu.
std::weak_ptr<RunContext> live_run;

// Opens the journal beside config.json and records the run; null when it cannot be opened.
JournalPtr open_run_journal(const Json& state, const std::string& house, BraveController& brave,
                            bool rehearsal) {
  ::mkdir(config_dir().c_str(), 0700);
  JournalPtr journal = Journal::open(journal_path());
  if (!journal) return journal;
  const Json unit = member_or_null(state, "unit_brl");
  const Json strategy = member_or_null(state, "strategy");
  journal->run_started(VERSION, house, strategy.is_string() ? strategy.get<std::string>() : "",
                       unit.is_number() ? std::optional<double>(unit.get<double>()) : std::nullopt,
                       rehearsal);
  std::weak_ptr<Journal> weak = journal;
  {
    std::lock_guard<std::mutex> lk(exit_journal_mu);
    exit_journal = weak;
  }
  brave.set_reconnect_listener([weak](const std::string& why) {
    if (auto j = weak.lock()) j->event("devtools_reconnect", why);
  });
  return journal;
}

// The user's limits and the day's money they are measured against, from the journal: real money's
// and a rehearsal's apart. The pair the last run left out counts as its stakes lost until it is
// taken up. Says which limits are in force, and where the day stands.
void measure_day(RunContext& ctx, const UserLimits& limits) {
  const std::string today = clock_day(*ctx.clock);
  DayMoneyRecord day;
  bool measured = ctx.journal != nullptr;
  std::string unreadable;
  if (measured) {
    try {
      day = read_day_money(journal_path(), ctx.rehearsal, today);
      ctx.limits_journal = journal_path();
    } catch (const std::exception& e) {
      measured = false;
      unreadable = e.what();
    }
  }
  auto run = ctx.run.lock();
  run->user_limits = limits;
  run->day_book.seed(day);
  if (!measured) run->day_book.set_unmeasured();
  console_print(limits_line(limits));
  // The line above named a value that cannot be used: the gate holds quietly.
  run->day_book.problem_said = !limits.problem.empty();
  if (!limits.any()) return;
  if (!measured && !unreadable.empty()) console_print("  diário ilegível para medir o dia: " + unreadable);
  if (measured) console_print("  " + day_figures_line(run->day_book, today));
}

// A start-up refusal: its line, and the front ends hear its reason.
RunEnd refuse(const std::string& reason) {
  console_and_listeners()->on_event(StartRefused{reason});
  return RunEnd::Refused;
}

}  // namespace

std::string masked_key_line(const std::string& key) { return "api_key: " + masked_key(key); }

std::string choose_house(const Json& state, const std::string& locked_house) {
  auto it = state.find("house");
  if (!locked_house.empty()) {
    if (it != state.end() && it->is_string() && !it->get<std::string>().empty() &&
        it->get<std::string>() != locked_house) {
      console_print("  ⚠️  cloud state diz house=" + it->get<std::string>() + " mas este build é PARA " +
                    locked_house + " — usando build");
    }
    return locked_house;
  }
  if (it == state.end()) return "7K";
  return plain(*it);
}

RunEnd run_operator(const Json& cfg, StopFlagPtr stop_flag) {
  return run_operator(cfg, std::move(stop_flag), StartupOptions{});
}

RunEnd run_operator(const Json& cfg, StopFlagPtr stop_flag, const StartupOptions& opts) {
  if (!stop_flag) stop_flag = std::make_shared<StopFlag>();

  console_print("Quorvane Cloud Operator v" + VERSION);
  console_print(std::string(60, '-'));
  if (opts.check)
    console_print("VERIFICAÇÃO: a página do jogo é lida sem tocar em nada; nenhuma aposta, nada enviado.");
  else if (opts.rehearsal)
    console_print("ENSAIO: nenhuma aposta vai ao jogo; os pares são virtuais e nada é enviado ao dashboard.");

  auto key_it = cfg.find("api_key");
  if (key_it == cfg.end()) throw std::runtime_error("configuração sem api_key");
  const std::string api_key = plain(*key_it);
  // Whatever line might ever carry the key reaches the console and its log file masked.
  add_console_secret(api_key);
  const std::string cloud_url = cfg.contains("cloud_url") ? plain(cfg["cloud_url"]) : DEFAULT_CLOUD_URL;

  const std::string user_houses = opts.user_houses_path.value_or(config_dir() + "/houses.json");
  HousesTable table;
  try {
    table = load_houses(opts.houses_path.value_or(houses_path()), user_houses);
  } catch (const HousesFileError& e) {
    // The user's own file is theirs to mend: a plain refusal naming it.
    if (std::string(e.what()).rfind(user_houses, 0) != 0) throw;
    const RunEnd end = refuse(e.what());
    console_print("  → Corrija " + user_houses + ", ou apague-o para usar o houses.json que vem com o app.");
    return end;
  }
  const Json& houses = table.houses;

  console_print("");
  console_print("cloud: " + cloud_url);
  console_print(masked_key_line(api_key));
  console_print("");

  const CloudApi cloud(cloud_url, api_key);
  Json state;
  try {
    state = cloud.get_operator_state();
  } catch (const HttpStatusError& e) {
    print_request_failure(e);
    if (e.code() == 403) return refuse("seu tenant não tem auto_click_enabled. Contate o administrador.");
    if (e.code() == 401) {
      const RunEnd end = refuse("api_key inválida.");
      console_print(
          "  → Troque a key: no app, menu \"🔑 Trocar key\"; no terminal, rode quorvane-operator --setup");
      return end;
    }
    return RunEnd::Refused;
  } catch (const HttpError& e) {
    // The network's own words first, then what to do about them.
    print_request_failure(e);
    throw std::runtime_error("sem resposta da cloud em " + cloud_url +
                             ": confira a internet e o \"cloud_url\" no " + config_path());
  }
  if (!state.is_object()) throw std::runtime_error("estado do operator inválido (não é um objeto)");

  console_print("state inicial:");
  console_print("  enabled: " + plain_member(state, "enabled"));
  console_print("  strategy: " + plain_member(state, "strategy") + "  unit=R$" +
                plain_member(state, "unit_brl") + "  stoploss=R$" + amount_or_zero(state, "stoploss_brl") +
                " (0=off)  stopgain=R$" + amount_or_zero(state, "stopgain_brl") + " (0=off)");
  console_print("  house: " + plain_member(state, "house"));

  const std::string house = choose_house(state, opts.locked_house);
  auto house_it = houses.find(house);
  if (house_it == houses.end()) {
    return refuse("casa \"" + house + "\" não está em houses.json");
  }
  const Json house_cfg = house_it->is_object() ? *house_it : Json::object();
  const std::string house_url = house_cfg.contains("url") ? plain(house_cfg["url"]) : "";

  auto brave = std::make_shared<BraveController>(house_url, house_cfg, brave_path_from(cfg));
  brave->set_page_map(PageMap::for_house(house_cfg, member_or_null(table.origins, house.c_str())));
  brave->set_user_data_dir(brave_user_data_dir_from(cfg));
  brave->set_restart_consent(opts.confirm_brave_restart);
  brave->set_observe_only(opts.rehearsal || opts.check);
  if (!brave->ensure_brave()) return RunEnd::Refused;
  if (opts.check) {
    // A game not there yet is waited for (and a missing one is a line of the checklist).
    brave->connect_target();
    PageCheckOptions check;
    check.save_path = opts.check_save_path;
    check.stop = [stop_flag] { return stop_flag->is_set(); };
    return run_page_check(*brave, check) ? RunEnd::Checked : RunEnd::CheckFailed;
  }
  if (!brave->connect_target()) {
    console_print("  Tente abrir o Aviator manualmente no Brave que acabou de abrir, e re-rode o operator.");
    return RunEnd::Refused;
  }

  Json strategies;
  try {
    strategies = cloud.get_strategies().at("strategies");
  } catch (const HttpError& e) {
    print_request_failure(e);
    throw;
  }
  auto ctx = std::make_shared<RunContext>();
  for (const auto& s : strategies) ctx->strats_by_code[plain(s.at("code"))] = s;
  ctx->strats_fetched_at = ctx->clock->now();
  ctx->strats_code_seen = member_or_null(state, "strategy");
  ctx->cloud_url = cloud_url;
  ctx->api_key = api_key;
  ctx->stop = stop_flag;
  ctx->house = house;
  ctx->house_cfg = house_cfg;
  ctx->page = brave;
  ctx->rehearsal = opts.rehearsal;
  ctx->max_stake = max_stake_from(cfg);
  ctx->run.lock()->state = state;
  // Where the last run left the day, and the pair it left out, read before this run writes.
  std::optional<SavedProgress> saved = read_saved_progress(journal_path(), opts.rehearsal);
  ctx->journal = open_run_journal(state, house, *brave, opts.rehearsal);
  measure_day(*ctx, user_limits_from(cfg));
  {
    // A rehearsal's pairs are virtual: nothing at the house to settle.
    std::shared_ptr<LeftPair> left;
    if (saved && saved->progress.pair && !opts.rehearsal) {
      left = std::make_shared<LeftPair>(left_pair_of(*saved));
      find_left_pair_outcome(*brave, *saved, *left);
    }
    auto run = ctx->run.lock();
    run->saved_progress = std::move(saved);
    run->left_pair = std::move(left);
  }

  {
    std::lock_guard<std::mutex> lk(exit_journal_mu);
    live_run = ctx;
  }
  // The system's word that it slept counts as a stall, beside the clocks' own checks.
  PowerWatch power([ctx] { ctx->stall_watch.note_wake(); });
  start_workers(ctx);

  console_print("");
  console_print("operator rodando.");
  while (!stop_flag->is_set()) stop_flag->wait(1.0);
  ctx->report(RunEnded{});
  return RunEnd::Stopped;
}

bool apply_user_limits_now(const UserLimits& limits) {
  std::shared_ptr<RunContext> ctx;
  {
    std::lock_guard<std::mutex> lk(exit_journal_mu);
    ctx = live_run.lock();
  }
  if (!ctx) return false;
  auto run = ctx->run.lock();
  run->user_limits = limits;
  // The new values are announced again when they hold.
  run->day_book.problem_said = false;
  for (LimitKind k : LIMIT_KINDS) run->day_book.set_said(k, false);
  return true;
}

void save_run_journal_at_exit(double seconds) {
  JournalPtr journal;
  {
    std::lock_guard<std::mutex> lk(exit_journal_mu);
    journal = exit_journal.lock();
  }
  if (!journal) return;
  journal->run_ended();
  journal->flush_for(seconds);
}

}  // namespace quorvane
