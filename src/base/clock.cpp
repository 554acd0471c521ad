/*
 * Formats calendar times, shifts days and supplies two clocks, the machine's and one moved by
 * hand. format_time tries the stream-free format_numeric first and falls back to put_time, so for
 * numeric fields both have to write the same text. ManualClock stores only seconds since the
 * epoch, under a mutex, and works out its local fields from them on request.
 */
#include "clock.h"

#include <chrono>
#include <iomanip>
#include <locale>
#include <sstream>

namespace quorvane {

namespace {

// Formats made only of numeric fields (%Y %m %d %H %M %S) and plain characters, written
// without a stream: the replay formats a few of them for every round. False for any other
// conversion.
bool format_numeric(const std::tm& tm, const char* fmt, std::string& out) {
  char buf[64];
  size_t n = 0;
  // Digits come out last first and are then copied in reverse after the zero padding: 7 with width
  // 2 gives "07". The limit of 9999 keeps them within the four-character buffer.
  auto put = [&](int v, int width) {
    if (v < 0 || v > 9999) return false;
    char digits[4];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
    for (int pad = width - k; pad > 0; --pad) buf[n++] = '0';
    while (k > 0) buf[n++] = digits[--k];
    return true;
  };
  for (const char* p = fmt; *p; ++p) {
    // One pass adds at most four characters, so this leaves room for them. A format too long for
    // the buffer goes to the stream instead of being cut.
    if (n + 4 >= sizeof buf) return false;
    if (*p != '%') {
      buf[n++] = *p;
      continue;
    }
    bool ok = false;
    // A '%' at the very end reads the terminator here, reaches the default case and returns before
    // the loop can step past it.
    switch (*++p) {
      case 'Y':
        ok = put(tm.tm_year + 1900, 4);
        break;
      case 'm':
        ok = put(tm.tm_mon + 1, 2);
        break;
      case 'd':
        ok = put(tm.tm_mday, 2);
        break;
      case 'H':
        ok = put(tm.tm_hour, 2);
        break;
      case 'M':
        ok = put(tm.tm_min, 2);
        break;
      case 'S':
        ok = put(tm.tm_sec, 2);
        break;
      default:
        break;
    }
    if (!ok) return false;
  }
  // Assigned only on success, so a refused format leaves out untouched.
  out.assign(buf, n);
  return true;
}

}  // namespace

std::string format_time(const std::tm& tm, const char* fmt) {
  std::string quick;
  if (format_numeric(tm, fmt, quick)) return quick;
  // Classic locale: "%a" is the English weekday whatever the user's locale is.
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << std::put_time(&tm, fmt);
  return os.str();
}

int iso_weekday_of(const std::tm& tm) { return tm.tm_wday == 0 ? 7 : tm.tm_wday; }

std::string shifted_day(const std::tm& tm, int days) {
  // Noon of the day: no daylight-saving change moves it to another date.
  std::tm t{};
  t.tm_year = tm.tm_year;
  t.tm_mon = tm.tm_mon;
  // May fall outside the month; mktime normalises it. Day 1 shifted by -1 becomes day 0, the last
  // day of the month before.
  t.tm_mday = tm.tm_mday + days;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  std::mktime(&t);
  return format_time(t, "%Y-%m-%d");
}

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
  // Lets mktime find out whether daylight saving applies at that time.
  tm.tm_isdst = -1;
  std::lock_guard<std::mutex> lk(mu_);
  epoch_ = static_cast<double>(std::mktime(&tm));
}

void ManualClock::set_epoch(double seconds) {
  std::lock_guard<std::mutex> lk(mu_);
  epoch_ = seconds;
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
  // now() takes the lock itself, and the mutex is not recursive, so none may be held here. The
  // cast drops the fraction of a second.
  std::time_t t = static_cast<std::time_t>(now());
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

ClockPtr system_clock() {
  // One instance for all callers, created on first use; initialisation of a local static is
  // thread-safe.
  static ClockPtr c = std::make_shared<SystemClock>();
  return c;
}

}  // namespace quorvane
