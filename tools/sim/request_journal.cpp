/*
 * Keeps the received requests and a list of planned failures, both behind one mutex, because
 * server threads add to them while tests read or clear them. Failures for the same path are used
 * up in the order they were added.
 */
#include "request_journal.h"

namespace quorvane::sim {

int64_t epoch_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void RequestJournal::record(const std::string& method, const std::string& path, const std::string& query,
                            const Json& headers, const std::string& body) {
  Json entry{{"method", method},   {"path", path}, {"query", query},
             {"headers", headers}, {"body", body}, {"t", epoch_ms()}};
  std::lock_guard<std::mutex> lk(mu_);
  requests_.push_back(std::move(entry));
  // At the limit the oldest request makes room for the newest, so list() may lack the start of a
  // long run.
  if (requests_.size() > MAX_KEPT) requests_.pop_front();
}

Json RequestJournal::list(const std::string& path) const {
  Json out = Json::array();
  std::lock_guard<std::mutex> lk(mu_);
  for (const auto& r : requests_)
    if (path.empty() || r["path"] == path) out.push_back(r);
  return out;
}

void RequestJournal::clear() {
  std::lock_guard<std::mutex> lk(mu_);
  requests_.clear();
}

void RequestJournal::add_fault(const std::string& path, Fault fault, int count) {
  std::lock_guard<std::mutex> lk(mu_);
  faults_.push_back(Planned{path, fault, count});
}

std::optional<RequestJournal::Fault> RequestJournal::take_fault(const std::string& path) {
  std::lock_guard<std::mutex> lk(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->path != path) continue;
    Fault f = it->fault;
    // A fault planned with count 2 is handed out twice: remaining goes from 2 to 1, then to 0, and
    // the entry is erased. `f` was copied first because erasing destroys it.
    if (--it->remaining <= 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

void RequestJournal::clear_faults() {
  std::lock_guard<std::mutex> lk(mu_);
  faults_.clear();
}

}  // namespace quorvane::sim
