// Pictures in the gui tests: two images compared pixel by pixel, a picture drawn compared with
// the one kept in tests/gui/data, and this test program run once more at screen scale 2.
//
// With VOKAMIR_WRITE_PICTURES set, the pictures drawn replace the kept ones and each test that
// draws one is skipped with that reason: nothing is compared, and nothing passes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QString>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace pictures {

// Empty when both images have the same size and pixels; else how many differ and where.
inline std::string Differences(const QImage& actual, const QImage& expected) {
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

inline bool Writing() {
  return qEnvironmentVariableIsSet("VOKAMIR_WRITE_PICTURES");
}

// Where the pictures kept and the ones drawn go.
inline QString Kept(const QString& name) {
  return QStringLiteral(GUI_TEST_DATA_DIR "/") + name;
}
inline QString Drawn(const QString& name) {
  return QStringLiteral(GUI_TEST_OUTPUT_DIR "/") + name;
}

// Compares a picture drawn with the one kept under `name`; a picture that differs is written to
// the build tree beside the failure. While pictures are being written, it replaces the kept one
// and the test is skipped.
inline void ExpectPicture(const QImage& drawn, const QString& name) {
  const QImage rgb = drawn.convertToFormat(QImage::Format_RGB32);
  if (Writing()) {
    ASSERT_TRUE(rgb.save(Kept(name))) << name.toStdString();
    GTEST_SKIP() << "VOKAMIR_WRITE_PICTURES is set: " << name.toStdString()
                 << " was written to " GUI_TEST_DATA_DIR ", not compared";
  }
  const QImage kept = QImage(Kept(name)).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(kept.isNull()) << "cannot read " << name.toStdString();
  const std::string differences = Differences(rgb, kept);
  if (!differences.empty()) {
    rgb.save(Drawn(name));
    ADD_FAILURE() << name.toStdString() << ": " << differences
                  << "\nthis picture: " << Drawn(name).toStdString();
  }
}

// Runs the tests `filter` of this program once more at screen scale 2, the scale set before its
// application object exists, as a desktop sets it; expects at least one to run and all that ran
// to pass (to be skipped, while pictures are being written, and then this test is skipped too).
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
  EXPECT_EQ(printed.find("Running 0 tests"), std::string::npos) << "no test matches " << filter;
  if (Writing()) {
    ASSERT_NE(printed.find("[  SKIPPED ]"), std::string::npos) << printed;
    GTEST_SKIP() << "VOKAMIR_WRITE_PICTURES is set: the pictures at scale 2 were written, not "
                    "compared";
  }
  EXPECT_NE(printed.find("[  PASSED  ]"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("[  SKIPPED ]"), std::string::npos) << printed;
}

}  // namespace pictures
