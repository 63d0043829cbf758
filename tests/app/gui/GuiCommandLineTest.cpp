// tevrin started from a shell: what it answers without a display, and what
// it says when started as root.

#include "foundation/ProgramInfo.h"
#include "foundation/SocketLock.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Runs the built tevrin program as a child process and judges it by its exit code and its two
// output streams. Three of the tests go through a helper that cleans the environment, waits for
// the child to end and hands back what it wrote. The socket test drives its own process instead,
// because that child has to be still running when it is checked.
struct TResult {
    int ExitCode = -1;
    QString Output;
    QString Errors;
};

// Without a display and without the sandbox switch the test runs set.
TResult Start(const QStringList &aCommand, const QString &sPlatform = QString())
{
    // Declared before the process, so it is destroyed after it and the child's configuration
    // folder exists for as long as the child does.
    QTemporaryDir config;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QTWEBENGINE_DISABLE_SANDBOX" })
        env.remove(QLatin1String(name));
    // Has to come after the removal above, which would otherwise take the chosen platform out
    // again.
    if (!sPlatform.isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), sPlatform);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    p.setProcessEnvironment(env);
    p.start(aCommand.first(), aCommand.mid(1));
    EXPECT_TRUE(p.waitForStarted());
    // On a timeout the child is killed and waited for once more, so that it has really ended
    // before its exit status and output are read.
    if (!p.waitForFinished(30000)) {
        ADD_FAILURE() << "tevrin did not end";
        p.kill();
        p.waitForFinished();
    }
    // -2 marks a child that crashed or was killed, so it cannot pass for the exit codes 0 and 1
    // that the tests expect.
    return { p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2, QString::fromUtf8(p.readAllStandardOutput()),
        QString::fromUtf8(p.readAllStandardError()) };
}

TEST(GuiCommandLineTest, HelpNeedsNoDisplayAndListsTheSwitches)
{
    const TResult r = Start({ QStringLiteral(TEVRIN_GUI_PATH), QStringLiteral("--help") });
    EXPECT_EQ(r.ExitCode, 0) << r.Errors.toStdString();
    for (const char *part : { "Usage: tevrin [+File:FILE | FILE] [+AutoStart] [+DebugOn]", "+File:FILE", "+AutoStart",
             "+DebugOn", "--version", "tevrin-cli" })
        EXPECT_TRUE(r.Output.contains(QLatin1String(part))) << part << "\n" << r.Output.toStdString();
    // Even a single warning on the error stream fails this.
    EXPECT_EQ(r.Errors, QString());
}

TEST(GuiCommandLineTest, VersionNeedsNoDisplay)
{
    const TResult r = Start({ QStringLiteral(TEVRIN_GUI_PATH), QStringLiteral("--version") });
    EXPECT_EQ(r.ExitCode, 0) << r.Errors.toStdString();
    EXPECT_EQ(r.Output, QStringLiteral("tevrin %1\n").arg(PackageVersion()));
}

// As root (or as root of a user namespace of its own) on a platform where the
// window would open.
TEST(GuiCommandLineTest, AsRootItSaysWhyItCannotRunAndWhatToDo)
{
    QStringList command = { QStringLiteral(TEVRIN_GUI_PATH) };
    // An ordinary user becomes root by way of unshare, tried first with the harmless command
    // "true", because a system may forbid user namespaces. The two prepends run back to front and
    // give: unshare --map-root-user tevrin.
    if (geteuid() != 0) {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty()
            || Start({ unshare, QStringLiteral("--map-root-user"), QStringLiteral("true") }).ExitCode != 0)
            GTEST_SKIP() << "not root, and no user namespace to be root in";
        command.prepend(QStringLiteral("--map-root-user"));
        command.prepend(unshare);
    }
    // With a platform that needs no display, a missing display cannot be the reason for the exit
    // code 1.
    const TResult r = Start(command, QStringLiteral("offscreen"));
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_TRUE(r.Errors.startsWith(QLatin1String("tevrin: the window cannot run as root"))) << r.Errors.toStdString();
    for (const char *part : { "Start tevrin as an ordinary user", "tevrin-cli", "QTWEBENGINE_DISABLE_SANDBOX=1" })
        EXPECT_TRUE(r.Errors.contains(QLatin1String(part))) << part << "\n" << r.Errors.toStdString();
    EXPECT_FALSE(r.Errors.contains(QLatin1String("Running as root without --no-sandbox"))) << r.Errors.toStdString();
}

// A second window on a socket that a window or runner holds says so before
// it opens (and then in a box, which this test does not wait for).
TEST(GuiCommandLineTest, ASocketInUseIsRefused)
{
    // Held by this process until the test ends, which is why the expected message names getpid().
    TSocketLock held;
    ASSERT_EQ(held.Take(5), QString());
    QTemporaryDir config;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TEVRIN_GUI_PATH), { QStringLiteral("+Socket:5") });
    ASSERT_TRUE(p.waitForStarted());
    const QString expected
        = QStringLiteral("tevrin: Socket 5 is in use by process %1 on this station (lock file %2/socket-5.lock)\n")
              .arg(getpid())
              .arg(TSocketLock::Folder());
    // waitForReadyRead reports on the current read channel, which is standard output unless it is
    // changed.
    p.setReadChannel(QProcess::StandardError);
    QString errors;
    // The message may arrive in pieces, so they are collected until it is complete. The loop also
    // ends when nothing arrives for 20 seconds or the child exits.
    while (!errors.contains(expected) && p.waitForReadyRead(20000))
        errors += QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(errors.contains(expected)) << errors.toStdString();
    EXPECT_EQ(p.state(), QProcess::Running) << "the box waits for the operator";
    p.kill();
    p.waitForFinished();
}

} // namespace
