// The icon files a desktop shows for Vokamir (PNGs drawn from the SVG at build time) are the
// picture the window itself shows as its icon: the same colours in the same places.
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <cstdlib>
#include <string>

#include "app/Icon.h"

namespace {

struct Difference {
  double mean = 0;      // mean absolute difference per channel, 0..255
  double farShare = 0;  // share of pixels where some channel differs by more than 96
};

Difference Compare(const QImage& a, const QImage& b) {
  Difference d;
  long total = 0;
  int far = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      const int dr = std::abs(qRed(p) - qRed(q));
      const int dg = std::abs(qGreen(p) - qGreen(q));
      const int db = std::abs(qBlue(p) - qBlue(q));
      total += dr + dg + db;
      if (dr > 96 || dg > 96 || db > 96) ++far;
    }
  }
  const int pixels = a.width() * a.height();
  d.mean = double(total) / (3.0 * pixels);
  d.farShare = double(far) / pixels;
  return d;
}

class IconFile : public testing::TestWithParam<int> {};

TEST_P(IconFile, LooksLikeTheWindowsIcon) {
  const int size = GetParam();
  const QImage window =
      ApplicationIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(window.size(), QSize(32, 32));

  const std::string path =
      std::string(ICON_DIR) + "/" + std::to_string(size) + "/io.github.vokamir.Vokamir.png";
  const QImage file(QString::fromStdString(path));
  ASSERT_FALSE(file.isNull()) << "cannot read " << path;
  ASSERT_EQ(file.size(), QSize(size, size));
  // Opaque, like the window's icon: no corner shows the desktop through it.
  EXPECT_EQ(qAlpha(file.pixel(0, 0)), 255);
  EXPECT_EQ(qAlpha(file.pixel(size - 1, size - 1)), 255);

  const QImage scaled = file.convertToFormat(QImage::Format_RGB32)
                            .scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const Difference d = Compare(window, scaled);
  std::printf("%d px icon against the window's: mean difference %.1f, %.1f %% far off\n", size,
              d.mean, 100 * d.farShare);
  // Drawn from the same lines, the two differ by antialiasing only; the 16 px one, scaled up,
  // is blurred but still the same picture.
  EXPECT_LT(d.mean, size >= 32 ? 4.0 : 20.0);
  EXPECT_LT(d.farShare, size >= 32 ? 0.01 : 0.08);
}

INSTANTIATE_TEST_SUITE_P(Icon, IconFile, testing::Values(16, 32, 48, 64, 128, 256),
                         [](const auto& info) { return std::to_string(info.param) + "px"; });

}  // namespace
