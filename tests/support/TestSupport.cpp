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

void IsolateUserSettings()
{
    static QByteArray dir;
    if (!dir.isEmpty())
        return;
    QByteArray tmpl = QDir::tempPath().toLocal8Bit() + "/tevrin-test-XXXXXX";
    if (char *made = mkdtemp(tmpl.data()))
        dir = made;
    if (dir.isEmpty())
        return;
    setenv("XDG_CONFIG_HOME", dir.constData(), 1);
    // The station's results store lives under the data folder.
    setenv("XDG_DATA_HOME", (dir + "/data").constData(), 1);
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
