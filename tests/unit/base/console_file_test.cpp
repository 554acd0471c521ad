// The console's day files: each line in the file of its local day, the secret masked, the
// files of old days deleted, the size bounded by one closing line, the file private.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "clock.h"
#include "console_log.h"
#include "secret_text.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;

const std::string KEY = "qvo_live_0123456789abcdefghijklmnopqrstuv";

class ConsoleFileTest : public ::testing::Test {
 protected:
  ConsoleFileTest() : clock(std::make_shared<ManualClock>(2026, 12, 18, 9, 30, 0)) {}
  ~ConsoleFileTest() override { stop_console_file(); }

  bool start(uint64_t max_bytes = CONSOLE_FILE_MAX_BYTES) {
    ConsoleFileOptions o;
    o.dir = dir();
    o.program = "teste";
    o.max_bytes = max_bytes;
    o.local_now = [c = clock] { return c->local_now(); };
    return start_console_file(o);
  }
  std::string dir() const { return tmp.path() + "/registros"; }
  std::string day_file(const std::string& day) const { return dir() + "/" + console_file_name(day); }

  TempDir tmp;
  ConsoleCapture console;  // the lines stay out of the test's output
  std::shared_ptr<ManualClock> clock;
};

TEST_F(ConsoleFileTest, LinesGoToTheDaysPrivateFileWithTheKeyMasked) {
  ASSERT_TRUE(start());
  add_console_secret(KEY);
  console_print("operator rodando.");
  console_print("uma linha que nunca deveria ter a key: " + KEY + " fim");
  console_file_note("[ERRO BACKEND] só no arquivo, com a key " + KEY);
  ASSERT_TRUE(console_flush());

  const std::string text = read_file(day_file("2026-12-18"));
  EXPECT_NE(text.find("09:30:00 [ERRO BACKEND] só no arquivo, com a key " + masked_key(KEY)),
            std::string::npos);
  EXPECT_FALSE(console.contains("só no arquivo"));
  EXPECT_NE(text.find("09:30:00 operator rodando.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("a key: " + masked_key(KEY) + " fim"), std::string::npos) << text;
  EXPECT_EQ(text.find(KEY), std::string::npos) << text;
  // Masked for the console too.
  EXPECT_FALSE(console.contains(KEY));
  struct stat st {};
  ASSERT_EQ(::stat(day_file("2026-12-18").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next day's lines go to the next day's file.
  clock->set(2026, 12, 19, 0, 0, 5);
  console_print("depois da meia-noite");
  ASSERT_TRUE(console_flush());
  EXPECT_EQ(read_file(day_file("2026-12-18")).find("depois da meia-noite"), std::string::npos);
  EXPECT_NE(read_file(day_file("2026-12-19")).find("00:00:05 depois da meia-noite"), std::string::npos);
}

TEST_F(ConsoleFileTest, FilesOfDaysBeforeTheLastFourteenAreDeletedAtStart) {
  struct Case {
    std::string name;
    bool kept;
  };
  const Case cases[] = {
      {console_file_name("2026-12-03"), false},  // 15 days back
      {console_file_name("2025-06-01"), false},
      {console_file_name("2026-12-04"), true},  // 14 days back
      {console_file_name("2026-12-17"), true},
      {"notas.txt", true},  // not a day file
      {"quorvane-antigo.log", true},
  };
  fs::create_directories(dir());
  for (const auto& c : cases) std::ofstream(dir() + "/" + c.name) << "x\n";
  ASSERT_TRUE(start());
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir() + "/" + c.name), c.kept) << c.name;
}

TEST_F(ConsoleFileTest, AFullFileEndsWithOneClosingLineAndStaysWithinItsBound) {
  const uint64_t bound = 4096;
  ASSERT_TRUE(start(bound));
  const std::string line(60, 'a');
  for (int i = 0; i < 200; ++i) console_print(line);
  ASSERT_TRUE(console_flush());
  // A second process of the same day finds the file full and adds nothing.
  stop_console_file();
  ASSERT_TRUE(start(bound));
  for (int i = 0; i < 10; ++i) console_print(line);
  ASSERT_TRUE(console_flush());

  const std::string text = read_file(day_file("2026-12-18"));
  EXPECT_LE(text.size(), bound);
  EXPECT_GT(text.size(), bound - 200);
  const size_t closing = text.find("[registro]");
  ASSERT_NE(closing, std::string::npos) << text;
  EXPECT_EQ(text.find("[registro]", closing + 1), std::string::npos);
  EXPECT_EQ(text.find('\n', closing), text.size() - 1);  // the last line
}

}  // namespace
}  // namespace quorvane::test
