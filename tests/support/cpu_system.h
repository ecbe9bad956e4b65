#pragma once
// A suite over the System that discovery finds with the real CPU plugin; the
// host library's log lines go to a scratch file for the suite.

#include <gtest/gtest.h>

#include "orvane/system.h"
#include "test_support.h"

class CpuSystemTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    log = new orvane_test::LogCapture();
    system = new orvane::System(orvane::getSystem());
  }
  static void TearDownTestSuite() {
    delete system;
    delete log;
  }
  static inline orvane_test::LogCapture* log = nullptr;
  static inline orvane::System* system = nullptr;
};
