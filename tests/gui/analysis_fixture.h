// What the analysis window's gui tests share: known spectra and readings, pictures compared with
// the ones kept in tests/gui/data, and a run of the same tests at screen scale 2.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "measure/Measure.h"

namespace analysistest {

// 48 kHz, 2048 points: 1025 bins 23.4375 Hz apart.
inline constexpr double kBinHz = 23.4375;
inline constexpr int kBins = 1025;
inline constexpr int kToneBin = 44;  // 1031.25 Hz

// A spectrum as the engine hands it: a rough floor near -100 dBFS (`phase` moves its ripples), a
// tone at `toneBin` of `toneDb` with its window's skirt, its harmonics 60 dB and more below it,
// and hum at bin 2.
inline measure::Spectrum KnownSpectrum(int toneBin = kToneBin, float toneDb = 0, double phase = 0) {
  measure::Spectrum s{kBinHz, std::vector<float>(kBins)};
  for (int k = 0; k < kBins; ++k) {
    s.dbfs[k] = static_cast<float>(-100 + 6 * std::sin(k * 0.37 + phase) +
                                   4 * std::sin(k * 1.91 + 2 * phase) - k * 0.004);
  }
  const auto tone = [&](int bin, float db) {
    const float skirt[] = {0, -6, -30, -60};
    for (int d = -3; d <= 3; ++d) {
      const int k = bin + d;
      if (k < 0 || k >= kBins) continue;
      s.dbfs[k] = std::max(s.dbfs[k], db + skirt[std::abs(d)]);
    }
  };
  s.dbfs[2] = -80;
  for (int h = 1; h <= 6 && h * toneBin < kBins - 3; ++h) {
    tone(h * toneBin, h == 1 ? toneDb : toneDb - 50 - 6 * h);
  }
  return s;
}

inline measure::ChannelReadings KnownChannel(double f0, double rms) {
  measure::ChannelReadings c;
  c.rmsDbfs = rms;
  c.peakDbfs = rms + 3.0103;
  c.dcPercent = 0.0012;
  c.f0Hz = f0;
  c.f0Dbfs = rms;
  c.note = measure::Note{"B5", 21.31};
  c.thdPercent = 0.00312;
  c.thdDb = -90.1;
  c.harmonics = 9;
  c.thdnDb = -88.5;
  c.sinadDb = 88.5;
  c.snrDb = 95.26;
  return c;
}

// Where the pictures drawn and kept go.
inline QString KeptPicture(const QString& name) {
  return QStringLiteral(GUI_TEST_DATA_DIR "/") + name;
}
inline QString DrawnPicture(const QString& name) {
  return QStringLiteral(GUI_TEST_OUTPUT_DIR "/") + name;
}

inline std::string PictureDifferences(const QImage& actual, const QImage& expected) {
  std::ostringstream out;
  if (actual.size() != expected.size()) {
    out << "size " << actual.width() << "x" << actual.height() << ", expected " << expected.width()
        << "x" << expected.height();
    return out.str();
  }
  int count = 0;
  for (int y = 0; y < actual.height(); ++y) {
    for (int x = 0; x < actual.width(); ++x) {
      if (actual.pixel(x, y) == expected.pixel(x, y)) continue;
      if (count++ < 6) {
        out << " (" << x << "," << y << ") is #" << std::hex << (actual.pixel(x, y) & 0xFFFFFF)
            << " not #" << (expected.pixel(x, y) & 0xFFFFFF) << std::dec;
      }
    }
  }
  return count == 0 ? std::string() : std::to_string(count) + " pixels differ:" + out.str();
}

// Compares a picture drawn with the one kept under `name`; with VOKAMIR_WRITE_PICTURES set,
// the drawn one replaces the kept one instead. A picture that differs is written to the build
// tree beside the failure.
inline void ExpectPicture(const QImage& drawn, const QString& name) {
  const QImage rgb = drawn.convertToFormat(QImage::Format_RGB32);
  if (qEnvironmentVariableIsSet("VOKAMIR_WRITE_PICTURES")) {
    ASSERT_TRUE(rgb.save(KeptPicture(name))) << name.toStdString();
    return;
  }
  const QImage kept = QImage(KeptPicture(name)).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(kept.isNull()) << "cannot read " << name.toStdString();
  const std::string differences = PictureDifferences(rgb, kept);
  if (!differences.empty()) {
    rgb.save(DrawnPicture(name));
    ADD_FAILURE() << name.toStdString() << ": " << differences
                  << "\nthis picture: " << DrawnPicture(name).toStdString();
  }
}

// Runs the tests `filter` of this program once more at screen scale 2, the scale set before its
// application object exists, as a desktop sets it; expects them all to pass.
inline void ExpectPassingAtScale2(const std::string& filter, const std::string& logName) {
  std::vector<std::string> variables;
  for (char** v = environ; *v != nullptr; ++v) {
    if (std::string(*v).rfind("QT_SCALE_FACTOR=", 0) != 0) variables.emplace_back(*v);
  }
  variables.emplace_back("QT_SCALE_FACTOR=2");
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filterArgument = "--gtest_filter=" + filter;
  char* argv[] = {self.data(), filterArgument.data(), nullptr};
  const std::string output = GUI_TEST_OUTPUT_DIR "/" + logName;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::ifstream in(output);
  const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(WIFEXITED(status)) << "the scale-2 run did not end by itself:\n" << printed;
  EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
  EXPECT_EQ(printed.find("FAILED"), std::string::npos) << printed;
  EXPECT_NE(printed.find("[  PASSED  ]"), std::string::npos) << printed;
}

}  // namespace analysistest
