// The analysis window beside the main window on the private sound server: opening it adds its
// measuring stream to the server, closing it takes that stream away, and neither holds up the
// main window's capture, whose blocks keep coming about every 50 ms throughout.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/AnalysisWindow.h"
#include "app/MainWindowLink.h"
#include "audio/backend.h"
#include "audio/backend_choice.h"
#include "event_loop.h"
#include "form/UnitMain.h"
#include "sound_server.h"

namespace {

using namespace std::chrono_literals;
using support::Clock;
using support::RunFor;
using support::RunUntil;
namespace sound_server = support::sound_server;

// When each of the main window's blocks arrived (the capture's notifications are its only
// events of the application's own types).
class BlockTimes final : public QObject {
 public:
  std::vector<Clock::time_point> times;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() >= QEvent::User) times.push_back(Clock::now());
    return false;
  }
  int CountSince(Clock::time_point start) const {
    return static_cast<int>(
        std::count_if(times.begin(), times.end(), [&](Clock::time_point t) { return t >= start; }));
  }
};

// The capture streams on the server, every client's, or -1 when pactl cannot tell.
int CaptureStreams() {
  FILE* pipe = popen("pactl list short source-outputs 2>/dev/null", "r");
  if (pipe == nullptr) return -1;
  int count = 0;
  char text[1024];
  while (std::fgets(text, sizeof text, pipe) != nullptr) {
    if (std::string_view(text).find_first_not_of(" \t\n") != std::string_view::npos) ++count;
  }
  return pclose(pipe) == 0 ? count : -1;
}

class AnalysisOnServerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sound_server::Use());
    audio::SetBackend(nullptr);  // the default: the native backend
    form_ = std::make_unique<TForm1>();
    analysis::LinkAnalysisWindow(*form_);
  }
  void TearDown() override {
    form_.reset();
    CloseAllWaveDevices();
  }
  analysis::AnalysisWindow* Analysis() const {
    return form_->findChild<analysis::AnalysisWindow*>(QString(), Qt::FindDirectChildrenOnly);
  }
  std::unique_ptr<TForm1> form_;
};

TEST_F(AnalysisOnServerTest, OpeningAndClosingItsStreamLeavesNoGapInTheMainWindowsBlocks) {
  BlockTimes blocks;
  form_->installEventFilter(&blocks);
  ASSERT_TRUE(RunUntil([&] { return blocks.times.size() >= 3; }, 15s)) << "no block arrived";
  ASSERT_TRUE(RunUntil([] { return CaptureStreams() >= 1; }, 10s))
      << "the main window's capture is not on the server: " << CaptureStreams();
  const int alone = CaptureStreams();  // the main window's, and any the server keeps itself

  const auto before = Clock::now();
  RunFor(2s);
  const int blocksBefore = blocks.CountSince(before);

  constexpr int kRounds = 4;
  int blocksOpen = 0, blocksClosed = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    form_->AnalysisAction->trigger();
    ASSERT_NE(Analysis(), nullptr) << "the menu entry opened no analysis window";
    EXPECT_TRUE(Analysis()->isVisible());
    EXPECT_TRUE(RunUntil([&] { return CaptureStreams() == alone + 1; }, 10s))
        << "the analysis window's measuring stream is not on the server: " << CaptureStreams();
    const auto open = Clock::now();
    RunFor(1s);
    blocksOpen += blocks.CountSince(open);

    Analysis()->close();
    EXPECT_TRUE(RunUntil([&] { return CaptureStreams() == alone; }, 10s))
        << "the closed window's stream stays on the server: " << CaptureStreams();
    const auto closed = Clock::now();
    RunFor(1s);
    blocksClosed += blocks.CountSince(closed);
  }
  const auto after = Clock::now();
  RunFor(2s);
  const int blocksAfter = blocks.CountSince(after);
  form_->removeEventFilter(&blocks);

  // Per second: before, with the window open, with it closed between rounds, and after.
  const double perSecondOpen = blocksOpen / double(kRounds);
  const double perSecondClosed = blocksClosed / double(kRounds);
  std::printf("blocks a second: before %.1f, open %.1f, closed %.1f, after %.1f\n",
              blocksBefore / 2.0, perSecondOpen, perSecondClosed, blocksAfter / 2.0);

  // No gap anywhere: from the first block counted to the last, none came later than 500 ms after
  // the one before it (they come every 50 ms; a stream opened or closed on the GUI thread, or
  // the server busy with it, would stop them).
  Clock::duration longest{};
  for (std::size_t i = 1; i < blocks.times.size(); ++i) {
    if (blocks.times[i] < before) continue;
    longest = std::max(longest, blocks.times[i] - blocks.times[i - 1]);
  }
  std::printf("longest interval: %.0f ms\n",
              std::chrono::duration<double, std::milli>(longest).count());
  EXPECT_LE(longest, 500ms) << "the main window's blocks stopped";
  // Generous floors: blocks flow in every phase (the first test of this file's neighbour checks
  // the rate itself).
  EXPECT_GE(blocksBefore / 2.0, 8.0);
  EXPECT_GE(perSecondOpen, 8.0);
  EXPECT_GE(perSecondClosed, 8.0);
  EXPECT_GE(blocksAfter / 2.0, 8.0);
}

}  // namespace
