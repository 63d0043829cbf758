// tevrin-cli on a station whose fixture tests several units at once: one
// runner per socket, each against its own simulated unit on its own
// pseudo-terminal, its port and commands chosen by its socket's settings.

#include "CliRun.h"

#include "foundation/SocketLock.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>

#ifdef TEVRIN_DUT_SIM_PATH

// Drives tevrin-cli's sockets command against several simulated units at once and checks that each
// runner keeps to its own unit, serials, records and exit status. AddUnit starts a simulator and
// adds the settings group that ties a socket number to it, so units have to be added before a
// command runs. SocketsCommand makes the runners share one definition, identifier file, record
// file and store. The outcome is then compared from several sides: the units' own logs, the shared
// files and the printed text. The print functions make GoogleTest show Qt strings as readable text
// when a check fails.
inline void PrintTo(const QString &aText, std::ostream *aOut)
{
    *aOut << '"' << aText.toStdString() << '"';
}

// GoogleTest finds these by argument-dependent lookup, so they must stand in the global namespace,
// where QString is declared, and not in the unnamed one below.
inline void PrintTo(const QStringList &aList, std::ostream *aOut)
{
    *aOut << '"' << aList.join("\n").toStdString() << '"';
}

namespace {

// Each step's command names the socket the runner has: a unit that hears
// another socket's command would show it in its log.
const char kBoard[]
    = "Set(FileInfo;\"Fixture with sockets\";\"1.0\")\n"
      "Set(Integer;Serial)\n"
      "Set(Float;Supply)\n"
      "Device.Create(SystemControl;Sys)\n"
      "Device.Create(RS232;Dut;2000;DUT_PORT;115200;0)\n"
      "Test.Case(\"Unit\";Expanded)\n"
      "{\n"
      "Dut.Open(\"Open the unit's port\")\n"
      "Dut.Send(\"Greet the unit\";\"ECHO socket SOCKET\\r\";\"\";\"\\r\\n\";\"socket SOCKET\")\n"
      "Sys.GetNextID(\"Serial number\";IDFILE;Serial)\n"
      "Dut.Send(\"Program the serial\";\"SN=%Serial\\r\";\"\";\"\\r\\n\";\"OK\")\n"
      "Dut.Evaluate.Value(\"Supply voltage\"§Supply;\"MEAS:VOLT?\\r\";\"\";\"\\r\\n\";4.75;5.25;Supply)\n"
      "Sys.RegisterID(\"Register the serial\";IDFILE;Serial)\n"
      "}\n"
      "Test.Final(\"Close\")\n"
      "{\n"
      "Dut.Close(\"Close the port\")\n"
      "}\n";

// One station with its units. Members are destroyed in reverse order, so a unit still running
// after TearDown is ended before the folders with its link and log are removed.
class CliSocketsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fTmp.isValid());
        ASSERT_TRUE(TestSupport::WriteFile(fTmp.filePath("board.tvd"), QByteArray(kBoard)));
        ASSERT_TRUE(TestSupport::WriteFile(fTmp.filePath("ids.txt"), "#start\r\n"));
    }
    void TearDown() override
    {
        for (auto &unit : fUnits) {
            unit->terminate();
            unit->waitForFinished(10000);
        }
    }

    // Socket iSocket's unit and its settings group: the defines choose the
    // port (COM2<n>) that the group maps to the unit's pty.
    void AddUnit(int iSocket, const QStringList &aOptions = {})
    {
        const QString link = fTmp.filePath(QStringLiteral("dut-%1").arg(iSocket));
        auto unit = std::make_unique<QProcess>();
        unit->start(
            QStringLiteral(TEVRIN_DUT_SIM_PATH), QStringList { "--link", link, "--log", UnitLog(iSocket) } + aOptions);
        // A failed ASSERT leaves AddUnit but not the test that called it. The unit is then not yet
        // in fUnits, and its unique_ptr ends the process.
        ASSERT_TRUE(unit->waitForStarted());
        ASSERT_TRUE(TestSupport::WaitFor([&] { return QFile::exists(link); }));
        fUnits.push_back(std::move(unit));
        // For socket 3 the group sets DUT_PORT=23 and SOCKET=3 and maps COM23 to the link dut-3.
        // The one definition thus opens a different port and sends a different greeting on each
        // socket.
        fsSettings += QStringLiteral(
            "[Socket%1]\nDefines/DUT_PORT=2%1\nDefines/SOCKET=%1\nPorts/COM2%1=%2\nStation=Line 4 socket %1\n")
                          .arg(iSocket)
                          .arg(link);
        // The file is written anew each time from all groups so far, so every call adds a socket
        // and keeps the earlier ones.
        ASSERT_TRUE(TestSupport::WriteFile(fConfig.path() + "/Orv Software Design/Tevrin2.conf", fsSettings.toUtf8()));
    }

    QString UnitLog(int iSocket) const { return fTmp.filePath(QStringLiteral("unit-%1.log").arg(iSocket)); }
    // The commands the unit heard, one a line, which shows what really reached it whatever the
    // runner reports.
    QStringList UnitLines(int iSocket) const
    {
        return QString::fromUtf8(TestSupport::ReadFile(UnitLog(iSocket))).split('\n', Qt::SkipEmptyParts);
    }
    QString Results() const { return fTmp.filePath("results.jsonl"); }
    // Named on every command that stores or lists runs, because CliRun::Run redirects the settings
    // folder but not the data folder, where the default store would lie.
    QString Store() const { return fTmp.filePath("store.sqlite"); }
    QStringList SocketsCommand(int iCount, const QStringList &aOptions = {}) const
    {
        // The definition comes last, so further options have to go in before it.
        return QStringList { "sockets", "--count", QString::number(iCount), "--define",
            "IDFILE=" + fTmp.filePath("ids.txt"), "--json", Results(), "--store", Store() }
        + aOptions + QStringList { fTmp.filePath("board.tvd") };
    }
    // The records of the runs, in the order they ended.
    std::vector<QJsonObject> Records() const
    {
        std::vector<QJsonObject> records;
        // All runners add to this one file. The newline at its end leaves an empty piece, which is
        // skipped.
        for (const QByteArray &line : TestSupport::ReadFile(Results()).split('\n'))
            if (!line.isEmpty())
                records.push_back(QJsonDocument::fromJson(line).object());
        return records;
    }

    QTemporaryDir fTmp;
    QTemporaryDir fConfig;
    QString fsSettings = QStringLiteral("[General]\nlf=\n");
    std::vector<std::unique_ptr<QProcess>> fUnits;
};

TEST_F(CliSocketsTest, FourSocketsEachTalkToTheirOwnUnitWithSerialsOfTheirOwn)
{
    // Socket 2's unit reports 9.9 V, above the limit of 5.25. Its Supply voltage step fails each
    // time, after the serial was programmed but before it would be registered.
    for (int i = 0; i < 4; ++i)
        AddUnit(i, i == 2 ? QStringList { "--volt", "9.9" } : QStringList());
    // Four sockets with three runs each make 12 runs, nine of which pass. One failing socket is
    // enough for the whole command to end with status 1.
    const CliRun::TResult r = CliRun::Run(SocketsCommand(4, { "--runs", "3" }), fConfig.path());
    EXPECT_EQ(r.ExitCode, 1) << r.Text().toStdString();

    // Socket 2's unit fails, so its numbers are never registered: its socket
    // may be handed one again, and once it has taken another number the old
    // one is free for anybody. The units that pass each get a number no
    // other socket was given.
    std::map<QString, QSet<int>> sockets;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QStringList lines = UnitLines(i);
        // Exactly one greeting per run, with the unit's own number; a port or define taken from
        // another socket's group would show here as a wrong number or a wrong count.
        EXPECT_EQ(lines.filter(QRegularExpression("^ECHO ")), QStringList(3, QStringLiteral("ECHO socket %1").arg(i)));
        EXPECT_EQ(lines.filter(QRegularExpression("^SN=")).size(), 3);
        if (i == 2)
            continue;
        // "SN=7" is filed under "7" with the sockets whose units heard it, so a number handed out
        // twice ends up with two sockets.
        for (const QString &line : lines.filter(QRegularExpression("^SN=")))
            sockets[line.mid(3)].insert(i);
    }
    // Three passing sockets times three runs. A number given to two units would leave fewer
    // entries than nine.
    EXPECT_EQ(sockets.size(), 9u) << "every passed unit programmed with a number of its own";
    for (const auto &[serial, programmed] : sockets)
        EXPECT_EQ(programmed.size(), 1) << serial.toStdString() << " went to more than one socket";
    // The first line is the #start the file began with, not a number.
    QStringList registered = QString::fromLatin1(TestSupport::ReadFile(fTmp.filePath("ids.txt")))
                                 .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)
                                 .mid(1);
    EXPECT_EQ(registered.size(), 9);
    registered.removeDuplicates();
    EXPECT_EQ(registered.size(), 9) << "a number registered twice";
    // The unit that fails does not stop the others.
    for (const char *line :
        { "socket 0: passed, serial \\d+, \\d+\\.\\d s, 3 passed, 0 failed, ended with exit status 0",
            "socket 1: passed, serial \\d+, \\d+\\.\\d s, 3 passed, 0 failed, ended with exit status 0",
            "socket 2: failed, serial \\d+, \\d+\\.\\d s, 0 passed, 3 failed, ended with exit status 1",
            "socket 3: passed, serial \\d+, \\d+\\.\\d s, 3 passed, 0 failed, ended with exit status 0" })
        EXPECT_EQ(r.Lines.filter(QRegularExpression(QStringLiteral("^%1$").arg(QLatin1String(line)))).size(), 1)
            << line << "\n"
            << r.Text().toStdString();
    EXPECT_TRUE(r.Lines.contains("4 sockets: 9 passed, 3 failed")) << r.Text().toStdString();

    // Every run's record and its row in the store name its socket, the
    // station its socket's group names, and the serial its unit got.
    const CliRun::TResult stored
        = CliRun::Run({ "results", "--json", "--last", "100", "--store", Store() }, fConfig.path());
    // The output is parsed as JSON as a whole below, so a failed command is reported here with its
    // text and not as missing rows.
    ASSERT_EQ(stored.ExitCode, 0) << stored.Text().toStdString();
    const QJsonArray runs = QJsonDocument::fromJson(stored.Text().toUtf8()).object().value("runs").toArray();
    std::vector<QJsonObject> rows;
    for (const QJsonValue &run : runs)
        rows.push_back(run.toObject());
    // The record file and the store describe the same runs and go through the same checks; the
    // trace tells which of them was wrong.
    for (const auto &[source, records] : { std::pair { "json", Records() }, std::pair { "store", rows } }) {
        SCOPED_TRACE(source);
        EXPECT_EQ(records.size(), 12u);
        std::map<int, int> perSocket;
        for (const QJsonObject &record : records) {
            // A record without a socket counts as -1 and so spoils the per-socket totals below,
            // where a default of 0 would hide it among socket 0's runs.
            const int socket = record.value("socket").toInt(-1);
            ++perSocket[socket];
            EXPECT_EQ(record.value("station").toString(), QStringLiteral("Line 4 socket %1").arg(socket));
            if (record.value("outcome").toString() == QLatin1String("passed")) {
                // The serial in the record is compared with what the unit itself was sent, not
                // with another output of the program.
                EXPECT_TRUE(UnitLines(socket).contains("SN=" + record.value("serial").toString()))
                    << socket << " " << record.value("serial").toString().toStdString();
            }
        }
        EXPECT_EQ(perSocket, (std::map<int, int> { { 0, 3 }, { 1, 3 }, { 2, 3 }, { 3, 3 } }));
    }
}

// Runners that wait on their units wait side by side: four sockets take far
// less than four times one socket's time (the figure of 8 sockets is
// bench_sockets').
TEST_F(CliSocketsTest, SocketsWaitForTheirUnitsSideBySide)
{
    // Slow answers make waiting the larger part of a run, so the times compare how the runners
    // wait and not how fast the machine computes.
    for (int i = 0; i < 4; ++i)
        AddUnit(i, { "--delay", "200" });
    QElapsedTimer clock;
    clock.start();
    const CliRun::TResult one = CliRun::Run(SocketsCommand(1), fConfig.path());
    // restart returns the time so far and begins anew, so the second measurement does not include
    // the first.
    const qint64 oneMs = clock.restart();
    const CliRun::TResult four = CliRun::Run(SocketsCommand(4), fConfig.path());
    const qint64 fourMs = clock.elapsed();
    // A run that broke off early would give a meaningless time, so both must have passed before
    // the times are compared. If one socket takes 3000 ms, four may take up to 6000 ms; one after
    // another they would need about 12000 ms.
    ASSERT_EQ(one.ExitCode, 0) << one.Text().toStdString();
    ASSERT_EQ(four.ExitCode, 0) << four.Text().toStdString();
    // Four runs per unit of time where one socket makes one: at least twice.
    EXPECT_GE(4.0 / double(fourMs), 2.0 / double(oneMs)) << oneMs << " ms for one, " << fourMs << " ms for four";
}

TEST_F(CliSocketsTest, CtrlCStopsEverySocketAndRecordsItsRunAsCancelled)
{
    for (int i = 0; i < 4; ++i)
        AddUnit(i, { "--delay", "300" });
    // Started here and not through CliRun::Run, which returns only when the program has ended;
    // this test has to signal it while it runs.
    QProcess sockets;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", fConfig.path());
    env.remove("QT_QPA_PLATFORM");
    sockets.setProcessEnvironment(env);
    sockets.setProcessChannelMode(QProcess::MergedChannels);
    // Far more runs than can finish before the signal, so no socket is done by then.
    sockets.start(QStringLiteral(TEVRIN_CLI_PATH), SocketsCommand(4, { "--runs", "100" }));
    ASSERT_TRUE(sockets.waitForStarted());
    // Every unit is being tested.
    ASSERT_TRUE(TestSupport::WaitFor([&] {
        // A socket whose unit has not heard a command may have no run under way, and so none to
        // record as cancelled.
        for (int i = 0; i < 4; ++i)
            if (UnitLines(i).isEmpty())
                return false;
        return true;
    }));
    ::kill(pid_t(sockets.processId()), SIGINT);
    // The signal went to this one process, whereas Ctrl+C in a terminal reaches the whole process
    // group. The command therefore has to stop its runners itself, and within 20 seconds.
    ASSERT_TRUE(sockets.waitForFinished(20000));
    const QString out = QString::fromUtf8(sockets.readAll());
    // It must end by its own decision with status 3, not be killed by SIGINT, which would count as
    // a crash.
    EXPECT_EQ(sockets.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sockets.exitCode(), 3) << out.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression("4 sockets: \\d+ passed, 0 failed, stopped"))) << out.toStdString();
    EXPECT_EQ(QString(out)
                  .split('\n')
                  .filter(QRegularExpression("^socket \\d: cancelled, .*ended with exit status 3$"))
                  .size(),
        4)
        << out.toStdString();
    // Runs that passed before the signal may be in the file as well, so just the cancelled ones
    // are counted. More than four would mean that a socket had begun another run after the stop.
    int cancelled = 0;
    for (const QJsonObject &record : Records())
        cancelled += record.value("outcome").toString() == QLatin1String("cancelled");
    EXPECT_EQ(cancelled, 4) << "one cancelled run per socket";
}

TEST_F(CliSocketsTest, ASocketInUseIsRefusedAndTheOthersStillRun)
{
    AddUnit(0);
    AddUnit(1);
    TSocketLock held;
    // Take returns an empty text when it gets the lock, otherwise the reason. The test itself is
    // now the holder, so the refusal below has to name its process.
    ASSERT_EQ(held.Take(1), QString());
    const QString refused
        = QStringLiteral("Socket 1 is in use by process %1 on this station (lock file %2/socket-1.lock)")
              .arg(getpid())
              .arg(TSocketLock::Folder());

    const CliRun::TResult one = CliRun::Run({ "run", "--socket", "1", fTmp.filePath("board.tvd") }, fConfig.path());
    // A status of its own, so a script can tell a socket in use from a unit that failed.
    EXPECT_EQ(one.ExitCode, 4);
    EXPECT_TRUE(one.Lines.contains("tevrin-cli: " + refused)) << one.Text().toStdString();
    EXPECT_FALSE(one.Text().contains("Load test process")) << "refused before it loads";

    const CliRun::TResult both = CliRun::Run(SocketsCommand(2), fConfig.path());
    // Socket 0 passes, yet the command as a whole reports the refusal.
    EXPECT_EQ(both.ExitCode, 4) << both.Text().toStdString();
    // What a runner prints is passed on with its socket in front, so this is the same message as
    // from the single run above.
    EXPECT_TRUE(both.Lines.contains("socket 1: tevrin-cli: " + refused)) << both.Text().toStdString();
    EXPECT_TRUE(both.Lines.contains("socket 1: 0 passed, 0 failed, ended with exit status 4"))
        << both.Text().toStdString();
    EXPECT_TRUE(both.Lines.filter(QRegularExpression("^socket 0: passed, .*ended with exit status 0$")).size() == 1)
        << both.Text().toStdString();
    // Neither command may have sent anything to the unit on the socket that is in use.
    EXPECT_TRUE(UnitLines(1).isEmpty());
}

} // namespace

#endif
