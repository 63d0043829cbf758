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
#include <QTemporaryDir>

namespace {

// Checks what "devices" reports, partly from inside and partly from outside. The path and FTDI
// tests call ComForPath and FtdiSection in this process, with a fake FTDI bus behind the latter,
// while the others start the program through CliRun::Run and read its JSON or its table. Those
// runs get a configuration directory below a temporary directory, so stored settings of the user
// have no part in the result. The session bus and the audio server are chosen by environment
// variables that a test sets before the run and puts back after it. A service that is missing is
// expected as a section with a reason, and the exit status stays 0.
struct TComRow {
    // Becomes the last part of the test's name, so it must be unique in the table and hold
    // letters, digits or underscores.
    const char *fsName;
    const char *fsPath;
    // From COM name to device path, the direction a definition reads it. ComForPath is asked the
    // other way round and has to find the entry by its value.
    QMap<QString, QString> Map;
    // An empty string means that the path has no COM name.
    const char *fsCom;
};

class ComForPathTest : public ::testing::TestWithParam<TComRow>
{
};

TEST_P(ComForPathTest, NamesThePathAsADefinitionWould)
{
    EXPECT_EQ(ComForPath(QString::fromUtf8(GetParam().fsPath), GetParam().Map), QString::fromUtf8(GetParam().fsCom));
}

// Without a mapping, ttyS numbers count from 0 and COM numbers from 1: ttyS0 is COM1 and ttyS11 is
// COM12. A mapping of the path itself comes first, so ttyS0 mapped as COM7 is COM7. Once COM1 is
// mapped to ttyUSB1, ttyS0 may not be called COM1 any more, because that name now opens another
// device. In "ttyS0x" the digits do not reach the end of the path, so the rule does not apply.
INSTANTIATE_TEST_SUITE_P(Rows, ComForPathTest,
    ::testing::Values(TComRow { "DefaultRule", "/dev/ttyS0", {}, "COM1" },
        TComRow { "DefaultRuleTwoDigits", "/dev/ttyS11", {}, "COM12" },
        TComRow { "Mapped", "/dev/ttyUSB0", { { "COM3", "/dev/ttyUSB0" } }, "COM3" },
        TComRow { "MappedWinsOverTheDefault", "/dev/ttyS0", { { "COM7", "/dev/ttyS0" } }, "COM7" },
        TComRow { "ComMappedElsewhereLosesItsDefault", "/dev/ttyS0", { { "COM1", "/dev/ttyUSB1" } }, "" },
        TComRow { "UnmappedUsbHasNone", "/dev/ttyUSB0", {}, "" }, TComRow { "NotATtyS", "/dev/ttyS0x", {}, "" }),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

// A missing key gives an empty object here, and reading from that gives empty strings, empty
// arrays and false.
QJsonObject Section(const QJsonObject &aAll, const char *sKey)
{
    return aAll[QLatin1String(sKey)].toObject();
}

TEST(CliDevicesTest, JsonListsTheMappedPortsPrintersAndWhatIsMissing)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString pty = tmp.filePath(QStringLiteral("dut"));
    // A plain empty file is enough for the COM5 row to read "mapped" without "missing": the path
    // has to exist, not to be a terminal.
    ASSERT_TRUE(QFile(pty).open(QIODevice::WriteOnly));
    const CliRun::TResult r
        = CliRun::Run({ "devices", "--json", "--port", "COM5=" + pty, "--port", "COM6=/no/such/tty" },
            tmp.filePath(QStringLiteral("config")));
    ASSERT_EQ(r.ExitCode, 0) << r.Text().toStdString();
    QJsonParseError error;
    const QJsonObject all = QJsonDocument::fromJson(r.Lines.join('\n').toUtf8(), &error).object();
    // After a parse error the document is null and would read as one without sections, so the test
    // stops here with the real cause.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.Text().toStdString();

    QStringList serial;
    // Each row is joined to one string, such as "COM6 /no/such/tty mapped, missing", so one
    // comparison covers three fields. The checks below use contains, as other ports may be listed
    // too.
    for (const QJsonValue &item : Section(all, "serial")["items"].toArray())
        serial << item["com"].toString() + QLatin1Char(' ') + item["path"].toString() + QLatin1Char(' ')
                + item["description"].toString();
    EXPECT_TRUE(serial.contains("COM5 " + pty + " mapped")) << serial.join(", ").toStdString();
    EXPECT_TRUE(serial.contains("COM6 /no/such/tty mapped, missing")) << serial.join(", ").toStdString();

    // The program is started without a display: the section says so.
    EXPECT_FALSE(Section(all, "windows")["available"].toBool());
    // A section that is absent would also read as not available; the reason shows that it was
    // really written.
    EXPECT_EQ(Section(all, "windows")["reason"].toString(), "No X display: DISPLAY is not set!");

    // Returning, instead of skipping, keeps the result of the serial and window checks made above.
    if (qEnvironmentVariableIsEmpty("CUPS_SERVER"))
        return; // the printer rows need the test run's CUPS queues
    QStringList printers;
    for (const QJsonValue &item : Section(all, "printers")["items"].toArray())
        printers << item["name"].toString() + QLatin1Char('=') + item["status"].toString();
    // The order of the queues does not matter, but the set does: the joined string fails on an
    // additional queue as well as on a missing one.
    printers.sort();
    EXPECT_EQ(printers.join(", ").toStdString(), "PDF=online, Rejecting=not accepting jobs, Stopped=stopped");
}

// The adapters appear under the names an "FTDI" declaration takes.
TEST(CliDevicesTest, FtdiAdaptersByLocationSerialAndDescription)
{
    TFakeFtdiScope scope;
    scope.Bus().AddDevice("FT4711", "USB <-> Serial", 0x0A21);
    scope.Bus().AddDevice("", "Meter Cable", 0x0000);
    const TDeviceSection section = FtdiSection();
    ASSERT_TRUE(section.fsUnavailable.isEmpty()) << section.fsUnavailable.toStdString();
    // The rows are indexed below, so a wrong count must end the test here.
    ASSERT_EQ(section.Rows.size(), 2u);
    // The location is "USB" and four upper-case hexadecimal digits with leading zeros: 0x0A21
    // gives "USB0A21" and 0x0000 gives "USB0000". An adapter without a serial number keeps its
    // row, with an empty second cell.
    EXPECT_EQ(section.Rows[0], QStringList({ "USB0A21", "FT4711", "USB <-> Serial" }));
    EXPECT_EQ(section.Rows[1], QStringList({ "USB0000", "", "Meter Cable" }));
}

TEST(CliDevicesTest, FtdiLibraryTooOldIsNotAvailable)
{
    TFakeFtdiScope scope;
    scope.Bus().SetVersion(0x000400);
    // A library that is there but too old is expected to be reported as one that cannot be loaded.
    EXPECT_EQ(FtdiSection().fsUnavailable, "the FTDI library libftdi1.so.2 (libftdi1 1.0 or newer) cannot be loaded");
}

// The server a Kalvor device would bind to, as the settings name it.
TEST(CliDevicesTest, KalvorServerRunningActivatableOrMissing)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("services")));
    // This file makes com.kalvor.Later activatable. It must be written before the bus starts with
    // its directory. The expected status needs no start of the service: /bin/false would end
    // without taking the name.
    ASSERT_TRUE(TestSupport::WriteFile(tmp.filePath("services/com.kalvor.Later.service"),
        "[D-BUS Service]\nName=com.kalvor.Later\nExec=/bin/false\n"));
    TestSupport::TPrivateSessionBus bus;
    ASSERT_TRUE(bus.Start(tmp.filePath("services"))) << bus.ErrorText().toStdString();
    // This connection plays the running server. It has to stay open through the loop, because the
    // bus gives a name up when the connection that owns it closes.
    QDBusConnection server = QDBusConnection::connectToBus(bus.Address(), QStringLiteral("kalvor-devices-test"));
    ASSERT_TRUE(server.isConnected());
    ASSERT_TRUE(server.registerService(QStringLiteral("com.kalvor.Running")));
    const QByteArray oldAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // D-Bus clients find the session bus through this variable, so the started program looks at
    // the private bus and not at the user's.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().toUtf8());

    // The "running" text holds the unique name the bus gave to the connection above, so it is
    // built at run time. The empty service name stands for settings without a "Service=" line.
    const struct {
        const char *fsService;
        QString fsStatus;
    } rows[] = {
        { "com.kalvor.Running", QStringLiteral("running (") + server.baseService() + QLatin1Char(')') },
        { "com.kalvor.Later", QStringLiteral("started on first use (activatable)") },
        { "", QStringLiteral("not found on the session bus") },
    };
    for (const auto &row : rows) {
        // One configuration directory per row, for example "config-com.kalvor.Later", so that no
        // row reads the settings of the one before.
        const QString config = tmp.filePath(QStringLiteral("config-%1").arg(row.fsService));
        QString settings = QStringLiteral("[Kalvor]\nPath=/station/kalvor\n");
        // Tests the first character, which is zero for the empty name. The program then falls back
        // on com.kalvor.Server, which is neither running nor activatable on this bus.
        if (*row.fsService)
            settings += QStringLiteral("Service=%1\n").arg(row.fsService);
        ASSERT_TRUE(QDir().mkpath(config + "/Orv Software Design"));
        ASSERT_TRUE(TestSupport::WriteFile(config + "/Orv Software Design/Tevrin2.conf", settings.toUtf8()));
        const CliRun::TResult r = CliRun::Run({ "devices", "--json" }, config);
        ASSERT_EQ(r.ExitCode, 0) << r.Text().toStdString();
        const QJsonObject kalvor = QJsonDocument::fromJson(r.Lines.join('\n').toUtf8())["kalvor"].toObject();
        // Expected in the third row too: the section is available when the bus can be asked, and
        // the item's status tells about the server.
        ASSERT_TRUE(kalvor["available"].toBool()) << r.Text().toStdString();
        const QJsonObject item = kalvor["items"].toArray().at(0).toObject();
        EXPECT_EQ(item["service"].toString(), *row.fsService ? row.fsService : "com.kalvor.Server");
        EXPECT_EQ(item["path"].toString(), "/station/kalvor");
        EXPECT_EQ(item["status"].toString(), row.fsStatus) << row.fsService;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", oldAddress);
    QDBusConnection::disconnectFromBus(QStringLiteral("kalvor-devices-test"));
}

// The endpoints as "AudioOutput" and "AudioInput" lines name them.
TEST(CliDevicesTest, AudioEndpointsOfTheTestServer)
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        GTEST_SKIP() << "no PulseAudio server (scripts/test starts one)";
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const CliRun::TResult r = CliRun::Run({ "devices", "--json" }, tmp.filePath(QStringLiteral("config")));
    ASSERT_EQ(r.ExitCode, 0) << r.Text().toStdString();
    const QJsonObject audio = QJsonDocument::fromJson(r.Lines.join('\n').toUtf8())["audio"].toObject();
    ASSERT_TRUE(audio["available"].toBool()) << r.Text().toStdString();
    QStringList endpoints;
    // Index 0 counts the default endpoints for "render", index 1 those for the other direction.
    int defaults[2] = { 0, 0 };
    for (const QJsonValue &item : audio["items"].toArray()) {
        endpoints << item["direction"].toString() + QLatin1Char(' ') + item["description"].toString();
        if (item["default"].toString() == "yes")
            ++defaults[item["direction"].toString() == "render" ? 0 : 1];
        // The numbers arrive as strings. A missing field or text that is no number converts to 0
        // and fails here as well.
        EXPECT_GT(item["channels"].toString().toInt(), 0);
        EXPECT_GT(item["rate"].toString().toInt(), 0);
    }
    // The monitor of a speaker is expected among the capture endpoints. Further endpoints do no
    // harm, as the list is only searched.
    for (const char *expected : { "render Fixture_Speaker_A", "render Fixture_Speaker_B", "capture Fixture Mic",
             "capture Monitor of Fixture_Speaker_A" })
        EXPECT_TRUE(endpoints.contains(QString::fromUtf8(expected)))
            << expected << ": " << endpoints.join(", ").toStdString();
    EXPECT_EQ(defaults[0], 1);
    EXPECT_EQ(defaults[1], 1);
}

TEST(CliDevicesTest, NoAudioServerSaysSo)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QByteArray oldServer = qgetenv("PULSE_SERVER");
    // Nothing listens at this path in the fresh directory, so the program finds no server even
    // where the test run has one.
    qputenv("PULSE_SERVER", "unix:" + tmp.filePath("no-server").toUtf8());
    const CliRun::TResult r = CliRun::Run({ "devices", "--json" }, tmp.filePath(QStringLiteral("config")));
    // Put back before the first ASSERT, which would leave the function and let later tests of this
    // process run with the dead address.
    qputenv("PULSE_SERVER", oldServer);
    ASSERT_EQ(r.ExitCode, 0) << r.Text().toStdString();
    const QJsonObject audio = QJsonDocument::fromJson(r.Lines.join('\n').toUtf8())["audio"].toObject();
    EXPECT_FALSE(audio["available"].toBool());
    // Only the beginning is compared; what follows the colon is left open.
    EXPECT_TRUE(audio["reason"].toString().startsWith("no audio server answers: ")) << r.Text().toStdString();
}

TEST(CliDevicesTest, TableHasOneHeadingPerSection)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const CliRun::TResult r = CliRun::Run({ "devices" }, tmp.filePath(QStringLiteral("config")));
    ASSERT_EQ(r.ExitCode, 0) << r.Text().toStdString();
    // contains compares whole lines, so a heading must stand alone on its line.
    for (const char *heading : { "Serial ports", "FTDI adapters", "Audio endpoints", "Printers",
             "Windows (ExistWindow, SendKey)", "Kalvor automation server" })
        EXPECT_TRUE(r.Lines.contains(QString::fromUtf8(heading))) << heading << "\n" << r.Text().toStdString();
    EXPECT_TRUE(r.Lines.contains(QStringLiteral("  not available: No X display: DISPLAY is not set!")));
}

TEST(CliDevicesTest, DevicesTakesNoDefinitionFile)
{
    QTemporaryDir tmp;
    const CliRun::TResult r = CliRun::Run({ "devices", "x.tvd" }, tmp.filePath(QStringLiteral("config")));
    // The file "x.tvd" does not exist, yet the complaint must be about giving a file at all and
    // not about a missing one.
    EXPECT_EQ(r.ExitCode, 4);
    EXPECT_TRUE(r.Text().contains("devices takes no definition file")) << r.Text().toStdString();
}

} // namespace
