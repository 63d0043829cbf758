// tevrin: the test-sequence runner with its main window.

#include "devices/DeviceTypes.h"
#include "foundation/ProgramInfo.h"
#include "ui/Application.h"
#include "ui/MainWindow.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    // Answered before the window system is asked for a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tevrin %s\n", qPrintable(PackageVersion()));
            return 0;
        }
    }
    // The test manual pane (Qt WebEngine) shares the window's GL contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    TTevrinApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tevrin"));
    RegisterDeviceTypes();
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    TfrmMain window(arguments);
    window.show();
    return app.exec();
}
