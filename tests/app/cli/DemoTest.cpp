// The demo definitions that scripts/run-demo shows must keep passing.

#include "PrivateSessionBus.h"
#include "SchemaCheck.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Runs the real command line tool on copies of the demo definitions and judges it by its exit
// code, its output and the files it leaves. Each test has its own folder, so value logs and
// results of one test never mix with another's, and the examples themselves stay untouched.
class DemoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fTmp.isValid());
        const QDir examples(QStringLiteral(TEVRIN_EXAMPLES "/demo"));
        // The text files are copied too, because they hold the operator's answers for the runs.
        for (const QString &name : examples.entryList({ "*.tvd", "*.txt" }, QDir::Files))
            ASSERT_TRUE(QFile::copy(examples.filePath(name), fTmp.filePath(name))) << name.toStdString();
    }

    // Runs the tool to its end, at most 60 seconds, and returns its exit code. The output is
    // standard output alone. The wait blocks this thread, so whatever the tool talks to has to
    // live in another process.
    int Cli(const QStringList &aArgs, QString &aOutput)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Moves the configuration folder into the test's own, so that settings of the user running
        // the tests have no influence.
        env.insert("XDG_CONFIG_HOME", fTmp.filePath("config"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TEVRIN_CLI_PATH), aArgs);
        EXPECT_TRUE(p.waitForFinished(60000));
        aOutput = QString::fromUtf8(p.readAllStandardOutput());
        return p.exitCode();
    }

    QTemporaryDir fTmp;
};

TEST_F(DemoTest, SystemDemoPassesAndWritesItsValueLog)
{
    QString out;
    EXPECT_EQ(
        Cli({ "run", "--operator", "Demo", "--answers", fTmp.filePath("answers.txt"), fTmp.filePath("demo.tvd") }, out),
        0)
        << out.toStdString();
    const QList<QByteArray> rows = TestSupport::ReadFile(fTmp.filePath("demo-values.csv")).split('\n');
    // Makes sure there is a heading and one run before both are indexed.
    ASSERT_GE(rows.size(), 2);
    EXPECT_TRUE(rows[0].startsWith("Start;Duration;SerialNo;Supply;Current;Result;Operator")) << rows[0].data();
    // The operator column holds the name given with --operator, so this also shows that the option
    // reaches the log.
    EXPECT_TRUE(rows[1].contains(";SN-000017;4.93;") && rows[1].contains(";Passed;Demo")) << rows[1].data();
}

// Every run appends one line; each line must satisfy the published schema,
// and the values are the ones the value log got.
TEST_F(DemoTest, JsonResultsAppendOneValidObjectPerRun)
{
    const QString results = fTmp.filePath("results.jsonl");
    // Both runs write to the same file. A run that replaced the contents instead of appending
    // would leave one line.
    for (int run = 0; run < 2; ++run) {
        QString out;
        ASSERT_EQ(Cli({ "run", "--quiet", "--operator", "Demo", "--answers", fTmp.filePath("answers.txt"), "--json",
                          results, fTmp.filePath("demo.tvd") },
                      out),
            0)
            << out.toStdString();
    }
    const QList<QByteArray> lines = TestSupport::ReadFile(results).split('\n');
    // Two lines that each end with a line end split into three parts, the last one empty. Another
    // number means a missing run or a missing final line end.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].isEmpty());
    EXPECT_TRUE(lines[0].contains("\"outcome\":\"passed\"")) << lines[0].constData();
    EXPECT_TRUE(lines[0].contains("{\"name\":\"SerialNo\",\"value\":\"SN-000017\"}")) << lines[0].constData();

    // Checks the whole file; an empty text means no errors.
    EXPECT_EQ(SchemaCheck::Errors(results), QString());
}

#ifdef TEVRIN_DUT_SIM_PATH
TEST_F(DemoTest, SerialDemoPassesAgainstTheSimulator)
{
    QProcess sim;
    const QString link = fTmp.filePath("dut-pty");
    sim.start(QStringLiteral(TEVRIN_DUT_SIM_PATH), { "--link", link });
    ASSERT_TRUE(sim.waitForStarted());
    // A started process has not necessarily created its link yet, and the run below needs it as
    // the path of the port.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return QFile::exists(link); }));
    QString out;
    // The definition addresses COM5, and the option maps that name to the simulator's link.
    EXPECT_EQ(Cli({ "run", "--port", "COM5=" + link, fTmp.filePath("serial.tvd") }, out), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("ok 3.1. Supply voltage 4.75 .. 5.25 V")) << out.toStdString();
    sim.terminate();
    EXPECT_TRUE(sim.waitForFinished(10000));
}

// Follows one reading through the response check, the indicator and the value log: 15020 counts
// from the simulator appear as 1.502 in all three.
TEST_F(DemoTest, MeterDemoPassesAgainstTheSimulatedMultimeter)
{
    QProcess sim;
    const QString link = fTmp.filePath("meter-pty");
    // The demo's meter settles after two seconds; here it has settled at once.
    sim.start(QStringLiteral(TEVRIN_DUT_SIM_PATH),
        { "--meter", "--meter-counts", "15020", "--meter-interval", "100", "--link", link });
    ASSERT_TRUE(sim.waitForStarted());
    ASSERT_TRUE(TestSupport::WaitFor([&] { return QFile::exists(link); }));
    QString out;
    EXPECT_EQ(Cli({ "run", "--port", "COM6=" + link, fTmp.filePath("meter.tvd") }, out), 0) << out.toStdString();
    // The seconds until the response vary between runs, so they are matched as a number of any
    // length.
    EXPECT_TRUE(out.contains(QRegularExpression("Info: Response Passed in \\d+s: 1.45 <= 1.502 <= 1.55")))
        << out.toStdString();
    // The headless runner logs what the indicator shows.
    EXPECT_TRUE(out.contains("Info: Indicator Volt: Supply [V] = 1.502")) << out.toStdString();
    const QList<QByteArray> rows = TestSupport::ReadFile(fTmp.filePath("demo-meter-values.csv")).split('\n');
    ASSERT_GE(rows.size(), 2);
    EXPECT_TRUE(rows[1].contains(";1.502;Passed;")) << rows[1].data();
    sim.terminate();
    EXPECT_TRUE(sim.waitForFinished(10000));
}
#endif

// The server's question waits for the operator as long as the call's
// time-out (plus 2 s): operators take their time.
TEST_F(DemoTest, KalvorDemoGivesTheOperatorMinutesToAnswer)
{
    // Captures the last argument of a time-out step, in milliseconds. The anchor skips lines where
    // the step does not stand at the very start.
    static const QRegularExpression timeout(QStringLiteral("^Srv\\.Timeout\\(\".*\";\\s*(\\d+)\\)"));
    int ms = 0;
    bool asked = false;
    for (const QString &line : QString::fromUtf8(TestSupport::ReadFile(fTmp.filePath("kalvor.tvd"))).split('\n')) {
        // Each time-out step replaces the one before it, and the loop stops at the question, so
        // the value left is the one in force there.
        if (const QRegularExpressionMatch m = timeout.match(line); m.hasMatch())
            ms = m.captured(1).toInt();
        if (line.contains(QLatin1String("Ask(YES/NO,Is the lamp on?)"))) {
            asked = true;
            break;
        }
    }
    // Without the question the loop would run to the end and leave some other step's time-out to
    // be compared.
    ASSERT_TRUE(asked);
    // At least five minutes, or 300000 ms. With no time-out step before the question the value is
    // still 0 and fails.
    EXPECT_GE(ms, 5 * 60 * 1000);
}

#ifdef TEVRIN_KALVOR_SERVICE_DIR
// On a bus of the test's own, which starts the reference server by D-Bus
// activation when the Open step asks for it.
TEST_F(DemoTest, KalvorDemoPassesAgainstTheReferenceServer)
{
    TestSupport::TPrivateSessionBus bus;
    ASSERT_TRUE(bus.Start(QStringLiteral(TEVRIN_KALVOR_SERVICE_DIR))) << bus.ErrorText().toStdString();
    const QByteArray previous = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // The tool inherits this process's environment, so the address has to be set here before it is
    // started.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().toUtf8());
    QString out;
    const QString results = fTmp.filePath("kalvor.jsonl");
    // The exit code is kept and checked later, so that the previous bus address is restored first,
    // whatever the result.
    const int rc = Cli({ "run", "--operator", "Demo", "--answers", fTmp.filePath("kalvor-answers.txt"), "--json",
                           results, fTmp.filePath("kalvor.tvd") },
        out);
    qputenv("DBUS_SESSION_BUS_ADDRESS", previous);
    EXPECT_EQ(rc, 0) << out.toStdString();
    EXPECT_TRUE(out.contains("ok 2.5. Ask the operator")) << out.toStdString();
    const QList<QByteArray> rows = TestSupport::ReadFile(fTmp.filePath("demo-kalvor-values.csv")).split('\n');
    ASSERT_GE(rows.size(), 2);
    EXPECT_TRUE(rows[1].contains(";SN12345;Passed;Demo")) << rows[1].data();
    // Each call's result is a text matched against its pattern.
    QStringList measured;
    // The whole file is parsed as one document, which works because a single run writes a single
    // object.
    for (const QJsonValue &node : QJsonDocument::fromJson(TestSupport::ReadFile(results)).object()["nodes"].toArray())
        for (const QJsonValue &m : node["measurements"].toArray())
            measured << QStringList { m["name"].toString(), m["text"].toString(), m["comparison"].toString(),
                m["expected"].toString(), m["verdict"].toString() }
                            .join(QLatin1Char('|'));
    // Each entry reads name, text, comparison, expected pattern and verdict. SN12345 is matched
    // once against the pattern SN* and once, echoed back, against itself.
    EXPECT_EQ(measured,
        QStringList({ "SerialNo|SN12345|MATCH|SN*|passed", "Echo it back|SN12345|MATCH|SN12345|passed",
            "A slow station check|PASS|MATCH|PASS|passed", "Ask the operator|AGREED|MATCH|AGREED|passed" }));
    EXPECT_EQ(SchemaCheck::Errors(results), QString());
}
#endif

} // namespace
