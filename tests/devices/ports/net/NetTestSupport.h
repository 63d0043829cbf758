#pragma once

// Runs the steps of the network port tests, beside the peers and the log
// capture of NetPeers.h.

#include "NetPeers.h"
#include "devices/ports/DevicePortBase.h"
#include "engine/Command.h"
#include "engine/Device.h"

#include <QString>

namespace NetTest {

// Runs a Send step on aPort whose peer answers at once, and takes the answer
// from inside the step's transmission line (the one containing aMarker), as
// if the write had let the event loop run. The wait must be armed by then:
// the step passes, concludes once, and its timer is not started again.
void ExpectReplyDuringTransmissionJudged(TDevicePortBase &aPort, const QString &sParameter, const QString &aMarker);

// Runs one step the way a job does: OnResult set, Execute, wait for the
// conclusion. Done() tells whether it concluded, and how often.
class TStepRun
{
public:
    explicit TStepRun(TCommand *aCmd);
    void Start();
    bool Wait(int iMs = 10000);
    int Conclusions() const { return fiConclusions; }
    ECmdResult Result() const { return fCmd->CmdResult; }
    QString ErrorText() const { return fCmd->ErrorText(); }

private:
    TCommand *fCmd;
    int fiConclusions = 0;
};

// Binds a function line of a device: the step's own command.
TCommand *Bind(TDevice &aDevice, const QString &sFunction, const QString &sParameter);
// Binds, runs and waits; the result of the step.
ECmdResult RunStep(
    TDevice &aDevice, const QString &sFunction, const QString &sParameter, QString *aErrorText = nullptr);

} // namespace NetTest
