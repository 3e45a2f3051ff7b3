// Keeping what is shown: the picture, the block and the spectrum saved and read back, the
// spectrum copied, and saves that fail (a folder that cannot be written, a directory in the
// file's place, a full file system) leaving the old file as it was and no temporary file.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "audio/wave_image.h"
#include "core/LittleEndian.h"
#include "window_fixture.h"

namespace {

using windowtest::Block;
using windowtest::Cosine;
using windowtest::Rgb;

// Every bin has something, one sample stands at each end of the 16-bit range.
TBlock Busy() {
  return Block([](int i) {
    if (i == 10) return -32768;
    if (i == 11) return 32767;
    return 9 * DFT->CosTable[i][50] + 3 * DFT->SinTable[i][117] / 5 + (i * 7919) % 601 - 300;
  });
}

QByteArray Read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size());
}

QStringList Listing(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                QDir::NoDotAndDotDot);
}

// A tmpfs mounted on a folder for the test's lifetime: `size` bytes, read-only after Seal().
class TmpfsMount {
 public:
  TmpfsMount(const QString& folder, const char* size) : folder_(folder.toStdString()) {
    const std::string options = std::string("size=") + size + ",mode=0755";
    mounted_ =
        ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
    options_ = options;
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }
  bool Seal() {
    return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                   options_.c_str()) == 0;
  }

 private:
  std::string folder_, options_, error_;
  bool mounted_ = false;
};

// A folder made immutable, where even root creates nothing; the flag is cleared at the end.
class ImmutableFolder {
 public:
  explicit ImmutableFolder(const QString& folder) {
    fd_ = ::open(folder.toStdString().c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!set_) error_ = std::strerror(errno);
  }
  ~ImmutableFolder() {
    int flags = 0;
    if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  bool Set() const { return set_; }
  const std::string& Error() const { return error_; }

 private:
  int fd_ = -1;
  bool set_ = false;
  std::string error_;
};

class ExportTest : public windowtest::WindowTest {
 protected:
  // Saves go to `path` without a dialog.
  void SaveTo(const QString& path) {
    form_->AskSavePath = [path](const QString&, const QString&, const QString&) { return path; };
  }

  QList<QMessageBox*> Messages() const { return form_->findChildren<QMessageBox*>(); }

  void CloseMessages() {
    for (QMessageBox* box : Messages()) box->close();
    DeliverUntil([&] { return Messages().isEmpty(); });
  }

  // The three saves, one after the other, each failing onto `target` in `folder`: a message
  // with the target and `reason`, the program going on, the folder as it was, the old file too.
  void ExpectEverySaveFails(const QString& folder, const QString& target,
                            const testing::Matcher<std::string>& reason) {
    const QStringList before = Listing(folder);
    const QFileInfo old(target);
    const QByteArray oldBytes = old.isFile() ? Read(target) : QByteArray();
    SaveTo(target);
    const std::pair<const char*, bool (TForm1::*)()> saves[] = {
        {"picture", &TForm1::SavePicture},
        {"block", &TForm1::SaveBlock},
        {"spectrum", &TForm1::SaveSpectrum},
    };
    for (const auto& [name, save] : saves) {
      SCOPED_TRACE(name);
      EXPECT_FALSE((form_.get()->*save)());
      const QList<QMessageBox*> boxes = Messages();
      ASSERT_EQ(boxes.size(), 1) << "no message, or more than one";
      EXPECT_TRUE(boxes[0]->isVisible());
      EXPECT_EQ(boxes[0]->icon(), QMessageBox::Warning);
      const QString text = boxes[0]->text();
      EXPECT_TRUE(text.startsWith("Cannot save " + QDir::toNativeSeparators(target) + ":\n"))
          << text.toStdString();
      const std::string why = text.section('\n', 1).toStdString();
      EXPECT_THAT(why, reason);
      EXPECT_THAT(why, testing::Not(testing::HasSubstr("Unknown error")));
      // The message waits without holding the window up.
      PushBlock(Cosine(7));
      CloseMessages();

      EXPECT_EQ(Listing(folder), before) << "a file was left behind, or one went missing";
      EXPECT_EQ(QFileInfo(target).isDir(), old.isDir());
      if (old.isFile()) {
        EXPECT_EQ(Read(target), oldBytes) << "the old file was changed";
      }
    }
  }
};

TEST_F(ExportTest, AFrozenBlockSavedAsWavReadsBackSampleForSample) {
  TForm1& form = Start();
  const TBlock shown = Busy();
  PushBlock(shown);
  Press(form.Image1, Qt::LeftButton);
  PushBlock(Cosine(20));  // arrives while frozen: not shown, not saved
  QTemporaryDir folder;
  const QString path = folder.filePath("block.wav");
  SaveTo(path);
  ASSERT_TRUE(form.SaveBlock());

  const QByteArray file = Read(path);
  ASSERT_EQ(file.size(), 46 + 2 * BlockSamples);
  const auto* b = reinterpret_cast<const std::uint8_t*>(file.constData());
  EXPECT_EQ(file.left(4), "RIFF");
  EXPECT_EQ(le::Get32(b + 4), static_cast<std::uint32_t>(file.size() - 8));
  EXPECT_EQ(file.mid(8, 8), "WAVEfmt ");
  EXPECT_EQ(le::Get32(b + 16), 18u);
  EXPECT_EQ(le::Get16(b + 20), 1);       // PCM
  EXPECT_EQ(le::Get16(b + 22), 1);       // mono
  EXPECT_EQ(le::Get32(b + 24), 20000u);  // samples a second
  EXPECT_EQ(le::Get32(b + 28), 40000u);  // bytes a second
  EXPECT_EQ(le::Get16(b + 32), 2);       // bytes a frame
  EXPECT_EQ(le::Get16(b + 34), 16);      // bits
  EXPECT_EQ(file.mid(38, 4), "data");
  EXPECT_EQ(le::Get32(b + 42), 2u * BlockSamples);
  int differing = 0;
  for (int i = 0; i < BlockSamples; ++i) {
    if (static_cast<std::int16_t>(le::Get16(b + 46 + 2 * i)) != shown[i]) ++differing;
  }
  EXPECT_EQ(differing, 0) << "samples differ from the block shown";

  // The program's own reader takes it as a playable clip.
  const auto image = audio::ParseWaveImage(std::span<const std::uint8_t>(b, file.size()));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->samples.size(), 2u * BlockSamples);
}

TEST_F(ExportTest, AFrozenSpectrumSavedAsCsvReadsBackValueForValueAndCopiesTheSame) {
  TForm1& form = Start();
  PushBlock(Busy());
  const QList<QPointF> shown = windowtest::Points(*form.Series1);
  Press(form.Image1, Qt::LeftButton);
  PushBlock(Cosine(20));
  QTemporaryDir folder;
  const QString path = folder.filePath("spectrum.csv");
  SaveTo(path);
  ASSERT_TRUE(form.SaveSpectrum());

  const QByteArray file = Read(path);
  ASSERT_TRUE(file.endsWith('\n'));
  const QList<QByteArray> lines = file.chopped(1).split('\n');
  ASSERT_EQ(lines.size(), 256) << "one line a bin, no header";
  int nonzero = 0;
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    const QList<QByteArray> fields = lines[i].split(',');
    ASSERT_EQ(fields.size(), 2) << lines[i].toStdString();
    bool ok1 = false, ok2 = false;
    EXPECT_EQ(fields[0].toInt(&ok1), 20 * i);
    EXPECT_EQ(fields[1].toLongLong(&ok2), static_cast<long long>(shown[i].y()));
    EXPECT_TRUE(ok1 && ok2) << "not plain whole numbers: " << lines[i].toStdString();
    if (shown[i].y() != 0) ++nonzero;
  }
  EXPECT_GT(nonzero, 100) << "a spectrum this sparse proves little";

  QGuiApplication::clipboard()->clear();
  form.CopySpectrumAction->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toUtf8(), file);
}

TEST_F(ExportTest, ThePictureSavedIsTheWindowAsShown) {
  TForm1& form = Start();
  PushBlock(Busy());
  QTemporaryDir folder;
  const QString path = folder.filePath("window.png");
  SaveTo(path);
  ASSERT_TRUE(form.SavePicture());
  const QImage saved = QImage::fromData(Read(path), "PNG");
  ASSERT_FALSE(saved.isNull()) << "not a PNG";
  EXPECT_EQ(saved.size(), form.size() * form.devicePixelRatio());
  EXPECT_TRUE(Rgb(saved) == Rgb(form.grab().toImage()));
}

// What is saved is what was shown when the command was given, whatever arrives while the user
// picks the file.
TEST_F(ExportTest, TheBlockAndSpectrumSavedAreThoseShownWhenAsked) {
  TForm1& form = Start();
  QTemporaryDir folder;
  form.AskSavePath = [&](const QString&, const QString& name, const QString&) {
    PushBlock(Cosine(10));  // live: the window moves on meanwhile
    return folder.filePath(name);
  };
  const TBlock shown = Cosine(50);
  PushBlock(shown);
  ASSERT_TRUE(form.SaveBlock());
  ASSERT_EQ(form.Series1->PointAt(10).y, 500) << "the window did not move on";
  const QByteArray wav = Read(folder.filePath("vokamir-block.wav"));
  ASSERT_EQ(wav.size(), 46 + 2 * BlockSamples);
  for (int i : {0, 1, 5, 999}) {
    EXPECT_EQ(static_cast<std::int16_t>(
                  le::Get16(reinterpret_cast<const std::uint8_t*>(wav.constData()) + 46 + 2 * i)),
              shown[i]);
  }

  PushBlock(shown);
  const QString csv = form.SpectrumCsv();
  ASSERT_TRUE(csv.contains("\n1000,500\n"));
  ASSERT_TRUE(form.SaveSpectrum());
  EXPECT_EQ(QString::fromUtf8(Read(folder.filePath("vokamir-spectrum.csv"))), csv);
}

TEST_F(ExportTest, ASaveReplacesAnOldFileWholeAndACancelWritesNothing) {
  TForm1& form = Start();
  PushBlock(Cosine(50));
  QTemporaryDir folder;
  const QString path = folder.filePath("spectrum.csv");
  Write(path, QByteArray(20000, 'x'));
  SaveTo(path);
  ASSERT_TRUE(form.SaveSpectrum());
  EXPECT_EQ(QString::fromUtf8(Read(path)), form.SpectrumCsv());
  EXPECT_EQ(Listing(folder.path()), QStringList{"spectrum.csv"});

  SaveTo(QString());  // the dialog cancelled
  PushBlock(Cosine(10));
  EXPECT_FALSE(form.SaveSpectrum());
  EXPECT_FALSE(form.SaveBlock());
  EXPECT_FALSE(form.SavePicture());
  EXPECT_TRUE(Messages().isEmpty());
  EXPECT_EQ(Listing(folder.path()), QStringList{"spectrum.csv"});
  EXPECT_TRUE(Read(path).contains("\n1000,500\n"));
}

// Root writes through permissions: the folder is a read-only file system where the machine lets
// the test mount one, else a folder with the immutable attribute, which binds root too.
TEST_F(ExportTest, SavingIntoAFolderThatCannotBeWrittenReportsItAndKeepsTheOldFile) {
  Start();
  PushBlock(Busy());
  QTemporaryDir scratch;
  const QString folder = scratch.filePath("locked");
  ASSERT_TRUE(QDir().mkdir(folder));
  const QString target = folder + "/old.csv";
  Write(target, "old contents\n");
  // Without write permission for anyone but root; root is held back by a read-only file system
  // where the machine lets the test mount one, else by the folder's immutable attribute.
  std::optional<TmpfsMount> mount;
  std::optional<ImmutableFolder> immutable;
  if (::geteuid() != 0) {
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
  } else {
    mount.emplace(folder, "64k");
    if (mount->Mounted()) {
      Write(target, "old contents\n");
      ASSERT_TRUE(mount->Seal()) << std::strerror(errno);
    } else {
      const std::string mountError = mount->Error();
      mount.reset();
      immutable.emplace(folder);
      if (!immutable->Set()) {
        GTEST_SKIP() << "no folder root cannot write: mounting failed (" << mountError
                     << "), setting the immutable attribute failed (" << immutable->Error() << ")";
      }
    }
  }
  using testing::HasSubstr;
  const auto reason =
      testing::AnyOf(HasSubstr("Read-only file system"), HasSubstr("not writable"),
                     HasSubstr("Operation not permitted"), HasSubstr("Permission denied"));
  {
    SCOPED_TRACE("over an old file");
    ExpectEverySaveFails(folder, target, reason);
  }
  {
    SCOPED_TRACE("a new file");
    ExpectEverySaveFails(folder, folder + "/new.csv", reason);
  }
  if (::geteuid() != 0)
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(ExportTest, SavingOntoADirectoryReportsItAndLeavesTheDirectory) {
  Start();
  PushBlock(Busy());
  QTemporaryDir scratch;
  const QString target = scratch.filePath("taken");
  ASSERT_TRUE(QDir().mkdir(target));
  Write(target + "/inside.txt", "kept\n");
  ExpectEverySaveFails(scratch.path(), target, testing::HasSubstr("directory"));
  EXPECT_EQ(Read(target + "/inside.txt"), "kept\n");
}

TEST_F(ExportTest, SavingOntoAFullFileSystemReportsItAndKeepsTheOldFile) {
  Start();
  PushBlock(Busy());
  QTemporaryDir scratch;
  const QString folder = scratch.filePath("full");
  ASSERT_TRUE(QDir().mkdir(folder));
  TmpfsMount mount(folder, "64k");
  if (!mount.Mounted()) {
    GTEST_SKIP() << "this machine does not let the test mount a small file system: "
                 << mount.Error();
  }
  const QString target = folder + "/old.wav";
  Write(target, QByteArray(100, 'o'));
  {
    // Fill what is left.
    QFile filler(folder + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray page(4096, 'f');
    int pages = 0;
    while (filler.write(page) == page.size())
      ASSERT_LT(++pages, 1000) << "the file system never filled";
  }
  ExpectEverySaveFails(folder, target, testing::HasSubstr("No space left on device"));
}

}  // namespace
