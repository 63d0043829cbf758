#include "TestSupport.h"

#include "devices/DeviceTypes.h"

#include <QApplication>
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include <dlfcn.h>
#include <link.h>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The xcb variant runs on a private Xvfb display that lives as long as the
// test program. Xvfb picks a free display itself and tells its number
// (-displayfd), so test programs started side by side never share or steal
// one another's display.
std::unique_ptr<QProcess> StartXvfb()
{
    auto xvfb = std::make_unique<QProcess>();
    xvfb->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The kernel ends the server with the program, however that ends (an
    // abort, a crash, CTest's kill at a time-out), where no handler of ours
    // would run: a server left over keeps CTest's output pipe open until the
    // test's time-out.
    const pid_t program = getpid();
    xvfb->setChildProcessModifier([program] {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != program) // the program ended before prctl
            _exit(1);
    });
    xvfb->start(QStringLiteral("Xvfb"),
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
    if (!xvfb->waitForStarted(5000))
        return nullptr;
    QByteArray number;
    for (int i = 0; i < 100 && !number.endsWith('\n'); ++i) {
        if (xvfb->state() != QProcess::Running)
            break;
        xvfb->waitForReadyRead(100);
        number += xvfb->readAllStandardOutput();
    }
    bool ok = false;
    const int display = number.trimmed().toInt(&ok);
    if (!ok) {
        xvfb->kill();
        xvfb->waitForFinished();
        return nullptr;
    }
    qputenv("DISPLAY", QByteArray(":") + QByteArray::number(display));
    return xvfb;
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
#define TEVRIN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEVRIN_UNDER_ASAN 1
#endif
#endif

#if defined(TEVRIN_UNDER_ASAN)
// The web engine (Chromium) deletes objects of its own through a base of
// another size; ASan cannot suppress that check for one library only.
extern "C" const char *__asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

namespace {

// Mesa's GL driver, loaded for the web engine's shared GL context, is
// unloaded before LeakSanitizer looks: what its globals held then counts as
// leaked, from a module without a name to suppress it by. Kept loaded, its
// globals still hold it.
void KeepGlDriversLoaded()
{
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info *aInfo, size_t, void *aDrivers) {
            const std::string_view name(aInfo->dlpi_name);
            if (name.ends_with("_dri.so"))
                static_cast<std::vector<std::string> *>(aDrivers)->emplace_back(name);
            return 0;
        },
        &drivers);
    for (const std::string &driver : drivers)
        dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace
#endif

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
#if defined(TEVRIN_UNDER_ASAN)
        KeepGlDriversLoaded();
#endif
        RegisterDeviceTypes();
        result = RUN_ALL_TESTS();
    }
    if (xvfb) {
        xvfb->terminate();
        xvfb->waitForFinished(3000);
    }
    return result;
}
