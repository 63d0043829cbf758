// tevrin: the test-sequence runner with its main window.

#include "devices/DeviceTypes.h"
#include "foundation/ProgramInfo.h"
#include "foundation/RegIO.h"
#include "foundation/SocketLock.h"
#include "ui/Application.h"
#include "ui/MainWindow.h"

#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

bool HasArgument(int argc, char **argv, const char *sArgument)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], sArgument) == 0)
            return true;
    return false;
}

// Qt WebEngine, which shows the test manual, ends a process that runs as
// root unless its sandbox is switched off; the window says so first, in its
// own words, and ends before it opens.
bool RefusedAsRoot(int argc, char **argv)
{
    if (geteuid() != 0 || std::getenv("QTWEBENGINE_DISABLE_SANDBOX") != nullptr
        || HasArgument(argc, argv, "--no-sandbox"))
        return false;
    const char *flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags != nullptr && std::strstr(flags, "--no-sandbox") != nullptr)
        return false;
    std::fputs("tevrin: the window cannot run as root. Its test manual is shown by Qt WebEngine,\n"
               "whose sandbox does not run as root.\n"
               "Start tevrin as an ordinary user (in the group dialout for serial ports,\n"
               "plugdev for FTDI adapters), or run the definition without a window with\n"
               "tevrin-cli, which runs as root too. To open the window as root anyway, set\n"
               "QTWEBENGINE_DISABLE_SANDBOX=1: the manual's pages then run without the sandbox.\n",
        stderr);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Answered before the window system is asked for a display.
    if (HasArgument(argc, argv, "--help")) {
        std::fputs(TStartOptions::Usage(), stdout);
        return 0;
    }
    if (HasArgument(argc, argv, "--version")) {
        std::printf("tevrin %s\n", qPrintable(PackageVersion()));
        return 0;
    }
    if (RefusedAsRoot(argc, argv))
        return 1;
    // The test manual pane (Qt WebEngine) shares the window's GL contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    TTevrinApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tevrin"));
    RegisterDeviceTypes();
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    TfrmMain window(arguments);
    // The window has chosen its socket; a second window on it would share
    // its ports and units.
    TSocketLock socket;
    const QString refused = socket.Take(TRegIO::Instance()->Socket());
    if (!refused.isEmpty()) {
        std::fprintf(stderr, "tevrin: %s\n", qPrintable(refused));
        QMessageBox::critical(nullptr, TfrmMain::Title(), refused);
        return 1;
    }
    window.show();
    return app.exec();
}
