// The "Input device" menu on the virtual sound device, beside the window that captures: its
// entries and check mark, a choice moving running capture and landing in the settings file (or
// said not to, when the file cannot take it), the list following the devices as they come and
// go, and the device capture starts on.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/backend.h"
#include "cli/CommandLine.h"
#include "config_home.h"
#include "event_loop.h"
#include "file_faults.h"
#include "form/UnitMain.h"
#include "form/additions/InputMenu.h"
#include "process.h"
#include "settings/Settings.h"
#include "virtual_backend.h"
#include "window_fixture.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

const std::vector<audio::DeviceInfo> kDevices = {
    {"alsa_input.usb", "USB Mic & Co", false},
    {"vokamir_sink.monitor", "Monitor of Vokamir", true},
    {"plain", "", false},
};

struct Entry {
  std::string text;
  std::string name;
  bool checked;
  bool enabled;
  bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& e, std::ostream* os) {
  *os << "{" << e.text << ", " << e.name << (e.checked ? ", checked" : "")
      << (e.enabled ? "" : ", disabled") << "}";
}

std::vector<Entry> Entries(const TInputMenu& menu) {
  std::vector<Entry> entries;
  for (QAction* a : menu.actions()) {
    entries.push_back({a->text().toStdString(), a->data().toString().toStdString(), a->isChecked(),
                       a->isEnabled()});
  }
  return entries;
}

std::string Checked(const TInputMenu& menu) {
  std::string checked;
  for (const Entry& e : Entries(menu))
    if (e.checked) checked += (checked.empty() ? "" : ",") + e.name;
  return checked;
}

QAction* EntryOf(const TInputMenu& menu, const std::string& name) {
  for (QAction* a : menu.actions())
    if (a->data().toString().toStdString() == name) return a;
  return nullptr;
}

// The window's fixture, with the devices above and a settings file of the test's own.
class InputMenuTest : public windowtest::WindowOnVirtualDevice {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config_.Made());
    WindowOnVirtualDevice::SetUp();
    backend_->SetCaptureDevices(kDevices);
    audio::SetCaptureDevice("");
  }
  void TearDown() override {
    WindowOnVirtualDevice::TearDown();
    audio::SetCaptureDevice("");
  }

  // The window, capturing from the device the layer has chosen.
  void StartWindow() {
    form_ = std::make_unique<TForm1>();
    form_->installEventFilter(&blocks_);
    Deliver();
  }

  support::TempDir config_{"vokamir-config"};
  windowtest::ConfigHome configHome_{config_.Path()};
};

// Standard error into a pipe while this lives, until Take(): a pipe, which a limit on the size of
// files does not cut short.
class StderrPipe {
 public:
  StderrPipe() {
    std::fflush(stderr);
    if (::pipe2(fds_, O_CLOEXEC) != 0) return;
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fds_[1], STDERR_FILENO);
  }
  ~StderrPipe() { Take(); }
  StderrPipe(const StderrPipe&) = delete;
  StderrPipe& operator=(const StderrPipe&) = delete;

  // What was written, standard error as it was again.
  std::string Take() {
    if (saved_ < 0) return text_;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
    ::close(fds_[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0) text_.append(buffer, n);
    ::close(fds_[0]);
    return text_;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::string text_;
};

QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList FolderListing(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                QDir::NoDotAndDotDot);
}

TEST_F(InputMenuTest, ListsEachDeviceByDescriptionAndName) {
  TInputMenu menu;
  EXPECT_EQ(menu.title(), "Input device");
  EXPECT_THAT(Entries(menu),
              ElementsAre(Entry{"USB Mic && Co (alsa_input.usb)", "alsa_input.usb", false, true},
                          Entry{"Monitor of Vokamir (vokamir_sink.monitor)", "vokamir_sink.monitor",
                                true, true},
                          Entry{"plain", "plain", false, true}));
}

// The entry checked is the device capture records from: the chosen one when it is there, else
// the default.
TEST_F(InputMenuTest, ChecksTheDeviceCaptureRecordsFrom) {
  struct Case {
    const char* chosen;
    const char* checked;
  };
  for (const Case& c : {Case{"", "vokamir_sink.monitor"}, Case{"alsa_input.usb", "alsa_input.usb"},
                        Case{"plain", "plain"}, Case{"gone.monitor", "vokamir_sink.monitor"}}) {
    SCOPED_TRACE(std::string("chosen: '") + c.chosen + "'");
    audio::SetCaptureDevice(c.chosen);
    TInputMenu menu;
    EXPECT_EQ(Checked(menu), c.checked);
  }
}

TEST_F(InputMenuTest, ChoosingAnEntryMovesRunningCaptureAndRemembersIt) {
  StartWindow();
  ASSERT_NO_FATAL_FAILURE(PushBlock(TBlock{})) << "capture does not run";
  TInputMenu menu;
  for (const char* name : {"alsa_input.usb", "plain"}) {
    SCOPED_TRACE(name);
    QAction* entry = EntryOf(menu, name);
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    support::ProcessEventsOnce();
    EXPECT_EQ(audio::CaptureDevice(), name);
    EXPECT_EQ(backend_->CaptureDeviceNames().back(), name) << "capture did not move";
    // One stream records, the new one, and its blocks reach the window as before.
    EXPECT_NO_FATAL_FAILURE(PushBlock(TBlock{}));
    EXPECT_EQ(Checked(menu), name);
    EXPECT_EQ(RememberedInputDevice().toStdString(), name);
  }
  EXPECT_THAT(backend_->CaptureDeviceNames(), ElementsAre("", "alsa_input.usb", "plain"));
  // Where the next start reads it.
  QFile file(QString::fromStdString(config_.Path()) + "/vokamir/vokamir.conf");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
  EXPECT_THAT(file.readAll().toStdString(), testing::HasSubstr("device=plain"));
}

// The backend tells of new devices on its own thread; the menu shows them without being opened.
TEST_F(InputMenuTest, FollowsTheDevicesAsTheyComeAndGo) {
  audio::SetCaptureDevice("alsa_input.usb");
  TInputMenu menu;
  std::vector<audio::DeviceInfo> more = kDevices;
  more.push_back({"bluetooth.headset", "Headset", false});
  std::thread([&] { backend_->SetCaptureDevices(more); }).join();
  EXPECT_TRUE(support::RunUntil([&] { return EntryOf(menu, "bluetooth.headset") != nullptr; }, 5s));
  EXPECT_EQ(Checked(menu), "alsa_input.usb");

  // The chosen device goes: the default, which capture falls back to, is checked.
  std::thread([&] { backend_->SetCaptureDevices({kDevices[1], kDevices[2]}); }).join();
  EXPECT_TRUE(support::RunUntil([&] { return EntryOf(menu, "alsa_input.usb") == nullptr; }, 5s));
  EXPECT_EQ(Checked(menu), "vokamir_sink.monitor");

  // None at all: one entry that says so, which cannot be chosen.
  backend_->SetCaptureDevices({});
  EXPECT_TRUE(support::RunUntil([&] { return menu.actions().size() == 1; }, 5s));
  ASSERT_EQ(menu.actions().size(), 1);
  EXPECT_FALSE(menu.actions()[0]->isEnabled());
  EXPECT_THAT(menu.actions()[0]->text().toStdString(), testing::StartsWith("No input device"));
}

// The device at start: --device or VOKAMIR_DEVICE over the remembered one (--device "" is the
// default); only the command line's is checked against the list.
TEST_F(InputMenuTest, StartingDeviceIsTheCommandLinesElseTheRememberedOne) {
  struct Case {
    QStringList arguments;
    const char* variable;  // VOKAMIR_DEVICE
    const char* remembered;
    bool starts;
    const char* device;
  };
  const QStringList none = {"vokamir"};
  for (const Case& c : {
           Case{none, "", "", true, ""},
           Case{none, "", "plain", true, "plain"},
           Case{{"vokamir", "--device", "alsa_input.usb"}, "", "plain", true, "alsa_input.usb"},
           Case{none, "alsa_input.usb", "plain", true, "alsa_input.usb"},
           Case{{"vokamir", "--device", ""}, "", "plain", true, ""},
           Case{none, "", "gone.monitor", true, "gone.monitor"},
           Case{{"vokamir", "--device", "gone.monitor"}, "", "plain", false, ""},
       }) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString() + ", VOKAMIR_DEVICE '" + c.variable +
                 "', remembered '" + c.remembered + "'");
    audio::SetCaptureDevice("");
    RememberInputDevice(c.remembered);
    const cli::Options options = cli::Parse(c.arguments, c.variable);
    testing::internal::CaptureStderr();
    const bool starts = cli::ChooseStartingCaptureDevice(options, RememberedInputDevice());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(starts, c.starts) << err;
    EXPECT_EQ(err.empty(), c.starts) << err;
    EXPECT_EQ(audio::CaptureDevice(), c.device);
  }
}

// A backend that watches its devices but has not seen them yet (a sound server that does not
// answer) does not hold the start: the command line's name is taken unchecked, without a line,
// and checked by the sound layer once the devices are known. A list that comes while the start
// waits for it is checked against.
TEST_F(InputMenuTest, StartingDeviceIsCheckedOnlyAgainstDevicesKnownInTime) {
  const cli::Options options = cli::Parse({"vokamir", "--device", "gone.monitor"}, QString());
  backend_->SetCaptureDevices({});  // none seen yet
  testing::internal::CaptureStderr();
  EXPECT_TRUE(cli::ChooseStartingCaptureDevice(options, QString()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(audio::CaptureDevice(), "gone.monitor");

  audio::SetCaptureDevice("");
  std::thread server([this] {
    std::this_thread::sleep_for(20ms);
    backend_->SetCaptureDevices(kDevices);
  });
  testing::internal::CaptureStderr();
  const bool starts = cli::ChooseStartingCaptureDevice(options, QString());
  const std::string err = testing::internal::GetCapturedStderr();
  server.join();
  EXPECT_FALSE(starts);
  EXPECT_THAT(err, testing::StartsWith("vokamir: no capture device 'gone.monitor'")) << err;
  EXPECT_EQ(audio::CaptureDevice(), "");
}

// Every way the settings file can stand in the way of a choice, as the user meets it: the window
// starts and runs, capture moves to the device chosen, the old file is kept (set aside where it
// cannot be read), and "cannot remember" is said exactly when the choice was not saved.
TEST_F(InputMenuTest, AChoiceIsRememberedOrSaidNotTo) {
  enum class Fault { kNone, kDirectory, kReadOnlyFolder, kFullFolder, kFileSizeLimit };
  using testing::AnyOf;
  using testing::HasSubstr;
  QByteArray noise(4096, '\0');
  std::mt19937 random(4096);
  for (char& byte : noise) byte = static_cast<char>(random());
  const QByteArray wrote = "[input]\ndevice=plain\n";
  const auto notWritable = AnyOf(HasSubstr("Read-only file system"), HasSubstr("Permission denied"),
                                 HasSubstr("Operation not permitted"));
  struct Case {
    const char* name;
    QByteArray old;  // the file there; with kDirectory, a file in the directory in its place
    Fault fault;
    bool read;                                            // the old file's device is taken
    const char* start;                                    // what a line at start says; "": none
    std::optional<testing::Matcher<std::string>> reason;  // not saved: why
  };
  const Case cases[] = {
      {"a file it wrote", wrote, Fault::kNone, true, "", {}},
      {"random bytes", noise, Fault::kNone, false, "kept as vokamir.conf.bad,", {}},
      {"a group cut short",
       "[input\ndevice=plain\nrate=48000\n",
       Fault::kNone,
       false,
       "kept as vokamir.conf.bad,",
       {}},
      {"a stray binary line",
       "[input]\ndevice=plain\n\xff\xfe\n",
       Fault::kNone,
       false,
       "kept as vokamir.conf.bad,",
       {}},
      {"a key of nothing",
       "=x\n[input]\ndevice=plain\n",
       Fault::kNone,
       false,
       "kept as vokamir.conf.bad,",
       {}},
      {"a directory in its place", "kept\n", Fault::kDirectory, false,
       "cannot be read (a directory is in its place)", HasSubstr("a directory is in its place")},
      {"a folder that cannot be written", wrote, Fault::kReadOnlyFolder, true, "", notWritable},
      {"a file it cannot read in a folder that cannot be written", "[input\n",
       Fault::kReadOnlyFolder, false, "nor set aside", HasSubstr("stays as it is")},
      {"a full file system", wrote, Fault::kFullFolder, true, "",
       HasSubstr("No space left on device")},
      {"a file size limit", wrote, Fault::kFileSizeLimit, true, "", HasSubstr("File too large")},
  };
  const std::string chosen = "alsa_input.usb";
  std::vector<std::string> notRun;
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string home = config_.Path() + "/case" + std::to_string(++number);
    const QString folder = QString::fromStdString(home) + "/vokamir";
    const QString file = folder + "/vokamir.conf";
    ASSERT_TRUE(QDir().mkpath(folder));
    // The folder as the case has it. Root writes through permissions: a read-only file system
    // holds it back where the machine lets the test mount one, else the immutable attribute.
    std::optional<faults::TmpfsMount> mount;
    std::optional<faults::ImmutableFolder> immutable;
    const bool asRoot = ::geteuid() == 0;
    if (c.fault == Fault::kFullFolder || (c.fault == Fault::kReadOnlyFolder && asRoot)) {
      mount.emplace(folder.toStdString(), "64k");
      if (!mount->Mounted() && c.fault == Fault::kFullFolder) {
        notRun.push_back(std::string(c.name) + " (mounting failed: " + mount->Error() + ")");
        continue;
      }
      if (!mount->Mounted()) mount.reset();
    }
    if (c.fault == Fault::kDirectory) {
      ASSERT_TRUE(QDir().mkdir(file));
      ASSERT_TRUE(WriteBytes(file + "/inside", c.old));
    } else {
      ASSERT_TRUE(WriteBytes(file, c.old));
    }
    if (c.fault == Fault::kFullFolder) {
      ASSERT_TRUE(faults::Fill(folder.toStdString())) << "the file system never filled";
    }
    if (c.fault == Fault::kReadOnlyFolder) {
      if (!asRoot) {
        ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
      } else if (mount) {
        ASSERT_TRUE(mount->Seal()) << std::strerror(errno);
      } else if (immutable.emplace(folder.toStdString()); !immutable->Set()) {
        notRun.push_back(std::string(c.name) +
                         " (no folder root cannot write: " + immutable->Error() + ")");
        continue;
      }
    }
    const QStringList before = FolderListing(folder);
    configHome_.Set(home);

    // The program starts as main() starts it, and its window runs.
    audio::SetCaptureDevice("");
    StderrPipe startErr;
    ASSERT_TRUE(
        cli::ChooseStartingCaptureDevice(cli::Parse({"vokamir"}, ""), RememberedInputDevice()));
    StartWindow();
    ASSERT_NO_FATAL_FAILURE(PushBlock(TBlock{})) << "capture does not run";
    const std::string started = startErr.Take();
    EXPECT_EQ(audio::CaptureDevice(), c.read ? "plain" : "");

    // The user chooses a device in the window's menu.
    std::optional<faults::FileSizeLimit> limit;
    if (c.fault == Fault::kFileSizeLimit) {
      limit.emplace(24);  // the old file is 21 bytes, the new one 30
      ASSERT_TRUE(limit->Set()) << "cannot limit the size of files: " << limit->Error();
    }
    StderrPipe choiceErr;
    form_->Menu();
    ASSERT_NE(form_->InputMenu, nullptr);
    QAction* entry = EntryOf(*form_->InputMenu, chosen);
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    support::ProcessEventsOnce();
    const std::string said = choiceErr.Take();
    limit.reset();
    EXPECT_EQ(backend_->CaptureDeviceNames().back(), chosen) << "capture did not move";
    EXPECT_NO_FATAL_FAILURE(PushBlock(TBlock{}));

    // One line at start where the file cannot be read; one at the choice where it was not saved.
    if (*c.start == '\0') {
      EXPECT_EQ(started, "");
    } else {
      EXPECT_THAT(started, testing::StartsWith("vokamir: the settings in " + file.toStdString() +
                                               " cannot be read ("));
      EXPECT_THAT(started, HasSubstr(c.start));
      EXPECT_EQ(std::count(started.begin(), started.end(), '\n'), 1) << started;
    }
    if (!c.reason) {
      EXPECT_EQ(said, "");
      EXPECT_EQ(FileBytes(file), QByteArray::fromStdString("[input]\ndevice=" + chosen + "\n"));
      if (!c.read) {
        EXPECT_EQ(FileBytes(file + ".bad"), c.old);
      }
      EXPECT_EQ(FolderListing(folder), c.read ? before : before + QStringList{"vokamir.conf.bad"});
      EXPECT_EQ(RememberedInputDevice().toStdString(), chosen);
    } else {
      const std::string line =
          "vokamir: cannot remember the input device in " + file.toStdString() + ": ";
      EXPECT_THAT(said, testing::StartsWith(line));
      EXPECT_THAT(said.substr(std::min(line.size(), said.size())), *c.reason);
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_EQ(FolderListing(folder), before) << "a file was left behind, or one went missing";
      if (c.fault == Fault::kDirectory) {
        EXPECT_EQ(FileBytes(file + "/inside"), c.old);
      } else {
        EXPECT_EQ(FileBytes(file), c.old);
      }
      EXPECT_EQ(RememberedInputDevice().toStdString(), c.read ? "plain" : "");
    }

    form_.reset();
    if (c.fault == Fault::kReadOnlyFolder && !asRoot) {
      QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
  }
  if (!notRun.empty()) {
    std::string list;
    for (const std::string& name : notRun) list += (list.empty() ? "" : "; ") + name;
    GTEST_SKIP() << "not run here: " << list;
  }
}

}  // namespace
