#include "clock.h"

#include <chrono>
#include <iomanip>
#include <locale>
#include <sstream>

namespace quorvane {

std::string format_time(const std::tm& tm, const char* fmt) {
  // Classic locale: "%a" is the English weekday whatever the user's locale is.
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << std::put_time(&tm, fmt);
  return os.str();
}

int iso_weekday_of(const std::tm& tm) { return tm.tm_wday == 0 ? 7 : tm.tm_wday; }

std::string Clock::format(const char* fmt) const { return format_time(local_now(), fmt); }

int Clock::iso_weekday() const { return iso_weekday_of(local_now()); }

double SystemClock::now() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::tm SystemClock::local_now() const {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

ManualClock::ManualClock(int year, int month, int day, int hour, int minute, int second) {
  set(year, month, day, hour, minute, second);
}

void ManualClock::set(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  std::lock_guard<std::mutex> lk(mu_);
  epoch_ = static_cast<double>(std::mktime(&tm));
}

void ManualClock::advance(double seconds) {
  std::lock_guard<std::mutex> lk(mu_);
  epoch_ += seconds;
}

double ManualClock::now() const {
  std::lock_guard<std::mutex> lk(mu_);
  return epoch_;
}

std::tm ManualClock::local_now() const {
  std::time_t t = static_cast<std::time_t>(now());
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

ClockPtr system_clock() {
  static ClockPtr c = std::make_shared<SystemClock>();
  return c;
}

}  // namespace quorvane
