/*
 * Checks the command base class, the limits of analyser commands, and how devices and their
 * factory create, list and free commands. Small local subclasses expose or fill in just what a
 * test needs, and the parameterised suites feed rows of definition text through the same parser
 * calls. Errors are compared by message text, ID and position. Tests of lifetime put a device into
 * an inner scope and compare a destruction counter before and after it, so the order of
 * declarations and scopes in them matters.
 */
#include "EngineFixtures.h"
#include "RaisesCheck.h"

#include "engine/DeviceList.h"
#include "engine/ValueLog.h"
#include "variables/VariableManager.h"

#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

namespace {

// Base of the suites in this file. The device is a member so that commands created on a test's
// stack are destroyed before their owner.
class CommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Value log and variables are shared by the whole program, so columns or variables left by
        // an earlier test would change what Headers and the limits give here.
        TValueLog::InstanceRelease();
        TVariableManager::InstanceRelease();
    }
    void TearDown() override
    {
        TValueLog::InstanceRelease();
        TVariableManager::InstanceRelease();
    }
    TTestDevice fDevice;
    TMsgCatcher fMsgs;
};

// A command that only concludes as told, to look at the base class.
class TCmdPlain : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    // Concludes inside the call, so a test sees the result as soon as Execute returns, without an
    // event loop.
    void Execute(const QString &) override { Conclude(crOk); }
};

TEST_F(CommandTest, CommandWithoutOwnerRaises10020A)
{
    // A command needs a device as its owner; the constructor itself refuses null, before there is
    // an object to use.
    ASSERT_TRUE(TestSupport::RaisesMsg([&] { TCmdPlain cmd(nullptr); }, 0x10020A, 0));
}

TEST_F(CommandTest, BaseStepBindingRaises10040A)
{
    // The form of Init with function name and parameters binds a step. The base class refuses it;
    // the factory and the shared command override it.
    TCmdPlain cmd(&fDevice);
    ASSERT_TRUE(
        TestSupport::RaisesMsg([&] { cmd.Init(QStringLiteral("Plain"), QStringLiteral("\"x\"")); }, 0x10040A, 0));
}

TEST_F(CommandTest, ConcludeReportsOnceWithTheCommandAsSender)
{
    TCmdPlain cmd(&fDevice);
    int calls = 0;
    void *sender = nullptr;
    // The handler clears itself while it is running, so Conclude must neither call it again nor
    // rely on it once it has returned.
    cmd.OnResult = [&](void *aSender) {
        ++calls;
        sender = aSender;
        cmd.OnResult = nullptr; // as the job does, from inside the call
    };
    cmd.Execute(QStringLiteral("1.1. x"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sender, &cmd);
    EXPECT_EQ(cmd.CmdResult, crOk);
}

TEST_F(CommandTest, CancelMarksCancelledAndLogs)
{
    TCmdPlain cmd(&fDevice);
    // Cancelled without having been executed: the result and the debug message must come all the
    // same.
    cmd.Cancel();
    EXPECT_EQ(cmd.CmdResult, crCancelled);
    EXPECT_TRUE(fMsgs.Has(eDebug, QStringLiteral("TCommand.Cancel")));
}

TEST_F(CommandTest, ErrorTextIsIgnoredWhileNotAdmitted)
{
    TCmdPlain cmd(&fDevice);
    cmd.SetErrorTextFmt(QStringLiteral("Timeout after %d ms"), { 250 });
    EXPECT_EQ(cmd.ErrorText(), QStringLiteral("Timeout after 250 ms"));
    // Once the flag is off, a new text is dropped and the earlier one stays; it is not cleared.
    cmd.fbAdmitErrorText = false;
    cmd.SetErrorText(QStringLiteral("other"));
    EXPECT_EQ(cmd.ErrorText(), QStringLiteral("Timeout after 250 ms"));
}

// An error text quoting a reply of megabytes keeps its start, where the
// expected text stands, and tells the whole length.
TEST_F(CommandTest, AHugeErrorTextIsCut)
{
    TCmdPlain cmd(&fDevice);
    // The reply is 10 * 1024 * 1024 = 10485760 characters. The quotes, OK and <> of the format add
    // 8, which gives the 10485768 expected below.
    const QString reply(10 * 1024 * 1024, QLatin1Char('A'));
    cmd.SetErrorTextFmt(QStringLiteral("\"%s\"<>\"%s\""), { QStringLiteral("OK"), reply });
    EXPECT_TRUE(cmd.ErrorText().startsWith(QStringLiteral("\"OK\"<>\"AAAA")));
    // The letter before the ellipsis shows that the closing quote was cut off with the rest of the
    // reply.
    EXPECT_TRUE(cmd.ErrorText().endsWith(QStringLiteral("A\u2026 (10485768 bytes)")))
        << cmd.ErrorText().right(40).toStdString();
    // The 32 leave room for the ellipsis and the length note, which take 18 characters here.
    EXPECT_LE(cmd.ErrorText().size(), MaxShownText + 32);
}

// One definition and the column name expected from it; an empty fsLogName means that no column may
// be created.
struct TLogNameRow {
    const char *fsName;
    QString fsDefinition;
    QString fsLogName;
};

class LogValueNameTest : public CommandTest, public ::testing::WithParamInterface<TLogNameRow>
{
};

TEST_P(LogValueNameTest, NameAfterTheQuotedCaption)
{
    TCmdPlain cmd(&fDevice);
    // Init with the definition alone both sets the name and enters the column in the value log, so
    // one call is checked in two places.
    cmd.Init(GetParam().fsDefinition);
    EXPECT_EQ(cmd.fsLogValName, GetParam().fsLogName);
    // Without a named column the header line stays empty; the first one brings Start and Duration
    // with it.
    const QString expectedHeaders
        = GetParam().fsLogName.isEmpty() ? QString() : QStringLiteral("Start;Duration;") + GetParam().fsLogName;
    EXPECT_EQ(TValueLog::Instance()->Headers(), expectedHeaders);
}

// The mark counts when it follows the caption directly, after its last quote and before the next
// semicolon. In the row LastQuoteCounts the first mark still lies inside the quotes, so the name
// is Serial and not c.
INSTANTIATE_TEST_SUITE_P(Rows, LogValueNameTest,
    ::testing::Values(
        TLogNameRow { "AfterQuotes", QStringLiteral("\"Measure\"\u00A7Voltage;1;2"), QStringLiteral("Voltage") },
        TLogNameRow { "InsideQuotesDoesNotCount", QStringLiteral("\"Mea\u00A7sure\";1"), QString() },
        TLogNameRow {
            "BlanksAroundAreTrimmed", QStringLiteral(" \"Measure\" \u00A7 Voltage ;1"), QStringLiteral("Voltage") },
        TLogNameRow { "UnquotedCaption", QStringLiteral("Measure\u00A7Current"), QStringLiteral("Current") },
        TLogNameRow { "LastQuoteCounts", QStringLiteral("\"a\"\"b\u00A7c\"\u00A7Serial"), QStringLiteral("Serial") },
        TLogNameRow { "NoMark", QStringLiteral("\"Measure\";\u00A7Voltage"), QString() },
        TLogNameRow { "EmptyParameters", QString(), QString() }),
    [](const auto &info) { return std::string(info.param.fsName); });

TEST_F(CommandTest, SecondColumnOfTheSameNameWarnsAndKeepsTheName)
{
    TCmdPlain first(&fDevice);
    TCmdPlain second(&fDevice);
    // Column names are compared without regard to case. The second command keeps its own spelling,
    // but the log goes on with the one column entered first.
    first.Init(QStringLiteral("\"A\"\u00A7Voltage"));
    second.Init(QStringLiteral("\"B\"\u00A7voltage"));
    EXPECT_EQ(second.fsLogValName, QStringLiteral("voltage"));
    EXPECT_TRUE(fMsgs.Has(eWarning, QStringLiteral("Log value \"voltage\" not unique!")));
    EXPECT_EQ(TValueLog::Instance()->Headers(), QStringLiteral("Start;Duration;Voltage"));
}

TEST_F(CommandTest, LogValueRecordsUnderTheColumnOnlyWhenNamed)
{
    TCmdPlain named(&fDevice);
    TCmdPlain unnamed(&fDevice);
    named.Init(QStringLiteral("\"A\"\u00A7Voltage"));
    unnamed.Init(QStringLiteral("\"B\""));
    named.LogValue(QStringLiteral("3.31"));
    // Without a column name the value is dropped: no column is made for it and the value of
    // Voltage stays 3.31.
    unnamed.LogValue(QStringLiteral("9.99"));
    EXPECT_EQ(TValueLog::Instance()->Value(QStringLiteral("Voltage")), QStringLiteral("3.31"));
    EXPECT_EQ(TValueLog::Instance()->Headers(), QStringLiteral("Start;Duration;Voltage"));
}

// --- limits ---------------------------------------------------------------

class TCmdLimits : public TCmdAnalyser
{
public:
    using TCmdAnalyser::TCmdAnalyser;
    // Empty because the limit tests never run the command; they use its setters and getters.
    void Execute(const QString &) override { }
};

// A limit text is split into the name of an offset variable, which may be empty, and a signed
// constant. The effective limit is the sum of both.
struct TLimitRow {
    const char *fsName;
    QString fsText;
    QString fsOffset;
    double frConstant;
    double frValue; // with Vref = 5.0
};

class LimitTest : public CommandTest, public ::testing::WithParamInterface<TLimitRow>
{
};

TEST_P(LimitTest, ParsesOffsetVariableAndConstant)
{
    // Set before the limits, because a variable that is not declared yet makes the setter raise an
    // error.
    TVariableManager::Instance()->SetValue(QStringLiteral("Vref"), 5.0);
    TCmdLimits cmd(&fDevice);
    // The same text goes to both setters, so minimum and maximum are held to the same reading of
    // it.
    cmd.SetMinLimit(GetParam().fsText);
    cmd.SetMaxLimit(GetParam().fsText);
    EXPECT_EQ(cmd.fsMinOffset, GetParam().fsOffset);
    EXPECT_DOUBLE_EQ(cmd.frMinValue, GetParam().frConstant);
    EXPECT_DOUBLE_EQ(cmd.MinValue(), GetParam().frValue);
    EXPECT_DOUBLE_EQ(cmd.MaxValue(), GetParam().frValue);
}

// The sign belongs to the constant: Vref-0.2 is stored as Vref and -0.2, and with Vref = 5.0 the
// limit is 4.8. Rows without a variable give the constant itself.
INSTANTIATE_TEST_SUITE_P(Rows, LimitTest,
    ::testing::Values(TLimitRow { "Constant", "4.75", "", 4.75, 4.75 },
        TLimitRow { "VariableMinusConstant", "Vref-0.2", "Vref", -0.2, 4.8 },
        TLimitRow { "VariableAlone", "Vref", "Vref", 0.0, 5.0 },
        TLimitRow { "BlanksAround", " Vref +1.5 ", "Vref", 1.5, 6.5 },
        TLimitRow { "Exponent", "2.5e1", "", 25.0, 25.0 }, TLimitRow { "LeadingPoint", ".5", "", 0.5, 0.5 },
        TLimitRow { "Negative", "-12", "", -12.0, -12.0 }),
    [](const auto &info) { return std::string(info.param.fsName); });

TEST_F(CommandTest, OffsetIsReadAtTheTimeOfTheCall)
{
    TVariableManager::Instance()->SetValue(QStringLiteral("Vref"), 5.0);
    TCmdLimits cmd(&fDevice);
    cmd.SetMaxLimit(QStringLiteral("Vref+0.5"));
    // Changed after the limit was set: the limit keeps the name and not the value, so the result
    // is 2.0 + 0.5 = 2.5 and not 5.5.
    TVariableManager::Instance()->SetValue(QStringLiteral("Vref"), 2.0);
    EXPECT_DOUBLE_EQ(cmd.MaxValue(), 2.5);
}

TEST_F(CommandTest, EmptyNumberPartKeepsTheConstant)
{
    TVariableManager::Instance()->SetValue(QStringLiteral("Vref"), 1.0);
    TCmdLimits cmd(&fDevice);
    // The second text has no number, so the 3 of the first call stays as the constant and is added
    // to Vref: 1.0 + 3.0 = 4.0.
    cmd.SetMinLimit(QStringLiteral("3"));
    cmd.SetMinLimit(QStringLiteral("Vref"));
    EXPECT_DOUBLE_EQ(cmd.frMinValue, 3.0);
    EXPECT_DOUBLE_EQ(cmd.MinValue(), 4.0);
}

// A limit text that must be refused, with the whole message expected; the number after the colon
// in its ID line is the position.
struct TLimitErrorRow {
    const char *fsName;
    QString fsText;
    QString fsMessage;
};

class LimitErrorTest : public CommandTest, public ::testing::WithParamInterface<TLimitErrorRow>
{
};

TEST_P(LimitErrorTest, RaisesWithTextAndPosition)
{
    // An integer variable, so that the row IntegerVariable fails on the type and not on a missing
    // name.
    TVariableManager::Instance()->SetValue(QStringLiteral("Count"), std::int64_t(3));
    TVariableManager::Instance()->SetValue(QStringLiteral("Vref"), 1.0);
    TCmdLimits cmd(&fDevice);
    ASSERT_TRUE(TestSupport::Raises<EMsg>([&] { cmd.SetMinLimit(GetParam().fsText); }, GetParam().fsMessage));
    // A refused text must leave the constant at its initial value.
    EXPECT_DOUBLE_EQ(cmd.frMinValue, 0.0);
}

// Positions of format errors count from 1. In 1.2.3 the second point is character 4; 1e ends too
// early, so the position is 3, one past its end. A number out of range is reported at its first
// character, the sign included: 6 in the row with Vref.
INSTANTIATE_TEST_SUITE_P(Rows, LimitErrorTest,
    ::testing::Values(TLimitErrorRow { "Comma", "3,3", "Unknown format for value \"3,3\"!\r\nID: 100514:2" },
        TLimitErrorRow { "TwoPoints", "1.2.3", "Unknown format for value \"1.2.3\"!\r\nID: 100514:4" },
        TLimitErrorRow { "BadExponent", "1e", "Unknown format for value \"1e\"!\r\nID: 100514:3" },
        TLimitErrorRow { "SignOnly", "-", "Unknown format for value \"-\"!\r\nID: 100514:2" },
        TLimitErrorRow { "OutOfRange", "1e999", "Unknown format for value \"1e999\"!\r\nID: 100514:1" },
        TLimitErrorRow {
            "OutOfRangeAfterAVariable", "Vref -1e400", "Unknown format for value \"Vref -1e400\"!\r\nID: 100514:6" },
        TLimitErrorRow {
            "UndeclaredVariable", "Vmax", "Variable \"Vmax\" is not defined or wrong type!\r\nID: 10050A:0" },
        TLimitErrorRow {
            "IntegerVariable", "Count+1", "Variable \"Count\" is not defined or wrong type!\r\nID: 10050A:0" }),
    [](const auto &info) { return std::string(info.param.fsName); });

TEST_F(CommandTest, ConversionErrorPositionCountsFromTheStartOfTheLimitText)
{
    TVariableManager::Instance()->SetValue(QStringLiteral("Vref"), 1.0);
    TCmdLimits cmd(&fDevice);
    // The variable is part of the count: Vref takes 1 to 4, the blank 5, the sign 6 and the zero
    // 7, so the comma is at 8.
    ASSERT_TRUE(TestSupport::Raises<EMsg>([&] { cmd.SetMaxLimit(QStringLiteral("Vref -0,2")); },
        QStringLiteral("Unknown format for value \"Vref -0,2\"!\r\nID: 100514:8")));
}

TEST_F(CommandTest, ResultVariableMustBeFloat)
{
    TVariableManager::Instance()->SetValue(QStringLiteral("Volt"), 0.0);
    // One name is declared as a string, the other is not declared at all; both must end in the
    // same message.
    TVariableManager::Instance()->SetValue(QStringLiteral("Name"), QStringLiteral(""));
    TCmdLimits cmd(&fDevice);
    for (const QString &bad : { QStringLiteral("Name"), QStringLiteral("Nothing") }) {
        SCOPED_TRACE(bad.toStdString());
        ASSERT_TRUE(TestSupport::RaisesMsg([&] { cmd.SetResultVariable(bad); }, 0x10060A, 0,
            QStringLiteral("Variable \"%1\" is not defined or wrong type!").arg(bad)));
    }
    cmd.StoreResult(1.0); // no variable yet: nothing stored
    EXPECT_DOUBLE_EQ(TVariableManager::Instance()->GetAsReal(QStringLiteral("Volt")), 0.0);
    cmd.SetResultVariable(QStringLiteral("Volt"));
    cmd.StoreResult(3.25);
    EXPECT_DOUBLE_EQ(TVariableManager::Instance()->GetAsReal(QStringLiteral("Volt")), 3.25);
}

// --- devices and the factory -----------------------------------------------

TEST_F(CommandTest, FactoryMakesOneOwnedCommandPerStepUnreachableByName)
{
    // The counter runs on over the whole program, so tests compare with its value beforehand.
    const int destroyedBefore = TCmdTestRun::Destroyed;
    {
        TTestDevice device;
        // The device already owns the commands listed by its constructor, so new ones are counted
        // from here.
        const int owned = device.OwnedCommandCount();
        TCommand *factory = device.Command(QStringLiteral("Run"));
        TCommand *a = factory->Init(QStringLiteral("Run"), QStringLiteral("\"a\";Ok"));
        TCommand *b = factory->Init(QStringLiteral("Run"), QStringLiteral("\"b\";Failed"));
        EXPECT_NE(a, b);
        EXPECT_NE(a, factory);
        // The cast holds because the factory's table maps Run to TCmdTestRun.
        EXPECT_EQ(static_cast<TCmdTestRun *>(a)->fsResult, QStringLiteral("Ok"));
        EXPECT_EQ(a->Owner(), &device);
        EXPECT_EQ(device.OwnedCommandCount(), owned + 2);
        EXPECT_EQ(device.Command(QStringLiteral("S1")), nullptr);
        // The parameters carry quotes of their own inside those of the format, hence the doubled
        // ones.
        EXPECT_TRUE(fMsgs.Has(eDebug, QStringLiteral("TestDevice TCmdCreateCmd.Init: \"Run\" \"\"b\";Failed\"")));
    }
    // Both commands went with the device at the end of the inner scope; nothing else frees them.
    EXPECT_EQ(TCmdTestRun::Destroyed, destroyedBefore + 2);
}

TEST_F(CommandTest, SharedCommandBindsToItself)
{
    // A shared command has no copy per step: both bindings return the same object, whatever the
    // parameters.
    TCommand *shared = fDevice.Command(QStringLiteral("Shared"));
    EXPECT_EQ(shared->Init(QStringLiteral("Shared"), QStringLiteral("\"x\"")), shared);
    EXPECT_EQ(shared->Init(QStringLiteral("Shared"), QStringLiteral("\"y\"")), shared);
}

TEST_F(CommandTest, CommandLookupIsExact)
{
    // Neither other case nor a trailing blank is forgiven.
    EXPECT_NE(fDevice.Command(QStringLiteral("Run")), nullptr);
    EXPECT_EQ(fDevice.Command(QStringLiteral("run")), nullptr);
    EXPECT_EQ(fDevice.Command(QStringLiteral("Run ")), nullptr);
}

TEST_F(CommandTest, FactoryErrors)
{
    // The device lists this name with the factory, but the factory has no class for it, so the
    // lookup works and Init fails.
    TCommand *factory = fDevice.Command(QStringLiteral("Missing"));
    ASSERT_TRUE(TestSupport::Raises<EMsg>([&] { factory->Init(QStringLiteral("Missing"), QStringLiteral("\"x\"")); },
        QStringLiteral("Unknown function \"Missing\" found!\r\nID: 7F0163:0")));
    // The factory serves to bind steps; executing it instead of the command it made is an error.
    ASSERT_TRUE(
        TestSupport::Raises<EMsg>([&] { factory->Execute(QStringLiteral("1.1. Step")); }, QStringLiteral("7F120A:9")));
}

TEST_F(CommandTest, FailedInitFreesTheNewCommandAndPropagates)
{
    const int owned = fDevice.OwnedCommandCount();
    const int destroyedBefore = TCmdTestRun::Destroyed;
    TCommand *factory = fDevice.Command(QStringLiteral("Run"));
    // BadInit raises after the command object exists, so the factory has to free it and still let
    // the exception through.
    ASSERT_TRUE(TestSupport::Raises([&] { factory->Init(QStringLiteral("Run"), QStringLiteral("\"x\";BadInit")); },
        QStringLiteral("Bad parameters")));
    EXPECT_EQ(TCmdTestRun::Destroyed, destroyedBefore + 1);
    EXPECT_EQ(fDevice.OwnedCommandCount(), owned);
}

// Counts its own destruction, to see a command listed thrice freed once.
class TCmdCounted : public TCmdPlain
{
public:
    // The counter is kept by reference and raised in the destructor, so it must outlive the
    // command; the tests declare it outside the device's scope.
    TCmdCounted(TDevice *AOwner, int &aCount)
        : TCmdPlain(AOwner)
        , fCount(aCount)
    {
    }
    ~TCmdCounted() override { ++fCount; }
    int &fCount;
};

TEST_F(CommandTest, CommandListedUnderSeveralNamesIsFreedOnce)
{
    int freed = 0;
    {
        TTestDevice device;
        auto *cmd = new TCmdCounted(&device, freed);
        device.AddCommand(QStringLiteral("A"), cmd);
        device.AddCommand(QStringLiteral("B"), cmd);
        // The same object arrives a third time, now in a unique_ptr. The device must see that it
        // is the one already listed, or it would be freed twice.
        device.AddCommand(QStringLiteral("C"), std::unique_ptr<TCommand>(cmd));
        EXPECT_EQ(device.Command(QStringLiteral("B")), cmd);
        EXPECT_EQ(device.CmdList().back().first, QStringLiteral("C"));
    }
    EXPECT_EQ(freed, 1);
}

} // namespace

namespace {

// A device that lists a command of another device under a name of its own
// must not free it: only the device that kept it first does, and once.
TEST_F(CommandTest, CommandListedByASecondDeviceIsFreedByItsOwnerOnly)
{
    int freed = 0;
    {
        TTestDevice owner;
        auto *cmd = new TCmdCounted(&owner, freed);
        owner.AddCommand(QStringLiteral("A"), cmd);
        const int ownedByOwner = owner.OwnedCommandCount();
        {
            TTestDevice other;
            const int ownedByOther = other.OwnedCommandCount();
            // Both calls wrap a command that the first device keeps. The second device has to let
            // go of the pointer without deleting it and return the command itself.
            EXPECT_EQ(other.AddCommand(QStringLiteral("Alias"), std::unique_ptr<TCommand>(cmd)), cmd);
            EXPECT_EQ(other.AdoptCommand(std::unique_ptr<TCommand>(cmd)), cmd);
            EXPECT_EQ(other.Command(QStringLiteral("Alias")), cmd);
            EXPECT_EQ(other.OwnedCommandCount(), ownedByOther);
        }
        // The second device is gone by now, and the command must still be alive and listed by its
        // owner.
        EXPECT_EQ(freed, 0);
        EXPECT_EQ(owner.OwnedCommandCount(), ownedByOwner);
        EXPECT_EQ(owner.Command(QStringLiteral("A")), cmd);
    }
    EXPECT_EQ(freed, 1);
}

} // namespace
