// quorvane-sim's command line, read without doing anything it asks (no file is opened).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::sim {

inline const char* const SIM_USAGE =
    "uso: quorvane-sim [--tenants FILE] [--port N] [--seed N] [--crashes FILE] [--fast] [--no-game]";

struct SimArgs {
  std::string tenants_path;  // empty: the built-in tenant
  int port = 0;              // 0: any free port
  uint64_t seed = 1;
  std::vector<std::string> crashes;  // recorded crash files, in the order given
  bool fast = false;
  bool game = true;
};

// Reads `args` (without the program's name) into `out`. Returns an empty text, or the refusal
// the program prints before it ends with status 2.
std::string parse_sim_args(const std::vector<std::string>& args, SimArgs& out);

}  // namespace quorvane::sim
