// What the analysis window's tests start from: a settings folder of their own, the virtual sound
// device as the audio backend, and the window made by the test, gone before the device is.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "analysis/AnalysisWindow.h"
#include "audio/wave_audio.h"
#include "config_home.h"
#include "process.h"
#include "virtual_backend.h"

namespace analysistest {

class WindowOnVirtualDevice : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config_.Made());
    backend_ = std::make_shared<audio::VirtualBackend>();
    audio::SetBackend(backend_);
  }
  void TearDown() override {
    window_.reset();
    CloseAllWaveDevices();
    audio::SetBackend(nullptr);
  }

  support::TempDir config_{"vokamir-config"};
  windowtest::ConfigHome configHome_{config_.Path()};
  std::shared_ptr<audio::VirtualBackend> backend_;
  std::unique_ptr<analysis::AnalysisWindow> window_;
};

}  // namespace analysistest
