// TSystemPrinters against the queues of the test run's CUPS server, and the
// load condition "__PrinterInstalled(" fed by it.

#include "CupsTestSupport.h"
#include "TestSupport.h"

#include "definition/InterpreterBase.h"
#include "print/PrinterList.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <optional>

namespace {

using CupsTest::RunTool;
using CupsTest::TCupsServerTest;

// Asks a new TSystemPrinters on each call, so a caller can change a queue and look again. The
// result is empty when the name is not listed. The names are compared exactly, including case.
std::optional<TPrinterStatus> Listed(const QString &aName)
{
    std::optional<TPrinterStatus> found;
    int count = 0;
    for (const TPrinterStatus &status : TSystemPrinters().Printers()) {
        if (status.Name == aName) {
            found = status;
            ++count;
        }
    }
    // An EXPECT, because the ASSERT macros return without a value and so do not compile in a
    // function that returns one.
    EXPECT_LE(count, 1) << aName.toStdString() << " listed more than once";
    return found;
}

QStringList ListedNames()
{
    QStringList names;
    for (const TPrinterStatus &status : TSystemPrinters().Printers())
        names << status.Name;
    return names;
}

// Row becomes part of the test name, so it must be unique and consist of letters, digits and
// underscores; Queue is the name CUPS knows.
struct TQueueRow {
    const char *Row;
    const char *Queue;
    bool Online;
};

void PrintTo(const TQueueRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.Queue;
}

class SystemPrintersTest : public TCupsServerTest, public ::testing::WithParamInterface<TQueueRow>
{
};

TEST_P(SystemPrintersTest, ListsTheQueueWithItsState)
{
    const TQueueRow &row = GetParam();
    const std::optional<TPrinterStatus> status = Listed(row.Queue);
    // Stops here when the queue is missing, since the lines below dereference the optional.
    ASSERT_TRUE(status.has_value()) << "listed: " << ListedNames().join(", ").toStdString();
    EXPECT_EQ(status->Error, QString());
    EXPECT_EQ(status->Online, row.Online);
}

// A queue counts as online only if it is both enabled and accepting; each of the other two rows
// breaks one of these conditions.
INSTANTIATE_TEST_SUITE_P(Queues, SystemPrintersTest,
    ::testing::Values(TQueueRow { "enabled_and_accepting", "PDF", true }, TQueueRow { "disabled", "Stopped", false },
        TQueueRow { "rejecting_jobs", "Rejecting", false }),
    [](const auto &aInfo) { return std::string(aInfo.param.Row); });

// A queue of this test's own, so that changing its state leaves the shared
// queues alone for tests running at the same time.
class QueueStateTest : public TCupsServerTest
{
protected:
    void SetUp() override
    {
        TCupsServerTest::SetUp();
        // A skip or failure in the base SetUp returns only from that function, so it has to be
        // checked before a queue is created.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The process id keeps test programs that run at the same time from sharing a queue.
        fsQueue = QStringLiteral("Toggle%1").arg(QCoreApplication::applicationPid());
        // The -E must follow -p to enable the queue and let it accept jobs; before it, lpadmin
        // reads -E as a request for encryption. The name is set first, so TearDown also cleans up
        // after a failure here.
        Admin("lpadmin", { "-p", fsQueue, "-E", "-v", "file:///dev/null" });
    }
    void TearDown() override
    {
        // The name is empty when SetUp stopped early or the test has already deleted the queue.
        if (!fsQueue.isEmpty())
            RunTool("lpadmin", { "-x", fsQueue });
    }
    // The ASSERT leaves only this function, and the caller runs on. After such a failure in SetUp,
    // gtest does not run the test body.
    void Admin(const QString &aProgram, const QStringList &aArguments)
    {
        const CupsTest::TRun run = RunTool(aProgram, aArguments);
        ASSERT_EQ(run.ExitCode, 0) << aProgram.toStdString() << ": " << run.Output.toStdString();
    }
    // A queue that is not listed counts as offline.
    bool Online()
    {
        const std::optional<TPrinterStatus> status = Listed(fsQueue);
        return status.has_value() && status->Online;
    }
    QString fsQueue;
};

TEST_F(QueueStateTest, FollowsTheQueueWhenItIsStoppedOrRejects)
{
    struct TStep {
        const char *Program;
        bool Online;
    };
    // The order matters: each second step undoes the one before, so rejecting is tested on an
    // enabled queue and its effect is seen alone.
    const TStep steps[]
        = { { "cupsdisable", false }, { "cupsenable", true }, { "cupsreject", false }, { "cupsaccept", true } };
    ASSERT_TRUE(Online()) << "a new enabled queue is not online";
    for (const TStep &step : steps) {
        SCOPED_TRACE(step.Program);
        Admin(step.Program, { fsQueue });
        EXPECT_EQ(Online(), step.Online);
    }
    RunTool("lpadmin", { "-x", fsQueue });
    const QString removed = fsQueue;
    // Cleared so that TearDown does not delete the queue again; the copy keeps the name for the
    // last lookup.
    fsQueue.clear();
    EXPECT_FALSE(Listed(removed).has_value()) << "a deleted queue is still listed";
}

// The load condition through the reader, with the system's printers as its
// source: what a definition on this station would see.
struct TConditionRow {
    // Argument is inserted into the condition as written, with its quotes if it has them. Kept is
    // the one line that must remain.
    const char *Row;
    const char *Argument;
    const char *Kept;
};

void PrintTo(const TConditionRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.Argument;
}

class PrinterConditionTest : public TCupsServerTest, public ::testing::WithParamInterface<TConditionRow>
{
};

TEST_P(PrinterConditionTest, KeepsTheBranchOfTheQueueState)
{
    const TConditionRow &row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = QDir(dir.path()).filePath("main.tvd");
    ASSERT_TRUE(TestSupport::WriteFile(file,
        QStringLiteral("#if __PrinterInstalled(%1)\ninstalled\n#else\n"
                       "not installed\n#endif\n")
            .arg(row.Argument)
            .toUtf8()));
    // Declared before the interpreter, which receives its address, and so destroyed after it.
    TSystemPrinters printers;
    TInterpreterBase interpreter;
    interpreter.SetPrinterSource(&printers);
    interpreter.FileLoad(file);
    try {
        interpreter.ProcessDirectives();
    } catch (const std::exception &e) {
        // Reports the reader's own message as the failure and ends the test before the chunks are
        // examined.
        FAIL() << e.what();
    }
    QStringList kept;
    for (int c = 0; c < interpreter.ChunkCount(); ++c)
        for (const QString &line : interpreter.Chunk(c).Text)
            if (!line.isEmpty())
                kept << line;
    // Comparing the whole list also fails when both branches or neither of them survive.
    EXPECT_EQ(kept, QStringList { QString::fromUtf8(row.Kept) });
}

// The name is found with or without quotes and in another case. A stopped or rejecting queue
// exists but takes the same branch as a missing one.
INSTANTIATE_TEST_SUITE_P(Queues, PrinterConditionTest,
    ::testing::Values(TConditionRow { "online_queue", "\"PDF\"", "installed" },
        TConditionRow { "online_queue_other_case", "\"pdf\"", "installed" },
        TConditionRow { "online_queue_unquoted", "PDF", "installed" },
        TConditionRow { "stopped_queue", "\"Stopped\"", "not installed" },
        TConditionRow { "rejecting_queue", "\"Rejecting\"", "not installed" },
        TConditionRow { "unknown_queue", "\"Missing\"", "not installed" }),
    [](const auto &aInfo) { return std::string(aInfo.param.Row); });

} // namespace
