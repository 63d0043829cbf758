// tevrin: the test-sequence runner with its main window.

#include "devices/DeviceTypes.h"
#include "ui/Application.h"
#include "ui/MainWindow.h"

int main(int argc, char **argv)
{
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
