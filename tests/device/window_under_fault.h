// The window capturing while the two-tone stream plays, as the fault tests find it before they
// do something to the sound server, and what they check afterwards: both directions back, and a
// close that does not wait on the server.
#pragma once

#include <gtest/gtest.h>

#include <QPushButton>
#include <chrono>
#include <memory>

#include "audio/backend.h"
#include "audio/backend_choice.h"
#include "event_loop.h"
#include "form/UnitMain.h"
#include "sound_server.h"

namespace fault {

using support::BlockCounter;
using support::Clock;
using support::RunUntil;
namespace sound_server = support::sound_server;

// The window hears the stream: its mono capture of the monitor holds both tones, 500 Hz (bin 25)
// and 1500 Hz (bin 75).
inline bool HearsTheStream() {
  return DFT->Magnitudes[25] > 20 && DFT->Magnitudes[75] > 20;
}

class WindowUnderFault : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sound_server::Use());
    audio::SetBackend(nullptr);
  }

  void TearDown() override {
    form_.reset();
    CloseAllWaveDevices();
    // Whatever a test did to the server, the next test finds it running.
    sound_server::Signal("CONT");
    if (!sound_server::Answers()) {
      EXPECT_TRUE(sound_server::Start());
    }
  }

  // A new window captures, its stream plays, and the window hears the stream.
  void StartCaptureAndStream() {
    using namespace std::chrono_literals;
    blocks_.count = 0;
    form_ = std::make_unique<TForm1>();
    form_->installEventFilter(&blocks_);
    ASSERT_TRUE(RunUntil([&] { return blocks_.count >= 3; }, 15s)) << "no block arrived";
    form_->Button1->click();
    ASSERT_TRUE(RunUntil(HearsTheStream, 15s)) << "the stream was not heard";
  }

  // Both directions work again: new blocks arrive, and they hold the stream.
  void ExpectBothDirectionsBack() {
    using namespace std::chrono_literals;
    const int before = blocks_.count;
    EXPECT_TRUE(RunUntil([&] { return blocks_.count >= before + 5; }, 20s))
        << "capture did not come back";
    DFT->Magnitudes[25] = DFT->Magnitudes[75] = 0;
    EXPECT_TRUE(RunUntil(HearsTheStream, 20s)) << "the stream did not come back";
  }

  // Closes the window as the program does at exit; a close that waits on the server fails.
  void ExpectCloseWithinASecond() {
    using namespace std::chrono_literals;
    const auto start = Clock::now();
    form_->close();
    form_.reset();
    CloseAllWaveDevices();
    EXPECT_LT(Clock::now() - start, 1s) << "closing waited on the server";
  }

  BlockCounter blocks_;
  std::unique_ptr<TForm1> form_;
};

}  // namespace fault
