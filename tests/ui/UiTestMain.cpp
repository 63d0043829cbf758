#include "TestSupport.h"

#include "devices/DeviceTypes.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The xcb variant runs on a private Xvfb display that lives as long as the
// test program.
std::unique_ptr<QProcess> StartXvfb()
{
    auto xvfb = std::make_unique<QProcess>();
    const QString display = QStringLiteral(":%1").arg(100 + QCoreApplication::applicationPid() % 400);
    xvfb->start(QStringLiteral("Xvfb"),
        { display, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x1024x24"),
            QStringLiteral("-nolisten"), QStringLiteral("tcp") });
    if (!xvfb->waitForStarted(5000))
        return nullptr;
    for (int i = 0; i < 100; ++i) {
        // Its report must not reach standard output (the test list is read there).
        QProcess probe;
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.setStandardOutputFile(QProcess::nullDevice());
        probe.start(QStringLiteral("xdpyinfo"), { QStringLiteral("-display"), display });
        if (probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) {
            qputenv("DISPLAY", display.toLocal8Bit());
            return xvfb;
        }
        QThread::msleep(50);
    }
    xvfb->kill();
    xvfb->waitForFinished();
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    TestSupport::IsolateUserSettings();
    const QByteArray platform(TEVRIN_UI_TEST_PLATFORM);
    qputenv("QT_QPA_PLATFORM", platform);
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    std::unique_ptr<QProcess> xvfb;
    // InitGoogleTest has taken the gtest flags out of argv already.
    const bool listing = GTEST_FLAG_GET(list_tests);
    if (platform == "xcb" && !listing) {
        QCoreApplication probe(argc, argv); // QProcess needs an application
        xvfb = StartXvfb();
        if (!xvfb)
            qputenv("TEVRIN_NO_XVFB", "1");
    }
    if (platform == "xcb" && (listing || !xvfb))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int result = 0;
    {
        QApplication app(argc, argv);
        RegisterDeviceTypes();
        result = RUN_ALL_TESTS();
    }
    if (xvfb) {
        xvfb->terminate();
        xvfb->waitForFinished(3000);
    }
    return result;
}
