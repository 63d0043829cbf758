/*
 * Catches exceptions at event delivery, logs them and shows them in a box, and reads the window's
 * start switches. Event handlers are covered through notify(), while other code can run an action
 * through Guard() with the same reporting.
 */
#include "ui/Application.h"

#include "engine/EngineUtils.h"
#include "foundation/Msg.h"

#include <QMessageBox>

namespace {

bool gShowBoxes = true;
bool gBoxOpen = false;

} // namespace

TTevrinApplication::TTevrinApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

bool TTevrinApplication::notify(QObject *aReceiver, QEvent *aEvent)
{
    try {
        return QApplication::notify(aReceiver, aEvent);
    } catch (const std::exception &e) {
        ApplicationErrors::Report(e);
    } catch (...) {
        ApplicationErrors::Report(Exception(QStringLiteral("Unknown error")));
    }
    // An event whose handler threw counts as not handled.
    return false;
}

namespace ApplicationErrors {

void Report(const std::exception &e)
{
    const QString text = ExceptionText(e);
    TMsg::Fatal(text);
    // The box runs its own event loop, so a further error can arrive here while it is open; the
    // flag keeps boxes from piling up.
    if (!gShowBoxes || gBoxOpen)
        return;
    gBoxOpen = true;
    QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("Error"), text);
    gBoxOpen = false;
}

void Guard(const std::function<void()> &aAction)
{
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
        if (argument.startsWith(QLatin1String("+File:")) && !options.HasFile) {
            options.HasFile = true;
            // Drops the six characters of "+File:". Only the first such switch counts.
            options.FileName = argument.mid(6);
        } else if (argument.startsWith(QLatin1String("+AutoStart"))) {
            options.AutoStart = true;
        } else if (argument.startsWith(QLatin1String("+DebugOn"))) {
            options.DebugOn = true;
        }
    }
    return options;
}
