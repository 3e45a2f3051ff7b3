// The application icon, 32 x 32: a green wave over a yellow spectrum peak on dark green, as
// both windows and the desktop entry show it.
#pragma once

#include <QIcon>

QIcon ApplicationIcon();
