#include "console_log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "clock.h"
#include "secret_text.h"

namespace quorvane {
namespace {

// The day files. Written from the console's writer thread; started and stopped by the front ends.
class DayFile {
 public:
  bool start(ConsoleFileOptions opts) {
    if (!opts.local_now) opts.local_now = [] { return system_clock()->local_now(); };
    std::error_code ec;
    std::filesystem::create_directories(opts.dir, ec);
    if (!std::filesystem::is_directory(opts.dir, ec)) return false;
    ::chmod(opts.dir.c_str(), 0700);
    std::lock_guard<std::mutex> lk(mu_);
    close();
    opts_ = std::move(opts);
    on_ = true;
    const std::tm now = opts_.local_now();
    roll(now);
    append(now, "--- " + opts_.program + " " + std::to_string(::getpid()) + " ---");
    return true;
  }

  void stop() {
    std::lock_guard<std::mutex> lk(mu_);
    close();
    on_ = false;
  }

  void write(const std::string& line) {
    std::lock_guard<std::mutex> lk(mu_);
    if (!on_) return;
    const std::tm now = opts_.local_now();
    if (format_time(now, "%Y-%m-%d") != day_) roll(now);
    append(now, line);
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    day_.clear();
  }

  // The day changed (or the file starts): the old files go, the day's file opens.
  void roll(const std::tm& now) {
    close();
    day_ = format_time(now, "%Y-%m-%d");
    prune(shifted_day(now, -opts_.keep_days));
    const std::string path = opts_.dir + "/" + console_file_name(day_);
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    struct stat st {};
    size_ = (fd_ >= 0 && ::fstat(fd_, &st) == 0) ? static_cast<uint64_t>(st.st_size) : 0;
    // A file filled by an earlier process of the day has its closing line already.
    full_ = size_ + closing_line(now).size() > opts_.max_bytes;
  }

  void prune(const std::string& oldest_kept) {
    static const std::regex name("quorvane-(\\d{4}-\\d{2}-\\d{2})\\.log");
    std::error_code ec;
    for (std::filesystem::directory_iterator it(opts_.dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string file = it->path().filename().string();
      std::smatch m;
      if (std::regex_match(file, m, name) && m[1].str() < oldest_kept) {
        std::error_code rm;
        std::filesystem::remove(it->path(), rm);
      }
    }
  }

  std::string closing_line(const std::tm& now) const {
    return format_time(now, "%H:%M:%S") + " [registro] este arquivo chegou a " +
           std::to_string(opts_.max_bytes / (1024 * 1024)) + " MB (" + std::to_string(opts_.max_bytes) +
           " bytes): as linhas seguintes deste dia não são gravadas\n";
  }

  void append(const std::tm& now, const std::string& line) {
    if (fd_ < 0 || full_) return;
    std::string text = format_time(now, "%H:%M:%S") + " " + line + "\n";
    const std::string closing = closing_line(now);
    if (size_ + text.size() + closing.size() > opts_.max_bytes) {
      text = closing;
      full_ = true;
    }
    size_t put = 0;
    while (put < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + put, text.size() - put);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a full disk: the line is lost, the console goes on
      put += static_cast<size_t>(n);
    }
    size_ += put;
  }

  std::mutex mu_;
  ConsoleFileOptions opts_;
  bool on_ = false;
  int fd_ = -1;
  std::string day_;
  uint64_t size_ = 0;
  bool full_ = false;
};

DayFile& day_file() {
  static DayFile* f = new DayFile;  // never destroyed, like the writer that uses it
  return *f;
}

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
  // Replaced whole when one is added, so the writer masks with a copy taken under the lock.
  std::shared_ptr<const std::vector<std::string>> secrets =
      std::make_shared<const std::vector<std::string>>();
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
        const auto masked = secrets;
        lk.unlock();
        (*s)(masked->empty() ? line : mask_secrets(line, *masked));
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
      const auto secrets = this->secrets;
      lk.unlock();
      if (!secrets->empty()) line = mask_secrets(std::move(line), *secrets);
      day_file().write(line);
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

std::string console_file_name(const std::string& day) { return "quorvane-" + day + ".log"; }

bool start_console_file(ConsoleFileOptions opts) {
  writer().flush(2.0);  // earlier lines were not meant for the file
  return day_file().start(std::move(opts));
}

void stop_console_file() {
  writer().flush(2.0);
  day_file().stop();
}

void console_file_note(const std::string& line) {
  ConsoleWriter& w = writer();
  w.flush(2.0);
  std::shared_ptr<const std::vector<std::string>> secrets;
  {
    std::lock_guard<std::mutex> lk(w.mu);
    secrets = w.secrets;
  }
  day_file().write(mask_secrets(line, *secrets));
}

void add_console_secret(const std::string& secret) {
  if (secret.size() < MIN_MASKED_SECRET) return;
  ConsoleWriter& w = writer();
  std::lock_guard<std::mutex> lk(w.mu);
  for (const auto& s : *w.secrets)
    if (s == secret) return;
  auto next = std::make_shared<std::vector<std::string>>(*w.secrets);
  next->push_back(secret);
  w.secrets = std::move(next);
}

ThreadConsoleRedirect::ThreadConsoleRedirect(ConsoleSink sink) : prev_(thread_sink), sink_(std::move(sink)) {
  thread_sink = &sink_;
}

ThreadConsoleRedirect::~ThreadConsoleRedirect() { thread_sink = prev_; }

}  // namespace quorvane
