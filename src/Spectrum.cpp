// The engine's tables and the spectrum chart: 256 bins, 0 to 5100 Hz, drawn as one yellow line
// on a dark green gradient, with the frequencies below and the bin numbers above.
#include <QFontMetrics>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QLinearGradient>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <QtMath>
#include <cmath>

#include "UnitMain.h"
#include "core/BlockMath.h"

namespace {

QFont ChartFont(int pixels) {
  QFont font(QStringLiteral("Arial"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(pixels * 72.0 / 96.0);  // designed at 96 pixels per inch
  return font;
}

const QColor kGreen(0, 128, 0);
const QColor kOlive(128, 128, 0);

// How many bins apart the bottom labels stand: a label turned upright takes its line height
// along the axis and keeps a gap of a tenth of that to the next one.
int BottomLabelStep(const QFont& font, double plotWidth, int bins) {
  const double extent = QFontMetricsF(font).height() * 1.1;
  const double perBin = plotWidth / (bins - 1);
  return std::max(1, static_cast<int>(std::ceil(extent / perBin)));
}

}  // namespace

void TForm1::PrepareTables() {
  CaptureRate = 20000.0;
  DFT->FillTables();
}

// The chart as designed; its labels and points come with SetUpChart.
void TForm1::ConfigureChart() {
  Chart = new QChart;
  QLinearGradient gradient(0, 0, 0, 1);
  gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
  gradient.setColorAt(0, QColor(30, 62, 32));
  gradient.setColorAt(1, Qt::black);
  Chart->setBackgroundBrush(gradient);
  Chart->setBackgroundPen(Qt::NoPen);
  Chart->setBackgroundRoundness(0);
  Chart->setPlotAreaBackgroundVisible(false);
  Chart->setDropShadowEnabled(false);
  Chart->legend()->hide();
  Chart->setTitle(QString());
  Chart->setAnimationOptions(QChart::NoAnimation);

  LeftAxis = new QValueAxis;
  LeftAxis->setRange(-10, 500);
  LeftAxis->setTickType(QValueAxis::TicksDynamic);
  LeftAxis->setTickAnchor(0);
  LeftAxis->setTickInterval(50);
  LeftAxis->setLabelFormat(QStringLiteral("%d"));  // whole ticks: the same text as "##0.##"
  LeftAxis->setLabelsFont(ChartFont(15));
  LeftAxis->setLabelsColor(kGreen);
  LeftAxis->setLineVisible(false);
  LeftAxis->setGridLinePen(QPen(QColor(45, 64, 45), 1, Qt::DashDotDotLine));
  LeftAxis->setMinorGridLineVisible(false);
  LeftAxis->setMinorTickCount(0);

  BottomAxis = new QCategoryAxis;
  BottomAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  BottomAxis->setLabelsAngle(-90);
  BottomAxis->setLabelsFont(ChartFont(15));
  BottomAxis->setLabelsColor(kGreen);
  BottomAxis->setLinePen(QPen(QColor(0, 64, 0)));
  BottomAxis->setGridLinePen(QPen(QColor(50, 80, 51), 1, Qt::DotLine));
  BottomAxis->setMinorGridLineVisible(false);
  // The axis title stands below the rotated labels, in the chart's bottom margin: inside the
  // axis it would take the room the chart leaves its horizontal axes, and squeeze the labels.
  BottomAxis->setTitleText(QStringLiteral("Spectr"));
  BottomAxis->setTitleFont(ChartFont(11));
  BottomAxis->setTitleBrush(Qt::white);
  BottomAxis->setTitleVisible(false);
  BottomTitle = new QGraphicsSimpleTextItem(BottomAxis->titleText(), Chart);
  BottomTitle->setFont(BottomAxis->titleFont());
  BottomTitle->setBrush(BottomAxis->titleBrush());
  connect(Chart, &QChart::plotAreaChanged, this, [this](const QRectF& plot) {
    const QRectF title = BottomTitle->boundingRect();
    BottomTitle->setPos(plot.center().x() - title.width() / 2,
                        Chart->size().height() - Chart->margins().bottom());
    if (ChartSpectr) ChartSpectr->InvalidateLayer();
  });

  TopAxis = new QValueAxis;
  TopAxis->setTickType(QValueAxis::TicksDynamic);
  TopAxis->setTickAnchor(0);
  TopAxis->setTickInterval(25);
  TopAxis->setLabelFormat(QStringLiteral("%d"));
  TopAxis->setLabelsFont(ChartFont(15));
  TopAxis->setLabelsColor(kOlive);
  TopAxis->setLineVisible(false);
  TopAxis->setGridLineVisible(false);
  TopAxis->setMinorGridLineVisible(false);
  TopAxis->setMinorTickCount(0);

  Series1 = new QLineSeries;
  QPen yellow(Qt::yellow);
  yellow.setWidth(1);
  Series1->setPen(yellow);
  Series1->setColor(Qt::yellow);
  Series1->setPointsVisible(false);
  // Every label is drawn whole; the bottom labels are spaced so that they never touch.
  for (QAbstractAxis* axis :
       {static_cast<QAbstractAxis*>(LeftAxis), static_cast<QAbstractAxis*>(BottomAxis),
        static_cast<QAbstractAxis*>(TopAxis)}) {
    axis->setTruncateLabels(false);
  }
  Chart->addSeries(Series1);
  Chart->addAxis(LeftAxis, Qt::AlignLeft);
  Chart->addAxis(BottomAxis, Qt::AlignBottom);
  Chart->addAxis(TopAxis, Qt::AlignTop);
  Series1->attachAxis(BottomAxis);
  Series1->attachAxis(TopAxis);
  Series1->attachAxis(LeftAxis);

  ChartSpectr = new TSpectrumView(Chart, this);
  ChartSpectr->setFrameShape(QFrame::NoFrame);
  ChartSpectr->setRenderHint(QPainter::Antialiasing, false);
  ChartSpectr->setContentsMargins(0, 0, 0, 0);
  ChartSpectr->setBackgroundBrush(Qt::black);
  // The series moves with every block; a couple of hundred items need no spatial index that
  // would be rebuilt for it each time.
  ChartSpectr->scene()->setItemIndexMethod(QGraphicsScene::NoIndex);
}

// Labels every bin with its frequency and starts the line flat at zero.
void TForm1::SetUpChart() {
  const int bins = DFT->BinCount;
  for (int i = 0; i < bins; ++i) {
    FreqLabels[i] =
        QString::fromStdString(blockmath::FrequencyLabel(i, CaptureRate, DFT->SampleCount));
  }
  SpectrumPoints.resize(bins);
  for (int i = 0; i < bins; ++i) SpectrumPoints[i] = QPointF(i, 0);
  Series1->replace(SpectrumPoints);
  TopAxis->setRange(0, bins - 1);
  BottomAxis->setRange(0, bins - 1);
  BottomAxis->setStartValue(-1);
  ArrangeChart();
}

// What depends on the chart's size: its margins, and which bins carry a bottom label.
void TForm1::ArrangeChart() {
  const int bins = DFT->BinCount;
  // Margins of 4 % of the width at the sides and 2 % of the height at top and bottom.
  const QSize size = ChartSpectr->size();
  const int titleHeight = qCeil(BottomTitle->boundingRect().height());
  Chart->setMargins(QMargins(qRound(size.width() * 0.04), qRound(size.height() * 0.02),
                             qRound(size.width() * 0.04),
                             qRound(size.height() * 0.02) + titleHeight));
  Chart->layout()->setContentsMargins(0, 0, 0, 0);

  for (const QString& label : BottomAxis->categoriesLabels()) BottomAxis->remove(label);
  Chart->resize(size);
  Chart->layout()->activate();
  const int step = BottomLabelStep(BottomAxis->labelsFont(), Chart->plotArea().width(), bins);
  for (int i = 0; i < bins; i += step) BottomAxis->append(FreqLabels[i], i);
  // The new labels are laid out now, not on a later turn of the event loop: the view's layer of
  // everything but the series is drawn from what the chart looks like from here on.
  Chart->layout()->activate();
  ChartSpectr->InvalidateLayer();
}

// The magnitudes of the current block replace the line's 256 points in one update.
void TForm1::ShowSpectrum() {
  DFT->ComputeMagnitudes();
  for (int j = 0; j < DFT->BinCount; ++j) SpectrumPoints[j].setY(DFT->Magnitudes[j]);
  ChartSpectr->ReplacePoints(Series1, SpectrumPoints);
}
