// What the start-up establishes and the workers share for the life of one run.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "balance_check.h"
#include "clock.h"
#include "cloud_api.h"
#include "config.h"
#include "game_page.h"
#include "journal.h"
#include "plain_text.h"
#include "run_events.h"
#include "run_listeners.h"
#include "run_state.h"
#include "settings.h"
#include "stall_watch.h"
#include "stop_flag.h"

namespace quorvane {

struct RunContext {
  std::string cloud_url;
  std::string api_key;
  StopFlagPtr stop;
  // State poll iterations finished; the heartbeat waits on the stop flag for the next one.
  std::atomic<uint64_t> polls_done{0};
  // Seconds between two state polls (a test shortens the cycle).
  double state_poll_interval = STATE_POLL_INTERVAL;
  std::string house;  // effective house code
  Json house_cfg = Json::object();
  // Used by the start-up thread, then by the crash-stream worker only.
  std::shared_ptr<GamePage> page;
  // The strategies as last fetched; after start-up only the state poll touches these.
  std::map<std::string, Json> strats_by_code;
  double strats_fetched_at = -1e300;  // clock seconds of the last fetch attempt
  Json strats_code_seen;              // strategy code the last successful fetch was made for
  // The crash-stream worker's check of the house balance against the booked P&L.
  BalanceCheck balance_check;
  ClockPtr clock = system_clock();
  RunState run;
  // The run journal; null when it could not be opened. Appending never waits on the disk.
  JournalPtr journal;
  // Where the run reports what happens: the console printer words it, the journal records it and
  // the process's listeners (the notifications) hear it. A test may add a listener of its own.
  RunEventFanout events{std::vector<RunEventSinkPtr>{
      std::make_shared<ConsolePrinter>(), std::make_shared<JournalWriter>(journal), process_event_sink()}};
  // A rehearsal: the run follows the cloud and the game, but its pairs are virtual. Nothing
  // is typed or clicked in the game, no heartbeat is sent and the cap never switches the
  // operator off on the cloud.
  bool rehearsal = false;
  // The user's per-bet ceiling (config.json's "max_stake_brl").
  MaxStake max_stake = MaxStake{DEFAULT_MAX_STAKE_BRL, ""};
  // The journal file the state poll looks in for the user's lifts of a limit (made by --unlock or
  // the window); empty: none looked for.
  std::string limits_journal;
  // Ticked by its own worker; the crash stream asks it before acting on what it read.
  StallWatch stall_watch;

  CloudApi cloud() const { return CloudApi(cloud_url, api_key); }
  // The game page; throws "CDP não conectado" while there is none.
  GamePage& game_page() const {
    if (!page) throw std::runtime_error("CDP não conectado");
    return *page;
  }
  void report(const RunEvent& e) { events.on_event(e); }
};

}  // namespace quorvane
