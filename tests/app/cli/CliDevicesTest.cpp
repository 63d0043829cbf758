// "tevrin-cli devices" against the test run's own services.

#include "CliRun.h"
#include "DevicesReport.h"
#include "FakeFtdi.h"
#include "PrivateSessionBus.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// One case: the device path, the Ports entries from COM name to path, and the COM name expected
// for the path. An empty fsCom means that the path has none.
struct TComRow {
    const char *fsName;
    const char *fsPath;
    QMap<QString, QString> Map;
    const char *fsCom;
};

class ComForPathTest : public ::testing::TestWithParam<TComRow>
{
};

TEST_P(ComForPathTest, NamesThePathAsADefinitionWould)
{
    EXPECT_EQ(ComForPath(QString::fromUtf8(GetParam().fsPath), GetParam().Map), QString::fromUtf8(GetParam().fsCom));
}

// Without an entry, ttyS ports count from COM1, so /dev/ttyS11 is COM12. An entry for the path
// wins over that rule, and an entry that gives the default COM name to another device takes it
// away: with COM1 on /dev/ttyUSB1, /dev/ttyS0 has no name. The row names become part of the test
// names, so they may hold letters, digits and underscores but no blanks.
INSTANTIATE_TEST_SUITE_P(Rows, ComForPathTest,
    ::testing::Values(TComRow { "DefaultRule", "/dev/ttyS0", {}, "COM1" },
        TComRow { "DefaultRuleTwoDigits", "/dev/ttyS11", {}, "COM12" },
        TComRow { "Mapped", "/dev/ttyUSB0", { { "COM3", "/dev/ttyUSB0" } }, "COM3" },
        TComRow { "MappedWinsOverTheDefault", "/dev/ttyS0", { { "COM7", "/dev/ttyS0" } }, "COM7" },
        TComRow { "ComMappedElsewhereLosesItsDefault", "/dev/ttyS0", { { "COM1", "/dev/ttyUSB1" } }, "" },
        TComRow { "UnmappedUsbHasNone", "/dev/ttyUSB0", {}, "" }, TComRow { "NotATtyS", "/dev/ttyS0x", {}, "" }),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

// "type: line" of each declaration of a row, then its hint.
QStringList Declared(const TDeviceRow &aRow)
{
    QStringList lines;
    for (const TDeviceDeclaration &declaration : aRow.Declarations)
        lines << declaration.fsType + QStringLiteral(": ") + declaration.fsLine;
    // A row without a hint adds no line, so it compares equal to a plain list of its declarations.
    if (!aRow.fsHint.isEmpty())
        lines << QStringLiteral("hint: ") + aRow.fsHint;
    return lines;
}

// One case: the COM name of the port, the table cells expected for it, and the lines expected from
// Declared().
struct TSerialRow {
    const char *fsName;
    const char *fsCom;
    QStringList Cells;
    QStringList Declared;
};

// The row's name, not its bytes, in test names and failures.
void PrintTo(const TSerialRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class SerialRowTest : public ::testing::TestWithParam<TSerialRow>
{
};

// The bare number for RS232, "COMn" for an Instrument, and a hint where the
// port has no number a declaration can take.
TEST_P(SerialRowTest, GivesTheDeclarationsThatNameThePort)
{
    // Everything but the COM name is the same for each case and matches the fixed cells in
    // kSerialCells; a change here has to be made there too.
    const TDeviceRow row = SerialRow(QStringLiteral("/dev/ttyUSB0"), QString::fromUtf8(GetParam().fsCom),
        QStringLiteral("FT232R USB UART"), QStringLiteral("0403:6001"), QStringLiteral("A50285BI"));
    EXPECT_EQ(row.Cells, GetParam().Cells);
    EXPECT_EQ(Declared(row), GetParam().Declared);
}

// Cells 1 and 2 hold the COM name and its number. Left empty, as here, this is the row expected
// for a port without a COM name.
const QStringList kSerialCells = { "/dev/ttyUSB0", "", "", "FT232R USB UART", "0403:6001", "A50285BI" };

// Works on a copy, so the shared list stays as the case without a COM name needs it.
QStringList SerialCells(const char *sCom, const char *sNumber)
{
    QStringList cells = kSerialCells;
    cells[1] = QString::fromUtf8(sCom);
    cells[2] = QString::fromUtf8(sNumber);
    return cells;
}

// The cases sit around the two limits. COM9 is the last port an Instrument takes, so COM12 keeps
// its RS232 line and gets a hint instead of the second one. COM0 and COM300 lie outside 1 to 255
// and get no declaration at all, though their cells still show the name and the number.
INSTANTIATE_TEST_SUITE_P(Rows, SerialRowTest,
    ::testing::Values(TSerialRow { "Com5", "COM5", SerialCells("COM5", "5"),
                          { "RS232: Device.Create(RS232; <name>; <timeout ms>; 5; <baud rate>; <SBI ms>)",
                              "Instrument: Device.Create(Instrument; <name>; MS8218; COM5)" } },
        TSerialRow { "Com9IsTheMetersLast", "COM9", SerialCells("COM9", "9"),
            { "RS232: Device.Create(RS232; <name>; <timeout ms>; 9; <baud rate>; <SBI ms>)",
                "Instrument: Device.Create(Instrument; <name>; MS8218; COM9)" } },
        TSerialRow { "Com12HasNoMeter", "COM12", SerialCells("COM12", "12"),
            { "RS232: Device.Create(RS232; <name>; <timeout ms>; 12; <baud rate>; <SBI ms>)",
                "hint: an Instrument takes COM1 to COM9 only: a Ports entry COMn=/dev/ttyUSB0 with n below 10 "
                "gives it one" } },
        TSerialRow { "Com300HasNone", "COM300", SerialCells("COM300", "300"),
            { "hint: a declaration takes COM1 to COM255 only: a Ports entry COMn=/dev/ttyUSB0 with n below 256 "
              "gives it one" } },
        TSerialRow { "Com0HasNone", "COM0", SerialCells("COM0", "0"),
            { "hint: a declaration takes COM1 to COM255 only: a Ports entry COMn=/dev/ttyUSB0 with n below 256 "
              "gives it one" } },
        TSerialRow { "NoComNumber", "", kSerialCells,
            { "hint: no COM number: a Ports entry COMn=/dev/ttyUSB0 in the settings gives it one "
              "(for one run: --port COMn=/dev/ttyUSB0)" } }),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

// A missing section gives an empty object, so the checks that follow fail on empty values instead
// of crashing.
QJsonObject Section(const QJsonObject &aAll, const char *sKey)
{
    return aAll[QLatin1String(sKey)].toObject();
}

TEST(CliDevicesTest, JsonListsTheMappedPortsPrintersAndWhatIsMissing)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString pty = tmp.filePath(QStringLiteral("dut"));
    // An empty ordinary file is enough for the port: the list tells a path that exists, "mapped",
    // from one that does not, "mapped, missing". The unnamed QFile closes at the end of the
    // statement and leaves the file in place.
    ASSERT_TRUE(QFile(pty).open(QIODevice::WriteOnly));
    const CliRun::TResult r
        = CliRun::Run({ "devices", "--json", "--port", "COM5=" + pty, "--port", "COM6=/no/such/tty" },
            tmp.filePath(QStringLiteral("config")));
    ASSERT_EQ(r.ExitCode, 0) << r.Text().toStdString();
    QJsonParseError error;
    const QJsonObject all = QJsonDocument::fromJson(r.Lines.join('\n').toUtf8(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.Text().toStdString();

    QStringList serial;
    // Each item becomes one text such as "COM6 /no/such/tty mapped, missing". The list is searched
    // rather than compared as a whole, so further serial ports of the machine do no harm.
    for (const QJsonValue &item : Section(all, "serial")["items"].toArray())
        serial << item["com"].toString() + QLatin1Char(' ') + item["path"].toString() + QLatin1Char(' ')
                + item["description"].toString();
    EXPECT_TRUE(serial.contains("COM5 " + pty + " mapped")) << serial.join(", ").toStdString();
    EXPECT_TRUE(serial.contains("COM6 /no/such/tty mapped, missing")) << serial.join(", ").toStdString();
    // The number an RS232 declaration takes is a JSON number; each item says
    // how a declaration names it.
    for (const QJsonValue &item : Section(all, "serial")["items"].toArray()) {
        // Only the port with the file created above has known declarations; items for other ports
        // are passed over.
        if (item["path"].toString() != pty)
            continue;
        EXPECT_TRUE(item["number"].isDouble());
        EXPECT_EQ(item["number"].toInt(), 5);
        EXPECT_EQ(item["declarations"]["RS232"].toString(),
            "Device.Create(RS232; <name>; <timeout ms>; 5; <baud rate>; <SBI ms>)");
        EXPECT_EQ(item["declarations"]["Instrument"].toString(), "Device.Create(Instrument; <name>; MS8218; COM5)");
        EXPECT_EQ(item["hint"].toString(), "");
    }

    // The program is started without a display: the section says so.
    EXPECT_FALSE(Section(all, "windows")["available"].toBool());
    EXPECT_EQ(Section(all, "windows")["reason"].toString(), "No X display: DISPLAY is not set!");

    // A plain return instead of GTEST_SKIP: the checks above have run and count as the result of
    // the test.
    if (qEnvironmentVariableIsEmpty("CUPS_SERVER"))
        return; // the printer rows need the test run's CUPS queues
    // Other test programs add queues of their own for a moment; only the
    // three that the test run sets up are compared.
    const QStringList fixtureQueues = { "PDF", "Rejecting", "Stopped" };
    QStringList printers;
    for (const QJsonValue &item : Section(all, "printers")["items"].toArray())
        if (fixtureQueues.contains(item["name"].toString()))
            printers << item["name"].toString() + QLatin1Char('=') + item["status"].toString();
    // Sorted, so the order in which the queues are listed does not matter. A missing queue shows
    // up as a shorter text.
    printers.sort();
    EXPECT_EQ(printers.join(", ").toStdString(), "PDF=online, Rejecting=not accepting jobs, Stopped=stopped");
}

// The adapters appear under the names an "FTDI" declaration takes.
TEST(CliDevicesTest, FtdiAdaptersByLocationSerialAndDescription)
{
    TFakeFtdiScope scope;
    scope.Bus().AddDevice("FT4711", "USB <-> Serial", 0x0A21);
    scope.Bus().AddDevice("", "Meter Cable", 0x0000);
    // Called in this process, unlike the tests that start the program, because the fake bus set up
    // here would not exist in a child process.
    const TDeviceSection section = FtdiSection();
    ASSERT_TRUE(section.fsUnavailable.isEmpty()) << section.fsUnavailable.toStdString();
    // The rows are indexed below, so a wrong number of them has to stop the test.
    ASSERT_EQ(section.Rows.size(), 2u);
    // The location is written with four hex digits: 0x0A21 gives "USB0A21", and 0 still gives
    // "USB0000".
    EXPECT_EQ(section.Rows[0].Cells, QStringList({ "USB0A21", "FT4711", "USB <-> Serial" }));
    EXPECT_EQ(section.Rows[1].Cells, QStringList({ "USB0000", "", "Meter Cable" }));
    // Every form a declaration can name it by; the declarations take the
    // serial number, which stays with the adapter, else the USB location.
    EXPECT_EQ(section.Rows[0].Ids, QStringList({ "USB0A21", "SN:FT4711", "DS:USB <-> Serial" }));
    EXPECT_EQ(Declared(section.Rows[0]),
        QStringList({ "FTDI: Device.Create(FTDI; <name>; <timeout ms>; SN:FT4711; <baud rate>)",
            "Instrument: Device.Create(Instrument; <name>; MS8218; SN:FT4711)" }));
    // An empty serial number adds no "SN:" form, which leaves the location for the declarations
    // below.
    EXPECT_EQ(section.Rows[1].Ids, QStringList({ "USB0000", "DS:Meter Cable" }));
    EXPECT_EQ(Declared(section.Rows[1]),
        QStringList({ "FTDI: Device.Create(FTDI; <name>; <timeout ms>; USB0000; <baud rate>)",
            "Instrument: Device.Create(Instrument; <name>; MS8218; USB0000)" }));
}

// A name with the separator or outer blanks goes in quotes, as the
// declaration reads it.
TEST(CliDevicesTest, FtdiNamesThatNeedQuotes)
{
    TFakeFtdiScope scope;
    scope.Bus().AddDevice("A;B", " Tester ", 0x0A22);
    const TDeviceSection section = FtdiSection();
    ASSERT_EQ(section.Rows.size(), 1u);
    // The quotes enclose the name after its prefix, not the prefix itself. "A;B" needs them for
    // the semicolon, " Tester " for its outer blanks.
    EXPECT_EQ(section.Rows[0].Ids, QStringList({ "USB0A22", "SN:\"A;B\"", "DS:\" Tester \"" }));
    EXPECT_EQ(section.Rows[0].Declarations.at(0).fsLine,
        "Device.Create(FTDI; <name>; <timeout ms>; SN:\"A;B\"; <baud rate>)");
}

TEST(CliDevicesTest, FtdiLibraryTooOldIsNotAvailable)
{
    TFakeFtdiScope scope;
    scope.Bus().SetVersion(0x000400);
    // The reason is reported in fsUnavailable, the field that has to be empty when adapters can be
    // listed.
    EXPECT_EQ(FtdiSection().fsUnavailable, "the FTDI library libftdi1.so.2 (libftdi1 1.0 or newer) cannot be loaded");
}

// The server a Kalvor device would bind to, as the settings name it.
TEST(CliDevicesTest, KalvorServerRunningActivatableOrMissing)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("services")));
    // This file lets the bus start the name on demand, so it has to be in place before the bus
    // starts. /bin/false would never register the name, but the listing is expected to report the
    // entry and not to start it.
    ASSERT_TRUE(TestSupport::WriteFile(tmp.filePath("services/com.kalvor.Later.service"),
        "[D-BUS Service]\nName=com.kalvor.Later\nExec=/bin/false\n"));
    // Declared after tmp and so destroyed before it: the directory with the service file outlives
    // the bus that uses it.
    TestSupport::TPrivateSessionBus bus;
    ASSERT_TRUE(bus.Start(tmp.filePath("services"))) << bus.ErrorText().toStdString();
    // The connection stays open during the whole loop, because the bus drops "com.kalvor.Running"
    // as soon as its owner disconnects.
    QDBusConnection server = QDBusConnection::connectToBus(bus.Address(), QStringLiteral("kalvor-devices-test"));
    ASSERT_TRUE(server.isConnected());
    ASSERT_TRUE(server.registerService(QStringLiteral("com.kalvor.Running")));
    const QByteArray oldAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // The program inherits this environment, so the address has to be changed before the first
    // run. The old one is kept for the tests that follow in the same process.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().toUtf8());

    // One row for each state a server can be in. The empty name leaves Service out of the
    // settings, so the program falls back to "com.kalvor.Server", which is neither running nor
    // activatable on this private bus. The running status contains the unique name that the bus
    // gives the connection, so it is put together at run time.
    const struct {
        const char *fsService;
        QString fsStatus;
    } rows[] = {
        { "com.kalvor.Running", QStringLiteral("running (") + server.baseService() + QLatin1Char(')') },
        { "com.kalvor.Later", QStringLiteral("started on first use (activatable)") },
        { "", QStringLiteral("not found on the session bus") },
    };
    for (const auto &row : rows) {
        // Each row has its own settings directory, for example "config-com.kalvor.Later", so
        // nothing is carried over from the row before.
        const QString config = tmp.filePath(QStringLiteral("config-%1").arg(row.fsService));
        QString settings = QStringLiteral("[Kalvor]\nPath=/station/kalvor\n");
        // The key is left out completely rather than written with an empty value.
        if (*row.fsService)
            settings += QStringLiteral("Service=%1\n").arg(row.fsService);
        ASSERT_TRUE(QDir().mkpath(config + "/Orv Software Design"));
        ASSERT_TRUE(TestSupport::WriteFile(config + "/Orv Software Design/Tevrin2.conf", settings.toUtf8()));
        const CliRun::TResult r = CliRun::Run({ "devices", "--json" }, config);
        ASSERT_EQ(r.ExitCode, 0) << r.Text().toStdString();
        const QJsonObject kalvor = QJsonDocument::fromJson(r.Lines.join('\n').toUtf8())["kalvor"].toObject();
        ASSERT_TRUE(kalvor["available"].toBool()) << r.Text().toStdString();
        // at(0) needs at least one item. The server is listed even when it is not found; its
        // status then says so.
        const QJsonObject item = kalvor["items"].toArray().at(0).toObject();
        EXPECT_EQ(item["service"].toString(), *row.fsService ? row.fsService : "com.kalvor.Server");
        EXPECT_EQ(item["path"].toString(), "/station/kalvor");
        EXPECT_EQ(item["status"].toString(), row.fsStatus) << row.fsService;
        EXPECT_EQ(item["declarations"]["Kalvor"].toString(), "Device.Create(Kalvor; <name>; <server timeout ms>)");
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", oldAddress);
    QDBusConnection::disconnectFromBus(QStringLiteral("kalvor-devices-test"));
}

// The endpoints as "AudioOutput" and "AudioInput" lines name them.
TEST(CliDevicesTest, AudioEndpointsOfTheTestServer)
{
    // The endpoints named below exist on the test run's server, so without one there is nothing to
    // compare.
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        GTEST_SKIP() << "no PulseAudio server (scripts/test starts one)";
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const CliRun::TResult r = CliRun::Run({ "devices", "--json" }, tmp.filePath(QStringLiteral("config")));
    ASSERT_EQ(r.ExitCode, 0) << r.Text().toStdString();
    const QJsonObject audio = QJsonDocument::fromJson(r.Lines.join('\n').toUtf8())["audio"].toObject();
    ASSERT_TRUE(audio["available"].toBool()) << r.Text().toStdString();
    QStringList endpoints;
    // Index 0 counts the default endpoints for "render", index 1 those for "capture".
    int defaults[2] = { 0, 0 };
    for (const QJsonValue &item : audio["items"].toArray()) {
        endpoints << item["direction"].toString() + QLatin1Char(' ') + item["description"].toString();
        // The type is checked as well as the value, because toBool() gives false for a missing or
        // misnamed key, which would look like an endpoint that is not the default.
        ASSERT_TRUE(item["default"].isBool());
        if (item["default"].toBool())
            ++defaults[item["direction"].toString() == "render" ? 0 : 1];
        ASSERT_TRUE(item["channels"].isDouble());
        ASSERT_TRUE(item["rate"].isDouble());
        EXPECT_GT(item["channels"].toInt(), 0);
        EXPECT_GT(item["rate"].toInt(), 0);
        // The direction picks both the key below "declarations" and the device type in the line:
        // "render" gives AudioOutput, "capture" gives AudioInput.
        const QString type = item["direction"].toString() == "render" ? "AudioOutput" : "AudioInput";
        EXPECT_EQ(item["declarations"][type].toString(),
            "Device.Create(" + type + "; <name>; " + item["description"].toString() + ")");
    }
    // The monitor of a speaker counts as a capture endpoint. Additional endpoints are accepted,
    // and each missing one is reported on its own.
    for (const char *expected : { "render Fixture_Speaker_A", "render Fixture_Speaker_B", "capture Fixture Mic",
             "capture Monitor of Fixture_Speaker_A" })
        EXPECT_TRUE(endpoints.contains(QString::fromUtf8(expected)))
            << expected << ": " << endpoints.join(", ").toStdString();
    // The server has one default for playing and one for recording, so a flag set on no endpoint
    // or on two of them is caught here.
    EXPECT_EQ(defaults[0], 1);
    EXPECT_EQ(defaults[1], 1);
}

TEST(CliDevicesTest, NoAudioServerSaysSo)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QByteArray oldServer = qgetenv("PULSE_SERVER");
    // Names a socket that does not exist, so connecting fails even when the test run has a working
    // server.
    qputenv("PULSE_SERVER", "unix:" + tmp.filePath("no-server").toUtf8());
    const CliRun::TResult r = CliRun::Run({ "devices", "--json" }, tmp.filePath(QStringLiteral("config")));
    // Restored directly after the run, ahead of the first ASSERT that could leave the test.
    qputenv("PULSE_SERVER", oldServer);
    // A section that is not available is part of the answer, not a failure of the command, so the
    // exit code stays 0.
    ASSERT_EQ(r.ExitCode, 0) << r.Text().toStdString();
    const QJsonObject audio = QJsonDocument::fromJson(r.Lines.join('\n').toUtf8())["audio"].toObject();
    EXPECT_FALSE(audio["available"].toBool());
    // Just the beginning is compared; the rest is the reason for this particular failure.
    EXPECT_TRUE(audio["reason"].toString().startsWith("no audio server answers: ")) << r.Text().toStdString();
}

TEST(CliDevicesTest, TableHasOneHeadingPerSection)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const CliRun::TResult r = CliRun::Run({ "devices" }, tmp.filePath(QStringLiteral("config")));
    ASSERT_EQ(r.ExitCode, 0) << r.Text().toStdString();
    // contains() on the list compares complete lines, so a heading has to stand alone on its line
    // and without indentation.
    for (const char *heading : { "Serial ports", "FTDI adapters", "Audio endpoints", "Printers",
             "Windows (ExistWindow, SendKey)", "Kalvor automation server" })
        EXPECT_TRUE(r.Lines.contains(QString::fromUtf8(heading))) << heading << "\n" << r.Text().toStdString();
    // The two leading blanks belong to the comparison: what a section holds is indented below its
    // heading.
    EXPECT_TRUE(r.Lines.contains(QStringLiteral("  not available: No X display: DISPLAY is not set!")));
}

// Under its port, the lines to copy into a definition.
TEST(CliDevicesTest, TableShowsTheDeclarationsUnderThePort)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString pty = tmp.filePath(QStringLiteral("dut"));
    ASSERT_TRUE(QFile(pty).open(QIODevice::WriteOnly));
    const CliRun::TResult r
        = CliRun::Run({ "devices", "--port", "COM5=" + pty }, tmp.filePath(QStringLiteral("config")));
    ASSERT_EQ(r.ExitCode, 0) << r.Text().toStdString();
    // The path is escaped, since characters such as "." have a meaning in a pattern. " +" accepts
    // any column width, so longer entries in other rows do not break the match.
    const qsizetype at
        = r.Lines.indexOf(QRegularExpression("^  " + QRegularExpression::escape(pty) + " +COM5 +5 +mapped$"));
    // indexOf gives -1 when no row matches, and mid() would then return the first lines of the
    // table.
    ASSERT_GE(at, 0) << r.Text().toStdString();
    // The two lines have to follow the row directly, in this order, indented by four blanks
    // against the two of the row.
    EXPECT_EQ(r.Lines.mid(at + 1, 2),
        QStringList({ "    RS232: Device.Create(RS232; <name>; <timeout ms>; 5; <baud rate>; <SBI ms>)",
            "    Instrument: Device.Create(Instrument; <name>; MS8218; COM5)" }));
}

// The output of --json against the schema the package installs beside it.
TEST(CliDevicesTest, JsonFollowsItsSchema)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString pty = tmp.filePath(QStringLiteral("dut"));
    ASSERT_TRUE(QFile(pty).open(QIODevice::WriteOnly));
    // Two kinds of item are put to the schema: COM5 has declarations, while COM300 is beyond the
    // numbers a declaration takes and has a hint instead.
    const CliRun::TResult r = CliRun::Run(
        { "devices", "--json", "--port", "COM5=" + pty, "--port", "COM300=/dev/null" }, tmp.filePath("config"));
    ASSERT_EQ(r.ExitCode, 0) << r.Text().toStdString();
    const QString out = tmp.filePath(QStringLiteral("devices.json"));
    ASSERT_TRUE(TestSupport::WriteFile(out, r.Lines.join('\n').toUtf8()));
    // Debian's interpreter, where python3-jsonschema installs.
    QProcess validate;
    // With "-c" the two paths arrive as sys.argv[1], the schema, and sys.argv[2], the output. The
    // schema itself is checked first, so an invalid one is not blamed on the output.
    validate.start(QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3"),
        { "-c",
            "import json, sys, jsonschema\n"
            "schema = json.load(open(sys.argv[1]))\n"
            "jsonschema.Draft202012Validator.check_schema(schema)\n"
            "jsonschema.Draft202012Validator(schema).validate(json.load(open(sys.argv[2])))\n",
            QStringLiteral(TEVRIN_DATA "/devices.schema.json"), out });
    // Also false when the interpreter cannot be started, so a machine without Python fails here
    // and not at the exit code.
    ASSERT_TRUE(validate.waitForFinished(60000));
    // A violated schema ends the script with an exception; the exit code is then not 0, and the
    // printed error output names the place.
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardError().constData();
}

TEST(CliDevicesTest, DevicesTakesNoDefinitionFile)
{
    QTemporaryDir tmp;
    // The file need not exist, as the complaint is about the argument itself.
    const CliRun::TResult r = CliRun::Run({ "devices", "x.tvd" }, tmp.filePath(QStringLiteral("config")));
    // Wrong usage has its own exit code, different from the 0 of the successful runs above.
    EXPECT_EQ(r.ExitCode, 4);
    EXPECT_TRUE(r.Text().contains("devices takes no definition file")) << r.Text().toStdString();
}

} // namespace
