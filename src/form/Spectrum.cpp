// The engine's tables and the spectrum chart: 256 bins, 0 to 5100 Hz, drawn as one yellow line
// on a dark green gradient, with the frequencies below and the bin numbers above.
#include <QFont>

#include "core/BlockMath.h"
#include "form/UnitMain.h"

namespace {

// Arial, which Liberation Sans stands in for where it is missing: the same metrics.
QFont ChartFont(int pixels) {
  QFont font(QStringLiteral("Arial"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixels);
  return font;
}

}  // namespace

void TForm1::PrepareTables() {
  CaptureRate = 20000.0;
  DFT->FillTables();
}

// The chart as designed; its labels and points come with SetUpChart.
void TForm1::ConfigureChart() {
  ChartSpectr = new TChart(this);
  Series1 = ChartSpectr->Series();
  Series1->Color = Qt::yellow;
  ChartSpectr->GradientTop = QColor(30, 62, 32);
  ChartSpectr->GradientBottom = Qt::black;
  ChartSpectr->LabelFont = ChartFont(15);
  ChartSpectr->TitleFont = ChartFont(11);

  TChartAxis& left = ChartSpectr->LeftAxis;
  left.Automatic = false;
  left.Minimum = -10;
  left.Maximum = 500;
  left.LabelColor = QColor(0, 128, 0);
  left.LabelSeparation = 10;
  left.GridColor = QColor(45, 64, 45);
  left.GridStyle = Qt::DashDotDotLine;

  TChartAxis& bottom = ChartSpectr->BottomAxis;
  bottom.LabelColor = QColor(0, 128, 0);
  bottom.LabelSeparation = 10;
  bottom.GridColor = QColor(50, 80, 51);
  bottom.GridStyle = Qt::DotLine;
  bottom.LineColor = QColor(0, 64, 0);
  bottom.Title = QStringLiteral("Spectr");
  bottom.TitleColor = Qt::white;

  TChartAxis& top = ChartSpectr->TopAxis;
  top.LabelColor = QColor(128, 128, 0);
  top.LabelSeparation = 20;
  top.Ticks = true;
  ChartSpectr->Changed();
}

// Labels every bin with its frequency and starts the line flat at zero.
void TForm1::SetUpChart() {
  for (int i = 0; i < DFT->BinCount; ++i) {
    FreqLabels[i] =
        QString::fromStdString(blockmath::FrequencyLabel(i, CaptureRate, DFT->SampleCount));
    Series1->AddXY(i, 0, FreqLabels[i]);
  }
}

// The magnitudes of the current block, one point per bin; the caller has cleared the series.
void TForm1::ShowSpectrum() {
  DFT->ComputeMagnitudes();
  for (int j = 0; j < DFT->BinCount; ++j) Series1->AddXY(j, DFT->Magnitudes[j], FreqLabels[j]);
}
