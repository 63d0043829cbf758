// The multimeter behind an FTDI adapter, over the simulated FTDI bus: the
// reading thread reads the frames the chip sends, and the link raises the
// modem lines that power the meter's interface while it is open.

#include "../ports/PortTestSupport.h"
#include "FakeFtdi.h"
#include "RaisesCheck.h"
#include "devices/instrument/DeviceInstrument.h"
#include "devices/instrument/Instrument.h"
#include "devices/instrument/MS8218Link.h"
#include "links/FtdiDetector.h"
#include "variables/VariableManager.h"

#include <QTimer>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

// 1.5 V DC with the quantity factor 0.0001.
const QByteArray kFrame = QByteArray::fromHex("a002000105000000");

// Fixture with two adapters on the simulated bus, of which the first plays the meter. Its frames
// come from a timer, so they are fed while an event loop runs on the main thread and pause while a
// test blocks it.
class InstrumentFtdiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fMeter = fScope.Bus().AddDevice("FT9999A", "Meter Adapter", 0x0131);
        // The second adapter is there to be left alone: a search that picks the wrong chip shows
        // up as this one being open.
        fOther = fScope.Bus().AddDevice("FT1234", "Tevrin Test A", 0x0A21);
        // The meter sends without being asked.
        fFrames.setInterval(50);
        QObject::connect(&fFrames, &QTimer::timeout, [this] { fMeter->Feed(kFrame); });
        fFrames.start();
    }
    void TearDown() override
    {
        // The device goes first, so its adapter is closed before the detector is released.
        // Releasing both singletons keeps adapters and variables from reaching the next test.
        fDevice.reset();
        TFtdiDetector::InstanceRelease();
        TVariableManager::InstanceRelease();
    }
    // Init already resolves the port to an adapter, so a missing one raises here and not at Open.
    void Make(const QString &aPort)
    {
        fDevice = std::make_unique<TDeviceInstrument>();
        fDevice->Name = "Meter";
        fDevice->Init("Instrument;Meter;MS8218;" + aPort);
    }
    // The cast is unchecked and holds because Make declares the type MS8218; it needs a device
    // that still exists.
    TInstMS8218 *Instrument() const { return static_cast<TInstMS8218 *>(fDevice->Instrument()); }

    // Members are destroyed in reverse order: device, timer, chips, bus, and the message catcher
    // last.
    TMsgCatcher fLog;
    TFakeFtdiScope fScope;
    std::shared_ptr<TFakeFtdiChip> fMeter, fOther;
    QTimer fFrames;
    std::unique_ptr<TDeviceInstrument> fDevice;
};

// Port is the identification as declared; Indication is the resolved location followed by that
// text in brackets, so DS:Meter gives "USB0131 [DS:Meter]".
struct TIdentRow {
    const char *Name;
    const char *Port;
    const char *Indication;
};

class InstrumentFtdiFindTest : public InstrumentFtdiTest, public ::testing::WithParamInterface<TIdentRow>
{
};

TEST_P(InstrumentFtdiFindTest, TheAdapterIsFoundAndOpenedByItsLocation)
{
    Make(GetParam().Port);
    // Both values are known before Open, and each way of naming the adapter leads to the same
    // location 0x0131.
    EXPECT_EQ(Instrument()->PortIndication(), GetParam().Indication);
    EXPECT_EQ(Instrument()->PortNo(), 0x0131U);
    TStep open(*fDevice, "Open", "\"Open\"");
    ASSERT_EQ(open.Run(), crDone);
    EXPECT_TRUE(fMeter->IsOpen());
    EXPECT_FALSE(fOther->IsOpen());
    // In the FTDI driver's numbering parity 2 is even, stop bits 0 means one stop bit and flow
    // control 0 means none.
    EXPECT_EQ(fMeter->BaudRate(), 2400U);
    EXPECT_EQ(fMeter->Parity(), 2);
    EXPECT_EQ(fMeter->WordLength(), 8);
    EXPECT_EQ(fMeter->StopBits(), 0);
    EXPECT_EQ(fMeter->FlowControl(), 0);
    EXPECT_TRUE(fMeter->Rts());
    EXPECT_TRUE(fMeter->Dtr());
}

// Part of the serial number or description is enough: "FT9999" finds FT9999A, and "Meter" finds
// "Meter Adapter". The row names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Rows, InstrumentFtdiFindTest,
    ::testing::Values(TIdentRow { "Location", "USB0131", "USB0131 [USB0131]" },
        TIdentRow { "SerialNumber", "SN:\"FT9999\"", "USB0131 [SN:\"FT9999\"]" },
        TIdentRow { "Description", "DS:Meter", "USB0131 [DS:Meter]" }),
    [](const ::testing::TestParamInfo<TIdentRow> &aInfo) { return std::string(aInfo.param.Name); });

TEST_F(InstrumentFtdiTest, ChecksTheFramesTheChipSendsAndDropsTheLinesOnClose)
{
    Make("SN:FT9999A");
    TStep open(*fDevice, "Open", "\"Open\"");
    ASSERT_EQ(open.Run(), crDone);
    // The factor turns 15000 counts into 1.5, which lies within 1 and 2; the check may take up to
    // 3 seconds.
    TStep check(*fDevice, "Check", "\"Voltage\"; M:02:0.0001; 3; 1; 2");
    EXPECT_EQ(check.Run(), crOk);
    const QStringList passed = fLog.Texts(eInfo).filter("Response Passed in ");
    ASSERT_EQ(passed.size(), 1);
    // The seconds depend on when the first frame arrives, so the test compares just the end of the
    // text.
    EXPECT_TRUE(passed[0].endsWith("s: 1 <= 1.5 <= 2")) << passed[0].toStdString();
    TStep close(*fDevice, "Close", "\"Close\"");
    ASSERT_EQ(close.Run(), crDone);
    // The step can be done before the adapter is closed, hence the wait before the lines are read.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return !fMeter->IsOpen(); }));
    EXPECT_FALSE(fMeter->Rts());
    EXPECT_FALSE(fMeter->Dtr());
    EXPECT_EQ(fScope.Bus().CallsOnClosedHandles(), 0);
}

TEST_F(InstrumentFtdiTest, AnAdapterThatIsNotThereFailsTheDeclaration)
{
    ASSERT_TRUE(
        TestSupport::RaisesMsg([&] { Make("SN:NOTHERE"); }, 0x31011E, "No FTDI device found with [SN:NOTHERE]"));
}

TEST_F(InstrumentFtdiTest, AnAdapterThatRefusesToOpenIsReported)
{
    Make("USB0131");
    // The failure is set after the declaration, which needs to find the adapter; what fails is the
    // opening alone.
    fMeter->FailCall(fcOpenEx, ftDeviceNotOpened);
    TStep open(*fDevice, "Open", "\"Open\"");
    EXPECT_EQ(open.Run(), crFailed);
    EXPECT_TRUE(fLog.Has(eError, "Cannot open instrument port USB0131 [USB0131]!"));
    EXPECT_FALSE(fMeter->Rts());
}

TEST_F(InstrumentFtdiTest, DestroyedWhileOpenTheAdapterIsClosedFirst)
{
    Make("USB0131");
    TStep open(*fDevice, "Open", "\"Open\"");
    ASSERT_EQ(open.Run(), crDone);
    // A valid reading proves that the reading thread is at work when the device is destroyed.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Instrument()->Valid(); }));
    fDevice.reset();
    // There is no wait here: the destructor must have closed the adapter by the time it returns.
    EXPECT_FALSE(fMeter->IsOpen());
    EXPECT_FALSE(fMeter->Rts());
    EXPECT_EQ(fScope.Bus().OpenHandles(), 0);
    EXPECT_EQ(fScope.Bus().CallsOnClosedHandles(), 0);
}

TEST_F(InstrumentFtdiTest, AnAdapterLostJustBeforeAResetStillEndsTheReading)
{
    Make("USB0131");
    TStep open(*fDevice, "Open", "\"Open\"");
    ASSERT_EQ(open.Run(), crDone);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Instrument()->Valid(); }));
    // The adapter closes itself on the reading thread, which then reports
    // the link closed; the main thread handles no event until it has reset
    // the reading, as a Check starting at that moment does.
    fMeter->FailCall(fcGetStatus, ftIoError);
    // Sleeping instead of WaitFor keeps the event loop still, so the thread's report stays queued.
    // The loop gives up after 500 times 10 ms, which is 5 seconds.
    for (int i = 0; i < 500 && fMeter->IsOpen(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(fMeter->IsOpen());
    // The thread closes the adapter before it reports, so it gets a little longer to post the
    // report.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Instrument()->Reset();
    // Now the event loop runs again, and the report queued before the Reset must still end the
    // reading.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return !Instrument()->ValueReading(); }));
    // The next Open opens the adapter again instead of finding it active.
    fMeter->FailCall(fcGetStatus, ftOk);
    TStep reopen(*fDevice, "Open", "\"Open\"");
    ASSERT_EQ(reopen.Run(), crDone);
    EXPECT_TRUE(fMeter->IsOpen());
    EXPECT_TRUE(TestSupport::WaitFor([&] { return Instrument()->Valid(); }));
}

TEST(MS8218FtdiLinkTest, WithoutTheDriverTheLinkCannotOpen)
{
    TFakeFtdiScope scope;
    // The version call must fail before the link is made, because that is when the link would
    // obtain its driver.
    scope.Bus().FailVersion(ftOtherError);
    TMS8218Ftdi link;
    EXPECT_EQ(link.Ftdi(), nullptr);
    EXPECT_FALSE(link.Open(0x0131));
    EXPECT_FALSE(link.IsOpen());
    // Reading and closing a link without a driver do nothing.
    link.ReadRxData();
    link.Close();
    EXPECT_FALSE(link.Valid());
}

} // namespace
