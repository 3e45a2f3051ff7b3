// The main window and the program-wide state of Vokamir.
//
// TForm1 holds the components and every handler; each subsystem's handlers live in a file of
// their own: Capture.cpp (capture control and the block handler), Waveform.cpp (the trace and
// the freeze control), Spectrum.cpp (the engine's tables and the chart), Tones.cpp (the two test
// tones). The handlers are thin: the views draw themselves (TImage the trace, TChart in Chart.cpp
// the spectrum, TStatusPanel a status text) and TWindowFrame keeps the window's size under a
// window manager. The arithmetic they rely on is plain C++ under core/, UnitDFT among it. The
// program-wide state is defined in UnitMain.cpp.
//
// What the window adds to its design is fed what it shows as one value, the shown block, handed
// out by the block handler (ShownBlock.h) and wired in Additions.cpp: Menu.cpp holds the context
// menu and the keyboard commands, Export.cpp saving and copying what is shown, Readouts.cpp the
// numbers shown under the pointer, PeakPanel.cpp "Show peak".
#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "audio/wave_audio.h"
#include "core/Canvas.h"
#include "core/ToneStream.h"
#include "core/UnitDFT.h"
#include "ui/PostedEvents.h"
#include "widgets/Chart.h"
#include "widgets/LineArea.h"
#include "widgets/WindowFrame.h"

class QAction;
class QContextMenuEvent;
class QFrame;
class QMenu;
class QPushButton;
class QStatusBar;
class TInputMenu;
class TPeakPanel;
class TReadouts;
class TShownBlocks;
class TStatusPanel;
struct ShownBlock;

inline constexpr int BlockSamples = 1000;             // samples per captured block (50 ms)
inline constexpr DWORD CaptureSamplesPerSec = 20000;  // the capture device's rate
inline constexpr int FormOuterWidth = 540;
inline constexpr int FormClientHeight = 517;
inline constexpr int PanelHeight = 56;
inline constexpr int ChartHeight = 247;
inline constexpr int StatusBarHeight = 22;
// The trace's image: what the panel, the chart and the status bar leave of the client's height.
inline constexpr int ImageHeight = FormClientHeight - PanelHeight - ChartHeight - StatusBarHeight;

using TBlock = std::array<std::int16_t, BlockSamples>;

// Image1: shows its bitmap and reports mouse presses. The bitmap has the image's size in the
// window's own pixels, whatever the screen's scale: the trace's geometry depends on it.
class TImage final : public QWidget {
 public:
  explicit TImage(QWidget* parent);

  // A new black bitmap of exactly the image's size.
  void Reset();
  // Draws a block as the trace: black in a one-pixel green frame, the line through the samples.
  void DrawTrace(const std::int16_t* samples, int count);

  QImage Picture;                         // the bitmap drawn on
  PixelCanvas Canvas();                   // a canvas over the bitmap
  PixelCanvas Canvas(const QRect& part);  // one over a part of it, its top left corner at (0, 0)
  std::function<void(Qt::MouseButton)> OnMouseDown;  // called for every press

  // Picture changed within `area` (all of it, without one): it is repainted there.
  void Changed(const QRegion& area);
  void Changed() { Changed(rect()); }
  // All of Picture as it is now has been painted on the screen.
  bool PictureShown() const { return Unshown.isEmpty(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;  // the second press of a double click

 private:
  QRegion Unshown;                // where Picture differs from what was last painted
  std::vector<int> TraceColumns;  // the column of every sample, for a bitmap this wide:
  int TraceColumnsWidth = -1;
  LineArea TraceArea{40};  // where the trace drawn last lies, gathered as it is drawn
  // Where the trace on the picture lies; empty while the picture holds something else.
  QRegion TraceDrawn;
};

class TForm1 final : public QWidget, public WaveMessageTarget {
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Components.
  TImage* Image1;
  QFrame* Panel1;
  QPushButton* Button2;  // "MakeSoundOld"
  QPushButton* Button1;  // "MakeSoundNew"
  TChart* ChartSpectr;
  TFastLineSeries* Series1;  // the chart's one series
  QStatusBar* StatusBar1;
  std::array<TStatusPanel*, 4> StatusPanels;

  // Start-up and shut-down.
  void FormCreate();
  void FormClose();

  // Capture.
  void ToggleCapture();
  void MMWimData(WAVEHDR* header);
  // What the window shows now: the engine's block and magnitudes, and whether it is frozen.
  ShownBlock ShownNow() const;

  // Waveform.
  void DrawWaveform(TBlock block);
  void Image1MouseDown(Qt::MouseButton button);

  // Spectrum.
  void PrepareTables();
  void SetUpChart();
  void ShowSpectrum();

  // Tones.
  void Button2Click();
  void Button1Click();
  void PlayToneClip(std::uint8_t amplitude);

  // The capture device's notifications, from any thread: posted to the GUI thread.
  void PostWaveMessage(UINT message, HWAVEIN device, WAVEHDR* header) override;

  QString PanelText(int panel) const;

  // The context menu (chart, status bar, Menu key, Shift+F10) and the window's commands, each an
  // action with its shortcuts, active whenever the window is (Menu.cpp). The menu is built when
  // it is first needed: Menu() builds it, ContextMenu and InputMenu are null until then.
  QMenu* Menu();
  QMenu* ContextMenu = nullptr;
  TInputMenu* InputMenu = nullptr;  // "Input device", first in the menu
  QAction* FreezeAction = nullptr;
  QAction* ShowPeakAction = nullptr;
  QAction* SavePictureAction = nullptr;
  QAction* SaveBlockAction = nullptr;
  QAction* SaveSpectrumAction = nullptr;
  QAction* CopySpectrumAction = nullptr;
  QAction* CloseAction = nullptr;
  QAction* AnalysisAction = nullptr;  // "Analysis window": calls OpenAnalysis
  // Opens the analysis window beside this one, where a program provides one
  // (analysis/MainWindowLink.h); the entry does nothing while this is empty.
  std::function<void()> OpenAnalysis;

  // The shown block, handed out after each block, and what is fed it (Additions.cpp): a view of
  // another window subscribes to ShownBlocks.
  TShownBlocks* ShownBlocks = nullptr;
  TReadouts* Readouts = nullptr;  // the numbers under the pointer (Readouts.cpp)
  TPeakPanel* Peak = nullptr;     // "Show peak" in panel 3 (PeakPanel.cpp)

  // Opens the context menu at a point of the screen.
  void PopUpMenu(const QPoint& globalPos);
  // Freezes a live display and releases a frozen one, as the left and right presses do.
  void ToggleFreeze();

  // Saving and copying what is shown (Export.cpp). Each takes the picture, block or spectrum as
  // it is when called, then asks for the file. A file is written whole or not at all: into a
  // temporary file beside it, renamed over it at the end. A failure opens a message box with the
  // reason (not waiting for it to be closed) and returns false; so does a cancelled dialog.
  bool SavePicture();
  bool SaveBlock();
  bool SaveSpectrum();
  void CopySpectrum();
  // The shown spectrum as text: one line per bin, "frequency in Hz,magnitude".
  QString SpectrumCsv() const;
  // Asks where to save: a caption, a suggested file name and a name filter; an empty result
  // cancels. A file dialog unless replaced (tests pass a path without one).
  std::function<QString(const QString& caption, const QString& name, const QString& filter)>
      AskSavePath;

 protected:
  bool event(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateComponents();
  void CreateAdditions();
  void CreateMenu();
  void ConfigureChart();
  void LayOut(int clientWidth);
  void FixStatusPanels();
  QString DialogSavePath(const QString& caption, const QString& name, const QString& filter);
  bool WriteAtomically(const QString& path, const QByteArray& bytes);
  QPoint MenuPlaceForKeys() const;
  void ReportFailure(const QString& text);

  bool Closed = false;
  bool Shown = false;
  PostedEvents WaveHandOff;  // the capture messages
  TWindowFrame Frame;
  QString SaveFolder;  // where the last file was saved
};

// Program-wide state.
extern TForm1* Form1;
extern std::unique_ptr<TDFT> DFT;
extern double CaptureRate;
extern bool CaptureRunning;
extern WAVEFORMATEX WaveFormat;
extern HWAVEIN WaveInHandle;
extern std::unique_ptr<char[]> WaveInMemory;  // the one capture buffer, from start to stop
extern WAVEHDR WaveInHeader;
extern std::uint32_t TickNow;
extern std::uint32_t TickPrev;
extern std::uint32_t TickStart;
extern bool Frozen;
extern std::array<QString, 256> FreqLabels;
extern double TonePhase1;
extern double TonePhase2;
extern HWAVEOUT WaveOutHandle;
extern WAVEHDR WaveOutHeaders[2];
extern std::uint8_t WaveOutBuffers[2][tones::ToneBufferBytes];

// Writes the shared format; its rate whole, since the tone stream reads it on another thread.
void SetWaveFormat(const WAVEFORMATEX& format);
// The tone stream's notification routine.
void WaveOutProc(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                 DWORD_PTR param2);
