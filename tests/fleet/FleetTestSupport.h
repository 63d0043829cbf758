#pragma once

// The PostgreSQL server of the test run: scripts/test starts one on a
// private Unix socket and exports TEVRIN_TEST_FLEET, a connection string for
// its superuser "tevrin". Each test gets a database of its own, made for it
// and dropped after it, so test programs run side by side. Without the
// server the tests skip, and fail under CI=true.

#include "fleet/Pg.h"

#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

inline void PrintTo(const QString &aText, std::ostream *aOut)
{
    *aOut << '"' << aText.toStdString() << '"';
}

// For the messages after an expectation ("<< error").
inline std::ostream &operator<<(std::ostream &aOut, const QString &aText)
{
    return aOut << aText.toStdString();
}

namespace FleetTest {

// The server's superuser connection string; empty without the server.
QString ServerConnection();
// sConnection with one more field (later fields win in libpq).
QString With(const QString &sConnection, const QString &sField);

// A database made for one test and dropped (with its sessions) after it.
class TScratchDatabase
{
public:
    TScratchDatabase();
    ~TScratchDatabase();
    TScratchDatabase(const TScratchDatabase &) = delete;
    TScratchDatabase &operator=(const TScratchDatabase &) = delete;

    QString Name() const { return FsName; }
    // A connection string for the superuser into this database.
    QString Connection() const;

private:
    QString FsName;
};

// The server reached over TCP on the loopback interface (it listens on its
// Unix socket only), for what libpq does only over TCP, such as TLS, and
// for outages: Stop cuts every connection through it and refuses new ones
// until Start.
class TTcpForward
{
public:
    TTcpForward();
    ~TTcpForward() { Stop(); }
    TTcpForward(const TTcpForward &) = delete;
    TTcpForward &operator=(const TTcpForward &) = delete;
    // 0 when socat did not start.
    int Port() const { return FiPort; }
    // The connection string sConnection through this port.
    QString Through(const QString &sConnection) const;
    void Stop();
    // On the same port again; false when socat does not listen.
    bool Start();

private:
    bool Listen(int iPort);

    std::unique_ptr<QProcess> FSocat;
    int FiPort = 0;
};

class TFleetServerTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override { FDatabase.reset(); }

    QString Connection() const { return FDatabase->Connection(); }
    QString DatabaseName() const { return FDatabase->Name(); }
    std::unique_ptr<TScratchDatabase> FDatabase;
};

// A scratch database with the fleet schema in place, and a connection to it.
class TMigratedFleetTest : public TFleetServerTest
{
protected:
    void SetUp() override;
    void TearDown() override
    {
        FConn.reset();
        TFleetServerTest::TearDown();
    }

    std::unique_ptr<TPgConnection> FConn;
};

} // namespace FleetTest
