// Send/expect round trips of a 16-byte request and a 32-byte reply over a
// pseudo-terminal pair: through the RS232 port device and its Send command,
// and beside it a raw termios write/poll/read ping-pong with the same peer
// over the same pair in the same run.

#include "devices/ports/DevicePortRs232.h"
#include "engine/Command.h"
#include "foundation/EscTaggedString.h"
#include "foundation/RegIO.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// A responder thread answers on the master end of a pseudo-terminal while two benchmarks, run one
// after the other on the main thread, open the slave end, so both are timed against the same peer.
// They find it through gResponder, which main has to set before the benchmarks run; the responder
// lives on main's stack and outlasts them. The raw loop polls its descriptor itself, while the
// port device needs the Qt event loop turned until its Send command reports a result.
const QByteArray Request("MEAS:VOLT:DC? 1\r"); // 16 bytes
const QByteArray Reply("+5.0213456789012345678901234567\r"); // 32 bytes
// sizeof counts the closing NUL, hence 17 and 33 for 16 and 32 bytes. The literals are repeated
// here, so change them together with the constants above.
static_assert(sizeof("MEAS:VOLT:DC? 1\r") == 17 && sizeof("+5.0213456789012345678901234567\r") == 33);

// The device under test on the master side: every complete 16-byte request
// is answered with the 32-byte reply, from its own thread.
class TPtyResponder
{
public:
    TPtyResponder()
    {
        fiMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (fiMaster < 0 || ::grantpt(fiMaster) != 0 || ::unlockpt(fiMaster) != 0)
            return;
        fsSlave = QString::fromLocal8Bit(::ptsname(fiMaster));
        // Held open so the master never sees the slave vanish between runs.
        fiKeep = ::open(::ptsname(fiMaster), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // Raw mode is set before the thread starts: the default line discipline would echo replies
        // to the master and turn their CR into NL.
        termios tio {};
        ::tcgetattr(fiKeep, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fiKeep, TCSANOW, &tio);
        fThread = std::thread([this] { Serve(); });
    }
    ~TPtyResponder()
    {
        // Serve sees the flag after at most one 50 ms poll timeout. The descriptors are closed
        // after the join, so the thread doesn't use a closed one.
        fbStop = true;
        if (fThread.joinable())
            fThread.join();
        ::close(fiKeep);
        ::close(fiMaster);
    }
    QString Slave() const { return fsSlave; }

private:
    void Serve()
    {
        QByteArray pending;
        char buf[256];
        while (!fbStop) {
            pollfd p { fiMaster, POLLIN, 0 };
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(fiMaster, buf, sizeof buf);
            if (n <= 0)
                continue;
            // A read may split or join requests. Reads of 10 and 22 bytes give no reply, then two.
            // Only the length counts; the content isn't compared.
            pending.append(buf, n);
            while (pending.size() >= Request.size()) {
                pending.remove(0, Request.size());
                (void)!::write(fiMaster, Reply.constData(), size_t(Reply.size()));
            }
        }
    }

    int fiMaster = -1;
    int fiKeep = -1;
    QString fsSlave;
    std::atomic<bool> fbStop { false };
    std::thread fThread;
};

TPtyResponder *gResponder = nullptr;

void RawTermiosRoundTrip(benchmark::State &aState)
{
    const int fd = ::open(QFile::encodeName(gResponder->Slave()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio {};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    char buf[256];
    for (auto _ : aState) {
        (void)!::write(fd, Request.constData(), size_t(Request.size()));
        qsizetype got = 0;
        while (got < Reply.size()) {
            pollfd p { fd, POLLIN, 0 };
            if (::poll(&p, 1, 1000) <= 0) {
                aState.SkipWithError("no reply");
                break;
            }
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0)
                got += n;
        }
    }
    ::close(fd);
}

void PortDeviceRoundTrip(benchmark::State &aState)
{
    TRegIO::Instance()->PortMap.insert(QStringLiteral("COM9"), gResponder->Slave());
    TDevicePortRs232 port;
    port.Init(QStringLiteral("RS232;Dut;1000;9;115200;0"));
    port.Open();
    TCommand *send = port.Command(QStringLiteral("Send"))
                         ->Init(QStringLiteral("Send"), QStringLiteral(R"("m";"MEAS:VOLT:DC? 1\r";"";"\r";"+5.*")"));
    bool done = false;
    send->OnResult = [&](void *) { done = true; };
    for (auto _ : aState) {
        // Cleared before Execute, so that a result delivered inside Execute still ends the wait
        // below.
        done = false;
        send->Execute(QStringLiteral("m"));
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (send->CmdResult != crOk) {
            aState.SkipWithError("step failed");
            break;
        }
    }
    port.Close();
}

// Wall-clock time, since a round trip is largely spent waiting for the other thread, which the CPU
// time of this one would leave out.
BENCHMARK(RawTermiosRoundTrip)->UseRealTime()->MinTime(1.0);
BENCHMARK(PortDeviceRoundTrip)->UseRealTime()->MinTime(1.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    RegisterStandardEscapeTags();
    TPtyResponder responder;
    if (responder.Slave().isEmpty()) {
        std::fprintf(stderr, "cannot create a pseudo-terminal\n");
        return 1;
    }
    gResponder = &responder;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
