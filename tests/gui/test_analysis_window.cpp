// The analysis window: its settings kept across windows, its keys, freezing, the reference
// through a CSV file and back, exports read back value for value, and measuring on the virtual
// device while shown, stopped when closed.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "analysis/AnalysisWindow.h"
#include "analysis/BandsView.h"
#include "analysis/LevelMeterView.h"
#include "analysis/LoudnessView.h"
#include "analysis/SpectrogramView.h"
#include "analysis/SpectrumView.h"
#include "analysis/VerdictView.h"
#include "analysis/Views.h"
#include "analysis/model/TraceTable.h"
#include "analysis_fixture.h"
#include "analysis_window_fixture.h"
#include "audio/wave_audio.h"
#include "config_home.h"
#include "event_loop.h"
#include "file_faults.h"
#include "pictures.h"
#include "process.h"
#include "settings/Settings.h"
#include "virtual_backend.h"

namespace {

using analysis::AnalysisWindow;
using analysistest::KnownSpectrum;
using analysistest::kToneBin;
using namespace std::chrono_literals;

analysis::MeasuredFrame StereoFrame(double timeS, int toneBin = kToneBin, float toneDb = 0) {
  analysis::MeasuredFrame frame;
  frame.timeS = timeS;
  frame.hasReadings = true;
  frame.readings.timeS = timeS;
  frame.readings.channels = {analysistest::KnownChannel(1000, -3.0103), measure::ChannelReadings{}};
  frame.readings.channels[1].rmsDbfs = -70.5;
  frame.spectra = {KnownSpectrum(toneBin, toneDb, timeS), KnownSpectrum(3 * toneBin, -20, timeS),
                   KnownSpectrum(toneBin, toneDb - 6, timeS), KnownSpectrum(toneBin, -40, timeS)};
  frame.source = {48000, 2048, measure::Window::kHann};
  frame.frameSeconds = 0.05;
  return frame;
}

std::string ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::string();
  return file.readAll().toStdString();
}

// A window's place as QWidget::saveGeometry writes it (its format 3): the frame, the normal
// geometry, the screen's number, maximized and full screen, the screen's width, the geometry.
// Here every rectangle is `rect`, as a settings file written by hand or on another screen holds it.
QByteArray SavedGeometry(const QRect& rect, int screenWidth) {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out.setVersion(QDataStream::Qt_4_0);
  out << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << rect << rect << qint32(0) << quint8(0)
      << quint8(0) << qint32(screenWidth) << rect;
  return bytes;
}

// This process's resident memory in bytes.
long long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Watches a call on the GUI thread that must not wait or read without end. Should it still run
// after `limit` (a FIFO's open waiting for a writer), `release` is called from here to let it
// go; should the process grow by more than 512 MiB meanwhile (a device read without end), the
// test program ends at once with a message, before the machine runs out of memory.
class RunawayGuard {
 public:
  RunawayGuard(std::chrono::seconds limit, std::function<void()> release)
      : thread_([this, limit, release = std::move(release)] {
          const long long start = ResidentBytes();
          const auto deadline = std::chrono::steady_clock::now() + limit;
          std::unique_lock lock(mutex_);
          bool released = false;
          while (!done_) {
            if (ResidentBytes() - start > (512ll << 20)) {
              std::fprintf(stderr, "the call read more than 512 MiB: ended\n");
              std::_Exit(1);
            }
            if (!released && std::chrono::steady_clock::now() > deadline) {
              released = true;
              if (release) release();
            }
            changed_.wait_for(lock, std::chrono::milliseconds(20));
          }
        }) {}
  ~RunawayGuard() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;  // last: it uses the rest
};

class AnalysisWindowTest : public analysistest::WindowOnVirtualDevice {
 protected:
  void SetUp() override {
    WindowOnVirtualDevice::SetUp();
    ASSERT_TRUE(files_.Made());
  }

  // A window fed by the test (not measuring), shown.
  AnalysisWindow& Fed() {
    window_ = std::make_unique<AnalysisWindow>();
    window_->SetMeasuring(false);
    window_->show();

    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->AskPath = [this](const QString&, const QString& name, const QString&, bool) {
      return answer_.isEmpty() ? QString::fromStdString(files_.Path()) + "/" + name : answer_;
    };
    return *window_;
  }

  QString File(const char* name) const {
    return QString::fromStdString(files_.Path()) + "/" + name;
  }

  // A measuring window with the view `key` shown through its Views menu entry, exposed.
  template <typename ViewType>
  ViewType* MeasuringWithView(const char* key) {
    window_ = std::make_unique<AnalysisWindow>();
    auto* view = qobject_cast<ViewType*>(window_->ViewOf(key));
    if (view == nullptr) return nullptr;
    const auto& views = window_->Views();
    window_
        ->ViewActions[static_cast<std::size_t>(std::find(views.begin(), views.end(), view) -
                                               views.begin())]
        ->setChecked(true);
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    return view;
  }

  // Pushes the next 50 ms of a stereo sine of amplitude 0.5 into the virtual capture device.
  struct Sine {
    double hz;
    std::vector<float> chunk = std::vector<float>(2 * 2400);
    long long n = 0;
    bool Push(audio::VirtualBackend& backend) {
      for (std::size_t i = 0; i < chunk.size(); i += 2, ++n) {
        chunk[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * n / 48000.0));
        chunk[i + 1] = chunk[i];
      }
      return backend.PushFloat(chunk);
    }
  };

  support::TempDir files_{"vokamir-files"};
  QString answer_;  // the path the file questions answer (empty: the suggested name in files_)
};

TEST_F(AnalysisWindowTest, OpensAsVokamirAnalysisAtItsDefaultSizeAndResizes) {
  AnalysisWindow& w = Fed();
  EXPECT_EQ(w.windowTitle(), "Vokamir Analysis");
  EXPECT_EQ(w.size(), QSize(900, 600));
  for (const QSize size : {QSize(1400, 900), w.minimumSizeHint()}) {
    w.resize(size);
    QApplication::processEvents();
    EXPECT_EQ(w.size(), size);
    // Whole: every view inside the window, one under the other, none squeezed away.
    QRect previous;
    for (QWidget* view : {static_cast<QWidget*>(w.Verdict), static_cast<QWidget*>(w.Spectrum),
                          static_cast<QWidget*>(w.Spectrogram)}) {
      EXPECT_TRUE(w.rect().contains(view->geometry())) << size.width();
      EXPECT_GE(view->height(), view->minimumSizeHint().height()) << size.width();
      if (!previous.isNull()) {
        EXPECT_GE(view->y(), previous.bottom());
      }
      previous = view->geometry();
    }
  }
  EXPECT_LE(w.minimumSizeHint().width(), 900);
}

TEST_F(AnalysisWindowTest, RemembersItsSettingsAndGeometryForTheNextWindow) {
  {
    AnalysisWindow& w = Fed();
    w.AveragingBox->setCurrentIndex(
        w.AveragingBox->findData(static_cast<int>(analysis::Averaging::kSlow)));
    w.MaxHoldBox->setChecked(true);
    w.ChannelsBox->setCurrentIndex(
        w.ChannelsBox->findData(static_cast<int>(analysis::ChannelView::kSum)));
    w.AxisBox->setCurrentIndex(w.AxisBox->findData(false));
    w.TopBox->setValue(10);
    w.BottomBox->setValue(-90);
    w.HarmonicsBox->setChecked(true);
    w.resize(w.minimumSizeHint() + QSize(20, 30));  // within the screen, offscreen's too
    QApplication::processEvents();
    w.close();
  }
  AnalysisWindow& again = Fed();
  EXPECT_EQ(again.size(), again.minimumSizeHint() + QSize(20, 30));
  const analysis::SpectrumTraces& traces = again.Spectrum->Traces();
  EXPECT_EQ(traces.averaging(), analysis::Averaging::kSlow);
  EXPECT_TRUE(traces.maxHold());
  EXPECT_EQ(traces.channelView(), analysis::ChannelView::kSum);
  EXPECT_FALSE(again.Spectrum->Logarithmic());
  EXPECT_EQ(again.Spectrum->TopDb(), 10);
  EXPECT_EQ(again.Spectrum->BottomDb(), -90);
  EXPECT_TRUE(again.Spectrum->Harmonics());
  // In the program's one settings file, beside the main window's.
  const std::string file =
      ReadAll(QString::fromStdString(config_.Path()) + "/vokamir/vokamir.conf");
  EXPECT_THAT(file, testing::HasSubstr("[analysis]"));
  EXPECT_THAT(file, testing::HasSubstr("averaging=slow"));
  EXPECT_THAT(file, testing::HasSubstr("channels=sum"));
}

TEST_F(AnalysisWindowTest, TheRangeKeepsTenDecibelsWhicheverEndMoves) {
  AnalysisWindow& w = Fed();
  w.BottomBox->setValue(-20);
  w.TopBox->setValue(-25);  // the bottom gives way
  EXPECT_EQ(w.Spectrum->TopDb(), -25);
  EXPECT_EQ(w.Spectrum->BottomDb(), -35);
  w.BottomBox->setValue(-15);  // the top gives way
  EXPECT_EQ(w.Spectrum->BottomDb(), -15);
  EXPECT_EQ(w.Spectrum->TopDb(), -5);
}

// Space freezes and releases; so do a left and a right press on the spectrogram. Frozen, a frame
// changes nothing shown.
TEST_F(AnalysisWindowTest, FrozenItShowsNoNewFrame) {
  AnalysisWindow& w = Fed();
  std::vector<bool> told;
  QObject::connect(&w, &AnalysisWindow::frozenChanged, [&](bool f) { told.push_back(f); });
  w.ShowFrame(StereoFrame(0.05));
  QApplication::processEvents();
  const auto views = [&w] {
    return std::vector<QImage>{w.Verdict->grab().toImage(), w.Spectrum->grab().toImage(),
                               w.Spectrogram->grab().toImage()};
  };
  const std::vector<QImage> before = views();
  QTest::keyClick(&w, Qt::Key_Space);
  ASSERT_TRUE(w.Frozen());
  w.ShowFrame(StereoFrame(0.10, 2 * kToneBin, -10));
  EXPECT_EQ(w.Spectrum->Traces().Live(0)[kToneBin], 0);
  QApplication::processEvents();
  EXPECT_TRUE(views() == before);
  QTest::keyClick(&w, Qt::Key_Space);
  EXPECT_FALSE(w.Frozen());
  w.ShowFrame(StereoFrame(0.15, 2 * kToneBin, -10));
  EXPECT_EQ(w.Spectrum->Traces().Live(0)[2 * kToneBin], -10);

  QTest::mouseClick(w.Spectrogram, Qt::LeftButton, {}, w.Spectrogram->rect().center());
  EXPECT_TRUE(w.Frozen());
  QTest::mouseClick(w.Spectrogram, Qt::RightButton, {}, w.Spectrogram->rect().center());
  EXPECT_FALSE(w.Frozen());
  EXPECT_EQ(told, (std::vector<bool>{true, false, true, false}));
}

// Every frame reaches the holds and the spectrogram; the screen follows at the frames that
// carry readings, with everything since.
TEST_F(AnalysisWindowTest, FramesWithoutReadingsAreHeldAndShownWithTheNextReadings) {
  AnalysisWindow& w = Fed();
  w.MaxHoldBox->setChecked(true);
  w.ShowFrame(StereoFrame(0.05));
  QApplication::processEvents();
  const QImage before = w.Spectrum->screen()->grabWindow(w.winId()).toImage();
  analysis::MeasuredFrame loud = StereoFrame(0.10, 3 * kToneBin, -1);
  loud.hasReadings = false;
  w.ShowFrame(loud);
  QApplication::processEvents();
  EXPECT_EQ(w.Spectrum->Traces().Max(0)[3 * kToneBin], -1);
  EXPECT_EQ(w.screen()->grabWindow(w.winId()).toImage(), before);  // not on the screen yet
  w.ShowFrame(StereoFrame(0.15));
  QApplication::processEvents();
  const QImage after = w.screen()->grabWindow(w.winId()).toImage();
  EXPECT_NE(after, before);
  EXPECT_EQ(pictures::Differences(after.convertToFormat(QImage::Format_RGB32),
                                  w.grab().toImage().convertToFormat(QImage::Format_RGB32)),
            "");
}

TEST_F(AnalysisWindowTest, RTakesTheLiveTraceAsReferenceAndBackspaceResetsTheHolds) {
  AnalysisWindow& w = Fed();
  w.MaxHoldBox->setChecked(true);
  w.ShowFrame(StereoFrame(0.05));
  QTest::keyClick(&w, Qt::Key_R);
  ASSERT_TRUE(w.Spectrum->Reference());
  EXPECT_THAT(w.Spectrum->Reference()->names, testing::ElementsAre("ref L", "ref R"));
  EXPECT_EQ(w.Spectrum->Reference()->levels[0][kToneBin], 0);
  w.ShowFrame(StereoFrame(0.10, kToneBin, -30));
  EXPECT_EQ(w.Spectrum->Traces().Max(0)[kToneBin], 0);
  QTest::keyClick(&w, Qt::Key_Backspace);
  w.ShowFrame(StereoFrame(0.15, kToneBin, -30));
  EXPECT_EQ(w.Spectrum->Traces().Max(0)[kToneBin], -30);
  EXPECT_EQ(w.Spectrum->Reference()->levels[0][kToneBin], 0);  // the reference stays
}

// The reference saved as CSV and loaded back is the same, value for value, and is drawn the same.
TEST_F(AnalysisWindowTest, TheReferenceGoesThroughACsvFileAndBackUnchanged) {
  AnalysisWindow& w = Fed();
  w.ShowFrame(StereoFrame(0.05, kToneBin, -3.25f));
  w.TakeReference();
  const analysis::TraceTable taken = *w.Spectrum->Reference();
  const QImage shown = w.Spectrum->grab().toImage();
  ASSERT_TRUE(w.SaveReference());
  const std::string text = ReadAll(File("vokamir-reference.csv"));
  EXPECT_THAT(text, testing::StartsWith("Hz,ref L,ref R\n0,"));

  w.Spectrum->SetReference(std::nullopt);
  answer_ = File("vokamir-reference.csv");
  ASSERT_TRUE(w.LoadReference());
  const analysis::TraceTable& loaded = *w.Spectrum->Reference();
  EXPECT_EQ(loaded.names, taken.names);
  EXPECT_EQ(loaded.hz, taken.hz);
  EXPECT_EQ(loaded.levels, taken.levels);
  EXPECT_EQ(w.Spectrum->grab().toImage(), shown);
}

TEST_F(AnalysisWindowTest, AFileThatIsNoReferenceIsRefusedWithItsReason) {
  AnalysisWindow& w = Fed();
  answer_ = File("broken.csv");
  {
    QFile file(answer_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Hz,a\n100,-3\n50,-4\n");
  }
  EXPECT_FALSE(w.LoadReference());
  EXPECT_FALSE(w.Spectrum->Reference());
  const auto boxes = w.findChildren<QMessageBox*>();
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_THAT(boxes[0]->text().toStdString(),
              testing::HasSubstr("line 3: the frequencies do not ascend"));
}

// The exported traces read back as the traces shown: each curve's live, average and maximum,
// and the reference, value for value.
TEST_F(AnalysisWindowTest, TheExportedTracesReadBackValueForValue) {
  AnalysisWindow& w = Fed();
  w.AveragingBox->setCurrentIndex(
      w.AveragingBox->findData(static_cast<int>(analysis::Averaging::kFast)));
  w.MaxHoldBox->setChecked(true);
  w.ShowFrame(StereoFrame(0.05, kToneBin + 5, -20));
  w.TakeReference();
  for (int i = 2; i <= 4; ++i) w.ShowFrame(StereoFrame(0.05 * i, kToneBin, -2.0f * i));
  ASSERT_TRUE(w.ExportTraces());
  std::string error;
  const auto table = analysis::ParseTable(ReadAll(File("vokamir-traces.csv")), error);
  ASSERT_TRUE(table) << error;
  EXPECT_THAT(table->names, testing::ElementsAre("L live", "L average", "L max", "R live",
                                                 "R average", "R max", "ref L", "ref R"));
  const analysis::SpectrumTraces& t = w.Spectrum->Traces();
  ASSERT_EQ(table->hz.size(), static_cast<std::size_t>(t.Bins()));
  const std::span<const float> expected[] = {t.Live(0), t.Average(0), t.Max(0),
                                             t.Live(1), t.Average(1), t.Max(1)};
  for (std::size_t c = 0; c < 6; ++c) {
    EXPECT_TRUE(std::equal(expected[c].begin(), expected[c].end(), table->levels[c].begin(),
                           table->levels[c].end()))
        << table->names[c];
  }
  EXPECT_EQ(table->levels[6], w.Spectrum->Reference()->levels[0]);
  for (std::size_t k = 0; k < table->hz.size(); ++k) EXPECT_EQ(table->hz[k], k * t.BinHz());
}

// The verdict as JSON Lines, one record per channel as --measure writes them, read back.
TEST_F(AnalysisWindowTest, TheExportedVerdictReadsBackAsTheShownReadings) {
  AnalysisWindow& w = Fed();
  w.ShowFrame(StereoFrame(1.25));
  QTest::keyClick(&w, Qt::Key_Space);
  w.ShowFrame(StereoFrame(1.30, kToneBin, -40));  // frozen: not what is saved
  ASSERT_TRUE(w.ExportVerdict());
  const QList<QByteArray> lines =
      QByteArray::fromStdString(ReadAll(File("vokamir-verdict.jsonl"))).split('\n');
  ASSERT_EQ(lines.size(), 3);  // two records, and nothing after the last line feed
  EXPECT_TRUE(lines[2].isEmpty());
  const QJsonObject left = QJsonDocument::fromJson(lines[0]).object();
  const QJsonObject right = QJsonDocument::fromJson(lines[1]).object();
  EXPECT_EQ(left["channel"].toInt(), 1);
  EXPECT_EQ(left["time_s"].toDouble(), 1.25);
  EXPECT_EQ(left["rate_hz"].toDouble(), 48000);
  EXPECT_EQ(left["fft_size"].toInt(), 2048);
  EXPECT_EQ(left["f0_hz"].toDouble(), 1000);
  EXPECT_EQ(left["rms_dbfs"].toDouble(), -3.01);  // the record keeps thousandths of a dB
  EXPECT_EQ(left["note"].toString(), "B5");
  EXPECT_EQ(left["cents"].toDouble(), 21.31);
  EXPECT_EQ(left["thd_percent"].toDouble(), 0.00312);
  EXPECT_EQ(left["snr_db"].toDouble(), 95.26);
  EXPECT_EQ(right["channel"].toInt(), 2);
  EXPECT_EQ(right["rms_dbfs"].toDouble(), -70.5);
  EXPECT_TRUE(right["f0_hz"].isNull());
  EXPECT_TRUE(right["thd_percent"].isNull());
}

// With the loudness view shown, each record carries the loudness it shows, as --measure writes
// it: the programme's values in both, each channel's own true peak; hidden, none.
TEST_F(AnalysisWindowTest, TheExportedVerdictCarriesTheLoudnessShown) {
  AnalysisWindow& w = Fed();
  analysis::View* loudness = w.ViewOf("loudness");
  ASSERT_NE(loudness, nullptr);
  const auto& views = w.Views();
  QAction* shown = w.ViewActions[static_cast<std::size_t>(
      std::find(views.begin(), views.end(), loudness) - views.begin())];
  shown->setChecked(true);
  w.ShowFrame(analysistest::KnownFrame(2.5));
  ASSERT_TRUE(w.ExportVerdict());
  const QList<QByteArray> lines =
      QByteArray::fromStdString(ReadAll(File("vokamir-verdict.jsonl"))).split('\n');
  ASSERT_EQ(lines.size(), 3);
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const QJsonObject record = QJsonDocument::fromJson(lines[c]).object();
    EXPECT_EQ(record["lufs_m"].toDouble(), -22.5);
    EXPECT_EQ(record["lufs_s"].toDouble(), -23.4);
    EXPECT_EQ(record["lufs_i"].toDouble(), -23.1);
    EXPECT_EQ(record["lra_lu"].toDouble(), 6.2);
    EXPECT_TRUE(record["lufs_m_max"].isNull());
    EXPECT_EQ(record["true_peak_dbtp"].toDouble(), c == 0 ? -1.5 : -3.0);
  }
  shown->setChecked(false);
  ASSERT_TRUE(w.ExportVerdict());
  const QJsonObject hidden =
      QJsonDocument::fromJson(
          QByteArray::fromStdString(ReadAll(File("vokamir-verdict.jsonl"))).split('\n')[0])
          .object();
  EXPECT_FALSE(hidden.contains("lufs_i"));
}

// What each new view was set to is kept for the next window: the level shown, the loudness
// target and the true peak's limit.
TEST_F(AnalysisWindowTest, TheMetersSettingsAreKeptForTheNextWindow) {
  {
    AnalysisWindow& w = Fed();
    auto* level = qobject_cast<analysis::LevelMeterView*>(w.ViewOf("level"));
    auto* loudness = qobject_cast<analysis::LoudnessView*>(w.ViewOf("loudness"));
    ASSERT_TRUE(level && loudness);
    level->SetReading(analysis::MeterReading::kLceq);
    loudness->SetTarget(-1, -18.5);
    loudness->SetTruePeakLimit(-2);
    w.close();
  }
  AnalysisWindow& again = Fed();
  auto* level = qobject_cast<analysis::LevelMeterView*>(again.ViewOf("level"));
  auto* loudness = qobject_cast<analysis::LoudnessView*>(again.ViewOf("loudness"));
  EXPECT_EQ(level->Reading(), analysis::MeterReading::kLceq);
  EXPECT_EQ(loudness->TargetLufs(), -18.5);
  EXPECT_EQ(loudness->TruePeakLimit(), -2);
}

TEST_F(AnalysisWindowTest, TheExportedPictureIsTheWindowAsShown) {
  AnalysisWindow& w = Fed();
  w.ShowFrame(StereoFrame(0.05));
  QApplication::processEvents();
  ASSERT_TRUE(w.ExportPicture());
  const QImage saved(File("vokamir-analysis.png"));
  ASSERT_FALSE(saved.isNull());
  const QImage window = w.grab().toImage().convertToFormat(saved.format());
  EXPECT_EQ(saved.size(), window.size());
  EXPECT_EQ(pictures::Differences(saved, window), "");
}

TEST_F(AnalysisWindowTest, NothingMeasuredYetIsNothingToExport) {
  AnalysisWindow& w = Fed();
  EXPECT_FALSE(w.ExportTraces());
  EXPECT_FALSE(w.ExportVerdict());
  EXPECT_FALSE(w.SaveReference());
  EXPECT_EQ(w.findChildren<QMessageBox*>().size(), 3);
  EXPECT_FALSE(QFile::exists(File("vokamir-traces.csv")));
}

// A write that fails part way (files may grow to 200 bytes only, and every export is longer): each
// export says why in a message that names the file, and the old file keeps its bytes, with no
// temporary file left beside it.
TEST_F(AnalysisWindowTest, AnExportThatFailsPartWaySaysWhyAndKeepsTheOldFile) {
  AnalysisWindow& w = Fed();
  w.ShowFrame(StereoFrame(0.05));
  w.TakeReference();
  QApplication::processEvents();
  answer_ = File("old.txt");
  const QByteArray old(100, 'o');
  {
    QFile file(answer_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(old), old.size());
  }
  const QDir folder(QString::fromStdString(files_.Path()));
  faults::FileSizeLimit limit(200);
  ASSERT_TRUE(limit.Set()) << "cannot limit the size of files: " << limit.Error();
  const std::pair<const char*, bool (AnalysisWindow::*)()> exports[] = {
      {"traces", &AnalysisWindow::ExportTraces},
      {"verdict", &AnalysisWindow::ExportVerdict},
      {"picture", &AnalysisWindow::ExportPicture},
      {"reference", &AnalysisWindow::SaveReference},
  };
  for (const auto& [name, save] : exports) {
    SCOPED_TRACE(name);
    EXPECT_FALSE((w.*save)());
    const auto boxes = w.findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(),
              "Cannot save " + QDir::toNativeSeparators(answer_) + ":\nFile too large");
    delete boxes[0];
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden), QStringList{"old.txt"});
    QFile file(answer_);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), old);
  }
}

// A geometry from the settings file is fitted to the screen it lands on: never larger than its
// available area, never with a part off it (the bar at the bottom holds the controls), room
// left above for a title bar. One that is no rectangle (inverted, empty) or lies on no screen
// gives the default size.
TEST_F(AnalysisWindowTest, ARestoredGeometryIsFittedToTheScreenOrTheDefault) {
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  const int width = QGuiApplication::primaryScreen()->geometry().width();
  // A size that fits on the screen with room to spare and is above the window's least size.
  const QSize least = AnalysisWindow().minimumSizeHint();
  ASSERT_LT(least.width() + 40, available.width()) << "the screen is too small for this test";
  const QSize modest(least.width() + 10, least.height() + 10);
  struct Case {
    const char* name;
    QRect saved;
    bool fitted;  // else the default
  };
  const Case cases[] = {
      {"within the screen", QRect(available.topLeft() + QPoint(20, 60), modest), true},
      {"99999 by 99999", QRect(0, 0, 99999, 99999), true},
      {"saved on a taller screen",
       QRect(available.left() + 20, available.top() + 60, modest.width(), available.height() + 120),
       true},
      {"partly off to the right",
       QRect(QPoint(available.right() - 200, available.top() + 60), modest), true},
      {"partly off the top", QRect(QPoint(available.left() + 20, available.top() - 100), modest),
       true},
      {"inverted", QRect(QPoint(500, 400), QPoint(100, 100)), false},
      {"of no size", QRect(50, 50, 0, 0), false},
      {"far off every screen", QRect(100000, 100000, 500, 400), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_.reset();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(config_.Path()) + "/vokamir"));
    {
      std::ofstream file(config_.Path() + "/vokamir/vokamir.conf", std::ios::trunc);
      file << "[analysis]\ngeometry=" << SavedGeometry(c.saved, width).toBase64().toStdString()
           << "\n";
    }
    AnalysisWindow& w = Fed();
    QApplication::processEvents();
    if (!c.fitted) {
      EXPECT_EQ(w.size(), QSize(900, 600));
      continue;
    }
    const QRect frame = w.frameGeometry();
    EXPECT_TRUE(available.contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    // What fits keeps its place and size; what does not is moved onto the screen, and shrunk
    // where it is larger, but no more than that.
    if (c.saved.top() >= available.top() + 60 && c.saved.right() < available.right() - 40 &&
        c.saved.bottom() < available.bottom() - 40) {
      EXPECT_EQ(w.geometry(), c.saved);
    } else {
      EXPECT_GE(w.width(), std::min(c.saved.width(), available.width() - 40));
      EXPECT_GE(w.height(), std::min(c.saved.height(), available.height() - 80));
    }
  }
}

// "Load reference..." takes regular files only: a device that never ends (/dev/zero reported a
// size of 0 and was read without end) and a FIFO with no writer (its open waited for one) are
// refused at once, with one message saying why, and the window goes on.
TEST_F(AnalysisWindowTest, ADeviceOrAPipeIsRefusedAsAReferenceAndTheWindowGoesOn) {
  const std::string fifo = files_.Path() + "/pipe.csv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  AnalysisWindow& w = Fed();
  w.ShowFrame(StereoFrame(0.05));
  for (const std::string& path : {std::string("/dev/zero"), fifo, files_.Path()}) {
    SCOPED_TRACE(path);
    answer_ = QString::fromStdString(path);
    bool loaded;
    {
      // Past a generous limit, a writer opens the FIFO and goes: the old wait ends in an empty
      // read instead of holding the test.
      const RunawayGuard guard(std::chrono::seconds(20), [&] {
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
      });
      loaded = w.LoadReference();
    }
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(w.Spectrum->Reference());
    const auto boxes = w.findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(), "Cannot load " + QDir::toNativeSeparators(answer_) +
                                    ":\nnot a regular file (a device, a pipe or a folder): not a "
                                    "reference");
    delete boxes[0];
    // Still answering: a key freezes, a frame after the release is shown.
    QTest::keyClick(&w, Qt::Key_Space);
    EXPECT_TRUE(w.Frozen());
    QTest::keyClick(&w, Qt::Key_Space);
    w.ShowFrame(StereoFrame(0.10, 2 * kToneBin, -10));
    EXPECT_EQ(w.Spectrum->Traces().Live(0)[2 * kToneBin], -10);
  }
}

// A spreadsheet's "CSV UTF-8" starts with a byte-order mark: taken. Levels no spectrum has
// (infinite, or 3.4e38 dBFS, which were drawn as spikes the height of the plot) are refused with
// their line.
TEST_F(AnalysisWindowTest, AReferenceWithAByteOrderMarkIsTakenAndAbsurdLevelsAreRefused) {
  AnalysisWindow& w = Fed();
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* refusal;  // nullptr: taken
  };
  const Case cases[] = {
      {"a byte-order mark", "\xEF\xBB\xBFHz,mine\r\n100,-20\r\n200,-30\r\n", nullptr},
      {"infinite", "Hz,mine\n100,-20\n200,-inf\n", "line 3: a level beyond \u00B1400 dBFS"},
      {"3.4e38 dBFS", "Hz,mine\n100,3.4e38\n", "line 2: a level beyond \u00B1400 dBFS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.Spectrum->SetReference(std::nullopt);
    answer_ = File("reference.csv");
    {
      QFile file(answer_);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(c.bytes);
    }
    const bool loaded = w.LoadReference();
    const auto boxes = w.findChildren<QMessageBox*>();
    if (c.refusal == nullptr) {
      EXPECT_TRUE(loaded);
      ASSERT_TRUE(w.Spectrum->Reference());
      EXPECT_THAT(w.Spectrum->Reference()->names, testing::ElementsAre("mine"));
      EXPECT_EQ(w.Spectrum->Reference()->levels[0], (std::vector<float>{-20, -30}));
      EXPECT_TRUE(boxes.empty());
      continue;
    }
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(w.Spectrum->Reference());
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(), "Cannot load " + QDir::toNativeSeparators(answer_) + ":\n" +
                                    QString::fromUtf8(c.refusal));
    delete boxes[0];
  }
}

// A trace's name from a file is shown in the legend as a reference's ("ref ..."), without its
// control characters (as U+FFFD) and cut at 40 characters with "…".
TEST_F(AnalysisWindowTest, TheLegendShowsReferenceNamesEscapedAndCut) {
  AnalysisWindow& w = Fed();
  w.ShowFrame(StereoFrame(0.05));
  const std::string longName(100, 'n');
  w.Spectrum->SetReference(analysis::TraceTable{{"tone\x1b[31m\tred\x7f", longName, "mic \xc3\xa9"},
                                                {100, 200},
                                                {{-1, -2}, {-3, -4}, {-5, -6}}});
  const QStringList names = w.Spectrum->LegendNames();
  ASSERT_EQ(names.size(), 5);  // L live, R live, and the three
  EXPECT_EQ(names[2], QString::fromUtf8("ref tone\uFFFD[31m\uFFFDred\uFFFD"));
  EXPECT_EQ(names[3], QStringLiteral("ref ") + QString(35, QLatin1Char('n')) + QChar(0x2026));
  EXPECT_EQ(names[4], QString::fromUtf8("ref mic \xc3\xa9"));
}

// On a device with a stored calibration the meter reads dB SPL: a 1 kHz sine of amplitude 0.5
// (-6.02 dBFS) where a full-scale sine reads 100 dB SPL reads LAF 94.0 dB SPL. Its Reset goes
// to the measuring thread: the Leq starts again.
TEST_F(AnalysisWindowTest, TheMeterReadsDbSplOnACalibratedDeviceAndResetsTheThreadsLeq) {
  QString error;
  ASSERT_TRUE(StoreCalibration(QString(), Calibration{100, QStringLiteral("2027-01-02")}, error))
      << error.toStdString();
  auto* meter = MeasuringWithView<analysis::LevelMeterView>("level");
  ASSERT_NE(meter, nullptr);
  Sine sine{1000};
  const auto push = [&] { return sine.Push(*backend_); };
  using Meter = analysis::LevelMeterView;
  const auto elapsed = [&] {
    const QStringList hms = meter->Text(Meter::kElapsed).split(':');
    return hms.size() == 3 ? hms[0].toInt() * 3600 + hms[1].toInt() * 60 + hms[2].toInt() : -1;
  };
  ASSERT_TRUE(support::RunUntil(
      [&] {
        push();
        return meter->Text(Meter::kLevel) == "94.0" && elapsed() >= 2;
      },
      20s))
      << meter->Text(Meter::kLevel).toStdString() << " " << meter->Text(Meter::kUnit).toStdString();
  EXPECT_EQ(meter->Text(Meter::kUnit), "dB SPL");
  EXPECT_EQ(meter->Text(Meter::kCalibration), "");
  const int before = elapsed();
  QTest::mouseClick(meter->ResetButton, Qt::LeftButton);
  EXPECT_TRUE(support::RunUntil(
      [&] {
        push();
        return elapsed() >= 0 && elapsed() < before;
      },
      10s))
      << meter->Text(Meter::kElapsed).toStdString();
}

// Shown, the bands view has the thread measure its bands, weighted as it asks: a 125 Hz sine of
// amplitude 0.5 reads -6.0 dBFS in the 125 Hz third unweighted, and 16.1 dB less A weighted
// (IEC 61672-1's A weighting at 125 Hz).
TEST_F(AnalysisWindowTest, TheBandsViewHasTheThreadMeasureItsBandsWeightedAsItAsks) {
  auto* bands = MeasuringWithView<analysis::BandsView>("bands");
  ASSERT_NE(bands, nullptr);
  Sine sine{125};
  const auto push = [&] { return sine.Push(*backend_); };
  const auto reads = [&](double db) {
    const int band = static_cast<int>(bands->Labels().indexOf("125"));
    if (band < 0) return false;
    const std::optional<double> level = bands->LevelOf(0, band);
    return level && std::abs(*level - db) < 0.2;
  };
  EXPECT_TRUE(support::RunUntil(
      [&] {
        push();
        return reads(-6.02);
      },
      20s));
  EXPECT_EQ(bands->Labels().size(), 31);
  bands->SetWeighting('A');
  EXPECT_TRUE(support::RunUntil(
      [&] {
        push();
        return reads(-6.02 - 16.1);
      },
      20s));
}

// Every view of the registry has its entry in the Views menu on the bar: it starts shown or
// hidden as the registry says, the entry hides and shows it, the window stays whole with the
// others, a hidden view is not fed, and the next window has each as it was left.
TEST_F(AnalysisWindowTest, EveryViewIsShownAndHiddenByTheViewsMenuAndRemembered) {
  const std::span<const analysis::ViewKind> kinds = analysis::ViewKinds();
  {
    AnalysisWindow& w = Fed();
    ASSERT_EQ(w.Views().size(), kinds.size());
    ASSERT_EQ(w.ViewActions.size(), kinds.size());
    QList<QAction*> menu;
    for (const QToolButton* b : w.Bar->findChildren<QToolButton*>()) {
      if (b->text() == "Views" && b->menu() != nullptr) menu = b->menu()->actions();
    }
    EXPECT_EQ(menu, QList<QAction*>(w.ViewActions.begin(), w.ViewActions.end()));
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      SCOPED_TRACE(kinds[i].key);
      analysis::View* view = w.Views()[i];
      EXPECT_EQ(w.ViewOf(kinds[i].key), view);
      EXPECT_EQ(w.ViewActions[i]->text(), QString::fromUtf8(kinds[i].title));
      EXPECT_EQ(view->isVisible(), kinds[i].shownAtFirst);
      EXPECT_EQ(w.ViewActions[i]->isChecked(), kinds[i].shownAtFirst);
      w.ViewActions[i]->trigger();
      EXPECT_EQ(view->isVisible(), !kinds[i].shownAtFirst);
    }
    QApplication::processEvents();
    for (analysis::View* view : w.Views()) {
      if (!view->isVisible()) continue;
      EXPECT_TRUE(w.rect().contains(view->geometry())) << view->objectName().toStdString();
      EXPECT_GE(view->height(), view->minimumSizeHint().height())
          << view->objectName().toStdString();
    }
    ASSERT_FALSE(w.Spectrum->isVisible());
    w.ShowFrame(StereoFrame(0.05));
    EXPECT_TRUE(w.Spectrum->Traces().Empty()) << "a hidden view was fed";
    w.close();
  }
  AnalysisWindow& again = Fed();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(again.Views()[i]->isVisible(), !kinds[i].shownAtFirst) << kinds[i].key;
  }
}

// Each view the Views menu adds stays whole beside those shown at first, at the window's default
// size and at 700x450 (the window's least width is the verdict line's and the bar's, which the
// view does not widen; a view added may make it taller): inside the window, at least its least
// size, overlapping no other view; all of them together at the default size too.
TEST_F(AnalysisWindowTest, EachViewShownStaysWholeAtTheDefaultSizeAnd700x450) {
  const std::span<const analysis::ViewKind> kinds = analysis::ViewKinds();
  const auto whole = [](AnalysisWindow& w) {
    std::vector<QRect> taken;
    for (analysis::View* view : w.Views()) {
      if (!view->isVisible()) continue;
      SCOPED_TRACE(view->objectName().toStdString());
      const QRect r = view->geometry();
      EXPECT_TRUE(w.rect().contains(r));
      EXPECT_GE(r.height(), view->minimumSizeHint().height());
      EXPECT_GE(r.width(), view->minimumSizeHint().width());
      for (const QRect& other : taken) EXPECT_FALSE(r.intersects(other));
      taken.push_back(r);
    }
  };
  struct Case {
    std::vector<std::size_t> added;
    QSize size;
  };
  std::vector<Case> cases;
  std::vector<std::size_t> all;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i].shownAtFirst) continue;
    all.push_back(i);
    for (const QSize size : {QSize(900, 600), QSize(700, 450)}) cases.push_back({{i}, size});
  }
  cases.push_back({all, QSize(900, 600)});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.added.size() << " added, first " << kinds[c.added[0]].key
                                    << ", " << c.size.width() << "x" << c.size.height());
    window_.reset();
    AnalysisWindow& w = Fed();
    w.ShowFrame(analysistest::KnownFrame(1));  // stereo: the verdict's two rows
    QApplication::processEvents();
    const int leastWidth = w.minimumSizeHint().width();
    for (const std::size_t i : c.added) w.ViewActions[i]->setChecked(true);
    w.resize(c.size);
    w.ShowFrame(analysistest::KnownFrame(1.1));
    QApplication::processEvents();
    // As wide as asked; taller only where the views added and the bar's rows need it.
    EXPECT_EQ(w.width(), std::max(c.size.width(), leastWidth));
    EXPECT_GE(w.height(), c.size.height());
    EXPECT_LE(w.height(), std::max(c.size.height(), w.minimumSizeHint().height()));
    whole(w);
    for (const std::size_t i : c.added) w.ViewActions[i]->setChecked(false);
  }
}

TEST(AnalysisWindowAtScale2, StaysWholeWithEachView) {
  pictures::ExpectPassingAtScale2("AnalysisWindowTest.EachViewShownStaysWhole*",
                                  "analysis-window-whole-at-scale-2.log");
}

// Shown, the window measures the device's float stream: a 1 kHz sine at 48 kHz in stereo reads
// 1000.00 Hz, B5 +21 cents, at -6.02 dBFS (amplitude 0.5) on the left and -18.06 on the right.
// Closed, it stops the stream.
TEST_F(AnalysisWindowTest, MeasuresTheInputWhileShownAndStopsTheStreamWhenClosed) {
  window_ = std::make_unique<AnalysisWindow>();
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  ASSERT_TRUE(window_->Measuring());
  std::vector<float> chunk(2 * 2400);
  long long n = 0;
  const auto push = [&] {
    for (std::size_t i = 0; i < chunk.size(); i += 2, ++n) {
      chunk[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * n / 48000.0));
      chunk[i + 1] = 0.25f * chunk[i];
    }
    return backend_->PushFloat(chunk);
  };
  const auto shows = [&](int channel, analysis::VerdictView::Column column) {
    return window_->Verdict->Text(channel, column);
  };
  ASSERT_TRUE(support::RunUntil(
      [&] {
        if (n < 48000 * 2) {
          EXPECT_EQ(push(), 1);
        }
        return shows(0, analysis::VerdictView::kFundamental) == "1000.00 Hz" &&
               shows(1, analysis::VerdictView::kFundamental) == "1000.00 Hz";
      },
      10s))
      << shows(0, analysis::VerdictView::kFundamental).toStdString();
  EXPECT_EQ(shows(0, analysis::VerdictView::kNote), "B5 +21");
  EXPECT_EQ(shows(0, analysis::VerdictView::kRms), "-6.02");
  EXPECT_EQ(shows(1, analysis::VerdictView::kRms), "-18.06");
  EXPECT_EQ(window_->Spectrum->Traces().Bins(), 4097);
  EXPECT_EQ(window_->Spectrum->Traces().Shown(), (std::vector<int>{0, 1}));

  window_->close();
  EXPECT_FALSE(window_->Measuring());
  EXPECT_TRUE(support::RunUntil([&] { return push() == 0; }, 5s)) << "the stream still runs";
  // Shown again, it measures again.
  window_->show();
  EXPECT_TRUE(window_->Measuring());
  EXPECT_TRUE(support::RunUntil([&] { return push() == 1; }, 5s));
}

}  // namespace
