#include "NetTestSupport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace NetTest {

void ExpectReplyDuringTransmissionJudged(TDevicePortBase &aPort, const QString &sParameter, const QString &aMarker)
{
    TStepRun run(Bind(aPort, QStringLiteral("Send"), sParameter));
    // The hook takes the sink from any TLogCapture the caller holds, so that capture records
    // nothing more. Declared after run, it is destroyed first, while the reference its action
    // holds is still valid.
    TLogHook hook(aMarker, [&run] { TestSupport::WaitFor([&run] { return run.Conclusions() > 0; }); });
    run.Start();
    ASSERT_TRUE(hook.Fired());
    ASSERT_TRUE(run.Wait());
    EXPECT_EQ(run.Result(), crOk) << run.ErrorText().toStdString();
    EXPECT_EQ(run.Conclusions(), 1);
    EXPECT_FALSE(aPort.IsTimeoutTimerEnable());
    EXPECT_FALSE(aPort.IsWaiting());
}

TStepRun::TStepRun(TCommand *aCmd)
    : fCmd(aCmd)
{
}

void TStepRun::Start()
{
    fiConclusions = 0;
    // Set before Execute so that a step concluding inside that call is counted too.
    fCmd->OnResult = [this](void *) { ++fiConclusions; };
    fCmd->Execute(QStringLiteral("1.1 step"));
}

bool TStepRun::Wait(int iMs)
{
    return TestSupport::WaitFor([this] { return fiConclusions > 0; }, std::chrono::milliseconds(iMs));
}

TCommand *Bind(TDevice &aDevice, const QString &sFunction, const QString &sParameter)
{
    TCommand *registered = aDevice.Command(sFunction);
    if (registered == nullptr)
        throw Exception("No function %s", { sFunction });
    return registered->Init(sFunction, sParameter);
}

ECmdResult RunStep(TDevice &aDevice, const QString &sFunction, const QString &sParameter, QString *aErrorText)
{
    TStepRun run(Bind(aDevice, sFunction, sParameter));
    run.Start();
    // A step that does not conclude in time gives crUnknown and leaves aErrorText untouched.
    if (!run.Wait())
        return crUnknown;
    if (aErrorText)
        *aErrorText = run.ErrorText();
    return run.Result();
}

} // namespace NetTest
