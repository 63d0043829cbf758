// tevrin-cli prints: a Sys.Print step in "tevrin-cli run" reaches the "PDF"
// queue of the test run's CUPS server, and a printer CUPS does not know fails
// the step with its message.

#include "../../print/CupsTestSupport.h"
#include "CliRun.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

namespace {

using CupsTest::RunTool;

// Runs tevrin-cli on small definitions written to a temporary folder and checks its exit code, its
// output and the PDF that comes out of the queue. In the first fixture Definition() writes a label
// template and a definition that prints it, Run() runs that file, and Pages() and fsOutput tell
// what was printed. The second fixture only loads definitions with the check command, to see which
// branch a printer condition takes.
class CliPrintTest : public CupsTest::TPdfQueueTest
{
protected:
    void SetUp() override
    {
        TPdfQueueTest::SetUp();
        // A skip or a fatal failure inside the base SetUp() returns only from that call, so it has
        // to be looked for here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(fTmp.isValid());
    }

    // A definition with one Print step on aPrinter; the template says who
    // printed it.
    QString Definition(const QString &aPrinter)
    {
        const QString label = fTmp.filePath("label.rtf");
        EXPECT_TRUE(TestSupport::WriteFile(label, "{\\rtf1\\ansi Printed by %Who\\par}"));
        const QString file = fTmp.filePath("print.tvd");
        // One arg() call fills in both values, so a %2 within the path is not replaced in turn.
        // Who is assigned before the Print step, which needs it for the %Who of the label.
        EXPECT_TRUE(TestSupport::WriteFile(file,
            QStringLiteral("Set(FileInfo;\"Printing\";\"1.0\")\n"
                           "Set(String;Who)\n"
                           "Device.Create(SystemControl;Sys)\n"
                           "Test.Case(\"Label\")\n"
                           "{\n"
                           "Sys.AssignVariable(\"Who\";tevrin-cli;Who)\n"
                           "Sys.Print(\"Print label\";%1;%2;Portrait;10;10;10;10)\n"
                           "}\n")
                .arg(label, aPrinter)
                .toUtf8()));
        return file;
    }

    // Exit status and standard output with errors.
    std::pair<int, QString> Run(const QString &aFile)
    {
        const CliRun::TResult r = CliRun::Run({ "run", aFile }, fTmp.filePath("config"));
        return { r.ExitCode, r.Text() };
    }

    QTemporaryDir fTmp;
};

TEST_F(CliPrintTest, APrintStepPrintsToTheQueue)
{
    const auto [code, output] = Run(Definition("PDF"));
    EXPECT_EQ(code, 0) << output.toStdString();
    EXPECT_FALSE(output.contains("not found")) << output.toStdString();
    // The program may end before the queue has written the file, so the pages are waited for.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Pages() > 0; }, std::chrono::seconds(60)))
        << "no complete PDF at " << fsOutput.toStdString() << "\n"
        << output.toStdString();
    EXPECT_EQ(Pages(), 1);
    // simplified() drops the line ends and the form feed that pdftotext adds.
    EXPECT_EQ(RunTool("pdftotext", { fsOutput, "-" }).Output.simplified(), QStringLiteral("Printed by tevrin-cli"));
}

TEST_F(CliPrintTest, AnUnknownPrinterFailsTheLoad)
{
    const auto [code, output] = Run(Definition("NoSuchQueue"));
    EXPECT_NE(code, 0);
    EXPECT_TRUE(output.contains("Printer \"NoSuchQueue\" not found!")) << output.toStdString();
    // Holds only if no PDF of an earlier test is left at this path.
    EXPECT_FALSE(QFile::exists(fsOutput));
}

} // namespace

namespace {

// "__PrinterInstalled(" in tevrin-cli asks the same printers as the window.
class CliPrinterConditionTest : public CupsTest::TCupsServerTest
{
};

TEST_F(CliPrinterConditionTest, LoadConditionSeesTheQueues)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const struct {
        const char *printer;
        const char *firstNode;
    } rows[] = { { "PDF", "not-run 1. Installed" }, { "Stopped", "not-run 1. Missing" },
        { "Missing", "not-run 1. Missing" } };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.printer);
        const QString file = tmp.filePath(QStringLiteral("c-%1.tvd").arg(row.printer));
        // The braces after #endif belong to whichever Test.Case was kept. check does not run the
        // case, hence "not-run" in the expected line.
        ASSERT_TRUE(TestSupport::WriteFile(file,
            QStringLiteral("#if __PrinterInstalled(\"%1\")\nTest.Case(\"Installed\")\n#else\n"
                           "Test.Case(\"Missing\")\n#endif\n{\n}\n")
                .arg(QString::fromLatin1(row.printer))
                .toUtf8()));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", tmp.filePath("config"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TEVRIN_CLI_PATH), { "check", file });
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        // A printer that is not there is no error in a condition, unlike in a Print step: the
        // other branch is loaded and the exit code stays 0.
        EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains(QString::fromLatin1(row.firstNode))) << out.toStdString();
    }
}

} // namespace
