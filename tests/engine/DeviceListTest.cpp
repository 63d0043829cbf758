/*
 * Checks how a declaration line becomes a named device, how a failing line is undone, and how the
 * type keywords are registered. Append takes the keyword and the name from the line, has the
 * device created through the registry and passes the line on to the device's Init. The device list
 * is released around each test, while the registry lasts for the whole program, so a test that
 * adds keywords removes them again. Destruction counters show whether devices and commands were
 * freed.
 */
#include "EngineFixtures.h"
#include "RaisesCheck.h"

#include "engine/DeviceList.h"

#include <gtest/gtest.h>

namespace {

// Gives each test an empty device list and makes sure that the TestDevice keyword is known before
// a line is appended.
class DeviceListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterTestDevice();
        TDeviceList::InstanceRelease();
    }
    void TearDown() override { TDeviceList::InstanceRelease(); }
};

TEST_F(DeviceListTest, AppendCreatesNamesAndInitialisesTheDevice)
{
    TDevice *device = TDeviceList::Instance()->Append(QStringLiteral(" TestDevice ; Dut ;115200"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Name, QStringLiteral("Dut"));
    // Blanks are trimmed for the lookup of the type and for the name, but the device gets the line
    // unchanged.
    EXPECT_EQ(static_cast<TTestDevice *>(device)->fsDefinition, QStringLiteral(" TestDevice ; Dut ;115200"));
    EXPECT_EQ(TDeviceList::Instance()->Device(QStringLiteral("Dut")), device);
    EXPECT_EQ(TDeviceList::Instance()->Device(QStringLiteral("dut")), nullptr);
}

// A line that Append must refuse, with the exact message.
struct TAppendErrorRow {
    const char *fsName;
    QString fsDefinition;
    QString fsMessage;
};

class AppendErrorTest : public DeviceListTest, public ::testing::WithParamInterface<TAppendErrorRow>
{
};

// One device "Dut" exists already; the failing line must leave it usable.
TEST_P(AppendErrorTest, FailsTheLineOnly)
{
    TDevice *first = TDeviceList::Instance()->Append(QStringLiteral("TestDevice;Dut"));
    ASSERT_TRUE(
        TestSupport::Raises([&] { TDeviceList::Instance()->Append(GetParam().fsDefinition); }, GetParam().fsMessage));
    // The failed line must leave neither a second entry nor a gap: the first device is still found
    // and still has its commands.
    EXPECT_EQ(TDeviceList::Instance()->Count(), 1);
    EXPECT_EQ(TDeviceList::Instance()->Device(QStringLiteral("Dut")), first);
    EXPECT_NE(first->Command(QStringLiteral("Run")), nullptr);
}

// The message of InitRaises quotes Dut2, so the device has its name before its Init runs. NoName
// has one value, and reading index 1 of it raises the error of the list parser.
INSTANTIATE_TEST_SUITE_P(Rows, AppendErrorTest,
    ::testing::Values(
        TAppendErrorRow { "NameInUse", "TestDevice;Dut", "Device name \"Dut\" already defined\r\nID: 10010A:1" },
        TAppendErrorRow {
            "KeywordInOtherCase", "testdevice;Dut2", "Unknown device type \"testdevice\"!\r\nID: 100163:1" },
        TAppendErrorRow { "UnknownKeyword", "RS485;Dut2", "Unknown device type \"RS485\"!\r\nID: 100163:1" },
        TAppendErrorRow { "InitRaises", "TestDevice;Dut2;FailInit", "Port \"Dut2\" not available\r\nID: 7F020A:0" },
        TAppendErrorRow { "NoName", "TestDevice", "Invalid csv index 1 to list count 1!" }),
    [](const auto &info) { return std::string(info.param.fsName); });

TEST_F(DeviceListTest, DeviceWhoseInitFailedIsNotDeclaredAndIsFreed)
{
    const int destroyed = TTestDevice::Destroyed;
    // The device is created before Init raises, so it must be destroyed once and must not stay
    // under its name.
    EXPECT_THROW(TDeviceList::Instance()->Append(QStringLiteral("TestDevice;Dut;FailInit")), EMsg);
    EXPECT_EQ(TDeviceList::Instance()->Device(QStringLiteral("Dut")), nullptr);
    EXPECT_EQ(TTestDevice::Destroyed, destroyed + 1);
    // The name is free for a declaration that works.
    EXPECT_NE(TDeviceList::Instance()->Append(QStringLiteral("TestDevice;Dut")), nullptr);
}

TEST_F(DeviceListTest, ReleaseFreesEveryDeviceAndItsCommands)
{
    const int devices = TTestDevice::Destroyed;
    const int commands = TCmdTestRun::Destroyed;
    for (const char *name : { "A", "B" }) {
        TDevice *device = TDeviceList::Instance()->Append(QStringLiteral("TestDevice;") + QLatin1String(name));
        // Binding a step gives each device one command of its own, so two devices must free two
        // commands.
        device->Command(QStringLiteral("Run"))->Init(QStringLiteral("Run"), QStringLiteral("\"s\";Ok"));
    }
    TDeviceList::InstanceRelease();
    EXPECT_EQ(TTestDevice::Destroyed, devices + 2);
    EXPECT_EQ(TCmdTestRun::Destroyed, commands + 2);
    // Instance makes a new list after the release, and that one starts empty.
    EXPECT_EQ(TDeviceList::Instance()->Count(), 0);
}

// Every registered type keyword creates a device that names itself and
// lists its functions.
TEST_F(DeviceListTest, EveryRegisteredKeywordCreatesADevice)
{
    // With no keywords the loop below would pass without checking anything.
    ASSERT_FALSE(TDeviceTypes::KeyNames().empty());
    for (const QString &key : TDeviceTypes::KeyNames()) {
        SCOPED_TRACE(key.toStdString());
        std::unique_ptr<TDevice> device = TDeviceTypes::Create(key);
        ASSERT_NE(device, nullptr);
        QString name, version;
        device->Info(name, version);
        EXPECT_FALSE(name.isEmpty());
        EXPECT_FALSE(version.isEmpty());
        EXPECT_FALSE(device->CmdList().empty());
    }
}

TEST_F(DeviceListTest, RegisteringAgainReplacesTheClassInPlace)
{
    TDeviceTypes::Register(QStringLiteral("ZzFirst"), [] { return std::make_unique<TTestDevice>(); });
    TDeviceTypes::Register(QStringLiteral("ZzSecond"), [] { return std::make_unique<TTestDevice>(); });
    bool replaced = false;
    // The flag tells the new creator from the old one, as both return the same class.
    TDeviceTypes::Register(QStringLiteral("ZzFirst"), [&replaced] {
        replaced = true;
        return std::make_unique<TTestDevice>();
    });
    // Kept in one vector because both iterators must come from the same container to be compared.
    std::vector<QString> keys = TDeviceTypes::KeyNames();
    const auto first = std::find(keys.begin(), keys.end(), QStringLiteral("ZzFirst"));
    const auto second = std::find(keys.begin(), keys.end(), QStringLiteral("ZzSecond"));
    ASSERT_NE(first, keys.end());
    // ZzFirst still stands before ZzSecond, so it was replaced in its place and not added at the
    // end.
    EXPECT_LT(first, second);
    EXPECT_NE(TDeviceTypes::Create(QStringLiteral("ZzFirst")), nullptr);
    EXPECT_TRUE(replaced);
    // The second creator refers to the local flag, so it must not stay registered after this test.
    TDeviceTypes::Unregister(QStringLiteral("ZzFirst"));
    TDeviceTypes::Unregister(QStringLiteral("ZzSecond"));
    EXPECT_FALSE(TDeviceTypes::IsRegistered(QStringLiteral("ZzFirst")));
}

} // namespace
