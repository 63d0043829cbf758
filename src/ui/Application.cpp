/*
 * Catches exceptions that escape event handlers, logs them and, if allowed, shows them in a
 * message box; it also turns the start arguments into options. Both notify and Guard end in
 * Report, which alone reads the two flags below.
 */
#include "ui/Application.h"

#include "engine/EngineUtils.h"
#include "foundation/Msg.h"

#include <QMessageBox>

namespace {

bool gShowBoxes = true;
// The message box runs its own event loop, in which another handler may throw. While this is set,
// such an error is only logged, so boxes do not pile up.
bool gBoxOpen = false;

} // namespace

// QApplication keeps the reference to argc, so argc and argv must outlive this object.
TTevrinApplication::TTevrinApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

bool TTevrinApplication::notify(QObject *aReceiver, QEvent *aEvent)
{
    // Qt does not support exceptions thrown through its event loop, so they must stop here. The
    // event then counts as not handled.
    try {
        return QApplication::notify(aReceiver, aEvent);
    } catch (const std::exception &e) {
        ApplicationErrors::Report(e);
    } catch (...) {
        ApplicationErrors::Report(Exception(QStringLiteral("Unknown error")));
    }
    return false;
}

namespace ApplicationErrors {

void Report(const std::exception &e)
{
    const QString text = ExceptionText(e);
    // Logged before the flags are checked, so an error is recorded even when no box appears.
    TMsg::Fatal(text);
    if (!gShowBoxes || gBoxOpen)
        return;
    gBoxOpen = true;
    QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("Error"), text);
    gBoxOpen = false;
}

void Guard(const std::function<void()> &aAction)
{
    // Anything not derived from std::exception passes on to the caller, unlike in notify.
    try {
        aAction();
    } catch (const std::exception &e) {
        Report(e);
    }
}

void SetShowBoxes(bool bShow)
{
    gShowBoxes = bShow;
}

} // namespace ApplicationErrors

TStartOptions TStartOptions::Parse(const QStringList &aArguments)
{
    TStartOptions options;
    for (const QString &argument : aArguments) {
        // A launcher gives "+File:" alone when it has no file for "+File:%f":
        // that names no file.
        const bool file = argument.startsWith(QLatin1String("+File:")) && argument.size() > 6;
        // A bare "+File:" is not plain either, because of its plus sign; it matches no branch and
        // is skipped without an error.
        const bool plain
            = !argument.isEmpty() && !argument.startsWith(QLatin1Char('+')) && !argument.startsWith(QLatin1Char('-'));
        // The first file wins: with "a b", FileName is "a" and "b" is ignored.
        if ((file || plain) && !options.HasFile) {
            options.HasFile = true;
            options.FileName = file ? argument.mid(6) : argument;
        } else if (argument.startsWith(QLatin1String("+AutoStart"))) {
            // Only the start is compared, so "+AutoStart1" switches it on too.
            options.AutoStart = true;
        } else if (argument.startsWith(QLatin1String("+DebugOn"))) {
            options.DebugOn = true;
        } else if (argument.startsWith(QLatin1String("+Socket:"))) {
            bool ok = false;
            // "+Socket: 3" gives 3; "+Socket:" and "+Socket:-1" leave Socket as it was and add an
            // error. Parsing goes on, so the caller gets all errors together.
            const int socket = argument.mid(8).trimmed().toInt(&ok);
            if (ok && socket >= 0)
                options.Socket = socket;
            else
                options.Errors << QStringLiteral("Invalid socket number: ") + argument;
        } else if (argument.startsWith(QLatin1String("+Define:"))) {
            QString name;
            QString value;
            if (ParsePresetDefine(argument.mid(8), name, value))
                SetPresetDefine(options.Defines, name, value);
            else
                options.Errors << QStringLiteral("Invalid define, NAME=VALUE expected: ") + argument;
        }
    }
    return options;
}

const char *TStartOptions::Usage()
{
    // The text describes what Parse accepts, so a new option needs a line here as well.
    return "Usage: tevrin [+File:FILE | FILE] [+AutoStart] [+DebugOn] [+Socket:N] [+Define:NAME=VALUE]...\n"
           "       tevrin --help | --version\n"
           "Opens a test definition file in the window and runs it.\n"
           "\n"
           "  +File:FILE, FILE  open FILE (else the file opened last)\n"
           "  +AutoStart        start the process as soon as the file is loaded\n"
           "  +DebugOn          show the debug messages\n"
           "  +Socket:N         test on socket N of the station's fixture (default 0), with\n"
           "                    the ports, defines and station of its settings group Socket<N>\n"
           "  +Define:NAME=VALUE  #define NAME VALUE before the definition's first line\n"
           "  --help            print this and exit\n"
           "  --version         print the version and exit\n"
           "\n"
           "Keys: F5 Start, F6 Step, F7 Pause, F8 Continue, F9 Stop, Ctrl+O Open.\n"
           "Without a screen, tevrin-cli checks and runs definitions. See tevrin(1).\n";
}
