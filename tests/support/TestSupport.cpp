#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cstdlib>
#include <unistd.h>

namespace TestSupport {

namespace {

// mkdtemp makes the folder for its owner alone, as a runtime folder must be.
void PointAtNewFolder(const char *sVariable)
{
    QByteArray tmpl = QDir::tempPath().toLocal8Bit() + "/tevrin-test-XXXXXX";
    if (const char *made = mkdtemp(tmpl.data()))
        setenv(sVariable, made, 1);
}

} // namespace

void IsolateUserSettings()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    PointAtNewFolder("XDG_CONFIG_HOME");
    PointAtNewFolder("XDG_RUNTIME_DIR");
}

bool WaitFor(const std::function<bool()> &pred, std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!pred())
            QThread::msleep(1);
    }
    return true;
}

bool WriteFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data) == data.size();
}

QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace TestSupport
