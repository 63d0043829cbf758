// Results that cannot be kept: a value log row, the --json results or the
// --junit report that cannot be written. tevrin-cli says so on standard
// error, also with --quiet, and ends with exit status 5; a lost value log row
// also fails the run, a lost results file or report leaves its result as it
// was.

#include "CliRun.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

enum EKind { kValueLog, kJson, kJUnit };
enum ETarget { tFolder, tDevFull, tMissingFolder, tReadOnlyFolder };

struct TUnwritable {
    const char *Name;
    EKind Kind;
    ETarget Target;
    const char *Error; // the file error, "%1" the path
    int Errno;
};

void PrintTo(const TUnwritable &aRow, std::ostream *aOut)
{
    *aOut << aRow.Name;
}

class CliResultsKeptTest : public ::testing::TestWithParam<TUnwritable>
{
protected:
    void SetUp() override { ASSERT_TRUE(fTmp.isValid()); }

    QString Target(ETarget eTarget)
    {
        switch (eTarget) {
        case tFolder: {
            const QString folder = fTmp.filePath("folder");
            EXPECT_TRUE(QDir().mkpath(folder));
            return folder;
        }
        case tDevFull:
            return QStringLiteral("/dev/full");
        case tMissingFolder:
            return fTmp.filePath("missing/out");
        case tReadOnlyFolder: {
            const QString folder = fTmp.filePath("read-only");
            EXPECT_TRUE(QDir().mkpath(folder));
            EXPECT_TRUE(
                QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
            return folder + QStringLiteral("/out");
        }
        }
        return QString();
    }

    QString Definition(const QString &sValueLog)
    {
        QByteArray text;
        if (!sValueLog.isEmpty())
            text += "Set(ValueLog;\"" + sValueLog.toUtf8() + "\")\n";
        text += "Device.Create(SystemControl;Sys)\nTest.Case(\"Case\")\n{\nSys.Evaluate(\"Passes\";1 = 1)\n}\n";
        const QString path = fTmp.filePath("a.tvd");
        EXPECT_TRUE(TestSupport::WriteFile(path, text));
        return path;
    }

    QTemporaryDir fTmp;
};

// Root ignores permission bits: as root, a read-only folder is tried by
// "nobody" through setpriv, where that user can start the program.
QStringList UnprivilegedLauncher()
{
    if (geteuid() != 0)
        return {};
    const QStringList launcher { QStandardPaths::findExecutable(QStringLiteral("setpriv")), "--reuid=65534",
        "--regid=65534", "--clear-groups" };
    if (launcher.first().isEmpty())
        return { QString() };
    QProcess probe;
    probe.start(launcher.first(), launcher.mid(1) + QStringList { TEVRIN_CLI_PATH, "--version" });
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return { QString() };
    return launcher;
}

TEST_P(CliResultsKeptTest, IsReportedOnStandardErrorAndInTheExitStatus)
{
    const TUnwritable &row = GetParam();
    QStringList launcher;
    if (row.Target == tReadOnlyFolder) {
        launcher = UnprivilegedLauncher();
        if (launcher == QStringList { QString() })
            GTEST_SKIP() << "running as root, and no other user can start tevrin-cli here";
        // Readable for that user, and a folder it can write its results to.
        QFile::setPermissions(
            fTmp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        // That user's own runtime folder, for the lock of the socket it tests.
        const QString runtime = fTmp.filePath("runtime");
        ASSERT_TRUE(QDir().mkpath(runtime));
        ASSERT_EQ(::chown(QFile::encodeName(runtime).constData(), 65534, 65534), 0);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        launcher << QStandardPaths::findExecutable(QStringLiteral("env")) << "XDG_RUNTIME_DIR=" + runtime;
    }
    const QString target = Target(row.Target);
    const QString writable = fTmp.filePath("writable");
    ASSERT_TRUE(QDir().mkpath(writable));
    QFile::setPermissions(writable, QFile::Permissions(0x7777));
    const QString json = writable + QStringLiteral("/results.jsonl");
    // The station's store goes where every user may write, so only the
    // file under test is lost.
    QStringList args { "run", "--quiet", "--store", writable + QStringLiteral("/results.sqlite") };
    switch (row.Kind) {
    case kValueLog:
        args << "--json" << json;
        break;
    case kJson:
        args << "--json" << target;
        break;
    case kJUnit:
        args << "--json" << json << "--junit" << target;
        break;
    }
    args << Definition(row.Kind == kValueLog ? target : QString());

    const CliRun::TResult r = CliRun::Run(args, fTmp.filePath("config"), true, launcher);
    const QString error = QString::fromLatin1(row.Error).arg(target, QString::fromLocal8Bit(std::strerror(row.Errno)));
    EXPECT_EQ(r.ExitCode, 5) << r.Stderr.toStdString();
    EXPECT_TRUE(r.Stderr.contains(QStringLiteral("tevrin-cli: results not kept: ") + error)) << r.Stderr.toStdString();
    // --quiet: nothing but the tree on standard output, whose step passed.
    EXPECT_EQ(r.Text().toStdString(), "--- tree\nok 1. Case\nok 1.1. Passes");
    if (row.Kind != kJson) {
        const QJsonObject record = QJsonDocument::fromJson(TestSupport::ReadFile(json)).object();
        EXPECT_EQ(record["outcome"].toString().toStdString(), row.Kind == kValueLog ? "failed" : "passed");
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CliResultsKeptTest,
    ::testing::Values(TUnwritable { "ValueLogFolder", kValueLog, tFolder, "Cannot open file \"%1\". %2", EISDIR },
        TUnwritable { "ValueLogDevFull", kValueLog, tDevFull, "Cannot write file \"%1\". %2", ENOSPC },
        TUnwritable { "ValueLogReadOnly", kValueLog, tReadOnlyFolder, "Cannot open file \"%1\". %2", EACCES },
        TUnwritable { "JsonFolder", kJson, tFolder, "Cannot open file \"%1\". %2", EISDIR },
        TUnwritable { "JsonDevFull", kJson, tDevFull, "Cannot write file \"%1\". %2", ENOSPC },
        TUnwritable { "JsonMissingFolder", kJson, tMissingFolder, "Cannot open file \"%1\". %2", ENOENT },
        TUnwritable { "JsonReadOnly", kJson, tReadOnlyFolder, "Cannot open file \"%1\". %2", EACCES },
        TUnwritable { "JUnitFolder", kJUnit, tFolder, "Cannot open file \"%1\". %2", EISDIR },
        TUnwritable { "JUnitDevFull", kJUnit, tDevFull, "Cannot write file \"%1\". %2", ENOSPC },
        TUnwritable { "JUnitMissingFolder", kJUnit, tMissingFolder, "Cannot open file \"%1\". %2", ENOENT },
        TUnwritable { "JUnitReadOnly", kJUnit, tReadOnlyFolder, "Cannot open file \"%1\". %2", EACCES }),
    [](const ::testing::TestParamInfo<TUnwritable> &aInfo) { return std::string(aInfo.param.Name); });

// Without --quiet the protocol tells the same, and the final result of a
// run whose row was lost is FAILED with the reason in its list.
TEST(CliResultsKept, ALostValueLogRowFailsTheRunInTheProtocol)
{
    QTemporaryDir tmp;
    const QString definition = tmp.filePath("a.tvd");
    ASSERT_TRUE(TestSupport::WriteFile(definition,
        "Set(ValueLog;\"/dev/full\")\nDevice.Create(SystemControl;Sys)\nTest.Case(\"Case\")\n{\n"
        "Sys.Evaluate(\"Passes\";1 = 1)\n}\n"));
    const CliRun::TResult r = CliRun::Run({ "run", definition }, tmp.filePath("config"), true);
    const QString error
        = QStringLiteral("Cannot write file \"/dev/full\". ") + QString::fromLocal8Bit(strerror(ENOSPC));
    EXPECT_EQ(r.ExitCode, 5);
    EXPECT_TRUE(r.Lines.contains("Error: " + error)) << r.Text().toStdString();
    EXPECT_TRUE(r.Lines.contains("Info: Final result: Error: " + error)) << r.Text().toStdString();
    EXPECT_TRUE(r.Lines.contains("Info: Final result: FAILED"));
    EXPECT_FALSE(r.Lines.contains("Info: Final result: PASSED"));
    EXPECT_FALSE(r.Lines.contains("Info: Test process successfully finished"));
}

} // namespace
