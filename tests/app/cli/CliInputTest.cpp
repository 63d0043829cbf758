// What tevrin-cli is handed that is not what it seems: definitions and
// answers that are pipes, folders or devices, control bytes in a definition,
// a definition of nothing but blank lines and comments.

#include "CliRun.h"
#include "TestSupport.h"

#include "foundation/StringUtils.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QByteArray kOneStep = "Device.Create(SystemControl;Sys)\nTest.Case(\"Case\")\n{\n"
                            "Sys.Evaluate(\"Passes\";1 = 1)\n}\n";
const QByteArray kOneQuestion = "Device.Create(SystemControl;Sys)\nTest.Case(\"Case\")\n{\n"
                                "Sys.Dialog(\"Lamp\";Board;Is it on?;ButtonYesNo)\n}\n";

class CliInputTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(fTmp.isValid()); }

    QString Write(const QString &sName, const QByteArray &aText)
    {
        const QString path = fTmp.filePath(sName);
        EXPECT_TRUE(TestSupport::WriteFile(path, aText));
        return path;
    }

    QString Fifo(const QString &sName)
    {
        const QString path = fTmp.filePath(sName);
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return path;
    }

    CliRun::TResult Run(const QStringList &aArgs) { return CliRun::Run(aArgs, fTmp.filePath("config"), true); }

    QTemporaryDir fTmp;
};

TEST_F(CliInputTest, ADefinitionPathIsReportedAsWhatItIs)
{
    const struct {
        const char *Name;
        QString Path;
        const char *Says;
    } rows[] = {
        { "Pipe", Fifo("board.tvd"), "is a pipe, not a definition file" },
        { "Folder", fTmp.path(), "is a folder, not a definition file" },
        { "Device", "/dev/zero", "is a character device, not a definition file" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        const CliRun::TResult r = Run({ "run", row.Path });
        EXPECT_EQ(r.ExitCode, 4);
        EXPECT_EQ(r.Stderr.toStdString(), "tevrin-cli: " + row.Path.toStdString() + " " + row.Says + "\n");
    }
}

TEST_F(CliInputTest, AnswersThatAreNeitherAFileNorAPipeAreRefused)
{
    const QString definition = Write("a.tvd", kOneStep);
    const struct {
        const char *Name;
        QString Path;
        const char *Says;
    } rows[] = {
        { "Zero", "/dev/zero", "a character device, not a file or a pipe" },
        { "Random", "/dev/urandom", "a character device, not a file or a pipe" },
        { "Folder", fTmp.path(), "a folder, not a file or a pipe" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        const CliRun::TResult r = Run({ "run", "--answers", row.Path, definition });
        EXPECT_EQ(r.ExitCode, 4);
        EXPECT_EQ(r.Stderr.toStdString(),
            "tevrin-cli: Cannot read answers \"" + row.Path.toStdString() + "\": " + row.Says + "\n");
    }
}

// Nobody writes to the pipe: a run that asks nothing never opens it.
TEST_F(CliInputTest, AnAnswersPipeIsNotOpenedWhenNothingIsAsked)
{
    const CliRun::TResult r = Run({ "run", "--quiet", "--answers", Fifo("answers"), Write("a.tvd", kOneStep) });
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr.toStdString();
    EXPECT_EQ(r.Text().toStdString(), "--- tree\nok 1. Case\nok 1.1. Passes");
}

// The question opens the pipe, and the answer a writer sends is taken.
TEST_F(CliInputTest, AnAnswersPipeAnswersTheQuestionsThatCome)
{
    const QString fifo = Fifo("answers");
    QProcess writer;
    writer.start("sh", { "-c", "printf 'Yes\\n' > \"$0\"", fifo });
    const CliRun::TResult r = Run({ "run", "--answers", fifo, Write("a.tvd", kOneQuestion) });
    EXPECT_TRUE(writer.waitForFinished(10000));
    EXPECT_EQ(r.ExitCode, 0) << r.Text().toStdString();
    EXPECT_TRUE(r.Lines.contains("Info: Operator answer \"Yes\" to \"Board: Is it on?\"")) << r.Text().toStdString();
}

// A pipe that never ends a line: the answers stop at the line limit with an
// error that names the file, and the question is answered as none left.
TEST_F(CliInputTest, AnAnswersPipeWithoutLineEndsStopsAtTheLineLimit)
{
    const QString fifo = Fifo("answers");
    QProcess writer;
    writer.start("sh", { "-c", "exec cat /dev/zero > \"$0\"", fifo });
    const CliRun::TResult r = Run({ "run", "--answers", fifo, Write("a.tvd", kOneQuestion) });
    writer.kill();
    writer.waitForFinished(10000);
    EXPECT_EQ(r.ExitCode, 1) << r.Text().toStdString();
    EXPECT_TRUE(r.Lines.contains("Error: Cannot read answers \"" + fifo + "\": line 1 is longer than 65536 bytes"))
        << r.Text().toStdString();
    EXPECT_TRUE(r.Lines.contains("Error: No operator answer left for \"Board: Is it on?\""));
}

// The escape sequences of a definition reach the terminal escaped, as the
// traffic lines show control bytes: in the gathered load errors and in the
// error that ends a load.
TEST_F(CliInputTest, ControlBytesOfALoadErrorAreEscaped)
{
    const struct {
        const char *Name;
        QByteArray Line;
        QString Shown;
    } rows[] = {
        { "Gathered", "Bogus\x1b[2J\x1b]0;owned\x07.", ", 2: Device \"Bogus\\1B[2J\\1B]0;owned\\07\" not declared" },
        { "Ending", "#include \"\x1b[2Jmissing.tvd\"",
            "Fatal: Unknown include file \"" + fTmp.path() + "/\\1B[2Jmissing.tvd\"" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        const QString file = Write("a.tvd", "Device.Create(SystemControl;Sys)\n" + row.Line + "\n");
        const CliRun::TResult r = Run({ "check", file });
        EXPECT_EQ(r.ExitCode, 2);
        const QString text = r.Text();
        EXPECT_FALSE(text.contains(QChar(0x1b)) || text.contains(QChar(0x07))) << text.toStdString();
        EXPECT_TRUE(text.contains(row.Shown)) << text.toStdString();
    }
}

// A TCP peer on 127.0.0.1 that answers the first request with aReply and
// closes; Port() is known once it listens.
class TBlockingPeer
{
public:
    explicit TBlockingPeer(QByteArray aReply)
        : FReply(std::move(aReply))
    {
        fiListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fiListen, reinterpret_cast<sockaddr *>(&address), size) != 0 || ::listen(fiListen, 1) != 0
            || ::getsockname(fiListen, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        fiPort = ntohs(address.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    ~TBlockingPeer()
    {
        ::shutdown(fiListen, SHUT_RDWR);
        if (FThread.joinable())
            FThread.join();
        ::close(fiListen);
    }
    int Port() const { return fiPort; }

private:
    void Serve()
    {
        const int client = ::accept4(fiListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        char request[256];
        if (::recv(client, request, sizeof request, 0) > 0)
            for (qsizetype done = 0; done < FReply.size();) {
                const ssize_t put
                    = ::send(client, FReply.constData() + done, size_t(FReply.size() - done), MSG_NOSIGNAL);
                if (put <= 0)
                    break;
                done += put;
            }
        ::close(client);
    }

    QByteArray FReply;
    int fiListen = -1;
    int fiPort = 0;
    std::thread FThread;
};

// 10 MiB without what the step waits for: the step fails with an error
// text, and the protocol with lines, of a few kilobytes that keep the
// expected text and say how long the reply was.
TEST_F(CliInputTest, AHugeReplyGivesBoundedErrorTextsAndProtocolLines)
{
    TBlockingPeer peer(QByteArray(10 * 1024 * 1024, 'A'));
    ASSERT_GT(peer.Port(), 0);
    const QString json = fTmp.filePath("results.jsonl");
    const QString definition = Write("a.tvd",
        QStringLiteral("Device.Create(TCP.Client;Dut;3000;127.0.0.1:%1)\nTest.Case(\"Case\")\n{\nDut.Open(\"Open\")\n"
                       "Dut.Send(\"Ask\";PING;;;OK)\n}\n")
            .arg(peer.Port())
            .toUtf8());
    const CliRun::TResult r = Run({ "run", "--json", json, definition });
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr.toStdString();
    qsizetype longest = 0;
    for (const QString &line : r.Lines)
        longest = std::max(longest, line.size());
    EXPECT_LE(longest, MaxShownText + 64);
    const QJsonObject record = QJsonDocument::fromJson(TestSupport::ReadFile(json)).object();
    QString error;
    for (const QJsonValue &node : record["nodes"].toArray())
        if (node["number"].toString() == QLatin1String("1.2."))
            error = node["error"].toString();
    EXPECT_TRUE(error.startsWith(QStringLiteral("\"OK\"<>\"AAAA"))) << error.left(40).toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral(" bytes)"))) << error.right(40).toStdString();
    EXPECT_LE(error.size(), MaxShownText + 32);
}

// Blank lines and comments cost nothing once read: 46 MiB of them load
// within an address space of 512 MiB, where each empty line once took a list
// entry of its own (1.7 GB resident for this file).
TEST_F(CliInputTest, BlankLinesAndCommentsCostNothingOnceRead)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
    QByteArray big = kOneStep;
    big += QByteArray(32 << 20, '\n');
    for (int i = 0; i < (1 << 20); ++i)
        big += "// a comment\r\n";
    const QString large = Write("large.tvd", big);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", fTmp.filePath("config"));
    p.setProcessEnvironment(env);
    p.setChildProcessModifier([] {
        const rlimit limit { rlim_t(512) << 20, rlim_t(512) << 20 };
        ::setrlimit(RLIMIT_AS, &limit);
    });
    p.start(QStringLiteral(TEVRIN_CLI_PATH), { "check", large });
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAll());
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("Info: Test process loaded successfully.")) << out.toStdString();
}

} // namespace
