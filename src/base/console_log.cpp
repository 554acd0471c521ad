#include "console_log.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvane {
namespace {

// The queue between console_print and the sink, and the thread that empties it. Created on
// first use and never destroyed: the writer thread may outlive static destruction.
struct ConsoleWriter {
  std::mutex mu;
  std::condition_variable work;     // a line is waiting, or a count line is due
  std::condition_variable written;  // `done` moved
  std::deque<std::string> queue;
  uint64_t queued = 0;   // lines ever handed to console_print
  uint64_t done = 0;     // of those, written or dropped
  uint64_t dropped = 0;  // dropped since the last count line
  std::shared_ptr<const ConsoleSink> sink = std::make_shared<const ConsoleSink>(stdout_sink);
  // In a child made by fork() the writer thread is not there: lines go straight to the sink.
  bool direct = false;

  ConsoleWriter() {
    std::thread([this] { run(); }).detach();
  }

  void push(std::string line) {
    {
      std::unique_lock<std::mutex> lk(mu);
      if (direct) {
        const auto s = sink;
        lk.unlock();
        (*s)(line);
        return;
      }
      if (queue.size() >= CONSOLE_QUEUE_MAX) {
        queue.pop_front();
        ++dropped;
        ++done;
      }
      queue.push_back(std::move(line));
      ++queued;
    }
    work.notify_one();
  }

  void run() {
    std::unique_lock<std::mutex> lk(mu);
    for (;;) {
      work.wait(lk, [this] { return !queue.empty() || dropped > 0; });
      std::string line;
      bool counted = true;
      if (!queue.empty()) {
        line = std::move(queue.front());
        queue.pop_front();
      } else {
        // Drained after a stall: say how much was lost.
        line = "[console] " + std::to_string(dropped) + " linhas descartadas (saída travada)";
        dropped = 0;
        counted = false;
      }
      const auto sink = this->sink;
      lk.unlock();
      (*sink)(line);
      lk.lock();
      if (counted) ++done;
      written.notify_all();
    }
  }

  bool flush(double timeout) {
    std::unique_lock<std::mutex> lk(mu);
    const uint64_t target = queued;
    return written.wait_for(lk, std::chrono::duration<double>(timeout), [&] { return done >= target; });
  }
};

ConsoleWriter& writer() {
  static ConsoleWriter* w = [] {
    auto* created = new ConsoleWriter;
    // Lines printed just before exit still reach the sink, unless it is stalled.
    std::atexit([] { writer().flush(2.0); });
    pthread_atfork([] { writer().mu.lock(); }, [] { writer().mu.unlock(); },
                   [] {
                     ConsoleWriter& w = writer();
                     w.queue.clear();  // the parent's to write
                     w.done = w.queued;
                     w.dropped = 0;
                     w.direct = true;
                     w.mu.unlock();
                   });
    return created;
  }();
  return *w;
}

thread_local ConsoleSink* thread_sink = nullptr;

}  // namespace

void stdout_sink(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void console_print(const std::string& line) {
  if (thread_sink) {
    if (*thread_sink) (*thread_sink)(line);
    return;
  }
  writer().push(line);
}

bool console_flush(double timeout) { return writer().flush(timeout); }

ConsoleSink set_console_sink(ConsoleSink sink) {
  ConsoleWriter& w = writer();
  // Lines printed before the change go where they would have gone.
  w.flush(2.0);
  auto next = std::make_shared<const ConsoleSink>(sink ? std::move(sink) : ConsoleSink(stdout_sink));
  ConsoleSink prev;
  {
    std::lock_guard<std::mutex> lk(w.mu);
    prev = *w.sink;
    w.sink = std::move(next);
  }
  // A line taken just before the change may still be with the previous sink: its owner
  // may go away once this returns.
  w.flush(2.0);
  return prev;
}

ThreadConsoleRedirect::ThreadConsoleRedirect(ConsoleSink sink) : prev_(thread_sink), sink_(std::move(sink)) {
  thread_sink = &sink_;
}

ThreadConsoleRedirect::~ThreadConsoleRedirect() { thread_sink = prev_; }

}  // namespace quorvane
