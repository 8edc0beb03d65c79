// A recorder window per test, on the private X server the suite runs in.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "base/xdisplay.h"
#include "key/key_recorder.h"

class KeyboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static std::once_flag once;
    std::call_once(once, initXlib);
  }
  void SetUp() override {
    recorder_ = std::make_unique<KeyRecorder>();
    ASSERT_TRUE(recorder_->ok()) << "no X display; run the suite inside tests/x-session.sh";
    ASSERT_NE(XGetMainDisplay(), nullptr);
  }
  void TearDown() override { recorder_.reset(); }

  KeyRecorder& recorder() { return *recorder_; }

 private:
  std::unique_ptr<KeyRecorder> recorder_;
};
