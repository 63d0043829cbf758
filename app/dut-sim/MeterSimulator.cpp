/*
 * A scripted reading is packed into an 8-byte frame and sent on each timer tick, without any
 * request. Start opens the pseudo-terminal before the timer runs, and starts the clock that
 * decides between the starting and the settled counts.
 */
#include "MeterSimulator.h"

#include <QTimer>

#include <cstdlib>

QByteArray MeterFrame(const TMeterSettings &aSettings, int iCounts)
{
    QByteArray frame(8, '\0');
    frame[0] = char(0xA0 | (aSettings.fiExponent & 0x0F));
    frame[1] = char((aSettings.fiModeCode & 0x1F) | (aSettings.fbOverload ? 0x20 : 0));
    frame[2] = char((aSettings.fbAutoRange ? 0x10 : 0) | (iCounts < 0 ? 0x20 : 0));
    // The digits are stored as plain values, not as characters, from the last byte backwards:
    // 15000 fills bytes 3 to 7 with 1, 5, 0, 0, 0. The sign is already in byte 2.
    int counts = std::abs(iCounts) % 100000;
    for (int i = 7; i >= 3; --i, counts /= 10)
        frame[i] = char(counts % 10);
    return frame;
}

TMeterSimulator::TMeterSimulator(const TMeterSettings &aSettings, QObject *aParent)
    : QObject(aParent)
    , fSettings(aSettings)
{
}

bool TMeterSimulator::Start()
{
    if (!fPty.Open(fsError))
        return false;
    fClock.start();
    fTimer = new QTimer(this);
    fTimer->setInterval(fSettings.fiIntervalMs);
    connect(fTimer, &QTimer::timeout, this, &TMeterSimulator::SendFrame);
    fTimer->start();
    return true;
}

void TMeterSimulator::SendFrame()
{
    const bool settled = fClock.elapsed() >= qint64(fSettings.fiSettleSeconds) * 1000;
    // A full buffer (nobody reading) drops the frame, as a meter's would be
    // lost on an unread line.
    fPty.Write(MeterFrame(fSettings, settled ? fSettings.fiCounts : fSettings.fiStartCounts));
}
