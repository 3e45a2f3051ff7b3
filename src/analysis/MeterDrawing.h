// What the meter views draw alike, on the analysis window's look: a level bar with its peak mark,
// and a strip of levels over the last minutes with its grid and labels. Plain painting: the views
// decide where and when.
#pragma once

#include <QColor>
#include <QPen>
#include <QRect>
#include <optional>

#include "analysis/model/Meters.h"
#include "analysis/model/Scale.h"

class QPainter;

namespace analysis {

// A bar across `box` from lowDb (its left end, or its bottom when `vertical`) to highDb, filled up
// to `db` in `color`, with a white mark at `held`; an absent level leaves it empty.
void DrawLevelBar(QPainter& painter, const QRect& box, double lowDb, double highDb,
                  std::optional<double> db, std::optional<double> held, const QColor& color,
                  bool vertical);

// The levels of `levels` every so many dB (as many as fit) across `plot`, labelled at its left,
// and the time under it, from -span at the left to now at the right, every minute.
// The level grid's lines across `plot` and their labels left of it, `gap` pixels from it, at
// least `spacing` lines of the font apart (the pen and font are left as the labels had them).
void DrawLevelGrid(QPainter& painter, const QRect& plot, const LevelAxis& levels, double lineHeight,
                   double spacing, int gap);
void DrawHistoryGrid(QPainter& painter, const QRect& plot, const LevelAxis& levels, double spanS);

// The history's points of the last span seconds before `nowS`, newest at the right: a line, with
// each pixel column's highest and lowest level where several points fall in it; absent levels
// break it.
void DrawHistoryLine(QPainter& painter, const QRect& plot, const LevelAxis& levels,
                     const History& history, double nowS, const QPen& pen);

}  // namespace analysis
