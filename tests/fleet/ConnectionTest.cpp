// Connections to the server of the test run, and how a failed one reads:
// the reason in libpq's words, the server named without its password.

#include "FleetTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace FleetTest;

namespace {

// Adds a password login to the scratch database of the base fixture, and a way to turn a failed
// connection into its message. The password file lives in FDir, so its path is good only while the
// fixture exists.
class ConnectionTest : public TFleetServerTest
{
protected:
    // The role that logs in with a password, into this test's database.
    QString PasswordRole() const { return With(Connection(), QStringLiteral("user=tevrin_pw")); }

    // Writes a password file of one line, with wildcards for host, port and database, so that it
    // matches over the Unix socket and over TCP alike. The file name is fixed: a second call in
    // the same test replaces the first password.
    QString PassFile(const QString &sPassword)
    {
        const QString file = FDir.filePath(QStringLiteral("pgpass"));
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral("*:*:*:tevrin_pw:%1\n").arg(sPassword).toUtf8());
        f.close();
        // libpq ignores a password file that group or others may read; without this the login
        // would fail for lack of a password.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return file;
    }

    // The message of the failed connection; empty when it connected.
    static QString Failure(const QString &sConnection)
    {
        // Only the constructor matters here: a connection that succeeds is closed again at once.
        try {
            TPgConnection conn(sConnection);
        } catch (const EPg &e) {
            // A refused connection counts as a lost one, unlike a failed statement, which leaves
            // the flag false.
            EXPECT_TRUE(e.ConnectionLost());
            return e.Message();
        }
        // Callers look for a reason in the result, so an unexpected success fails their checks
        // too.
        return QString();
    }

    QTemporaryDir FDir;
};

TEST_F(ConnectionTest, StatementsTakeTheirValuesAsParameters)
{
    TPgConnection conn(Connection());
    EXPECT_TRUE(conn.IsOk());
    const TPgResult r = conn.Exec("SELECT $1::text, $2::bigint + 1, $3::float8 * 2, $4::text IS NULL, $5::text",
        TPgParams()
            .Add(QStringLiteral("it's; DROP TABLE x"))
            .Add(std::int64_t(41))
            .Add(0.25)
            .AddNull()
            .Add(QString::fromUtf8("Ümlaut")));
    // Fatal, because the checks below read row 0.
    ASSERT_EQ(r.Rows(), 1);
    EXPECT_EQ(r.Text(0, 0), QStringLiteral("it's; DROP TABLE x"));
    // 41 went in as a parameter, and the server added 1.
    EXPECT_EQ(r.Int(0, 1), 42);
    EXPECT_EQ(r.Text(0, 2), QStringLiteral("0.5"));
    // Booleans arrive in PostgreSQL's text form, "t" or "f".
    EXPECT_EQ(r.Text(0, 3), QStringLiteral("t"));
    EXPECT_EQ(r.Text(0, 4), QString::fromUtf8("Ümlaut"));
}

// Rows of a batch travel as one array per column: every text comes back
// as it was, a null as a null.
TEST_F(ConnectionTest, ArraysCarryAnyTextAndNulls)
{
    // Most of these mean something in an array literal: quotes, backslashes, braces and commas
    // delimit or escape, a bare NULL is a null, and blanks around an unquoted element are dropped.
    const std::vector<std::optional<QString>> texts { QStringLiteral("plain"), QStringLiteral("with \"quotes\""),
        QStringLiteral("back\\slash\\"), QStringLiteral("{braces},commas"), QStringLiteral(""), QStringLiteral("NULL"),
        std::nullopt, QString::fromUtf8("Grüße 温度"), QStringLiteral("  blanks  ") };
    TPgArray array;
    for (const std::optional<QString> &text : texts)
        array.Add(text);
    TPgConnection conn(Connection());
    // The ordinality numbers the elements from 1; ordering by it lets row i be compared with
    // texts[i].
    const TPgResult r = conn.Exec("SELECT t, t IS NULL FROM unnest($1::text[]) WITH ORDINALITY AS u (t, i) ORDER BY i",
        TPgParams().AddRaw(array.Literal()));
    ASSERT_EQ(r.Rows(), int(texts.size()));
    for (int i = 0; i < r.Rows(); ++i) {
        const std::optional<QString> &text = texts[std::size_t(i)];
        // The second column tells a null from the empty string, which the text alone may not.
        EXPECT_EQ(r.Text(i, 1), text ? QStringLiteral("f") : QStringLiteral("t")) << i;
        if (text) {
            EXPECT_EQ(r.Text(i, 0), *text) << i;
        }
    }
    TPgArray numbers;
    // Numbers must keep their value through the literal: 1 << 40 is 1099511627776, beyond 32 bits.
    // The third argument of array_to_string writes the null out, where it would otherwise be left
    // out.
    numbers.Add(0.1).Add(std::optional<double>()).Add(std::int64_t(1) << 40).Add(-2.5e-300);
    const TPgResult n
        = conn.Exec("SELECT array_to_string($1::float8[], ';', 'null')", TPgParams().AddRaw(numbers.Literal()));
    EXPECT_EQ(n.Text(0, 0), QStringLiteral("0.1;null;1099511627776;-2.5e-300"));
}

TEST_F(ConnectionTest, AFailedStatementSaysWhyAndKeepsTheConnection)
{
    TPgConnection conn(Connection());
    try {
        conn.Exec("SELECT 1 / $1::int", TPgParams().Add(0));
        FAIL() << "no error";
    } catch (const EPg &e) {
        // 22012 is the SQLSTATE for division by zero.
        EXPECT_EQ(e.SqlState(), QStringLiteral("22012"));
        EXPECT_FALSE(e.ConnectionLost());
        EXPECT_EQ(e.Message(),
            QStringLiteral("Fleet database \"%1\": statement failed: ERROR: division by zero").arg(conn.DisplayName()));
    }
    // The same object must answer the next statement, without a new connection.
    EXPECT_EQ(conn.Exec("SELECT 7").Int(0, 0), 7);
}

TEST_F(ConnectionTest, ATransactionNotCommittedIsRolledBack)
{
    TPgConnection conn(Connection());
    conn.Exec("CREATE TABLE t (i int)");
    {
        // Leaves its block without Commit, so the insert of 1 has to be undone by the destructor.
        TPgTransaction transaction(conn);
        conn.Exec("INSERT INTO t VALUES (1)");
    }
    {
        TPgTransaction transaction(conn);
        conn.Exec("INSERT INTO t VALUES (2)");
        transaction.Commit();
    }
    // Had the first insert survived, both values would be listed, not "2" alone.
    EXPECT_EQ(conn.Exec("SELECT string_agg(i::text, ',') FROM t").Text(0, 0), QStringLiteral("2"));
}

TEST_F(ConnectionTest, ThePasswordComesFromThePasswordFile)
{
    // The connection string itself holds no password, so the login can succeed only with one found
    // elsewhere, here in the file.
    TPgConnection conn(With(PasswordRole(), QStringLiteral("passfile=") + PassFile(QStringLiteral("fixture-secret"))));
    EXPECT_EQ(conn.Exec("SELECT current_user").Text(0, 0), QStringLiteral("tevrin_pw"));
}

TEST_F(ConnectionTest, AWrongPasswordIsNamedButNeverShown)
{
    const QString connection = With(PasswordRole(), QStringLiteral("password=not-the-secret"));
    const QString error = Failure(connection);
    // No connection object exists after the failure, so the expected name is worked out from the
    // string by the static DisplayName.
    EXPECT_TRUE(error.startsWith(
        QStringLiteral("Fleet database \"%1\": cannot connect: ").arg(TPgConnection::DisplayName(connection))))
        << error;
    EXPECT_TRUE(error.contains(QLatin1String("password authentication failed for user \"tevrin_pw\""))) << error;
    EXPECT_TRUE(error.endsWith(QLatin1String("(the password comes from ~/.pgpass, PGPASSFILE, pg_service.conf or a "
                                             "client certificate, never from Tevrin's settings)")))
        << error;
    // The message includes the display name, so this also catches a password left in there.
    EXPECT_FALSE(error.contains(QLatin1String("not-the-secret"))) << error;
}

// One way for the server or libpq to refuse a login, and a piece of the message it must give.
struct TRefusalRow {
    const char *Name;
    const char *Field; // added to the test database's connection string
    const char *Reason;
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of TRefusalRow;
// without it a failing row would be printed as raw bytes.
void PrintTo(const TRefusalRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.Name;
}

class ConnectionRefusedTest : public ConnectionTest, public ::testing::WithParamInterface<TRefusalRow>
{
};

TEST_P(ConnectionRefusedTest, SaysWhy)
{
    QString connection = With(Connection(), QString::fromUtf8(GetParam().Field));
    // The table is built before any fixture has a directory, so it holds a placeholder that is
    // exchanged here for the real path.
    if (connection.contains(QLatin1String("passfile=PASSFILE")))
        connection.replace(QStringLiteral("PASSFILE"), PassFile(QStringLiteral("wrong")));
    const QString error = Failure(connection);
    EXPECT_TRUE(error.contains(QString::fromUtf8(GetParam().Reason))) << error.toStdString();
    // "wrong" is the password put into the file above; no expected reason may contain that word.
    EXPECT_FALSE(error.contains(QLatin1String("wrong"))) << error.toStdString();
}

// A passfile that does not exist keeps libpq from reading the password file of the user running
// the tests.
const TRefusalRow cRefusals[] = {
    { "WrongPasswordFromTheFile", "user=tevrin_pw passfile=PASSFILE",
        "password authentication failed for user \"tevrin_pw\"" },
    { "NoPassword", "user=tevrin_pw passfile=/nonexistent", "fe_sendauth: no password supplied" },
    { "UnknownDatabase", "dbname=tevrin_no_such_database", "database \"tevrin_no_such_database\" does not exist" },
    { "UnknownRole", "user=tevrin_nobody", "role \"tevrin_nobody\" does not exist" },
};

// The row's name becomes the end of the test's name, as in SaysWhy/NoPassword, so it must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rows, ConnectionRefusedTest, ::testing::ValuesIn(cRefusals),
    [](const ::testing::TestParamInfo<TRefusalRow> &aInfo) { return std::string(aInfo.param.Name); });

// libpq never asks for TLS on a Unix socket: the server is reached over
// TCP for this one.
TEST_F(ConnectionTest, AServerWithoutTlsIsRefusedWhenTlsIsRequired)
{
    TTcpForward tcp;
    ASSERT_NE(tcp.Port(), 0) << "socat could not forward a loopback port to the server";
    const QString base = With(Connection(), QStringLiteral("host=127.0.0.1 port=%1").arg(tcp.Port()));
    // The same route works without TLS, so the refusal below comes from sslmode alone.
    EXPECT_EQ(TPgConnection(With(base, QStringLiteral("sslmode=disable"))).Exec("SELECT 1").Int(0, 0), 1);
    const QString error = Failure(With(base, QStringLiteral("sslmode=require")));
    EXPECT_TRUE(error.contains(QLatin1String("server does not support SSL, but SSL was required"))) << error;
}

TEST_F(ConnectionTest, ALostConnectionSaysSo)
{
    TPgConnection conn(Connection());
    TPgConnection admin(Connection());
    // A second session is needed to end the first from outside; the process id tells the server
    // which one.
    const QString pid = conn.Exec("SELECT pg_backend_pid()").Text(0, 0);
    admin.Exec("SELECT pg_terminate_backend($1::int)", TPgParams().Add(pid));
    try {
        conn.Exec("SELECT 1");
        FAIL() << "the terminated session still answered";
    } catch (const EPg &e) {
        // The loss shows up at the next statement, and IsOk must report it afterwards.
        EXPECT_TRUE(e.ConnectionLost()) << e.Message();
        EXPECT_FALSE(conn.IsOk());
    }
}

} // namespace
