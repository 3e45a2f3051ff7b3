// The two dialogs both windows use: asking for a file, and a failure the user is told of.
#pragma once

#include <QString>

class QWidget;

namespace dialogs {

// Asks for a file to save (or, with `save` false, an existing one to open) in `folder`, which
// starts as the home folder and then follows the user's last choice. Empty when cancelled.
QString AskPath(QWidget* parent, QString& folder, const QString& caption, const QString& name,
                const QString& filter, bool save);

// A warning that does not wait to be closed: capture and the window go on meanwhile.
void ShowFailure(QWidget* parent, const QString& title, const QString& text);

}  // namespace dialogs
