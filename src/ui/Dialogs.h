// What both windows use to keep a file: asking for it, writing it whole, and a failure the user
// is told of.
#pragma once

#include <QByteArray>
#include <QString>

class QWidget;

namespace dialogs {

// Asks for a file to save (or, with `save` false, an existing one to open) in `folder`, which
// starts as the home folder and then follows the user's last choice. Empty when cancelled.
QString AskPath(QWidget* parent, QString& folder, const QString& caption, const QString& name,
                const QString& filter, bool save);

// Writes `bytes` to `path` whole or not at all: into a temporary file in the target's folder,
// renamed over the target once every byte is written, so that a failed save leaves neither a
// partial file nor a damaged old one. When it fails, `error` is what to tell the user ("Cannot
// save PATH:" and the reason on a line of its own).
bool SaveWhole(const QString& path, const QByteArray& bytes, QString& error);

// A warning that does not wait to be closed: capture and the window go on meanwhile.
void ShowFailure(QWidget* parent, const QString& title, const QString& text);

}  // namespace dialogs
