// The FTDI driver layer over the simulated bus: the device list, the
// detector's identifications, the chip as a UART with its poll thread; and
// the libftdi1 binding on this machine, which has no USB bus.

#include "FakeFtdi.h"
#include "RaisesCheck.h"
#include "TestSupport.h"
#include "engine/DeviceList.h"
#include "links/FtdiD2xx.h"
#include "links/FtdiDetector.h"
#include "links/FtdiLibrary.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Three chips with serial numbers and descriptions, one reporting location 0.
class FtdiBus : public ::testing::Test
{
protected:
    // The three chips are added in a fixed order, and the tests rely on it: chip A is list index
    // 0, chip B index 1 and the location 0 chip index 2.
    void SetUp() override
    {
        fChipA = Bus().AddDevice("FT1234", "Tevrin Test A", 0x0A21);
        fChipB = Bus().AddDevice("FT9999A", "Meter Adapter", 0x0131);
        fChipZero = Bus().AddDevice("FTZERO", "Zero Loc", 0);
    }
    // The detector keeps the loaded device list between searches, so the list is dropped here.
    // Otherwise the next test could be answered from this test's chips. The fake bus still exists
    // at this point because members are destroyed after TearDown.
    void TearDown() override { TDeviceList::InstanceRelease(); }

    TFakeFtdiBus &Bus() { return fScope.Bus(); }
    // Lets the poll thread run while the main thread handles no events.
    static void LetThreadsRun() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

    // Declared before the chip pointers, so it is destroyed after them. The pointers let a test
    // look at a chip's state even after the driver has closed it.
    TFakeFtdiScope fScope;
    std::shared_ptr<TFakeFtdiChip> fChipA, fChipB, fChipZero;
};

// --- availability and location ids ----------------------------------------

TEST(FtdiAvailability, LibraryVersionDecides)
{
    // The version packs its parts into bytes, so 0x010500 stands for 1.5.0. 1.0 passes and 0.4
    // does not. The last row has a good version but a failing version call, which counts as
    // unavailable too.
    const struct {
        const char *fsName;
        std::uint32_t fdwVersion;
        TFtStatus fStatus;
        bool fbAvailable;
    } rows[] = {
        { "libftdi_1_5", 0x010500, ftOk, true },
        { "libftdi_1_0", 0x010000, ftOk, true },
        { "older_than_1_0", 0x000400, ftOk, false },
        { "version_call_fails", 0x010500, ftOtherError, false },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        // A new scope for each row keeps the version and status of one row from reaching the next.
        TFakeFtdiScope scope;
        scope.Bus().SetVersion(row.fdwVersion);
        scope.Bus().FailVersion(row.fStatus);
        EXPECT_EQ(TFtdiD2xxBase::Available(), row.fbAvailable);
    }
}

TEST(FtdiLocation, BusAndPortPathMakeTheLocationId)
{
    // The bus number leads and each port on the path adds one hex digit: bus 10 is 0xA, port 2
    // makes it 0xA2 and port 1 makes it 0xA21. Without ports the bus number stands alone.
    EXPECT_EQ(TFtdiLibrary::LocationId(10, { 2, 1 }), 0x0A21u);
    EXPECT_EQ(TFtdiLibrary::LocationId(1, { 4 }), 0x14u);
    EXPECT_EQ(TFtdiLibrary::LocationId(3, {}), 0x3u);
    EXPECT_EQ(TFtdiLibrary::LocationId(2, { 1, 2, 3, 4 }), 0x21234u);
    // The text is upper-case hex, padded to at least four digits. A longer id such as 21234 keeps
    // its fifth digit.
    EXPECT_EQ(TFtdiD2xxBase::LocationIdToText(0x0A21), QString("0A21"));
    EXPECT_EQ(TFtdiD2xxBase::LocationIdToText(0x21234), QString("21234"));
    EXPECT_EQ(TFtdiD2xxBase::TextToLocationId("0a21"), 0x0A21);
    EXPECT_EQ(TFtdiD2xxBase::TextToLocationId("0A21"), 0x0A21);
    // Text that is not plain hex gives -1, and so does empty text. A leading plus sign is refused
    // as well, although common number parsers accept it.
    EXPECT_EQ(TFtdiD2xxBase::TextToLocationId("xyz"), -1);
    EXPECT_EQ(TFtdiD2xxBase::TextToLocationId(""), -1);
    EXPECT_EQ(TFtdiD2xxBase::TextToLocationId("+12"), -1);
}

// --- device list ------------------------------------------------------------

TEST_F(FtdiBus, DeviceListFindsByLocationAndByField)
{
    TFtdiD2xxDeviceList list;
    ASSERT_EQ(list.Load(), 3);
    EXPECT_EQ(QString(list.Item(1).SerialNumber), QString("FT9999A"));
    EXPECT_EQ(QString(list.Item(1).Description), QString("Meter Adapter"));
    EXPECT_EQ(list.Item(1).LocId, 0x0131u);
    // Find reads its text as a hex number and compares values, so "131" finds the chip at 0x0131
    // without the leading zero. An unused location and unreadable text both give -1.
    EXPECT_EQ(list.Find("0A21"), 0);
    EXPECT_EQ(list.Find("131"), 1);
    EXPECT_EQ(list.Find("0B00"), -1);
    EXPECT_EQ(list.Find("nohex"), -1);
    // Search looks for a part of the field and respects case: "1234" matches inside "FT1234",
    // while "adapter" misses "Meter Adapter". The result is the index of the match.
    EXPECT_EQ(list.Search(eiSerialNr, "1234"), 0);
    EXPECT_EQ(list.Search(eiSerialNr, "9999"), 1);
    EXPECT_EQ(list.Search(eiDescription, "Adapter"), 1);
    EXPECT_EQ(list.Search(eiDescription, "adapter"), -1);
    EXPECT_EQ(list.Search(eiDescription, "Nothing"), -1);
    EXPECT_TRUE(TestSupport::Raises([&] { list.Search(7, "x"); }, QString("Unknown device info note field: 7!")));
    // These indexes lie just outside the valid range 0 to 2 on either side. The message carries
    // the index and, in brackets, the count of three.
    for (const int index : { -1, 3 }) {
        EXPECT_TRUE(TestSupport::Raises([&] { list.Item(index); }, Format("Invalid list index %d (3)!", { index })));
    }
}

TEST_F(FtdiBus, FailedEnumerationEmptiesTheList)
{
    TFtdiD2xxDeviceList list;
    ASSERT_EQ(list.Load(), 3);
    // The list holds three entries from the first load. A failed reload must drop them instead of
    // leaving old chips to be found, and it keeps the driver's status for LastError.
    Bus().FailEnumeration(ftIoError);
    EXPECT_EQ(list.Load(), -1);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.LastError(), ftIoError);
}

// --- detector ---------------------------------------------------------------

struct TDetectRow {
    const char *fsName;
    const char *fsIdentification;
    const char *fsSerial; // found chip, or null when not found
    // Holds the expected DeviceIndication when fsSerial is set, and the expected ErrorText when it
    // is null.
    const char *fsIndicationOrError;
};

// GoogleTest finds this overload through the argument's type and prints the row's name in messages
// instead of a dump of the struct's bytes.
void PrintTo(const TDetectRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

// FtdiBus already derives from Test, so the parameter comes in through WithParamInterface.
// TestWithParam would bring in a second Test base.
class FtdiDetect : public FtdiBus, public ::testing::WithParamInterface<TDetectRow>
{
};

// The prefix selects the search: USB compares locations, SN: searches serial numbers and DS:
// searches descriptions. Any other text in the table is refused as an unknown identification,
// before a chip comes into question.
TEST_P(FtdiDetect, IdentifiesTheChip)
{
    const TDetectRow &row = GetParam();
    TFtdiDetector *detector = TFtdiDetector::Instance();
    const bool found = detector->Find(QString::fromUtf8(row.fsIdentification));
    if (row.fsSerial) {
        // A fatal check, because serial number and indication describe a chip only after a
        // successful Find.
        ASSERT_TRUE(found) << detector->ErrorText().toStdString();
        EXPECT_EQ(detector->DeviceSerialNo(), QString(row.fsSerial));
        EXPECT_EQ(detector->DeviceIndication(), QString::fromUtf8(row.fsIndicationOrError));
    } else {
        EXPECT_FALSE(found);
        EXPECT_EQ(detector->ErrorText(), QString::fromUtf8(row.fsIndicationOrError));
    }
}

// An indication is USB, the four-digit location and the request in brackets, so USB131 becomes
// "USB0131 [USB131]". With quotes, just the text between them is searched and what follows is
// ignored. The chip at index 2 reports location 0 and is shown as USB3 instead of USB0000.
// Prefixes and search texts respect case, while hex digits in a location do not.
INSTANTIATE_TEST_SUITE_P(Identifications, FtdiDetect,
    ::testing::Values(TDetectRow { "location", "USB0A21", "FT1234", "USB0A21 [USB0A21]" },
        TDetectRow { "location_lower_case_hex", "USB0a21", "FT1234", "USB0A21 [USB0a21]" },
        TDetectRow { "location_short", "USB131", "FT9999A", "USB0131 [USB131]" },
        TDetectRow { "location_absent", "USB0B00", nullptr, "No FTDI device found at USB0B00" },
        TDetectRow { "location_not_hex", "USBxyz", nullptr, "No FTDI device found at USBxyz" },
        TDetectRow { "serial_part_selects_first", "SN:1234", "FT1234", "USB0A21 [SN:1234]" },
        TDetectRow { "serial_whole", "SN:FT1234", "FT1234", "USB0A21 [SN:FT1234]" },
        TDetectRow { "serial_quoted", "SN:\"FT9999A\"", "FT9999A", "USB0131 [SN:\"FT9999A\"]" },
        TDetectRow { "serial_quoted_with_trailer", "SN:\"9999\"x", "FT9999A", "USB0131 [SN:\"9999\"x]" },
        TDetectRow { "serial_absent", "SN:NOPE", nullptr, "No FTDI device found with [SN:NOPE]" },
        TDetectRow { "serial_case_sensitive", "SN:ft1234", nullptr, "No FTDI device found with [SN:ft1234]" },
        TDetectRow { "location_zero", "SN:FTZERO", "FTZERO", "USB3 [SN:FTZERO]" },
        TDetectRow { "description_part", "DS:Meter", "FT9999A", "USB0131 [DS:Meter]" },
        TDetectRow { "description_quoted_blank", "DS:\"Test A\"", "FT1234", "USB0A21 [DS:\"Test A\"]" },
        TDetectRow { "description_case_sensitive", "DS:meter", nullptr, "No FTDI device found with [DS:meter]" },
        TDetectRow { "lower_case_prefix", "sn:1234", nullptr, "Unknown port identification: sn:1234" },
        TDetectRow { "com_port", "COM3", nullptr, "Unknown port identification: COM3" },
        TDetectRow { "empty", "", nullptr, "Unknown port identification: " }),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

// An empty bus and a failed enumeration give the same text, whereas a driver below the minimum
// version gives its own. The blocks give each case a bus of its own.
TEST(FtdiDetector, EmptyBusAndMissingDriverSayWhy)
{
    {
        TFakeFtdiScope scope;
        EXPECT_FALSE(TFtdiDetector::Instance()->Find("SN:1"));
        EXPECT_EQ(TFtdiDetector::Instance()->ErrorText(), QString("No FTDI devices available!"));
    }
    {
        TFakeFtdiScope scope;
        scope.Bus().AddDevice("FT1", "A", 0x11);
        scope.Bus().FailEnumeration(ftIoError);
        EXPECT_FALSE(TFtdiDetector::Instance()->Find("SN:FT1"));
        EXPECT_EQ(TFtdiDetector::Instance()->ErrorText(), QString("No FTDI devices available!"));
    }
    {
        TFakeFtdiScope scope;
        scope.Bus().AddDevice("FT1", "A", 0x11);
        // 0x000905 is below the minimum version, so the search ends with the driver message
        // although a matching chip is on the bus.
        scope.Bus().SetVersion(0x000905);
        EXPECT_FALSE(TFtdiDetector::Instance()->Find("SN:FT1"));
        EXPECT_EQ(TFtdiDetector::Instance()->ErrorText(), QString("No FTDI driver not found!"));
    }
    // There is no fixture here, so the test itself must release the shared list.
    TDeviceList::InstanceRelease();
}

TEST_F(FtdiBus, DeviceListIsReadOncePerDefinition)
{
    ASSERT_TRUE(TFtdiDetector::Instance()->Find("SN:FT1234"));
    ASSERT_TRUE(TFtdiDetector::Instance()->Find("DS:Meter"));
    // Two searches over different fields share one enumeration.
    EXPECT_EQ(Bus().EnumerationCount(), 1);
    // Plugged in after the load: found only once the definition is released.
    Bus().AddDevice("LATE01", "Late", 0x0A22);
    // A miss in a loaded list does not trigger another read. That is why the count at the end is 2
    // and not 3.
    EXPECT_FALSE(TFtdiDetector::Instance()->Find("SN:LATE01"));
    TDeviceList::InstanceRelease();
    EXPECT_TRUE(TFtdiDetector::Instance()->Find("SN:LATE01"));
    EXPECT_EQ(Bus().EnumerationCount(), 2);
}

// Unlike a list with entries, an empty one is not kept as the answer: a chip plugged in after the
// first miss is found without a release, at the cost of one enumeration per search.
TEST(FtdiDetector, AnEmptyListIsReadAgain)
{
    TFakeFtdiScope scope;
    EXPECT_FALSE(TFtdiDetector::Instance()->Find("SN:FT1"));
    scope.Bus().AddDevice("FT1", "A", 0x11);
    EXPECT_TRUE(TFtdiDetector::Instance()->Find("SN:FT1"));
    EXPECT_EQ(scope.Bus().EnumerationCount(), 2);
    TDeviceList::InstanceRelease();
}

// --- the chip as a UART -----------------------------------------------------

TEST_F(FtdiBus, OpenAppliesTheLineSettingsInOrder)
{
    // The setters run while the port is closed, so the values are stored first and reach the chip
    // during OpenEx.
    TFtdiRs232 uart;
    uart.SetBaudrate(2400);
    uart.SetParity(epEven);
    uart.SetStopBits(es2bit);
    uart.SetDataBits(ed7bit);
    uart.SetFlowControl(efXonXoff);
    uart.SetXOnXOff(0x11, 0x13);
    // OpenEx returns the step it got to. eoOpened means that all of them worked; another value
    // names the step that failed.
    ASSERT_EQ(uart.OpenEx("FT9999A", ftOpenBySerialNumber), eoOpened);
    EXPECT_TRUE(fChipB->IsOpen());
    EXPECT_EQ(fChipB->ResetCount(), 1);
    EXPECT_EQ(fChipB->BaudRate(), 2400u);
    EXPECT_EQ(fChipB->WordLength(), 7);
    EXPECT_EQ(fChipB->StopBits(), 2);
    // The chip side uses FTDI's own numbers: 2 is even parity, and 0x0400 below is XON/XOFF flow
    // control.
    EXPECT_EQ(fChipB->Parity(), 2);
    EXPECT_EQ(fChipB->FlowControl(), 0x0400);
    EXPECT_EQ(fChipB->XOn(), 0x11);
    EXPECT_EQ(fChipB->XOff(), 0x13);
    uart.Close();
    EXPECT_FALSE(fChipB->IsOpen());
    EXPECT_FALSE(uart.IsOpen());
}

TEST_F(FtdiBus, OpensByLocationWrittenAsHex)
{
    TFtdiRs232 uart;
    ASSERT_TRUE(uart.Open("0131", ftOpenByLocation));
    EXPECT_TRUE(fChipB->IsOpen());
    // Reopening closes first.
    ASSERT_TRUE(uart.Open("A21", ftOpenByLocation));
    EXPECT_FALSE(fChipB->IsOpen());
    EXPECT_TRUE(fChipA->IsOpen());
    // The open that fails has already closed chip A, so no handle is left afterwards.
    EXPECT_FALSE(uart.Open("0B00", ftOpenByLocation));
    EXPECT_EQ(Bus().OpenHandles(), 0);
}

// Each row lets one driver call fail and expects OpenEx to name the matching step. A chip that was
// already opened must be closed again, or its handle would stay taken and block a later open.
TEST_F(FtdiBus, AFailingStepClosesTheChipAgain)
{
    const struct {
        const char *fsName;
        EFakeFtdiCall eCall;
        EDeviceOpenSteps eStep;
    } rows[] = {
        { "open", fcOpenEx, eoOpenDevice },
        { "reset", fcResetDevice, eoResetDevice },
        { "baud_rate", fcSetBaudRate, eoSetBaudrate },
        { "data_bits", fcSetDataCharacteristics, eoSetDataBits },
        { "flow_control", fcSetFlowControl, eoSetFlowMode },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        TFtdiRs232 uart;
        fChipA->FailCall(row.eCall, ftIoError);
        EXPECT_EQ(uart.OpenEx("FT1234", ftOpenBySerialNumber), row.eStep);
        EXPECT_EQ(uart.LastError(), ftIoError);
        EXPECT_FALSE(uart.IsOpen());
        EXPECT_FALSE(fChipA->IsOpen());
        EXPECT_EQ(Bus().OpenHandles(), 0);
        // Clears the failure so that the next row reaches its own step. With fcOpenEx still
        // failing, the "reset" row would stop at eoOpenDevice.
        fChipA->FailCall(row.eCall, ftOk);
    }
}

TEST_F(FtdiBus, ReadingWaitingBytesReportsEachFailure)
{
    TFtdiRs232 uart;
    ASSERT_TRUE(uart.Open("FT1234", ftOpenBySerialNumber));
    // The old content shows that the buffer is emptied even when nothing is waiting.
    QByteArray bytes = "stale";
    EXPECT_EQ(uart.ReadWaiting(bytes), 0);
    EXPECT_TRUE(bytes.isEmpty());
    fChipA->Feed("abc");
    EXPECT_EQ(uart.ReadWaiting(bytes), 3);
    EXPECT_EQ(bytes, QByteArray("abc"));
    fChipA->Feed("x");
    fChipA->FailCall(fcGetQueueStatus, ftIoError);
    // -1 means that the queue level could not be read and -2 that the read itself failed. Neither
    // loses the waiting byte: the "x" fed once is still delivered by the last call.
    EXPECT_EQ(uart.ReadWaiting(bytes), -1);
    fChipA->FailCall(fcGetQueueStatus, ftOk);
    fChipA->FailCall(fcRead, ftIoError);
    EXPECT_EQ(uart.ReadWaiting(bytes), -2);
    fChipA->FailCall(fcRead, ftOk);
    EXPECT_EQ(uart.ReadWaiting(bytes), 1);
    EXPECT_EQ(bytes, QByteArray("x"));
}

TEST_F(FtdiBus, WritesLinesAndBitMode)
{
    TFtdiRs232 uart;
    ASSERT_TRUE(uart.Open("FT1234", ftOpenBySerialNumber));
    EXPECT_TRUE(uart.WriteStream("hello"));
    EXPECT_EQ(fChipA->Written(), QByteArray("hello"));
    // The chip now takes 2 of the 5 bytes. A partial write is reported as a failure.
    fChipA->SetWriteLimit(2);
    EXPECT_FALSE(uart.WriteStream("hello"));
    EXPECT_TRUE(uart.SetSignal(emDTR, true));
    EXPECT_TRUE(uart.SetSignal(emRTS, true));
    EXPECT_TRUE(fChipA->Dtr());
    EXPECT_TRUE(fChipA->Rts());
    EXPECT_TRUE(uart.SetSignal(emRTS, false));
    EXPECT_FALSE(fChipA->Rts());
    EXPECT_TRUE(uart.SetBitMode(0x0F, ftBitModeCbus));
    EXPECT_EQ(fChipA->BitMask(), 0x0F);
    // 0x20 is FTDI's number for the CBUS bit mode.
    EXPECT_EQ(fChipA->BitMode(), 0x20);
    fChipA->FailCall(fcSetDtr, ftIoError);
    EXPECT_FALSE(uart.SetSignal(emDTR, true));
    uart.Close();
    // A closed chip refuses instead of reaching a stale handle.
    EXPECT_FALSE(uart.WriteStream("x"));
    EXPECT_FALSE(uart.SetSignal(emDTR, true));
}

TEST_F(FtdiBus, PollThreadHandsEventsToTheMainThread)
{
    TFtdiRs232 uart;
    int rx = 0;
    int modem = 0;
    QByteArray received;
    // The poll thread notices the data, but the handler must run on the main thread, with the port
    // as sender. It fetches the bytes itself; the event just says that some are waiting.
    uart.OnRxData = [&](void *aSender) {
        EXPECT_EQ(aSender, &uart);
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        ++rx;
        QByteArray bytes;
        uart.ReadWaiting(bytes);
        received += bytes;
    };
    uart.OnModemSignal = [&](void *) { ++modem; };
    ASSERT_TRUE(uart.Open("FT1234", ftOpenBySerialNumber));
    fChipA->Feed("data");
    ASSERT_TRUE(TestSupport::WaitFor([&] { return received == "data"; }));
    fChipA->ChangeModemStatus();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return modem == 1; }));
    // Received content is compared exactly, but the number of events is left open because the
    // bytes may be announced more than once.
    EXPECT_GE(rx, 1);
}

// The poll thread meets the failing status call, and the port is closed before OnError runs. The
// handler therefore already sees a closed port, and the driver's status is kept in ErrorCode.
TEST_F(FtdiBus, FailingStatusClosesTheChipOnTheMainThread)
{
    TFtdiRs232 uart;
    int errors = 0;
    uart.OnError = [&](void *) {
        ++errors;
        EXPECT_FALSE(uart.IsOpen());
    };
    ASSERT_TRUE(uart.Open("FT1234", ftOpenBySerialNumber));
    fChipA->FailCall(fcGetStatus, ftIoError);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return errors == 1; }));
    EXPECT_EQ(uart.ErrorCode(), ftIoError);
    EXPECT_FALSE(fChipA->IsOpen());
    EXPECT_EQ(Bus().OpenHandles(), 0);
    EXPECT_EQ(Bus().CallsOnClosedHandles(), 0);
}

TEST_F(FtdiBus, CloseJoinsThePollThreadBeforeTheHandleGoes)
{
    TFtdiRs232 uart;
    ASSERT_TRUE(uart.Open("FT1234", ftOpenBySerialNumber));
    // Close comes while the thread is inside a status call that takes a
    // while, as a USB transfer does.
    Bus().HoldNextStatusCall(150);
    // Waits until the poll thread is really inside the status call. Without this, Close could run
    // between two calls and the overlap would go untested.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Bus().StatusHeld(); }));
    const int before = Bus().StatusCalls();
    uart.Close();
    // One more than before is the held call itself. A higher number would mean that the thread
    // went on polling while Close was under way.
    EXPECT_EQ(Bus().StatusCalls(), before + 1); // the held call ended first
    // Gives a thread that survived Close time to make further calls, which the repeated count
    // would show.
    LetThreadsRun();
    EXPECT_EQ(Bus().StatusCalls(), before + 1);
    EXPECT_EQ(Bus().CallsOnClosedHandles(), 0);
    EXPECT_EQ(Bus().OpenHandles(), 0);
}

TEST_F(FtdiBus, NothingCallsBackAfterCloseOrDestruction)
{
    int rx = 0;
    int seen = 0;
    // Alive and open: the posted reception arrives.
    {
        TFtdiRs232 uart;
        uart.OnRxData = [&](void *) { ++rx; };
        ASSERT_TRUE(uart.Open("FT1234", ftOpenBySerialNumber));
        fChipA->Feed("a");
        // Proves that events do arrive on an open port, so that the silence checked afterwards
        // means something.
        ASSERT_TRUE(TestSupport::WaitFor([&] { return rx > 0; }));
        seen = rx;
        // Posted, then closed before the main thread got to it.
        LetThreadsRun();
        uart.Close();
        // Would deliver any event still queued for the closed port. The count must stay where it
        // was.
        QCoreApplication::processEvents();
        EXPECT_EQ(rx, seen);
    }
    // Held by pointer so that the port can be destroyed while open, before the main thread handles
    // its events. Destruction alone has to stop the callbacks and release the chip.
    auto uart = std::make_unique<TFtdiRs232>();
    uart->OnRxData = [&](void *) { ++rx; };
    ASSERT_TRUE(uart->Open("FT1234", ftOpenBySerialNumber));
    LetThreadsRun();
    uart.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(rx, seen);
    EXPECT_FALSE(fChipA->IsOpen());
}

// --- the libftdi1 binding ---------------------------------------------------

TEST(FtdiLibrary, LoadsLibftdi1AndFindsNoChipHere)
{
    // Removes any function table set earlier, so that the checks below run against the real
    // library. The detector is released as well, to start without earlier state.
    TFtdiD2xxBase::SetFunctions(nullptr);
    TFtdiDetector::InstanceRelease();
    std::shared_ptr<TFtdiFunctions> library = TFtdiLibrary::Functions();
    ASSERT_NE(library, nullptr) << "libftdi1.so.2 could not be loaded";
    std::uint32_t version = 0;
    ASSERT_EQ(library->GetLibraryVersion(version), ftOk);
    EXPECT_GE(version, TFtdiD2xxBase::cdwMinimumVersion);
    EXPECT_TRUE(TFtdiD2xxBase::Available());
    std::uint32_t count = 0;
    // An attached chip would break the expectations below, which need an empty bus.
    if (library->CreateDeviceInfoList(count) == ftOk && count > 0)
        GTEST_SKIP() << "an FTDI chip is attached to this machine";
    EXPECT_FALSE(TFtdiDetector::Instance()->Find("SN:FT1234"));
    EXPECT_EQ(TFtdiDetector::Instance()->ErrorText(), QString("No FTDI devices available!"));
    TFtHandle handle = 0;
    EXPECT_NE(library->OpenEx("FT1234", ftOpenBySerialNumber, handle), ftOk);
    // A failed open leaves the caller's handle at 0.
    EXPECT_EQ(handle, 0u);
    std::uint32_t rx = 0;
    // 4711 was not handed out by OpenEx, so the binding must refuse it with a status of its own.
    EXPECT_EQ(library->GetQueueStatus(4711, rx), ftInvalidHandle);
    TDeviceList::InstanceRelease();
}

TEST(FtdiLibrary, AMissingLibraryGivesNoTable)
{
    EXPECT_EQ(TFtdiLibrary::Bind("libftdi1-not-installed.so.2"), nullptr);
    // A library without the calls (libc has none of them) is refused too.
    EXPECT_EQ(TFtdiLibrary::Bind("libc.so.6"), nullptr);
}

} // namespace
