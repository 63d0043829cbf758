#pragma once

// tevrin-cli started as a program the way a station's script starts it: its
// own settings folder, and no platform or display chosen for it.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace CliRun {

struct TResult {
    int ExitCode = -1;
    QStringList Lines; // standard output and errors, without the time stamps
    QString Stderr; // standard error, when it was kept apart
    QString Text() const { return Lines.join(QLatin1Char('\n')); }
};

// bSeparateErrors: Lines hold standard output only, Stderr the errors.
// aLauncher: a program and its arguments that start tevrin-cli (setpriv).
inline TResult Run(const QStringList &aArgs, const QString &sConfigHome, bool bSeparateErrors = false,
    const QStringList &aLauncher = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", sConfigHome);
    // The program chooses its platform itself.
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(bSeparateErrors ? QProcess::SeparateChannels : QProcess::MergedChannels);
    if (aLauncher.isEmpty())
        p.start(QStringLiteral(TEVRIN_CLI_PATH), aArgs);
    else
        p.start(aLauncher.first(), aLauncher.mid(1) + QStringList { QStringLiteral(TEVRIN_CLI_PATH) } + aArgs);
    EXPECT_TRUE(p.waitForStarted());
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000)) << "tevrin-cli did not end";
    TResult r;
    r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "));
    for (QString line : QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        r.Lines << line.remove(stamp);
    r.Stderr = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Appends "[group]" and a line to the settings file of the settings folder,
// as a station writes them.
inline void AppendSetting(const QString &sConfigHome, const QString &sGroup, const QString &sLine)
{
    const QString folder = sConfigHome + QStringLiteral("/Orv Software Design");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/Tevrin2.conf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(QStringLiteral("[%1]\n%2\n").arg(sGroup, sLine).toUtf8());
}

} // namespace CliRun
