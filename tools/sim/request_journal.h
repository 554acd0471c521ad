// What the simulator received (for tests to inspect) and the failures tests asked it to fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "plain_text.h"

namespace quorvane::sim {

class RequestJournal {
 public:
  // One received request; `t` is milliseconds since the epoch.
  void record(const std::string& method, const std::string& path, const std::string& query,
              const Json& headers, const std::string& body);
  // Requests in arrival order, only those to `path` when it is not empty.
  Json list(const std::string& path) const;
  void clear();

  struct Fault {
    int status = 0;  // 0: answer normally after the delay
    int delay_ms = 0;
  };
  // The next `count` requests to `path` get `fault`.
  void add_fault(const std::string& path, Fault fault, int count);
  // Takes one planned fault for `path`, if any.
  std::optional<Fault> take_fault(const std::string& path);
  void clear_faults();

 private:
  static constexpr size_t MAX_KEPT = 50000;
  struct Planned {
    std::string path;
    Fault fault;
    int remaining;
  };
  mutable std::mutex mu_;
  std::deque<Json> requests_;
  std::deque<Planned> faults_;
};

int64_t epoch_ms();

}  // namespace quorvane::sim
