// The run record and the station's results store as tevrin-cli keeps them:
// every kind of measurement a definition can make, the identity of the run,
// the results command, and the exit status of a run that was not stored.

#include "SchemaCheck.h"
#include "TestSupport.h"

#include <QCryptographicHash>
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

// Runs tevrin-cli as a child process on definitions written by the tests and checks what a run
// leaves behind: its exit status, its output, the JSON record and what the results and report
// commands read back from the store. The fixture's temporary folder is both settings and data
// home, so the runs of one test share a store and those of different tests do not. Simulators have
// to be started before Cli, which blocks until the program ends. ReadRecord, Node and Measured
// then reduce a record to short lines of text that a table of expectations can hold.
struct TCliOutput {
    int ExitCode = -1;
    QString Out;
    QString Err;
};

class CliResultsTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(fTmp.isValid()); }
    void TearDown() override
    {
        // fSims holds plain pointers, so they are deleted here, and the QProcess destructor kills
        // a simulator that has not ended after ten seconds. The links the simulators serve lie in
        // fTmp, which is removed later, with the fixture.
        for (QProcess *sim : fSims) {
            sim->terminate();
            sim->waitForFinished(10000);
            delete sim;
        }
    }

    TCliOutput Cli(const QStringList &aArgs)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without these two the program would read the settings of whoever runs the tests and
        // write into their results store.
        env.insert("XDG_CONFIG_HOME", fTmp.filePath("config"));
        env.insert("XDG_DATA_HOME", fTmp.filePath("data"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TEVRIN_CLI_PATH), aArgs);
        // A function that returns a value cannot use ASSERT, so a run that takes over a minute
        // marks the test failed and still returns what there is.
        EXPECT_TRUE(p.waitForFinished(60000));
        return { p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError()) };
    }
    // Where a run is stored when neither --store nor the settings name a place; it follows from
    // the data home that Cli sets.
    QString DefaultStore() const { return fTmp.filePath("data/tevrin/results.sqlite"); }
    QString Write(const char *sName, const QByteArray &aText)
    {
        // The name may contain folders, as the settings file's does. The full path is returned so
        // that it can go straight onto a command line.
        const QString file = fTmp.filePath(QString::fromLatin1(sName));
        EXPECT_TRUE(TestSupport::WriteFile(file, aText));
        return file;
    }
    // A unit whose serial SN-9 the variable SerialNo holds, passing one step.
    QString PassingUnit()
    {
        // Needs neither port nor simulator. SN-9 becomes the run's serial because the settings of
        // the tests that use it say SerialVariable=SerialNo.
        return Write("unit.tvd",
            "Set(String;SerialNo)\r\nDevice.Create(SystemControl;Sys)\r\nTest.Case(\"Unit\")\r\n{\r\n"
            "Sys.AssignVariable(\"Serial\";SN-9;SerialNo)\r\n"
            "Sys.Evaluate(\"Passes\";1 = 1)\r\n}\r\n");
    }
    // A simulator on a pty linked at sLink; its TCP port with bTcp.
    QString StartSim(const QString &sLink, const QStringList &aArgs, bool bTcp)
    {
        auto *sim = new QProcess;
        // Listed before it starts, so TearDown ends it even when one of the expectations below
        // fails.
        fSims.push_back(sim);
        sim->start(QStringLiteral(TEVRIN_DUT_SIM_PATH), QStringList { "--link", sLink } + aArgs);
        EXPECT_TRUE(sim->waitForStarted());
        // The link is the sign that the pseudo-terminal can be opened; a run started earlier could
        // find no port.
        EXPECT_TRUE(TestSupport::WaitFor([&] { return QFile::exists(sLink); }));
        if (!bTcp)
            return QString();
        static const QRegularExpression tcp(QStringLiteral("tcp (127\\.0\\.0\\.1:\\d+)"));
        QString printed;
        EXPECT_TRUE(TestSupport::WaitFor([&] {
            printed += QString::fromUtf8(sim->readAllStandardOutput());
            return tcp.match(printed).hasMatch();
        }));
        return tcp.match(printed).captured(1);
    }

    static QJsonObject ReadRecord(const QString &sFile)
    {
        // One line holds one run, and just the first is read. A missing or unreadable record gives
        // an empty object, which the callers' comparisons then report.
        return QJsonDocument::fromJson(TestSupport::ReadFile(sFile).split('\n').value(0)).object();
    }
    static QJsonObject Node(const QJsonObject &aRecord, const QString &sCaption)
    {
        // The first node with the caption wins, so the captions a test looks up must be unique in
        // its definition. An empty object means there is no such step.
        for (const QJsonValue &node : aRecord["nodes"].toArray())
            if (node["caption"].toString() == sCaption)
                return node.toObject();
        return {};
    }
    // "name text value unit low high comparison verdict" of each measurement.
    static QStringList Measured(const QJsonObject &aNode)
    {
        // Only an explicit JSON null becomes a dash. A key left out altogether is undefined, not
        // null, and would print as 0, which shows up as a difference where a dash is expected.
        const auto number = [](const QJsonValue &aValue) {
            return aValue.isNull() ? QStringLiteral("-") : QString::number(aValue.toDouble());
        };
        QStringList lines;
        // An empty unit is written as a dash too, so the columns stay in place: "Volt 5.02 5.02 -
        // 4.75 5.25 LE..LE passed" is a value without a unit.
        for (const QJsonValue &m : aNode["measurements"].toArray())
            lines << QStringList { m["name"].toString(), m["text"].toString(), number(m["value"]),
                m["unit"].toString().isEmpty() ? QStringLiteral("-") : m["unit"].toString(), number(m["low"]),
                number(m["high"]), m["comparison"].toString(), m["verdict"].toString() }
                         .join(QLatin1Char(' '));
        return lines;
    }

    QTemporaryDir fTmp;
    std::vector<QProcess *> fSims;
};

QStringList Lines(std::initializer_list<const char *> aLines)
{
    QStringList lines;
    for (const char *line : aLines)
        lines << QString::fromUtf8(line);
    return lines;
}

} // namespace

#ifdef TEVRIN_DUT_SIM_PATH
// One definition with every kind of judgement but audio (CliAudioTest has
// those): each step's measurements, named, with value, unit, limits as
// evaluated, comparison and verdict.
TEST_F(CliResultsTest, EveryKindOfCheckRecordsItsMeasurements)
{
    const QString dut = fTmp.filePath("dut-pty");
    // TCP port 0 lets the system pick a free one, so the address is known only from what the
    // simulator prints and has to be put into the definition below.
    const QString address = StartSim(dut, { "--tcp", "0" }, true);
    const QString meter = fTmp.filePath("meter-pty");
    // The Meter supply step scales by 0.0001, so 15020 counts read as 1.502, inside its limits
    // 1.45 and 1.55.
    StartSim(meter, { "--meter", "--meter-counts", "15020", "--meter-interval", "100" }, false);
    // Holds nothing but its start line, so no serial is registered before the run.
    Write("ids.txt", "#start\r\n");
    const QString definition = Write("measured.tvd",
        "Set(FileInfo;\"Measured board\";\"2.0\")\r\n"
        "Set(Float;Supply)\r\nSet(Float;Volt)\r\nSet(Float;Entered)\r\nSet(Integer;Count)\r\nSet(String;Scan)\r\n"
        "Set(Float;Offset)\r\n"
        "Device.Create(SystemControl;Sys)\r\n"
        "Device.Create(RS232;Dut;1000;5;115200;0)\r\n"
        "Device.Create(TCP.Client;Net;1000;"
            + address.toLatin1()
            + ")\r\n"
              "Device.Create(Instrument;Meter;MS8218;COM6)\r\n"
              "Test.Case(\"System\")\r\n{\r\n"
              "Sys.Calculate(\"Supply voltage\"§SupplyLog;4.93;Supply)\r\n"
              "Sys.Evaluate(\"Supply window\";%Supply >= 4.75 and %Supply <= 5.25)\r\n"
              "Sys.AssignVariable(\"Count\";3;Count)\r\n"
              "Sys.Evaluate(\"Count at most 2\";%Count <= 2)\r\n"
              "Sys.Evaluate(\"Either\";%Count < 1 or %Count > 2)\r\n"
              "Sys.Dialog.Input.Value(\"Enter volts\"§Entered;T;P;P;\"\";1;5;Entered)\r\n"
              "Sys.Dialog.Input.String(\"Scan label\";T;P;\"\";SN*;Scan)\r\n"
              "Sys.RegisterID(\"Register\";TVD:ids.txt;Scan)\r\n"
              "}\r\n"
              "Test.Case(\"Ports\")\r\n{\r\n"
              "Dut.Open(\"Open\")\r\n"
              "Dut.Send(\"Firmware\"§Firmware;\"FW?\\r\";\"\";\"\\r\\n\";\"1.4.*\")\r\n"
              "Dut.Send(\"Wrong firmware\";\"FW?\\r\";\"\";\"\\r\\n\";\"2.0\")\r\n"
              "Sys.AssignVariable(\"Offset\";0.1;Offset)\r\n"
              "Dut.Evaluate.Value(\"Supply from the DUT\"§Volt;\"MEAS:VOLT?\\r\";\"\";\"\\r\\n\";4.75;Offset "
              "5.15;Volt)\r\n"
              "Dut.Evaluate.Value(\"Current\";\"MEAS:CURR?\\r\";\"\";\"\\r\\n\";0;0.1)\r\n"
              "Net.Open(\"Connect\")\r\n"
              "Net.SendJson(\"Status\"§Status;STATUS?\\r;;\\r\\n;status:OK,supply=InRange(4.75..5.25))\r\n"
              "Net.SendJson(\"One term\"§Uptime;STATUS?\\r;;\\r\\n;uptime:12:30)\r\n"
              "Meter.Open(\"Open meter\")\r\n"
              "Meter.Check(\"Meter supply\"§MeterSupply;\"V:02:0.0001\";5;1.45;1.55)\r\n"
              "}\r\n"
              "Test.Final(\"Close\")\r\n{\r\nDut.Close(\"Close\")\r\nNet.Close(\"Disconnect\")\r\nMeter.Close(\"Off\")"
              "\r\n}\r\n");
    // The answers are taken in the order the dialogs come: 4.5 for Enter volts, which allows 1 to
    // 5, then SN-0815 for Scan label, which fits SN*.
    const QString answers = Write("answers.txt", "4.5\nSN-0815\n");
    const QString results = fTmp.filePath("results.jsonl");
    // Three steps are meant to fail. With --end-on-failure on, the run would stop at the first of
    // them and the later steps would leave no measurements. The --port options map the
    // definition's serial ports 5 and 6 to the two simulators.
    const TCliOutput out
        = Cli({ "run", "--quiet", "--end-on-failure", "off", "--answers", answers, "--port", "COM5=" + dut, "--port",
            "COM6=" + meter, "--station", "EOL-7", "--socket", "3", "--json", results, definition });
    ASSERT_EQ(out.ExitCode, 1) << out.Out.toStdString() << out.Err.toStdString();

    EXPECT_EQ(SchemaCheck::Errors(results), QString());
    const QJsonObject record = ReadRecord(results);
    EXPECT_EQ(record["station"].toString(), "EOL-7");
    EXPECT_EQ(record["socket"].toInt(), 3);
    // No settings file names a serial variable here; this is the text the Scan label dialog took
    // and the Register step registered.
    EXPECT_EQ(record["serial"].toString(), "SN-0815");
    // Computed here from the bytes on disk, so the record must identify the file as it is stored,
    // not as the program decodes it.
    QCryptographicHash digest(QCryptographicHash::Sha256);
    digest.addData(TestSupport::ReadFile(definition));
    EXPECT_EQ(record["definition_sha256"].toString(), QString::fromLatin1(digest.result().toHex()));

    // A measurement takes the name after § if its step has one (Firmware), else its caption (Scan
    // label). A comparison of a variable goes by the variable: Count, or SupplyLog, the name under
    // which Supply was calculated. Two bounds joined by "and" become one range, while an "or" has
    // no single range and is recorded as EXPR with the text true and no limits.
    const struct {
        const char *caption;
        QStringList measured;
    } rows[] = {
        { "Supply voltage", {} },
        { "Supply window", Lines({ "SupplyLog 4.93 4.93 - 4.75 5.25 LE..LE passed" }) },
        { "Count at most 2", Lines({ "Count 3 3 - - 2 LE failed" }) },
        { "Either", Lines({ "Either true - - - - EXPR passed" }) },
        { "Enter volts", Lines({ "Entered 4.5 4.5 - 1 5 LE..LE passed" }) },
        { "Scan label", Lines({ "Scan label SN-0815 - - - - MATCH passed" }) },
        { "Firmware", Lines({ "Firmware 1.4.2 - - - - MATCH passed" }) },
        { "Wrong firmware", Lines({ "Wrong firmware 1.4.2 - - - - MATCH failed" }) },
        { "Supply from the DUT", Lines({ "Volt 5.02 5.02 - 4.75 5.25 LE..LE passed" }) },
        { "Current", Lines({ "Current 0.125 0.125 - 0 0.1 LE..LE failed" }) },
        { "Status",
            Lines({ "Status status OK - - - - MATCH passed", "Status supply 5.02 5.02 - 4.75 5.25 LE..LE passed" }) },
        { "One term", Lines({ "Uptime 12:30 - - - - MATCH passed" }) },
        { "Meter supply", Lines({ "MeterSupply 1.502 1.502 Volt DC 1.45 1.55 LE..LE passed" }) },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.caption);
        const QJsonObject node = Node(record, QString::fromUtf8(row.caption));
        // Supply voltage expects no measurements, and a step that was not found has none either;
        // without this check a missing step would pass as correct.
        ASSERT_FALSE(node.isEmpty());
        EXPECT_EQ(Measured(node), row.measured);
    }
    // The record keeps the condition twice, as written in the definition and with 4.93 put in for
    // %Supply, so a reader can see what was compared.
    const QJsonObject window = Node(record, "Supply window")["measurements"].toArray().at(0).toObject();
    EXPECT_EQ(window["expression"].toString(), "%Supply >= 4.75 and %Supply <= 5.25");
    EXPECT_EQ(window["evaluated"].toString(), "4.93 >= 4.75 and 4.93 <= 5.25");
    EXPECT_EQ(Node(record, "Firmware")["measurements"].toArray()[0].toObject()["expected"].toString(), "1.4.*");

    // The same run in the store, its unit's history with every measurement.
    const TCliOutput history = Cli({ "results", "--serial", "SN-0815", "--json" });
    ASSERT_EQ(history.ExitCode, 0) << history.Err.toStdString();
    const QJsonObject listed = QJsonDocument::fromJson(history.Out.toUtf8()).object();
    // The run was given no --store and there are no settings, so both commands must have agreed on
    // the default place.
    EXPECT_EQ(listed["store"].toString(), DefaultStore());
    const QJsonArray runs = listed["runs"].toArray();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0]["run_uuid"].toString(), record["run_uuid"].toString());
    EXPECT_EQ(runs[0]["outcome"].toString(), "failed");
    // Count at most 2, Wrong firmware and Current.
    EXPECT_EQ(runs[0]["failed_steps"].toArray().size(), 3);
    // Eleven steps with one measurement each and Status with two make 13; Supply voltage only
    // calculates and adds none.
    EXPECT_EQ(runs[0]["measurements"].toArray().size(), 13);
    for (const QJsonValue &m : runs[0]["measurements"].toArray()) {
        if (m["name"].toString() == "Firmware") {
            EXPECT_EQ(m["expected"].toString(), "1.4.*");
        }
    }
    const TCliOutput table = Cli({ "results", "--serial", "SN-0815" });
    // 1.2. is the second step of the first test case. A range is printed around its comparison,
    // low limit first, whereas a text match shows its pattern after MATCH.
    EXPECT_TRUE(
        table.Out.contains(QRegularExpression("1\\.2\\.\\s+SupplyLog\\s+4\\.93\\s+4\\.75 LE\\.\\.LE 5\\.25\\s+passed")))
        << table.Out.toStdString();
    EXPECT_TRUE(table.Out.contains(QRegularExpression("Firmware\\s+1\\.4\\.2\\s+MATCH 1\\.4\\.\\*\\s+passed")))
        << table.Out.toStdString();
}
// What the window's banner, step strip and final dialog show, the log says
// too: the keys a step waits for, the result, and why each step failed, in
// words made from the record's measurements.
TEST_F(CliResultsTest, TheLogSaysWhatTheWindowShows)
{
    const QString meter = fTmp.filePath("meter-pty");
    // 50200 counts at 0.0001 read as 5.02, above the Supply step's upper limit of 4.5.
    StartSim(meter, { "--meter", "--meter-counts", "50200", "--meter-interval", "100" }, false);
    const QString definition = Write("facts.tvd",
        "Set(FileInfo;\"Meter board\";\"1.0\")\r\n"
        "Device.Create(SystemControl;Sys)\r\n"
        "Device.Create(Instrument;Meter;MS8218;COM6)\r\n"
        "Test.Case(\"Supply\")\r\n{\r\n"
        "Meter.Open(\"Open meter\")\r\n"
        "Meter.Check(\"Supply\";\"V:02:0.0001\";1;4;4.5)\r\n"
        "Sys.Pause(\"Confirm\")\r\n"
        "Sys.Dialog.Input.Value(\"Enter volts\";T;P;P;0;1;5)\r\n"
        "}\r\n"
        "Test.Final(\"Close\")\r\n{\r\nMeter.Close(\"Off\")\r\n}\r\n");
    // The first line confirms the Pause; the 7 goes to Enter volts and lies above its limit of 5,
    // giving the second failure.
    const QString answers = Write("answers.txt", "<Enter>\n7\n");
    const TCliOutput out = Cli({ "run", "--end-on-failure", "off", "--error-report", "off", "--answers", answers,
        "--port", "COM6=" + meter, definition });
    ASSERT_EQ(out.ExitCode, 1) << out.Out.toStdString() << out.Err.toStdString();
    // The time at the start of each line differs from run to run; with it removed, whole lines can
    // be compared exactly.
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "));
    QStringList lines;
    for (QString line : out.Out.split(QLatin1Char('\n')))
        lines << line.remove(stamp);
    EXPECT_TRUE(lines.contains("Info: 1.3. Confirm: Press Enter to accept, Esc to fail")) << out.Out.toStdString();
    const QStringList result = lines.filter(QRegularExpression("^Info: Result: "));
    ASSERT_EQ(result.size(), 1) << out.Out.toStdString();
    // The failed steps are listed in the order they ran. Only the duration is left open, as it
    // varies.
    EXPECT_TRUE(QRegularExpression("^Info: Result: FAILED in \\d+:\\d\\d: 1\\.2\\. Supply; 1\\.4\\. Enter volts$")
                    .match(result[0])
                    .hasMatch())
        << result[0].toStdString();
    // The reasons have to follow the result line directly, one line per failed step and in the
    // same order.
    const qsizetype at = lines.indexOf(result[0]);
    EXPECT_EQ(lines.mid(at + 1, 2),
        QStringList({ "Info: 1.2. Supply: 5.02 is above the upper limit 4.5",
            "Info: 1.4. Enter volts: 7 is above the upper limit 5" }))
        << out.Out.toStdString();
}

#endif

// The station's settings name the station, the socket and the serial's
// variable; tevrin-cli results lists the runs newest first.
TEST_F(CliResultsTest, TheResultsCommandListsTheLastRunsFromTheSettingsStore)
{
    // The folder station is not made here; the run has to create it along with the store.
    const QString store = fTmp.filePath("station/store.sqlite");
    Write("config/Orv Software Design/Tevrin2.conf",
        "[General]\nStation=EOL-9\nSocket=1\nSerialVariable=SerialNo\nResultsStore=" + store.toUtf8() + "\n");
    const QString definition = PassingUnit();
    EXPECT_EQ(Cli({ "run", "--quiet", "--runs", "2", definition }).ExitCode, 0);
    // A store named in the settings replaces the default one; nothing is written to both.
    EXPECT_FALSE(QFile::exists(DefaultStore()));
    const TCliOutput listed = Cli({ "results" });
    ASSERT_EQ(listed.ExitCode, 0) << listed.Err.toStdString();
    const QStringList lines = listed.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The store line, the column heads and one line for each of the two runs.
    ASSERT_EQ(lines.size(), 4) << listed.Out.toStdString();
    EXPECT_EQ(lines[0], "store: " + store);
    EXPECT_TRUE(lines[1].startsWith("time ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains(QRegularExpression("\\sEOL-9\\s+1\\s+SN-9\\s")) && lines[2].endsWith("passed   -"))
        << lines[2].toStdString();
    // With the store switched off there is nothing to list, which is an error for results but not
    // for run, which then simply keeps no row.
    EXPECT_EQ(Cli({ "results", "--store", "off" }).ExitCode, 1);
    EXPECT_EQ(Cli({ "run", "--quiet", "--store", "off", definition }).ExitCode, 0);
    // Still two, although nine are asked for and the definition has run three times: the run with
    // --store off left no row.
    EXPECT_EQ(Cli({ "results", "--last", "9" }).Out.count(QStringLiteral("EOL-9")), 2);
}

// The report of the store the settings name; a store that is not there and
// a page that cannot be written exit with status 1, the first with a page
// that says why.
TEST_F(CliResultsTest, TheReportCommandWritesThePageOfTheSettingsStore)
{
    const QString store = fTmp.filePath("station/store.sqlite");
    Write("config/Orv Software Design/Tevrin2.conf",
        "[General]\nStation=EOL-9\nSerialVariable=SerialNo\nResultsStore=" + store.toUtf8() + "\n");
    const QString definition = PassingUnit();
    ASSERT_EQ(Cli({ "run", "--quiet", "--runs", "2", definition }).ExitCode, 0);
    const QString page = fTmp.filePath("report.html");
    const TCliOutput made = Cli({ "report", "--station", "EOL-9", "-o", page });
    ASSERT_EQ(made.ExitCode, 0) << made.Err.toStdString();
    const QString html = QString::fromUtf8(TestSupport::ReadFile(page));
    EXPECT_TRUE(html.contains("Results store: " + store));
    // Both runs carry the serial SN-9, so they count as two runs of one unit.
    EXPECT_TRUE(html.contains("<span class=\"runs\">2</span> runs of 2, <span class=\"units\">1</span> units"));
    EXPECT_TRUE(html.contains("<tr data-unit=\"SN-9\">"));

    const QString missing = fTmp.filePath("none.sqlite");
    // --store takes precedence over the settings. The page is the same file as before, so the
    // check below also shows that the old report was replaced and does not pass for a current one.
    const TCliOutput refused = Cli({ "report", "--store", missing, "-o", page });
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_EQ(refused.Err, "tevrin-cli: Results store \"" + missing + "\": no such file\n");
    EXPECT_TRUE(QString::fromUtf8(TestSupport::ReadFile(page)).contains("Cannot read the runs"));
    // SQLite by default creates a database that it is asked to open, so a report that only reads
    // must not leave an empty store behind.
    EXPECT_FALSE(QFile::exists(missing));

    // Unlike the folder of a store, the folder of a page is not created.
    const TCliOutput unwritable = Cli({ "report", "-o", fTmp.filePath("no/such/folder/r.html") });
    EXPECT_EQ(unwritable.ExitCode, 1);
    EXPECT_TRUE(unwritable.Err.startsWith("tevrin-cli: cannot write ")) << unwritable.Err.toStdString();
}

// A store that cannot take the run: the steps passed, the run did not,
// and the exit status says why.
TEST_F(CliResultsTest, ARunThatCannotBeStoredExitsWithItsOwnStatus)
{
    const QString definition = Write(
        "one.tvd", "Device.Create(SystemControl;Sys)\r\nTest.Case(\"A\")\r\n{\r\nSys.Delay(\"Wait\";0)\r\n}\r\n");
    // A plain file bears the name of the folder the store needs, so creating that folder fails
    // whatever rights the user has; a write-protected folder would not stop root.
    Write("blocker", "a file where the folder should be");
    const QString store = fTmp.filePath("blocker/results.sqlite");
    const TCliOutput out = Cli({ "run", "--store", store, definition });
    // A status other than the 1 of a failed test, so that a script can tell a bad unit from a
    // result that was lost.
    EXPECT_EQ(out.ExitCode, 6) << out.Out.toStdString();
    EXPECT_TRUE(out.Out.contains(QStringLiteral("Final result: Results not stored: Results store \"%1\"").arg(store)))
        << out.Out.toStdString();
    EXPECT_TRUE(out.Out.contains(QStringLiteral("Final result: FAILED"))) << out.Out.toStdString();
    EXPECT_TRUE(
        out.Err.contains(QStringLiteral("tevrin-cli: Results store \"%1\": cannot create the folder").arg(store)))
        << out.Err.toStdString();
    // --quiet must not hide the reason: it still goes to standard error.
    const TCliOutput quiet = Cli({ "run", "--quiet", "--store", store, definition });
    EXPECT_EQ(quiet.ExitCode, 6);
    EXPECT_TRUE(quiet.Err.contains(QStringLiteral("cannot create the folder"))) << quiet.Err.toStdString();
}
