#include "form/UnitMain.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLayout>
#include <QPushButton>
#include <QStatusBar>
#include <memory>

#include "core/ToneStream.h"
#include "form/additions/ButtonKeys.h"
#include "form/additions/ShownBlock.h"
#include "widgets/StatusPanel.h"

// The program-wide state, all of it here.
TForm1* Form1 = nullptr;
std::unique_ptr<TDFT> DFT;
double CaptureRate = 0.0;
bool CaptureRunning = false;
WAVEFORMATEX WaveFormat;
HWAVEIN WaveInHandle{};
std::unique_ptr<char[]> WaveInMemory;
WAVEHDR WaveInHeader;
std::uint32_t TickNow = 0;
std::uint32_t TickPrev = 0;
std::uint32_t TickStart = 0;
bool Frozen = false;
std::array<QString, 256> FreqLabels;
double TonePhase1 = 0.0;
double TonePhase2 = 0.0;
HWAVEOUT WaveOutHandle{};
WAVEHDR WaveOutHeaders[2];
alignas(16) std::uint8_t WaveOutBuffers[2][tones::ToneBufferBytes];

namespace {

// A capture notification on its way to the GUI thread.
class TWaveEvent final : public QEvent {
 public:
  static QEvent::Type Kind() {
    static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
    return kind;
  }
  TWaveEvent(UINT message, WAVEHDR* header) : QEvent(Kind()), Message(message), Header(header) {}
  const UINT Message;
  WAVEHDR* const Header;
};

QFont WindowFont() {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setStyleHint(QFont::SansSerif);  // where it is missing: the system's sans serif
  font.setPixelSize(11);
  return font;
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), Frame(this, FormOuterWidth, [this](int clientWidth) {
        LayOut(clientWidth);
        Image1->Reset();
      }) {
  Form1 = this;
  CreateComponents();
  FormCreate();
  ShownBlocks->Show(ShownNow());  // what start-up shows, before the first block
}

TForm1::~TForm1() {
  // A window that goes away without being closed must not leave the device posting to it.
  if (CaptureRunning) ToggleCapture();
  if (Form1 == this) Form1 = nullptr;
}

// The components as designed: the image on top, then the panel with the two buttons, the chart
// and the status bar, all across the full client width.
void TForm1::CreateComponents() {
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFont(WindowFont());
  setAutoFillBackground(true);

  Image1 = new TImage(this);
  Image1->OnMouseDown = [this](Qt::MouseButton button) {
    Image1MouseDown(button);
    ShownBlocks->SetFrozen(Frozen);
  };
  Image1->setAccessibleName(QStringLiteral("Waveform"));
  Image1->setAccessibleDescription(
      QStringLiteral("The last block of sound, 50 ms; left click freezes, right click releases"));

  Panel1 = new QFrame(this);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Button2 = new QPushButton(QStringLiteral("MakeSoundOld"), Panel1);
  Button2->setGeometry(8, 16, 89, 25);
  Button1 = new QPushButton(QStringLiteral("MakeSoundNew"), Panel1);
  Button1->setGeometry(104, 16, 97, 25);
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  auto* buttonKeys = new TButtonKeys(this);  // Return and Enter press them; Space freezes
  Button1->installEventFilter(buttonKeys);
  Button2->installEventFilter(buttonKeys);

  ConfigureChart();
  ChartSpectr->setAccessibleName(QStringLiteral("Spectrum"));
  ChartSpectr->setAccessibleDescription(
      QStringLiteral("Magnitudes of the last block in 256 bins from 0 to 5100 Hz"));

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setSizeGripEnabled(false);
  const int widths[4] = {100, 50, 50, 50};
  for (int i = 0; i < 4; ++i) {
    StatusPanels[i] = new TStatusPanel(StatusBar1);
    StatusPanels[i]->setFixedWidth(widths[i]);
    StatusBar1->addWidget(StatusPanels[i]);
  }
  LayOut(FormOuterWidth);
  CreateAdditions();
}

// The panels keep the places the bar gives them when it is first shown: a new text neither moves
// nor resizes one, so it repaints that panel alone and never lays the bar out again.
void TForm1::FixStatusPanels() {
  StatusBar1->layout()->activate();
  for (TStatusPanel* panel : StatusPanels) panel->setFixedSize(panel->size());
}

void TForm1::LayOut(int clientWidth) {
  setFixedSize(clientWidth, FormClientHeight);
  Image1->setGeometry(0, 0, clientWidth, ImageHeight);
  Panel1->setGeometry(0, ImageHeight, clientWidth, PanelHeight);
  ChartSpectr->setGeometry(0, ImageHeight + PanelHeight, clientWidth, ChartHeight);
  StatusBar1->setGeometry(0, FormClientHeight - StatusBarHeight, clientWidth, StatusBarHeight);
}

void TForm1::FormCreate() {
  setWindowTitle(QStringLiteral("Vokamir"));
  // Qt paints every widget into an off-screen backing store first: double buffering is on.
  Frame.Moved();  // the outer width: 540
  Image1->Reset();
  DFT = std::make_unique<TDFT>();
  PrepareTables();
  TickNow = 0;
  TickPrev = 0;
  TickStart = 0;
  SetUpChart();
  Frozen = false;
  ToggleCapture();
}

void TForm1::FormClose() {
  ToggleCapture();
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (!Closed) {
    Closed = true;
    FormClose();
  }
  event->accept();
}

void TForm1::PostWaveMessage(UINT message, HWAVEIN, WAVEHDR* header) {
  if (message != MM_WIM_DATA) return;  // the only wave message the window handles
  WaveHandOff.Post(this, new TWaveEvent(message, header));  // the buffer it filled, seen whole
}

bool TForm1::event(QEvent* event) {
  WaveHandOff.Received();
  if (event->type() == TWaveEvent::Kind()) {
    const auto* wave = static_cast<TWaveEvent*>(event);
    if (wave->Message == MM_WIM_DATA) MMWimData(wave->Header);
    return true;
  }
  switch (event->type()) {
    case QEvent::Show:
      if (!Shown) {
        Shown = true;
        FixStatusPanels();
      }
      Frame.Shown();
      break;
    case QEvent::Move:
      Frame.Moved();
      break;
    case QEvent::Resize:
      Frame.Resized();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

bool TForm1::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
  Frame.NativeEvent(eventType, message);
  return QWidget::nativeEvent(eventType, message, result);
}

QString TForm1::PanelText(int panel) const {
  return StatusPanels.at(panel)->text();
}
