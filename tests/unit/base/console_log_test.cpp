// The console's writer: lines reach the sink in order on a thread of their own, a stalled
// sink never holds up console_print, and what a stall drops is counted once it drains.
#include "console_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

// A sink that holds every call while closed.
class GateSink {
 public:
  void operator()(const std::string& line) {
    ++calls;
    std::unique_lock<std::mutex> lk(mu_);
    open_cv_.wait(lk, [this] { return open_; });
    lines_.push_back(line);
  }
  void set_open(bool open) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      open_ = open;
    }
    open_cv_.notify_all();
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lk(mu_);
    return lines_;
  }
  std::atomic<int> calls{0};

 private:
  std::mutex mu_;
  std::condition_variable open_cv_;
  bool open_ = true;
  std::vector<std::string> lines_;
};

TEST(ConsoleLog, StalledSinkDropsTheOldestLinesAndCountsThem) {
  GateSink gate;
  const ConsoleSink prev = set_console_sink([&gate](const std::string& l) { gate(l); });
  gate.set_open(false);
  console_print("first");  // taken by the writer, held in the sink
  ASSERT_TRUE(SimProcess::wait_until([&] { return gate.calls.load() == 1; }, 10));

  // Far more lines than the queue holds: console_print returns all the same.
  const size_t total = CONSOLE_QUEUE_MAX + 500;
  std::atomic<bool> printed{false};
  std::thread printer([&] {
    for (size_t i = 0; i < total; ++i) console_print("line " + std::to_string(i));
    printed = true;
  });
  ASSERT_TRUE(SimProcess::wait_until([&] { return printed.load(); }, 30));
  printer.join();
  EXPECT_FALSE(console_flush(0.05));  // the sink is still held

  gate.set_open(true);
  ASSERT_TRUE(console_flush(30));
  ASSERT_TRUE(SimProcess::wait_until([&] { return gate.lines().size() == CONSOLE_QUEUE_MAX + 2; }, 10));
  const auto got = gate.lines();
  EXPECT_EQ(got.front(), "first");
  // The newest lines, in order, then the count of those dropped.
  for (size_t i = 0; i < CONSOLE_QUEUE_MAX; ++i)
    ASSERT_EQ(got[1 + i], "line " + std::to_string(total - CONSOLE_QUEUE_MAX + i)) << i;
  EXPECT_EQ(got.back(), "[console] 500 linhas descartadas (saída travada)");
  set_console_sink(prev);
}

TEST(ConsoleLog, LinesFromManyThreadsKeepEachThreadsOrderAndReachACaptureAtOnce) {
  ConsoleCapture console;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) console_print(std::to_string(t) + ":" + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  const auto lines = console.lines();  // no wait: the capture reads after a flush
  ASSERT_EQ(lines.size(), 800u);
  int next[4] = {0, 0, 0, 0};
  for (const auto& l : lines) {
    const int t = l[0] - '0';
    EXPECT_EQ(l, std::to_string(t) + ":" + std::to_string(next[t])) << l;
    ++next[t];
  }
}

}  // namespace
}  // namespace quorvane::test
