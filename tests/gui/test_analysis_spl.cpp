// The analysis window on a calibrated device, measuring the virtual capture device: the spectrum
// read in dB SPL, less the microphone file's response kept for the device, and a kept file that
// is gone said once and not used.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/AnalysisWindow.h"
#include "analysis/SpectrumView.h"
#include "analysis_window_fixture.h"
#include "audio/wave_audio.h"
#include "config_home.h"
#include "event_loop.h"
#include "process.h"
#include "settings/Settings.h"
#include "virtual_backend.h"

namespace {

using namespace std::chrono_literals;

class AnalysisSplTest : public analysistest::WindowOnVirtualDevice {
 protected:
  // The next 50 ms of a stereo sine of `amplitude` on bin 171 of the engine's 8192-point
  // transform at 48 kHz (1001.95 Hz): its peak reads its level, with no scalloping.
  bool Push(double amplitude) {
    constexpr double kHz = 171 * 48000.0 / 8192;
    std::vector<float> chunk(2 * 2400);
    for (std::size_t i = 0; i < chunk.size(); i += 2, ++n_) {
      chunk[i] =
          static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * kHz * n_ / 48000.0));
      chunk[i + 1] = chunk[i];
    }
    return backend_->PushFloat(chunk);
  }

  // The live spectrum's highest level, in its first curve (L).
  std::optional<float> Peak() const {
    const std::span<const float> live = window_->Spectrum->Traces().Live(0);
    if (live.empty()) return std::nullopt;
    return *std::max_element(live.begin(), live.end());
  }

  QString Write(const char* name, const char* text) const {
    const QString path = QString::fromStdString(config_.Path() + "/" + name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
  }

  long long n_ = 0;
};

// Where a full-scale sine reads 94 dB SPL, a -20 dBFS tone's peak reads 74 dB SPL on the
// spectrum in dB SPL, 3 dB less with a microphone file that reads +3 dB at its frequency; a kept
// file that is gone is said in one line and not used. Uncalibrated, the spectrum reads dBFS and
// offers no dB SPL. The next window reads as the last was left.
TEST_F(AnalysisSplTest, TheSpectrumReadsDbSplLessTheMicrophonesResponse) {
  struct Case {
    const char* name;
    bool calibrated;
    const char* micFile;  // its rows; null: none kept; "": kept, but gone
    double peak;
    const char* unit;
    const char* said;
  };
  const Case cases[] = {
      {"not calibrated", false, nullptr, -20, "dBFS", ""},
      {"calibrated", true, nullptr, 74, "dB SPL", ""},
      {"and +3 dB at the tone", true, "20 0\n1001.953125 3.0\n20000 -1\n", 71, "dB SPL", ""},
      {"a kept file that is gone", true, "", 74, "dB SPL", "the microphone file is not used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString error;
    if (c.calibrated) {
      ASSERT_TRUE(StoreCalibration(QString(), Calibration{94, "2027-01-04"}, error));
    }
    const QString mic = c.micFile == nullptr ? QString()
                        : *c.micFile == 0    ? QString::fromStdString(config_.Path() + "/gone.txt")
                                             : Write("mic.txt", c.micFile);
    ASSERT_TRUE(StoreMicFile(QString(), mic, error));

    testing::internal::CaptureStderr();
    window_ = std::make_unique<analysis::AnalysisWindow>();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    EXPECT_EQ(window_->UnitBox->isEnabled(), c.calibrated);
    window_->UnitBox->setCurrentIndex(1);  // dB SPL, where it may
    const bool read = support::RunUntil(
        [&] {
          Push(0.1);
          const std::optional<float> peak = Peak();
          return peak && std::abs(*peak - c.peak) < 0.1;
        },
        20s);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(read) << Peak().value_or(0);
    EXPECT_EQ(window_->Spectrum->Unit(), c.unit);
    // The readouts say the unit the levels are in.
    window_->Spectrum->ShowPointer(window_->Spectrum->width() / 2.0);
    EXPECT_TRUE(window_->Spectrum->PointerText().endsWith(QStringLiteral(" ") + c.unit))
        << window_->Spectrum->PointerText().toStdString();
    EXPECT_EQ(window_->Spectrum->TopDb(), c.calibrated ? 100 : 0) << "the range above 94 dB";
    if (*c.said != 0) {
      EXPECT_THAT(said, testing::HasSubstr(std::string(c.said) + ": " + mic.toStdString() +
                                           ": there is no such file"));
    } else {
      EXPECT_THAT(said, testing::Not(testing::HasSubstr("microphone")));
    }
    window_.reset();
    CloseAllWaveDevices();
  }
  // The choice is kept for the next window.
  window_ = std::make_unique<analysis::AnalysisWindow>();
  EXPECT_EQ(window_->UnitBox->currentText(), "dB SPL");
}

}  // namespace
