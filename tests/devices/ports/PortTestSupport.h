#pragma once

// Helpers of the port tests: the message catcher, and one test step bound
// and executed the way the interpreter and the job do it.

#include "MsgCatcher.h"
#include "TestSupport.h"
#include "engine/Command.h"
#include "engine/Device.h"
#include "foundation/Msg.h"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// One step: the function bound at load, executed with a result counter.
class TStep
{
public:
    // Binds the step; an Init error propagates as at load time.
    TStep(TDevice &aDevice, const QString &sFunction, const QString &sParameter)
    {
        TCommand *registered = aDevice.Command(sFunction);
        if (!registered)
            throw Exception("no function " + sFunction);
        fCmd = registered->Init(sFunction, sParameter);
    }

    void Execute()
    {
        fiResults = 0;
        fCmd->OnResult = [this](void *aSender) {
            ++fiResults;
            fResult = static_cast<TCommand *>(aSender)->CmdResult;
        };
        fCmd->Execute(QStringLiteral("step"));
    }
    bool Concluded() const { return fiResults > 0; }
    // Runs the event loop until the step concludes.
    ECmdResult Wait()
    {
        TestSupport::WaitFor([this] { return Concluded(); });
        return Concluded() ? fResult : crUnknown;
    }
    ECmdResult Run()
    {
        Execute();
        return Wait();
    }

    TCommand *fCmd = nullptr;
    int fiResults = 0;
    ECmdResult fResult = crUnknown;
};
