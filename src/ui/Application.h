#pragma once

// The application-wide error handler: an exception that escapes a handler
// is logged at fatal level and shown in an error box; it never crosses the
// Qt event loop.

#include "foundation/PresetDefines.h"

#include <QApplication>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

class TTevrinApplication : public QApplication
{
    Q_OBJECT
public:
    TTevrinApplication(int &argc, char **argv);
    bool notify(QObject *aReceiver, QEvent *aEvent) override;
};

namespace ApplicationErrors {

// Logs the exception at fatal level and shows it in the error box (one box
// at a time: an error while a box is open is only logged).
void Report(const std::exception &e);
// Runs aAction and reports what escapes it.
void Guard(const std::function<void()> &aAction);
// Whether error boxes are shown (tests of the handler switch them off).
void SetShowBoxes(bool bShow);

} // namespace ApplicationErrors

// The command-line switches of the window, matched case-sensitively at the
// start of a parameter: "+File:" with a file name, "+AutoStart", "+DebugOn",
// "+Socket:N" (the fixture's socket this window tests, with the settings of
// its group "Socket<N>") and "+Define:NAME=VALUE" (seen as "#define NAME
// VALUE" before a definition's first line; repeatable). A parameter that
// begins with neither "+" nor "-" names the file as "+File:" does (what a
// launcher passes for "%f").
struct TStartOptions {
    QString FileName;
    bool HasFile = false;
    bool AutoStart = false;
    bool DebugOn = false;
    std::optional<int> Socket;
    TPresetDefines Defines;
    // A "+Socket:" or "+Define:" switch that says nothing usable, for the
    // protocol.
    QStringList Errors;

    // aArguments without the program name.
    static TStartOptions Parse(const QStringList &aArguments);
    // The text of "--help".
    static const char *Usage();
};
