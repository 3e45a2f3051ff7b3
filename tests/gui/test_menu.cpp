// The context menu and the window's keyboard commands: where the menu opens, its entries, each
// entry and shortcut doing what it says, and Space beside a focused button.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <optional>
#include <string>

#include "form/additions/InputMenu.h"
#include "widgets/StatusPanel.h"
#include "window_fixture.h"

namespace {

using windowtest::Block;
using windowtest::Cosine;
using windowtest::Rgb;

class MenuTest : public windowtest::WindowTest {
 protected:
  QAction* Entry(const QString& text) const {
    for (QAction* action : form_->Menu()->actions()) {
      if (action->text() == text) return action;
    }
    ADD_FAILURE() << "no entry " << text.toStdString();
    return nullptr;
  }

  // Opens the menu over the chart and clicks the entry, as a user does.
  void Choose(const QString& text) {
    QAction* action = Entry(text);
    ASSERT_NE(action, nullptr);
    QMenu* menu = form_->Menu();
    Press(form_->ChartSpectr, Qt::RightButton);
    ASSERT_TRUE(DeliverUntil([&] { return menu->isVisible(); })) << "the menu did not open";
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
    EXPECT_TRUE(DeliverUntil([&] { return !menu->isVisible(); })) << "the menu stayed open";
    Deliver();
  }

  bool MenuOpen() const { return form_->ContextMenu != nullptr && form_->ContextMenu->isVisible(); }

  void CloseMenu() {
    if (form_->ContextMenu != nullptr) form_->ContextMenu->hide();
    Deliver();
  }
};

TEST_F(MenuTest, HoldsTheInputMenuFirstThenTheCommandsWithTheirShortcuts) {
  TForm1& form = Start();
  struct Expected {
    QString text;
    QList<QKeySequence> keys;
    bool checkable;
  };
  const QList<Expected> expected = {
      {"Input device", {}, false},
      {"", {}, false},
      {"Freeze", {QKeySequence(Qt::Key_Space)}, true},
      {"Show peak", {}, true},
      {"Analysis window", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)}, false},
      {"", {}, false},
      {"Save picture...", {QKeySequence(Qt::CTRL | Qt::Key_S)}, false},
      {"Save block as WAV...", {}, false},
      {"Save spectrum as CSV...", {}, false},
      {"Copy spectrum", {QKeySequence(Qt::CTRL | Qt::Key_C)}, false},
      {"", {}, false},
      {"Quit", {QKeySequence(Qt::CTRL | Qt::Key_Q), QKeySequence(Qt::CTRL | Qt::Key_W)}, false},
  };
  const QList<QAction*> actions = form.Menu()->actions();
  ASSERT_EQ(actions.size(), expected.size());
  for (int i = 0; i < actions.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actions[i]->text(), expected[i].text);
    EXPECT_EQ(actions[i]->isSeparator(), expected[i].text.isEmpty());
    EXPECT_EQ(actions[i]->shortcuts(), expected[i].keys);
    EXPECT_EQ(actions[i]->isCheckable(), expected[i].checkable);
    EXPECT_FALSE(actions[i]->isChecked()) << "on at start";
  }
  EXPECT_EQ(actions[0]->menu(), form.InputMenu);
  EXPECT_EQ(form.InputMenu->title(), "Input device");
}

// The shortcuts work from the start; the menu itself is built only when it first opens.
TEST_F(MenuTest, NoMenuIsBuiltUntilItOpens) {
  TForm1& form = Start();
  PushBlock(Cosine(50));
  Key(Qt::Key_Space);
  Key(Qt::Key_Space);
  form.ShowPeakAction->trigger();
  PushBlock(Cosine(10));
  form.ShowPeakAction->trigger();
  EXPECT_EQ(form.ContextMenu, nullptr);
  EXPECT_TRUE(form.findChildren<QMenu*>().isEmpty());
  Key(Qt::Key_Menu);
  ASSERT_NE(form.ContextMenu, nullptr);
  EXPECT_TRUE(form.ContextMenu->isVisible());
  EXPECT_EQ(form.findChildren<QMenu*>().size(), 2);  // the menu and its input submenu
}

// Every entry, chosen from the menu and through each of its shortcuts (sent to the window while
// a tone button has the focus, as it has after start-up), on a window that showed a 1 kHz tone.
TEST_F(MenuTest, EachEntryAndEachShortcutDoesWhatItSays) {
  struct Way {
    const char* entry;
    std::optional<QKeyCombination> key;  // none: from the menu
  };
  const Way ways[] = {
      {"Freeze", {}},
      {"Freeze", Qt::Key_Space},
      {"Show peak", {}},
      {"Save picture...", {}},
      {"Save picture...", Qt::CTRL | Qt::Key_S},
      {"Save block as WAV...", {}},
      {"Save spectrum as CSV...", {}},
      {"Copy spectrum", {}},
      {"Copy spectrum", Qt::CTRL | Qt::Key_C},
      {"Quit", {}},
      {"Quit", Qt::CTRL | Qt::Key_Q},
      {"Quit", Qt::CTRL | Qt::Key_W},
  };
  for (const Way& way : ways) {
    const QString entry = QString::fromLatin1(way.entry);
    SCOPED_TRACE(way.entry + std::string(way.key ? " by key" : " from the menu"));
    TForm1& form = Start();
    form.Button1->setFocus();
    const TBlock tone = Cosine(50);
    PushBlock(tone);
    QTemporaryDir folder;
    const QString path = folder.filePath("saved");
    QStringList asked;
    form.AskSavePath = [&](const QString& caption, const QString&, const QString&) {
      asked << caption;
      return path;
    };
    QGuiApplication::clipboard()->clear();
    const QImage window = Rgb(form.grab().toImage());
    const auto perform = [&] { way.key ? Key(*way.key) : Choose(entry); };

    perform();
    if (entry == "Freeze") {
      EXPECT_TRUE(Frozen);
      PushBlock(Cosine(10));
      EXPECT_EQ(Samples(), windowtest::SignExtended(tone)) << "a frozen display changed";
      perform();
      EXPECT_FALSE(Frozen);
      PushBlock(Cosine(10));
      EXPECT_EQ(form.Series1->PointAt(10).y, 500) << "the display did not go on";
    } else if (entry == "Show peak") {
      EXPECT_EQ(form.PanelText(3), "Peak 1000 Hz: 500");
    } else if (entry.startsWith("Save")) {
      const QString caption = entry.chopped(3);  // without the dots
      EXPECT_EQ(asked, QStringList{caption});
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "nothing saved";
      const QByteArray bytes = file.readAll();
      if (entry == "Save picture...") {
        EXPECT_EQ(Rgb(QImage::fromData(bytes, "PNG")), window);
      } else if (entry == "Save block as WAV...") {
        EXPECT_EQ(bytes.size(), 46 + 2 * BlockSamples);
        EXPECT_TRUE(bytes.startsWith("RIFF"));
      } else {
        EXPECT_EQ(QString::fromUtf8(bytes), form.SpectrumCsv());
        EXPECT_EQ(bytes.count('\n'), 256);
        EXPECT_TRUE(bytes.contains("\n1000,500\n"));
      }
    } else if (entry == "Copy spectrum") {
      EXPECT_EQ(QGuiApplication::clipboard()->text(), form.SpectrumCsv());
      EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("\n1000,500\n"));
    } else if (entry == "Quit") {
      EXPECT_FALSE(form.isVisible());
      EXPECT_FALSE(CaptureRunning);
    }
    if (!entry.startsWith("Save") && !entry.startsWith("Freeze")) {
      EXPECT_TRUE(asked.isEmpty());
    }
    form_.reset();
    CloseAllWaveDevices();
  }
}

// Space is the window's key for the freeze wherever the focus is: it never clicks a focused
// tone button, which Return and Enter press instead. A held Space freezes once.
TEST_F(MenuTest, SpaceFreezesWhicheverWidgetHasTheFocusAndReturnPressesTheFocusedButton) {
  TForm1& form = Start();
  for (QPushButton* button : {form.Button1, form.Button2}) {
    SCOPED_TRACE(button->text().toStdString());
    button->setFocus();
    Key(Qt::Key_Space);
    EXPECT_TRUE(Frozen);
    Key(Qt::Key_Space);
    EXPECT_FALSE(Frozen);
    EXPECT_TRUE(backend_->Playbacks().empty()) << "Space played a tone";
  }
  form.setFocus();  // no button
  Key(Qt::Key_Space, 5);
  EXPECT_TRUE(Frozen) << "a held key toggled more than once";
  Key(Qt::Key_Space);
  EXPECT_FALSE(Frozen);

  form.Button1->setFocus();
  Key(Qt::Key_Return);
  EXPECT_EQ(backend_->Playbacks().size(), 1u) << "Return did not press MakeSoundNew";
  EXPECT_FALSE(Frozen);
  Key(Qt::Key_Enter);
  EXPECT_EQ(backend_->Playbacks().size(), 1u);  // pressed again: the stream plays on, alone
}

// Return and the keypad's Enter each press the tone button that has the focus, once. Each key on
// a fresh window whose button was not pressed yet: a key that does nothing adds no playback there,
// where a second press of a playing stream adds none either.
TEST_F(MenuTest, ReturnAndEnterEachPressTheFocusedToneButtonOnce) {
  struct Case {
    const char* name;
    QKeyCombination key;
    QPushButton* TForm1::*button;
    int channels, bits;  // of what it plays: the stream, or the clip
  };
  const QKeyCombination enter = Qt::KeypadModifier | Qt::Key_Enter;
  const Case cases[] = {
      {"Return on MakeSoundNew", Qt::Key_Return, &TForm1::Button1, 2, 16},
      {"Enter on MakeSoundNew", enter, &TForm1::Button1, 2, 16},
      {"Return on MakeSoundOld", Qt::Key_Return, &TForm1::Button2, 1, 8},
      {"Enter on MakeSoundOld", enter, &TForm1::Button2, 1, 8},
  };
  backend_->SetRealtimePlayback(true);  // the clip plays out at its own pace
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TForm1& form = Start();
    (form.*c.button)->setFocus();
    const std::size_t before = backend_->Playbacks().size();
    Key(c.key);
    const std::vector<audio::VirtualBackend::Playback> playbacks = backend_->Playbacks();
    ASSERT_EQ(playbacks.size(), before + 1) << "the key did not press the button, or twice";
    EXPECT_EQ(playbacks.back().format.channels, c.channels);
    EXPECT_EQ(playbacks.back().format.bitsPerSample, c.bits);
    EXPECT_FALSE(Frozen);
    form_.reset();
    CloseAllWaveDevices();
  }
}

// The right button opens the menu over the chart and the status bar (its panels too), and
// nowhere else; on the trace it releases a freeze as before.
TEST_F(MenuTest, ARightPressOpensTheMenuOverTheChartAndTheStatusBarOnly) {
  TForm1& form = Start();
  struct Place {
    const char* name;
    QWidget* widget;
    bool opens;
  };
  const Place places[] = {
      {"chart", form.ChartSpectr, true},       {"status bar", form.StatusBar1, true},
      {"panel 0", form.StatusPanels[0], true}, {"panel 3", form.StatusPanels[3], true},
      {"trace", form.Image1, false},           {"button panel", form.Panel1, false},
      {"tone button", form.Button1, false},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    Press(form.Image1, Qt::LeftButton);
    ASSERT_TRUE(Frozen);
    const QPoint at = place.widget == form.StatusBar1
                          ? QPoint(form.StatusBar1->width() - 20, form.StatusBar1->height() / 2)
                          : place.widget->rect().center();
    MouseDown(place.widget, Qt::RightButton, at);
    EXPECT_EQ(MenuOpen(), place.opens);
    if (place.opens) {
      EXPECT_TRUE(form.FreezeAction->isChecked()) << "the menu shows the display as live";
      // At the pointer: from it down and right, or moved from there to fit on the screen.
      const QPoint globalAt = place.widget->mapToGlobal(at);
      const QRect menu = form.ContextMenu->geometry();
      EXPECT_TRUE(menu.adjusted(-2, -2, 2, 2).contains(globalAt))
          << "the menu lies at " << menu.x() << "," << menu.y() << ", the pointer at "
          << globalAt.x() << "," << globalAt.y();
    }
    CloseMenu();
    MouseUp(place.widget, Qt::RightButton, at);
    EXPECT_EQ(Frozen, place.widget != form.Image1) << "only the trace's right press releases";
    Frozen = false;
  }
}

TEST_F(MenuTest, TheMenuKeyAndShiftF10OpenTheMenuOverTheChart) {
  TForm1& form = Start();
  const QRect chart(form.ChartSpectr->mapToGlobal(QPoint(0, 0)), form.ChartSpectr->size());
  for (QWidget* focus : {static_cast<QWidget*>(form.Button2), static_cast<QWidget*>(&form)}) {
    for (QKeyCombination key : {QKeyCombination(Qt::Key_Menu), Qt::SHIFT | Qt::Key_F10}) {
      SCOPED_TRACE(QKeySequence(key).toString().toStdString() + " with the focus on " +
                   focus->metaObject()->className());
      focus->setFocus();
      Key(key);
      ASSERT_TRUE(MenuOpen());
      EXPECT_TRUE(chart.contains(form.ContextMenu->geometry().topLeft()));
      CloseMenu();
      EXPECT_FALSE(Frozen);
    }
  }
  // Where the platform itself turns a key into a request for the menu, the request goes to the
  // widget with the focus and on to the window, which opens the menu; a request from the mouse
  // over the buttons' panel opens nothing.
  const QPoint middle = form.Button2->rect().center();
  QContextMenuEvent fromKeys(QContextMenuEvent::Keyboard, middle,
                             form.Button2->mapToGlobal(middle));
  QApplication::sendEvent(form.Button2, &fromKeys);
  EXPECT_TRUE(MenuOpen());
  CloseMenu();
  QContextMenuEvent fromMouse(QContextMenuEvent::Mouse, middle, form.Button2->mapToGlobal(middle));
  QApplication::sendEvent(form.Button2, &fromMouse);
  EXPECT_FALSE(MenuOpen());
}

}  // namespace
