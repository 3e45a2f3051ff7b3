// The real program's analysis window at its smallest asked size, 700 x 450 of its own pixels,
// under twm at scales 1, 1.5 and 2: its verdict line in silence (every reading a dash) is drawn as
// the kept picture of tests/x11/data has it, pixel for pixel; each kept picture was looked at when
// written: no caption runs into the next, the flags' captions and frames whole. With
// VOKAMIR_WRITE_PICTURES set, the line as drawn now replaces the kept picture. The window is
// saved whole at 700 x 450 and at 900 x 600 beside the test's other files to be looked at.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "own_display.h"
#include "polling.h"
#include "process.h"
#include "sound_server.h"
#include "x11_tools.h"

namespace {

using namespace std::chrono_literals;
using support::Clock;
using support::Process;
using support::WaitUntil;
namespace x11 = support::x11;
namespace sound_server = support::sound_server;

constexpr auto kDeadline = 20s;

struct VerdictCase {
  const char* name;
  double scale;
  const char* qtScaleFactor;
  const char* picture;  // the kept verdict line at 700 x 450
};

void PrintTo(const VerdictCase& c, std::ostream* out) {
  *out << c.name;
}

class VerdictLineUnderTwm : public testing::TestWithParam<VerdictCase> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sound_server::Use());
    dir_ = std::filesystem::path(SCREENSHOT_DIR) / (std::string("verdict-") + GetParam().name);
    x11::FreshFolder(dir_);
    const auto deadline = Clock::now() + kDeadline;
    ASSERT_TRUE(display_.Start(dir_, "2400x1800x24", deadline)) << display_.Error();
    ASSERT_TRUE(display_.StartTwm(deadline)) << display_.Error();
    const support::Environment env =
        display_.ProgramEnvironment(dir_ / "runtime", GetParam().qtScaleFactor);
    program_ = std::make_unique<Process>(VOKAMIR_BINARY, std::vector<std::string>{"--analysis"},
                                         env, (dir_ / "vokamir").string());
    ASSERT_TRUE(program_->Started());
  }
  void TearDown() override { program_.reset(); }

  Display* X() { return display_.X(); }
  int Device(int pixels) const { return static_cast<int>(std::lround(pixels * GetParam().scale)); }

  // The window resized to `size` of its own pixels, as a user's drag asks; its picture then.
  QImage At(Window window, QSize size) {
    const QSize wanted(Device(size.width()), Device(size.height()));
    XResizeWindow(X(), window, static_cast<unsigned>(wanted.width()),
                  static_cast<unsigned>(wanted.height()));
    XSync(X(), False);
    const int slack = GetParam().scale == std::floor(GetParam().scale) ? 0 : 1;
    EXPECT_TRUE(WaitUntil(
        [&] {
          const QSize s = x11::ClientSize(X(), window);
          return std::abs(s.width() - wanted.width()) <= slack &&
                 std::abs(s.height() - wanted.height()) <= slack;
        },
        Clock::now() + kDeadline, 20ms))
        << "it stays " << x11::ClientSize(X(), window).width() << " wide";
    std::this_thread::sleep_for(1500ms);  // a few readings drawn at this size
    return x11::Grab(X(), window);
  }

  std::filesystem::path dir_;
  x11::OwnDisplay display_;
  std::unique_ptr<Process> program_;
};

TEST_P(VerdictLineUnderTwm, At700x450ItIsDrawnWholeAsKept) {
  const VerdictCase& c = GetParam();
  const Window window = x11::WaitForWindow(X(), "Vokamir Analysis", Clock::now() + kDeadline);
  ASSERT_NE(window, 0u) << "no window named Vokamir Analysis";
  const QImage large = At(window, QSize(900, 600));
  ASSERT_FALSE(large.isNull());
  large.save(QString::fromStdString((dir_ / "900x600.png").string()));
  const QImage small = At(window, QSize(700, 450));
  ASSERT_FALSE(small.isNull());
  small.save(QString::fromStdString((dir_ / "700x450.png").string()));
  // The captions and the first row of readings, across the window.
  const QImage line =
      small.copy(0, 0, small.width(), Device(52)).convertToFormat(QImage::Format_RGB32);
  line.save(QString::fromStdString((dir_ / "verdict.png").string()));
  const QString kept = QStringLiteral(X11_TEST_DATA_DIR "/") + QString::fromLatin1(c.picture);
  if (std::getenv("VOKAMIR_WRITE_PICTURES") != nullptr) {
    ASSERT_TRUE(line.save(kept));
    return;
  }
  const QImage want = QImage(kept).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(want.isNull()) << "cannot read " << kept.toStdString();
  EXPECT_EQ(line.size(), want.size());
  EXPECT_TRUE(line == want) << "the verdict line differs from " << kept.toStdString()
                            << "; it shows " << dir_ / "verdict.png";
}

INSTANTIATE_TEST_SUITE_P(Scales, VerdictLineUnderTwm,
                         testing::Values(VerdictCase{"Scale1", 1, "1", "verdict-700-1.png"},
                                         VerdictCase{"Scale1_5", 1.5, "1.5", "verdict-700-1_5.png"},
                                         VerdictCase{"Scale2", 2, "2", "verdict-700-2.png"}),
                         [](const testing::TestParamInfo<VerdictCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
