// A test suite with one simulator (cloud and house, its rounds stopped) shared by its tests.
#pragma once

#include <gtest/gtest.h>

#include "sim_process.h"

namespace quorvane::test {

class SimSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SimProcess::Options o;
    o.game = false;
    sim_ = new SimProcess(o);
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }

  static inline SimProcess* sim_ = nullptr;
};

}  // namespace quorvane::test
