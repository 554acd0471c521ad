// The local clock and calendar, behind one small seam so tests can move time.
#pragma once

#include <ctime>
#include <memory>
#include <mutex>
#include <string>

namespace quorvane {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the epoch.
  virtual double now() const = 0;
  // Broken-down machine-local time of now().
  virtual std::tm local_now() const = 0;

  // strftime of local_now(): "%H:%M:%S", "%H:%M", "%a %H:%M", "%Y-%m-%d".
  std::string format(const char* fmt) const;
  // ISO weekday of local_now(): 1 Monday … 7 Sunday.
  int iso_weekday() const;
};

// The machine's clock and local time zone.
class SystemClock : public Clock {
 public:
  double now() const override;
  std::tm local_now() const override;
};

// A clock that stands still until moved; local time is the given calendar fields.
// Thread-safe.
class ManualClock : public Clock {
 public:
  // Local time y-m-d h:m:s (interpreted in the process's time zone via mktime).
  ManualClock(int year, int month, int day, int hour, int minute, int second = 0);
  void set(int year, int month, int day, int hour, int minute, int second = 0);
  // Seconds since the epoch.
  void set_epoch(double seconds);
  void advance(double seconds);
  double now() const override;
  std::tm local_now() const override;

 private:
  mutable std::mutex mu_;
  double epoch_ = 0;
};

// strftime of `tm` in the classic locale, and its ISO weekday (1 Monday … 7 Sunday).
std::string format_time(const std::tm& tm, const char* fmt);
int iso_weekday_of(const std::tm& tm);
// The local calendar day `days` after (before, when negative) the day of `tm`, "YYYY-MM-DD".
std::string shifted_day(const std::tm& tm, int days);

using ClockPtr = std::shared_ptr<const Clock>;
ClockPtr system_clock();

}  // namespace quorvane
