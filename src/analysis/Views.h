// The analysis window's views, in one table: each view's key (its settings' names start with it),
// its title in the window's Views menu, whether it is shown at first, where it stands and how
// it is made. Adding a view is its file and one entry here; the window makes, lays out, feeds,
// shows, hides and remembers every view in the table alike.
#pragma once

#include <span>

class QWidget;

namespace analysis {

class View;
class ViewHost;

// Where a view stands: across the top (the verdict), in the main column (the plots, one under
// the other), or in the column at the right (the meters).
enum class ViewPlace { kTop, kMain, kSide };

struct ViewKind {
  const char* key;    // "level": the settings "levelShown", "levelReading"...
  const char* title;  // "Sound level"
  bool shownAtFirst;
  ViewPlace place;
  int stretch;  // its share of its column's height, beside the others shown there
  View* (*make)(ViewHost& host, QWidget* parent);
};

// In the order they stand in their places.
std::span<const ViewKind> ViewKinds();

}  // namespace analysis
