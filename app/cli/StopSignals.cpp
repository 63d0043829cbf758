/*
 * Carries signals from the handler to Qt's event loop through a pipe held in gPipe. OnSignal
 * writes one byte per signal, the notifier wakes Read, and Read emits Received for each byte.
 * Setup and teardown run in opposite order, so the handlers are installed only while the pipe is
 * open.
 */
#include "StopSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// One watcher at a time; the handler reaches it through these.
int gPipe[2] = { -1, -1 };

void OnSignal(int iSignal)
{
    // The interrupted code may be about to check errno, which write can change.
    const int saved = errno;
    const unsigned char c = static_cast<unsigned char>(iSignal);
    (void)!::write(gPipe[1], &c, 1);
    errno = saved;
}

void Handle(int iSignal, void (*aHandler)(int))
{
    struct sigaction action = {};
    action.sa_handler = aHandler;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts are resumed where possible instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(iSignal, &action, nullptr);
}

} // namespace

TStopSignals::TStopSignals(QObject *aParent)
    : QObject(aParent)
{
    // Close-on-exec: the runners a socket front end starts must not keep it.
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    FNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TStopSignals::Read);
    // Installed last, once the pipe and its notifier can take the byte.
    Handle(SIGINT, OnSignal);
    Handle(SIGTERM, OnSignal);
}

TStopSignals::~TStopSignals()
{
    if (gPipe[0] < 0)
        return;
    // The default actions return first, so no handler writes to a closed descriptor.
    Handle(SIGINT, SIG_DFL);
    Handle(SIGTERM, SIG_DFL);
    delete FNotifier;
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

void TStopSignals::Read()
{
    unsigned char c = 0;
    // Several signals may be waiting for one wake-up; the non-blocking read fails once the pipe is
    // empty and ends the loop.
    while (::read(gPipe[0], &c, 1) == 1)
        emit Received(int(c));
}
