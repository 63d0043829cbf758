/*
 * Gives each test a database of its own on the server named by TEVRIN_TEST_FLEET, and a TCP route
 * to that server through a socat child process. The fixtures build on each other: SetUp first
 * checks for the server, then creates the database, then for migrated tests connects and applies
 * the schema. Connection strings are extended by appending fields, where the later one wins.
 */
#include "FleetTestSupport.h"

#include "TestSupport.h"

#include "fleet/FleetSchema.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>

#include <signal.h>
#include <unistd.h>

namespace FleetTest {

QString ServerConnection()
{
    return qEnvironmentVariable("TEVRIN_TEST_FLEET");
}

QString With(const QString &sConnection, const QString &sField)
{
    // Nothing is quoted, so one call may add several fields, such as host and port.
    return sConnection + QLatin1Char(' ') + sField;
}

TScratchDatabase::TScratchDatabase()
{
    static std::atomic<int> counter { 0 };
    // The process id separates test programs running side by side, the counter the databases
    // within one: process 4711 makes tevrin_test_4711_1, then tevrin_test_4711_2.
    FsName = QStringLiteral("tevrin_test_%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
    TPgConnection admin(ServerConnection());
    admin.Exec(QStringLiteral("CREATE DATABASE %1").arg(FsName).toUtf8().constData());
}

TScratchDatabase::~TScratchDatabase()
{
    // An exception must not leave a destructor, so a failed drop is reported as a test failure
    // instead.
    try {
        TPgConnection admin(ServerConnection());
        // FORCE ends sessions still open in the database, which would otherwise block the drop.
        admin.Exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(FsName).toUtf8().constData());
    } catch (const EPg &e) {
        ADD_FAILURE() << "cannot drop the test database: " << e.Message().toStdString();
    }
}

QString TScratchDatabase::Connection() const
{
    return With(ServerConnection(), QStringLiteral("dbname=") + FsName);
}

TTcpForward::TTcpForward()
{
    // A port that was free a moment ago; taken meanwhile, socat ends and
    // the next one is tried.
    for (int attempt = 0; attempt < 5 && FiPort == 0; ++attempt) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost))
            return;
        const int port = probe.serverPort();
        // The port has to be released before socat can bind it.
        probe.close();
        if (Listen(port))
            FiPort = port;
    }
}

bool TTcpForward::Listen(int iPort)
{
    // PostgreSQL names its socket file after the port, for example .s.PGSQL.5432.
    const QString socket
        = QStringLiteral("%1/.s.PGSQL.%2")
              .arg(qEnvironmentVariable("TEVRIN_TEST_PGHOST"), qEnvironmentVariable("TEVRIN_TEST_PGPORT"));
    FSocat = std::make_unique<QProcess>();
    // A group of its own: Stop ends the children that carry the
    // connections with it.
    FSocat->setChildProcessModifier([] { ::setpgid(0, 0); });
    FSocat->start(QStringLiteral("socat"),
        { QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork").arg(iPort),
            QStringLiteral("UNIX-CONNECT:") + socket });
    if (!FSocat->waitForStarted(5000))
        return false;
    bool listening = false;
    TestSupport::WaitFor([&] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(iPort));
        // Requiring socat to be running keeps another program that answers on this port from
        // passing for it. The wait also ends early once socat has exited.
        listening = probe.waitForConnected(200) && FSocat->state() == QProcess::Running;
        return listening || FSocat->state() != QProcess::Running;
    });
    return listening;
}

QString TTcpForward::Through(const QString &sConnection) const
{
    return With(sConnection, QStringLiteral("host=127.0.0.1 port=%1").arg(FiPort));
}

void TTcpForward::Stop()
{
    // Without a running process the id is 0, and kill would then signal the test program's own
    // group.
    if (!FSocat || FSocat->state() == QProcess::NotRunning)
        return;
    ::kill(-pid_t(FSocat->processId()), SIGKILL);
    FSocat->waitForFinished(3000);
}

bool TTcpForward::Start()
{
    // Frees the port first; keeping the same one leaves strings made by Through valid.
    Stop();
    return FiPort != 0 && Listen(FiPort);
}

void TFleetServerTest::SetUp()
{
    if (ServerConnection().isEmpty()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            FAIL() << "TEVRIN_TEST_FLEET is not set: scripts/test did not start the PostgreSQL server of the test run";
        GTEST_SKIP() << "TEVRIN_TEST_FLEET is not set; run the tests through scripts/test for a PostgreSQL server";
    }
    try {
        FDatabase = std::make_unique<TScratchDatabase>();
    } catch (const EPg &e) {
        FAIL() << e.Message().toStdString();
    }
}

void TMigratedFleetTest::SetUp()
{
    TFleetServerTest::SetUp();
    // A skip or fatal failure in the base only returns from the base, so it has to be checked
    // before FDatabase is used.
    if (IsSkipped() || HasFatalFailure())
        return;
    FConn = std::make_unique<TPgConnection>(Connection());
    MigrateFleet(*FConn, FleetSqlFolder());
}

} // namespace FleetTest
