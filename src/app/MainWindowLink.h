// The analysis window beside the main window: the main window's "Analysis window" entry (and
// --analysis) opens it, and the freeze is one for both: freezing or releasing either window, by
// Space, a click or the menu, freezes or releases the other.
//
// The window is made the first time it is asked for, as a window of its own owned by the main
// window (it goes with it, and closing the main window quits whatever the analysis window does).
// Closing it hides it and stops its measuring; opening it again shows it as it was left.
//
// Made without a remembered place, it opens beside the main window where the screen has room,
// else over it where it hides the least of it, never all of it.
#pragma once

#include <QRect>
#include <QSize>

class TForm1;

namespace analysis {

class AnalysisWindow;

// Gives `form` its analysis window: its "Analysis window" entry opens it from now on.
void LinkAnalysisWindow(TForm1& form);

// Shows the analysis window of `form` (made now if it has none) and brings it to the front.
AnalysisWindow* OpenAnalysisWindow(TForm1& form);

// Where a window whose frame is `frame` large goes beside `main` (a frame too) within `screen`
// (its available area): right of it, else left, below, above, wholly on the screen and
// overlapping nothing; else on the screen where it hides the least of `main`; and should that
// be all of it, lower than the main window's title bar, shorter for it down to `least`. The
// frame's rectangle.
QRect PlaceBeside(const QRect& main, QSize frame, QSize least, const QRect& screen);

}  // namespace analysis
