// The "Input device" menu on the virtual sound device, beside the window that captures: its
// entries and check mark, a choice moving running capture and landing in the settings file, the
// list following the devices as they come and go, and the device capture starts on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "InputMenu.h"
#include "UnitMain.h"
#include "audio/backend.h"
#include "config_home.h"
#include "event_loop.h"
#include "process.h"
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

}  // namespace
