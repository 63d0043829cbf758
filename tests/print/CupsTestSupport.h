#pragma once

// The CUPS server of the test run: scripts/test starts one with the queues
// "PDF" (usable, writes each job to $TEVRIN_TEST_PRINT_DIR/PDF.pdf),
// "Stopped" (disabled) and "Rejecting" (refuses jobs), and exports its socket
// as CUPS_SERVER, which libcups and so Qt use instead of the station's CUPS.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

inline void PrintTo(const QString &aText, std::ostream *aOut)
{
    *aOut << '"' << aText.toStdString() << '"';
}

inline void PrintTo(const QStringList &aList, std::ostream *aOut)
{
    *aOut << '{';
    for (const QString &text : aList)
        *aOut << " \"" << text.toStdString() << '"';
    *aOut << " }";
}

namespace CupsTest {

// A missing server must not pass unnoticed in CI, where scripts/test always
// provides one; on a developer's machine it only means "not run here".
class TCupsServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString server = qEnvironmentVariable("CUPS_SERVER");
        if (server.isEmpty()) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                FAIL() << "CUPS_SERVER is not set: scripts/test did not start the CUPS server of the test run";
            GTEST_SKIP() << "CUPS_SERVER is not set; run scripts/test as root for a CUPS server of the test run";
        }
        // The tests would otherwise talk to whatever server the name means.
        ASSERT_TRUE(QFileInfo(server).isAbsolute()) << "CUPS_SERVER is not a socket path: " << server.toStdString();
        ASSERT_TRUE(QFileInfo::exists(server)) << "the CUPS socket " << server.toStdString() << " is gone";
    }
};

// The "PDF" queue writes every job to one file: tests of different
// programs that print to it (ctest runs them side by side) take turns.
class TPdfQueueTurn
{
public:
    explicit TPdfQueueTurn(const QString &sFolder)
        : FLock(sFolder + QStringLiteral("/PDF.lock"))
    {
        FLock.setStaleLockTime(0);
        fbTaken = FLock.tryLock(120000);
    }
    bool Taken() const { return fbTaken; }

private:
    QLockFile FLock;
    bool fbTaken = false;
};

struct TRun {
    int ExitCode = -1;
    QString Output;
};

// Runs a CUPS or poppler tool; output and errors together.
inline TRun RunTool(const QString &aProgram, const QStringList &aArguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(aProgram, aArguments);
    TRun run;
    if (!process.waitForStarted(10000)) {
        run.Output = aProgram + QStringLiteral(": ") + process.errorString();
        return run;
    }
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(1000);
        run.Output = aProgram + QStringLiteral(": no answer");
        return run;
    }
    run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.Output = QString::fromUtf8(process.readAll());
    return run;
}

// A test that prints to the "PDF" queue: it waits its turn at the queue and
// removes the queue's last output, so an old file never passes for this job.
class TPdfQueueTest : public TCupsServerTest
{
protected:
    void SetUp() override
    {
        TCupsServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const QString folder = qEnvironmentVariable("TEVRIN_TEST_PRINT_DIR");
        ASSERT_FALSE(folder.isEmpty()) << "CUPS_SERVER is set but TEVRIN_TEST_PRINT_DIR is not";
        fTurn = std::make_unique<TPdfQueueTurn>(folder);
        ASSERT_TRUE(fTurn->Taken()) << "another test kept the queue PDF for two minutes";
        fsOutput = QDir(folder).filePath("PDF.pdf");
        QFile::remove(fsOutput);
        ASSERT_FALSE(QFile::exists(fsOutput)) << "cannot remove " << fsOutput.toStdString();
    }

    // The page count once pdfinfo reads the whole file, 0 before.
    int Pages() const
    {
        const TRun run = RunTool("pdfinfo", { fsOutput });
        const QRegularExpressionMatch m = QRegularExpression("Pages:\\s+(\\d+)").match(run.Output);
        return run.ExitCode == 0 && m.hasMatch() ? m.captured(1).toInt() : 0;
    }

    QString fsOutput;
    std::unique_ptr<TPdfQueueTurn> fTurn;
};

} // namespace CupsTest
