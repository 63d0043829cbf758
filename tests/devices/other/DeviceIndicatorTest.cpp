// The Indicator device, loaded from definition files and run through the
// runner with an operator whose indicator panel records what it is told.

#include "../../variables/QtPrint.h"
#include "../ports/PortTestSupport.h"
#include "OtherDeviceTest.h"
#include "RaisesCheck.h"
#include "TestSupport.h"

#include "definition/DefinitionLoader.h"
#include "devices/DeviceTypes.h"
#include "devices/other/DeviceIndicator.h"
#include "devices/other/MeterDisplay.h"
#include "engine/Job.h"
#include "engine/ProcessRunner.h"
#include "engine/TestTree.h"
#include "foundation/Format.h"
#include "foundation/RegIO.h"
#include "variables/VariableManager.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// What one meter window was told, kept after the window is gone.
struct TWindowState {
    QString fsDevice;
    QString fsText;
    int fiDigits = -1;
    std::uint32_t fiColor = 0;
    QStringList fValues;
    bool fbAlive = true;
};

class TRecordedWindow : public TMeterWindow
{
public:
    explicit TRecordedWindow(std::shared_ptr<TWindowState> aState)
        : FState(std::move(aState))
    {
    }
    ~TRecordedWindow() override { FState->fbAlive = false; }
    void SetText(const QString &sText) override { FState->fsText = sText; }
    void SetDigits(int iDigits) override { FState->fiDigits = iDigits; }
    void SetValueColor(std::uint32_t iColor) override { FState->fiColor = iColor; }
    void SetValue(const QString &sValue) override { FState->fValues << sValue; }

private:
    std::shared_ptr<TWindowState> FState;
};

class TPanelOperator : public TScriptOperator, public TMeterDisplay
{
public:
    std::unique_ptr<TMeterWindow> NewMeterWindow(const QString &sDevice) override
    {
        fWindows.push_back(std::make_shared<TWindowState>());
        fWindows.back()->fsDevice = sDevice;
        return std::make_unique<TRecordedWindow>(fWindows.back());
    }
    std::vector<std::shared_ptr<TWindowState>> fWindows;
};

class DeviceIndicatorTest : public TOtherDeviceTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        TFormatSettings::Current().DecimalSeparator = '.';
        TFormatSettings::Current().ThousandSeparator = ',';
    }
    void TearDown() override
    {
        TOtherDeviceTest::TearDown();
        TVariableManager::InstanceRelease();
    }
    ELoadOutcome Load(TOperator *aOperator, const QStringList &aLines) { return LoadLines(aOperator, aLines); }

    TMsgCatcher FLog;
};

TEST_F(DeviceIndicatorTest, TwoIndicatorsEachWithTheirOwnWindow)
{
    TPanelOperator op;
    ASSERT_EQ(
        Load(&op,
            { "Set(Float;Ubat)", "Device.Create(SystemControl;Sys)", "Device.Create(Indicator;Volt;Voltage;6;00FFFF)",
                "Device.Create(Indicator; Amp ; \"Current\" ; 4 ; 0000FF)", "Test.Case(\"Show\")", "{",
                "Sys.Calculate(\"Set\";12.25;Ubat)", "Volt.Indicate(\"Show voltage\";Voltage [V];Ubat)",
                "Amp.Indicate(\"Show current\";Current [A];0.125)", "}" }),
        loLoaded);
    ASSERT_EQ(op.fWindows.size(), 2U);
    const TWindowState &volt = *op.fWindows[0];
    const TWindowState &amp = *op.fWindows[1];
    EXPECT_EQ(volt.fsDevice, "Volt");
    EXPECT_EQ(volt.fsText, "Voltage");
    EXPECT_EQ(volt.fiDigits, 6);
    EXPECT_EQ(volt.fiColor, 0x00FFFFU);
    EXPECT_EQ(amp.fsDevice, "Amp");
    EXPECT_EQ(amp.fsText, "Current");
    EXPECT_EQ(amp.fiDigits, 4);
    EXPECT_EQ(amp.fiColor, 0x0000FFU);
    ASSERT_TRUE(Run(op));
    EXPECT_EQ(StepImages(), (std::vector<int> { siDone, siDone, siDone }));
    EXPECT_EQ(volt.fsText, "Voltage [V]");
    EXPECT_EQ(volt.fValues, QStringList { "12.25" });
    EXPECT_EQ(amp.fsText, "Current [A]");
    EXPECT_EQ(amp.fValues, QStringList { "0.125" });
    // The windows go with the definition.
    TDefinitionLoader::ReleaseDefinition(FRunner.get());
    EXPECT_FALSE(volt.fbAlive);
    EXPECT_FALSE(amp.fbAlive);
}

struct TValueRow {
    const char *Name;
    QStringList Setup; // lines before the indicator's step
    const char *Value; // the step's second parameter
    const char *Shown;
};

class DeviceIndicatorValueTest : public DeviceIndicatorTest, public ::testing::WithParamInterface<TValueRow>
{
};

TEST_P(DeviceIndicatorValueTest, ShowsTheValue)
{
    TPanelOperator op;
    QStringList lines { "Set(String;sText)", "Set(Float;rValue)", "Set(Integer;iValue)",
        "Device.Create(SystemControl;Sys)", "Device.Create(Indicator;Show;Value;6;00FF00)", "Test.Case(\"Show\")",
        "{" };
    lines << GetParam().Setup << QStringLiteral("Show.Indicate(\"Show\";Value;%1)").arg(GetParam().Value) << "}";
    ASSERT_EQ(Load(&op, lines), loLoaded);
    ASSERT_TRUE(Run(op));
    ASSERT_EQ(op.fWindows.size(), 1U);
    EXPECT_EQ(op.fWindows[0]->fValues, QStringList { GetParam().Shown });
}

INSTANTIATE_TEST_SUITE_P(Rows, DeviceIndicatorValueTest,
    ::testing::Values(TValueRow { "ConstantInGeneralFormat", {}, "12.50", "12.5" },
        TValueRow { "ThousandSeparatorsRemoved", {}, "1,000,000", "1000000" },
        TValueRow { "NegativeConstant", {}, "-0.5", "-0.5" },
        TValueRow { "VariableWithACommaShownWithAPoint", { "Sys.AssignVariable(\"Set\";3,3;sText)" }, "sText", "3.3" },
        TValueRow { "TextVariableAsItIs", { "Sys.AssignVariable(\"Set\";E-12;sText)" }, "sText", "E-12" },
        TValueRow { "FloatVariable", { "Sys.Calculate(\"Set\";2.5;rValue)" }, "rValue", "2.5" },
        TValueRow { "IntegerVariable", { "Sys.Calculate(\"Set\";42;iValue)" }, "iValue", "42" }),
    [](const ::testing::TestParamInfo<TValueRow> &aInfo) { return std::string(aInfo.param.Name); });

TEST(DeviceIndicatorNumberTest, NumberTextRule)
{
    TFormatSettings::Current().DecimalSeparator = '.';
    TFormatSettings::Current().ThousandSeparator = ',';
    const std::vector<std::pair<QString, QString>> rows { { "12.50", "12.5" }, { "1,000,000", "1000000" },
        { " 7 ", "7" }, { "1e3", "1000" }, { "Ubat", "" }, { "", "" }, { "12.5V", "" } };
    for (const auto &[text, shown] : rows)
        EXPECT_EQ(DeviceIndicator::NumberText(text), shown) << text.toStdString();
    // Another decimal separator: the point groups thousands, the comma is the
    // decimal separator of the number and of its "%g" form (shown as ".").
    TFormatSettings::Current().DecimalSeparator = ',';
    TFormatSettings::Current().ThousandSeparator = '.';
    EXPECT_EQ(DeviceIndicator::NumberText("1.234,5"), "1234,5");
    TFormatSettings::Current().DecimalSeparator = '.';
    TFormatSettings::Current().ThousandSeparator = ',';
}

struct TLoadErrorRow {
    const char *Name;
    QStringList Lines;
    const char *Message;
};

class DeviceIndicatorLoadErrorTest : public DeviceIndicatorTest, public ::testing::WithParamInterface<TLoadErrorRow>
{
};

TEST_P(DeviceIndicatorLoadErrorTest, FailsTheLineAtLoadTime)
{
    TPanelOperator op;
    EXPECT_EQ(Load(&op, GetParam().Lines), loFailed);
    const QStringList errors = FLog.Texts(eError);
    EXPECT_TRUE(errors.filter(QString::fromUtf8(GetParam().Message)).size() == 1) << errors.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rows, DeviceIndicatorLoadErrorTest,
    ::testing::Values(TLoadErrorRow { "ColourNotHexadecimal", { "Device.Create(Indicator;Volt;Voltage;6;00FFFG)" },
                          "'$00FFFG' is not a valid integer value" },
        TLoadErrorRow { "UndeclaredVariable",
            { "Device.Create(Indicator;Volt;Voltage;6;00FFFF)", "Test.Case(\"Show\")", "{",
                "Volt.Indicate(\"Show\";Voltage;Ubat)", "}" },
            "Variable \"Ubat\" is not defined! (13030A:0)" },
        TLoadErrorRow { "UnknownFunction",
            { "Device.Create(Indicator;Volt;Voltage;6;00FFFF)", "Test.Case(\"Show\")", "{",
                "Volt.Show(\"Show\";Voltage;1)", "}" },
            "Unkown command \"Show\" in device \"Volt\" skipped." }),
    [](const ::testing::TestParamInfo<TLoadErrorRow> &aInfo) { return std::string(aInfo.param.Name); });

TEST_F(DeviceIndicatorTest, WithoutAnIndicatorPanelTheDeclarationFails)
{
    TScriptOperator op;
    EXPECT_EQ(Load(&op, { "Device.Create(Indicator;Volt;Voltage;6;00FFFF)" }), loFailed);
    EXPECT_FALSE(FLog.Texts(eError).filter("No indicator panel").isEmpty())
        << FLog.Texts(eError).join('\n').toStdString();
}

TEST_F(DeviceIndicatorTest, FactoryInfoAndTheLogLines)
{
    TDeviceIndicator device;
    QString name, version;
    device.Info(name, version);
    EXPECT_EQ(name, "Indicator");
    EXPECT_EQ(version, "V2.20.05");
    EXPECT_EQ(TDeviceIndicator::KeyName(), "Indicator");
    TCommand *factory = device.Command("Indicate");
    ASSERT_NE(factory, nullptr);
    EXPECT_TRUE(TestSupport::RaisesMsg(
        [&] { factory->Init("Show", "\"Show\";x;1"); }, 0x13010A, 0, "Unknown function \"Show\" found!"));
    EXPECT_TRUE(TestSupport::RaisesMsg([&] { factory->Execute("1. Step"); }, 0x13020A, 7));
    EXPECT_TRUE(FLog.Has(eDebug, "TCmdCreateCmd TCmdCreateCmd.Init: Show \"Show\";x;1"));
    TCommand *cmd = factory->Init("Indicate", "\"Show\";Voltage;1");
    EXPECT_TRUE(FLog.Has(eDebug, "Indicator TCmdIndicate.Init: \"Show\";Voltage;1"));
    // Indicate before the device has its window: the step fails and says why.
    TStep step(device, "Indicate", "\"Show\";Voltage;1");
    EXPECT_EQ(step.Run(), crFailed);
    EXPECT_TRUE(FLog.Has(eError, "Cannot indicate value: \"No indicator panel\"!"));
    EXPECT_NE(cmd, nullptr);
}

} // namespace
