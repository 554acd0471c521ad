// What the start-up establishes and the workers share for the life of one run.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "balance_check.h"
#include "clock.h"
#include "cloud_api.h"
#include "journal.h"
#include "plain_text.h"
#include "run_state.h"
#include "stop_flag.h"

namespace quorvane {

class BraveController;

struct RunContext {
  std::string cloud_url;
  std::string api_key;
  StopFlagPtr stop;
  std::string house;  // effective house code
  Json house_cfg = Json::object();
  // Used by the start-up thread, then by the crash-stream worker only.
  std::shared_ptr<BraveController> brave;
  std::map<std::string, Json> strats_by_code;
  // The crash-stream worker's check of the house balance against the booked P&L.
  BalanceCheck balance_check;
  ClockPtr clock = system_clock();
  RunState run;
  // The run journal; null when it could not be opened. Appending never waits on the disk.
  JournalPtr journal;

  CloudApi cloud() const { return CloudApi(cloud_url, api_key); }
};

}  // namespace quorvane
