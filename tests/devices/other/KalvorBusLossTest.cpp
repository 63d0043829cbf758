// The Kalvor device when the session bus itself dies during a call. The
// bus is this program's own, started by the test environment and killed by
// the test: nothing else of the program may use it afterwards.

#include "../ports/PortTestSupport.h"
#include "OtherDeviceTest.h"
#include "PrivateSessionBus.h"
#include "TestSupport.h"

#include "devices/other/DeviceKalvor.h"
#include "engine/ProcessRunner.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

using TestSupport::WaitFor;

TestSupport::TPrivateSessionBus *gBus = nullptr;

// The program's bus, in place before anything talks to D-Bus; the reference
// server is started on it by D-Bus activation.
class TDyingBus : public ::testing::Environment
{
public:
    void SetUp() override
    {
        fBus = std::make_unique<TestSupport::TPrivateSessionBus>();
        ASSERT_TRUE(fBus->Start(QStringLiteral(TEVRIN_KALVOR_SERVICE_DIR))) << fBus->ErrorText().toStdString();
        qputenv("DBUS_SESSION_BUS_ADDRESS", fBus->Address().toUtf8());
        gBus = fBus.get();
    }
    void TearDown() override
    {
        gBus = nullptr;
        fBus.reset();
    }

private:
    std::unique_ptr<TestSupport::TPrivateSessionBus> fBus;
};
[[maybe_unused]] ::testing::Environment *const gEnvironment = ::testing::AddGlobalTestEnvironment(new TDyingBus);

TEST(KalvorBusLossTest, ABusDyingDuringACallFailsTheStepAtOnce)
{
    ASSERT_NE(gBus, nullptr);
    TMsgCatcher log;
    TScriptOperator op;
    TProcessRunner runner(&op);
    // The timer would run for a minute: the step must end long before that.
    TDeviceKalvor device;
    device.Name = QStringLiteral("Srv");
    device.Init(QStringLiteral("Kalvor;Srv;60000"));
    TStep open(device, QStringLiteral("Open"), QStringLiteral("\"Open\""));
    ASSERT_EQ(open.Run(), crOk) << open.fCmd->ErrorText().toStdString();

    TStep step(device, QStringLiteral("Execute"), QStringLiteral("\"Hang\";Hang();*"));
    step.Execute();
    ASSERT_TRUE(
        WaitFor([&log] { return log.Has(eDebug, QStringLiteral("TDeviceKalvor.ExecFunction: Return code 1")); }));
    gBus->Kill();
    EXPECT_EQ(step.Wait(), crFailed);
    EXPECT_EQ(step.fiResults, 1);
    EXPECT_EQ(step.fCmd->ErrorText(), QStringLiteral("Kalvor session bus lost!"));
    EXPECT_TRUE(
        log.Has(eError, QStringLiteral("Kalvor session bus lost: the connection to the session bus was closed")));
    EXPECT_FALSE(device.IsOpen());
    EXPECT_FALSE(device.IsTimeoutTimerEnable());
    // A later step says the device is closed, at once.
    TStep again(device, QStringLiteral("Execute"), QStringLiteral("\"Echo\";Echo(x);x"));
    EXPECT_EQ(again.Run(), crFailed);
    EXPECT_EQ(again.fCmd->ErrorText(), QStringLiteral("Kalvor error!"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
