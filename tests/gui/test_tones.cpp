// The two tone buttons on the virtual sound device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/ToneClip.h"
#include "core/ToneStream.h"
#include "event_loop.h"
#include "form/UnitMain.h"
#include "polling.h"
#include "virtual_backend.h"

namespace {

using namespace std::chrono_literals;

// Gives each test its own virtual device and window. The tone phases, WaveFormat and the output
// headers are globals that outlive a window, so a test's result depends on what SetUp resets and
// on the clicks made before the check.
class TonesTest : public testing::Test {
 protected:
  void SetUp() override {
    device_->SetRealtimePlayback(realtime_);
    audio::SetBackend(device_);
    // ExpectedBuffers also starts at phase 0; phases left over from an earlier test would shift
    // every sample compared.
    TonePhase1 = 0.0;
    TonePhase2 = 0.0;
    form_ = std::make_unique<TForm1>();
  }
  // The reverse of SetUp: the window goes first, then the wave devices are closed while their
  // backend is still installed.
  void TearDown() override {
    form_.reset();
    CloseAllWaveDevices();
    audio::SetBackend(nullptr);
  }

  // The next `bytes` the stream plays, once its device holds the buffer they come from.
  std::vector<std::uint8_t> PlayBuffer(int header) {
    support::WaitUntil(
        [&] {
          // The flag is read atomically because the buffer may be queued again from another thread
          // while this one polls.
          return std::atomic_ref<DWORD>(WaveOutHeaders[header].dwFlags).load() & WHDR_INQUEUE;
        },
        5s, 1ms);
    return device_->PullPlayback(tones::ToneBufferBytes);
  }

  bool realtime_ = false;
  std::shared_ptr<audio::VirtualBackend> device_ = std::make_shared<audio::VirtualBackend>();
  std::unique_ptr<TForm1> form_;
};

class ClipTest : public TonesTest {
 protected:
  // Set in the constructor because SetUp, which runs after it, hands the value to the device.
  ClipTest() { realtime_ = true; }
};

TEST_F(ClipTest, ClickPlaysExactlyTheClipImageAndLeavesItsFormat) {
  form_->Button2->click();

  EXPECT_EQ(WaveFormat, (WAVEFORMATEX{1, 1, 11025, 11025, 1, 8, 0}));
  const auto playbacks = device_->Playbacks();
  ASSERT_EQ(playbacks.size(), 1u);
  EXPECT_EQ(playbacks[0].format, (audio::StreamFormat{11025, 1, 8}));
  EXPECT_FALSE(playbacks[0].running);  // played to its end before the click returned
  // Built from WaveFormat as the click left it, so the format check above also vouches for this
  // image.
  const auto image = tones::BuildToneClipImage(16, WaveFormat);
  const auto& played = playbacks[0].bytes;
  // Playback is compared from byte 46 of the image on. The size must be asserted first, since
  // std::equal would otherwise read past the end of a shorter `played`; extra bytes after the clip
  // are allowed.
  ASSERT_GE(played.size(), image.size() - 46);
  EXPECT_TRUE(std::equal(image.begin() + 46, image.end(), played.begin()));
}

TEST_F(ClipTest, ABlockThatArrivesDuringTheClipIsHandledAfterIt) {
  std::thread microphone([this] {
    std::this_thread::sleep_for(100ms);  // well inside the half second of the clip
    std::vector<std::uint8_t> block(2000, 0);
    device_->PushCapture(block);
  });
  form_->Button2->click();
  // Joined before the panel is read: an empty panel means something only once the block has been
  // pushed.
  microphone.join();
  EXPECT_EQ(form_->PanelText(0), QString());  // not handled while the clip played
  // The layer's notification thread posts the block on its own time: deliver until it is there.
  EXPECT_TRUE(support::RunUntil([&] { return form_->PanelText(0).startsWith("Period: "); }, 10s))
      << "the block was never handled; panel 0: " << form_->PanelText(0).toStdString();
}

// What the stream must play: its frames from phase 0 on at `rate`, one buffer after the other.
std::vector<std::vector<std::uint8_t>> ExpectedBuffers(std::uint32_t rate, int count) {
  // The phases carry over from one buffer to the next, so with a count of 4 the third buffer
  // continues the second. Being locals, they leave the stream's own TonePhase1 and TonePhase2
  // alone.
  double phase1 = 0.0, phase2 = 0.0;
  std::vector<std::vector<std::uint8_t>> buffers;
  for (int i = 0; i < count; ++i) {
    buffers.emplace_back(tones::ToneBufferBytes);
    tones::FillToneBuffer(buffers.back(), phase1, phase2, rate);
  }
  return buffers;
}

TEST_F(TonesTest, StreamOpensATwoChannelDeviceAndRefillsTheBuffersInOrder) {
  form_->Button1->click();
  const auto playbacks = device_->Playbacks();
  ASSERT_EQ(playbacks.size(), 1u);
  EXPECT_EQ(playbacks[0].format, (audio::StreamFormat{20000, 2, 16}));
  // WaveFormat still says one channel and 20000 * 2 = 40000 bytes per second, while the device was
  // opened with two channels.
  EXPECT_EQ(WaveFormat, (WAVEFORMATEX{1, 1, 20000, 40000, 2, 16, 0}));  // only read

  const auto expected = ExpectedBuffers(20000, 4);
  // Two headers take turns, so the third buffer comes from header 0 again, after it has been
  // refilled and requeued.
  EXPECT_TRUE(PlayBuffer(0) == expected[0]);
  EXPECT_TRUE(PlayBuffer(1) == expected[1]);
  EXPECT_TRUE(PlayBuffer(0) == expected[2]);  // refilled where the second one ended
  EXPECT_TRUE(PlayBuffer(1) == expected[3]);
}

TEST_F(TonesTest, ASecondClickWhileTheStreamPlaysChangesNothing) {
  form_->Button1->click();
  const auto expected = ExpectedBuffers(20000, 3);
  EXPECT_TRUE(PlayBuffer(0) == expected[0]);
  form_->Button1->click();
  EXPECT_EQ(device_->Playbacks().size(), 1u);
  // A restart would begin again at phase 0 and play expected[0] here.
  EXPECT_TRUE(PlayBuffer(1) == expected[1]);
  EXPECT_TRUE(PlayBuffer(0) == expected[2]);
}

TEST_F(TonesTest, AStreamStartedAfterAClipRunsAtTheClipRate) {
  // The click returns only after the clip has played out, and this thread cannot pull bytes while
  // it is inside the click, so the device has to play by itself.
  device_->SetRealtimePlayback(true);
  form_->Button2->click();
  device_->SetRealtimePlayback(false);
  form_->Button1->click();
  const auto playbacks = device_->Playbacks();
  ASSERT_EQ(playbacks.size(), 2u);
  // Index 0 is the finished clip. The stream takes its rate, 11025, from the WaveFormat the clip
  // left, but not its single channel or 8 bits.
  EXPECT_EQ(playbacks[1].format, (audio::StreamFormat{11025, 2, 16}));
  EXPECT_TRUE(PlayBuffer(0) == ExpectedBuffers(11025, 1)[0]);
}

TEST_F(TonesTest, NotificationsOtherThanDoneWriteAndQueueNothing) {
  form_->Button1->click();
  // A fill would overwrite this pattern, and queueing would add WHDR_INQUEUE to the header's
  // flags.
  std::vector<char> buffer(tones::ToneBufferBytes, '\x5A');
  WAVEHDR header{};
  header.lpData = buffer.data();
  header.dwBufferLength = tones::ToneBufferBytes;
  ASSERT_EQ(waveOutPrepareHeader(WaveOutHandle, &header, sizeof(WAVEHDR)), MM_OK);
  const double phase1 = TonePhase1, phase2 = TonePhase2;
  // MM_WOM_CLOSE and MM_WOM_DONE + 1 are the direct neighbours of MM_WOM_DONE.
  for (UINT message : {MM_WOM_OPEN, MM_WOM_CLOSE, MM_WOM_DONE + 1}) {
    WaveOutProc(WaveOutHandle, message, 0, reinterpret_cast<DWORD_PTR>(&header), 0);
  }
  EXPECT_EQ(buffer, std::vector<char>(tones::ToneBufferBytes, '\x5A'));
  EXPECT_EQ(header.dwFlags, WHDR_PREPARED);
  EXPECT_EQ(TonePhase1, phase1);
  EXPECT_EQ(TonePhase2, phase2);
}

TEST_F(TonesTest, AStreamWhoseDeviceCannotOpenCanBeStartedAgainLater) {
  device_->SetNoDevice(true);
  testing::internal::CaptureStderr();
  form_->Button1->click();
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::HasSubstr("cannot open the sound output"));
  device_->SetNoDevice(false);
  // Since a click during a running stream is ignored, this one works only if the failed open did
  // not leave the stream marked as playing.
  form_->Button1->click();
  ASSERT_EQ(device_->Playbacks().size(), 1u);
  // Four bytes are one frame: 2 channels of 16 bits.
  EXPECT_EQ(device_->PullPlayback(4).size(), 4u);
}

}  // namespace
