// The Debian package, built from this build tree with CPack, unpacked into a temporary root
// (never installed on the machine): what it holds, what it depends on, and the operator run
// from the unpacked tree finding its houses table in the installed data folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "operator_process.h"
#include "settings.h"
#include "sim_process.h"
#include "test_paths.h"
#include "test_util.h"

namespace quorvane::test {
namespace {
namespace fs = std::filesystem;

const std::string DPKG_DEB = "/usr/bin/dpkg-deb";

std::string field(const std::string& deb, const std::string& name) {
  ProgramRun r = run_program({DPKG_DEB, "--field", deb, name});
  EXPECT_EQ(r.status, 0) << r.err;
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

TEST(DebPackage, HoldsTheOperatorsAndStartsFromAnUnpackedRoot) {
  if (::access(DPKG_DEB.c_str(), X_OK) != 0) GTEST_SKIP() << "no dpkg-deb on this system";
  Port9222Lock port_lock;
  TempDir out;
  ProgramRun pack =
      run_program({QUORVANE_CPACK, "--config", std::string(QUORVANE_BUILD_DIR) + "/CPackConfig.cmake", "-G",
                   "DEB", "-B", out.path()});
  ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
  std::vector<std::string> debs;
  for (const auto& e : fs::directory_iterator(out.path()))
    if (e.path().extension() == ".deb") debs.push_back(e.path().string());
  ASSERT_EQ(debs.size(), 1u) << pack.out;
  const std::string deb = debs[0];

  EXPECT_EQ(field(deb, "Package"), "quorvane-operator");
  EXPECT_EQ(field(deb, "Version"), VERSION);
  // The dependencies come from the programs' shared libraries.
  const std::string depends = field(deb, "Depends");
  for (const char* lib : {"libc6", "libcurl4", "libqt6widgets6", "libsqlite3-0"})
    EXPECT_NE(depends.find(lib), std::string::npos) << lib << " missing from: " << depends;

  // A desktop without a colour emoji font shows the window's emoji as empty boxes.
  EXPECT_NE(field(deb, "Recommends").find("fonts-noto-color-emoji"), std::string::npos);

  ProgramRun list = run_program({DPKG_DEB, "--contents", deb});
  ASSERT_EQ(list.status, 0) << list.err;
  for (const char* path :
       {"./usr/bin/quorvane-operator", "./usr/bin/quorvane-operator-gui",
        "./usr/share/quorvane-operator/houses.json", "./usr/share/applications/quorvane-operator.desktop"})
    EXPECT_NE(list.out.find(std::string(path) + "\n"), std::string::npos) << path << " missing from:\n"
                                                                          << list.out;
  // The simulator is for the demo and the tests, never for the user.
  EXPECT_EQ(list.out.find("quorvane-sim"), std::string::npos) << list.out;

  const std::string root = out.file("root");
  ProgramRun unpack = run_program({DPKG_DEB, "-x", deb, root});
  ASSERT_EQ(unpack.status, 0) << unpack.err;
  const std::string program = root + "/usr/bin/quorvane-operator";
  const std::string installed_houses = root + "/usr/share/quorvane-operator/houses.json";
  EXPECT_EQ(read_file(installed_houses), read_file(QUORVANE_SOURCE_DIR "/resources/houses.json"));
  EXPECT_FALSE(fs::exists(root + "/usr/bin/houses.json"));

  ProgramRun version = run_program({program, "--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out.rfind("quorvane-operator " + VERSION + "\ncasa deste build: ", 0), 0u) << version.out;

  // One start-up against the simulator; the installed table is pointed at the simulated house
  // first, so the run can only start if the operator read it from the data folder.
  SimProcess sim;
  write_file(installed_houses, houses_table(sim.house_url("VOREDA")).dump(2));
  OperatorProcess::Options oo;
  oo.cloud_url = sim.cloud_url();
  oo.api_key = SimProcess::default_api_key();
  oo.house_url = sim.house_url("VOREDA");
  oo.program = program;
  OperatorProcess op(oo);
  EXPECT_TRUE(op.wait_for_output("operator rodando.", 60)) << op.output();
  EXPECT_TRUE(op.wait_for_output("  alvo: iframe", 1)) << op.output();
}

}  // namespace
}  // namespace quorvane::test
