// Telling whether a browser holds a profile, from its "SingletonLock", and quitting it.
#include "brave_profile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "test_util.h"

namespace quorvane::test {
namespace {

std::string host() {
  char name[HOST_NAME_MAX + 1] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// A child process that waits to be ended; with `open_file` it keeps that file open, as a
// browser keeps its profile's databases.
pid_t start_child(const std::string& open_file = "") {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!open_file.empty() && ::open(open_file.c_str(), O_RDWR | O_CREAT, 0600) < 0) ::_exit(2);
    for (;;) ::pause();
  }
  return pid;
}

void end_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

struct ProfileTest : ::testing::Test {
  TempDir profile;
  void lock_to(const std::string& target) {
    ::unlink(profile.file("SingletonLock").c_str());
    ASSERT_EQ(::symlink(target.c_str(), profile.file("SingletonLock").c_str()), 0);
  }
};

TEST_F(ProfileTest, OnlyALiveProcessOfThisHostThatHasTheProfileOpenOwnsIt) {
  const pid_t holder = start_child(profile.file("History"));
  const pid_t stranger = start_child();  // a process id a stale lock may name, now another program's
  const pid_t gone = start_child();
  end_child(gone);
  // Once the holder has opened its file.
  lock_to(host() + "-" + std::to_string(holder));
  for (int i = 0; i < 100 && profile_owner(profile.path()) != holder; ++i) ::usleep(20000);

  const struct {
    std::string lock;  // empty: no lock
    pid_t owner;
  } cases[] = {
      {host() + "-" + std::to_string(holder), holder},
      {"", 0},
      {"another-host-" + std::to_string(holder), 0},
      {host() + "-" + std::to_string(gone), 0},
      {host() + "-" + std::to_string(stranger), 0},
      {host() + "-", 0},
      {host() + "-12x4", 0},
      {"nonsense", 0},
  };
  for (const auto& c : cases) {
    ::unlink(profile.file("SingletonLock").c_str());
    if (!c.lock.empty()) lock_to(c.lock);
    EXPECT_EQ(profile_owner(profile.path()), c.owner) << "lock: " << c.lock;
    // A trailing slash names the same folder.
    EXPECT_EQ(profile_owner(profile.path() + "/"), c.owner) << "lock: " << c.lock;
  }
  end_child(holder);
  end_child(stranger);
}

TEST_F(ProfileTest, QuittingTheOwnerFreesTheProfileEvenWhenItsLockStays) {
  const pid_t holder = start_child(profile.file("History"));
  lock_to(host() + "-" + std::to_string(holder));
  for (int i = 0; i < 100 && profile_owner(profile.path()) != holder; ++i) ::usleep(20000);
  ASSERT_EQ(profile_owner(profile.path()), holder);

  // SIGTERM ends the child; it is not collected yet, and its lock is left behind.
  EXPECT_EQ(quit_profile_owner(holder, profile.path(), "", 10), BraveQuit::closed);
  EXPECT_EQ(profile_owner(profile.path()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

// osascript's answer to Brave's quit event: only a failure with error -1743 means macOS refused
// this program the right to send Apple events (the user said no, or may say yes later in the
// system's settings); the restart then stops at once instead of waiting for Brave to close.
TEST(QuitEventTest, OnlyAFailureWithErrorMinus1743IsARefusal) {
  const std::string refused =
      "0:35: execution error: Not authorized to send Apple events to Brave Browser. (-1743)\n";
  const struct {
    int status;  // as from waitpid
    std::string err;
    bool refused;
  } cases[] = {
      {1 << 8, refused, true},
      {1 << 8, "43:52: execution error: Não autorizado a enviar Apple events ao Brave Browser. (-1743)\n",
       true},
      {0, refused, false},  // quit sent; the text is not osascript's verdict
      {1 << 8, "0:35: execution error: Brave Browser got an error: Application isn’t running. (-600)\n",
       false},
      {1 << 8, "execution error: some error (-17430)\n", false},
      {1 << 8, "", false},
      {SIGKILL, refused, false},  // ended by a signal (our own deadline)
  };
  for (const auto& c : cases)
    EXPECT_EQ(apple_events_refused(c.status, c.err), c.refused) << c.status << " " << c.err;
}

TEST(QuitEventTest, ReadsTheRefusalFromTheProgramsErrorOutput) {
  const std::string say =
      "echo '0:35: execution error: Not authorized to send Apple events to Brave Browser. (-1743)' >&2";
  EXPECT_TRUE(quit_event_refused({"/bin/sh", "-c", say + "; exit 1"}, 10));
  EXPECT_FALSE(quit_event_refused({"/bin/sh", "-c", say + "; exit 0"}, 10));
  EXPECT_FALSE(quit_event_refused({"/bin/sh", "-c", "echo 'execution error: (-600)' >&2; exit 1"}, 10));
  // A program that never ends is given up on; one that cannot start is no refusal either.
  EXPECT_FALSE(quit_event_refused({"/bin/sh", "-c", say + "; exec sleep 30"}, 0.3));
  EXPECT_FALSE(quit_event_refused({"/nonexistent/osascript"}, 1));
}

}  // namespace
}  // namespace quorvane::test
