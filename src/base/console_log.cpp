#include "console_log.h"

#include <cstdio>
#include <mutex>

namespace quorvane {
namespace {
std::mutex& writer_mutex() {
  static std::mutex mu;
  return mu;
}
ConsoleSink& current_sink() {
  static ConsoleSink sink = stdout_sink;
  return sink;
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
  std::lock_guard<std::mutex> lk(writer_mutex());
  current_sink()(line);
}

ConsoleSink set_console_sink(ConsoleSink sink) {
  std::lock_guard<std::mutex> lk(writer_mutex());
  ConsoleSink prev = current_sink();
  current_sink() = sink ? std::move(sink) : ConsoleSink(stdout_sink);
  return prev;
}

ThreadConsoleRedirect::ThreadConsoleRedirect(ConsoleSink sink) : prev_(thread_sink), sink_(std::move(sink)) {
  thread_sink = &sink_;
}

ThreadConsoleRedirect::~ThreadConsoleRedirect() { thread_sink = prev_; }

ConsoleTap::ConsoleTap() : prev_(thread_sink) {
  sink_ = [this](const std::string& line) {
    lines_.push_back(line);
    if (prev_) {
      if (*prev_) (*prev_)(line);
      return;
    }
    std::lock_guard<std::mutex> lk(writer_mutex());
    current_sink()(line);
  };
  thread_sink = &sink_;
}

ConsoleTap::~ConsoleTap() { thread_sink = prev_; }

}  // namespace quorvane
