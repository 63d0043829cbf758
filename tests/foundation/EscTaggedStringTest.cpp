#include "foundation/EscTaggedString.h"

#include "RaisesCheck.h"
#include "foundation/Msg.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Texts here are byte strings: every character is one byte (0-255).
QString Bytes(std::initializer_list<int> aCodes)
{
    QString text;
    // Each code becomes the character of the same number, with no decoding: 0xFF gives U+00FF, and
    // a 0 stays in the text as an ordinary character.
    for (int code : aCodes)
        text += QChar(code);
    return text;
}

class EscTagFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TEscTaggedString::InstanceRelease();
        RegisterStandardEscapeTags();
    }
    void TearDown() override { TEscTaggedString::InstanceRelease(); }

    // The transformed text, or the message of the error it raised.
    static QString Outcome(const QString &aText, bool &bRaised)
    {
        // The flag is the only thing that tells a result from an error message, since both come
        // back as a plain QString.
        bRaised = false;
        try {
            return TEscTaggedString::Transform(aText);
        } catch (const Exception &e) {
            bRaised = true;
            return e.Message();
        }
    }
};

struct TTransformRow {
    const char *fsName;
    QString fsInput;
    QString fsExpected; // the result, or the error message when fbError
    bool fbError = false;
};

// GoogleTest finds this function by argument-dependent lookup when it prints a parameter; without
// it the row would show up as raw bytes.
void PrintTo(const TTransformRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class TransformTest : public EscTagFixture, public ::testing::WithParamInterface<TTransformRow>
{
};

TEST_P(TransformTest, GivesTheBytesOrTheExactError)
{
    const TTransformRow &row = GetParam();
    bool raised = false;
    const QString outcome = Outcome(row.fsInput, raised);
    EXPECT_EQ(raised, row.fbError);
    EXPECT_EQ(outcome, row.fsExpected);
}

// Builds the message expected for an unknown tag. The quoted part starts at the offending
// backslash and runs to the end of the text, so "ok\STXthen\Q rest" names "\Q rest".
QString Unknown(const char *aRest)
{
    return QStringLiteral("Unknown tag in string \"%1\"!").arg(QString::fromLatin1(aRest));
}

INSTANTIATE_TEST_SUITE_P(Rows, TransformTest,
    ::testing::Values(TTransformRow { "StxDigitsEtx", "\\STX12\\ETX", Bytes({ 0x02, '1', '2', 0x03 }) },
        TTransformRow { "DoubledBackslash", "a\\\\b", "a\\b" },
        TTransformRow { "ThreeBackslashesAndN", "\\\\\\n", Bytes({ '\\', 0x0A }) },
        TTransformRow { "DoubledBackslashHidesTag", "x\\\\STX", "x\\STX" },
        TTransformRow { "TrailingBackslashKept", "ab\\", "ab\\" }, TTransformRow { "LoneBackslash", "\\", "\\" },
        TTransformRow { "HexUpper", "\\41", "A" }, TTransformRow { "HexLowerCase", "\\0d\\0A", Bytes({ 0x0D, 0x0A }) },
        TTransformRow { "HexHighByte", "\\FF\\80", Bytes({ 0xFF, 0x80 }) },
        TTransformRow { "HexZero", "a\\00b", Bytes({ 'a', 0, 'b' }) },
        TTransformRow { "HexWinsOverLetters", "\\ACK", Bytes({ 0xAC, 'K' }) },
        TTransformRow { "ShortTagBeforeDigit", "\\r1", Bytes({ 0x0D, '1' }) },
        TTransformRow { "AllStandardTags", "\\STX\\ETX\\EOT\\ENQ\\AKN\\NAK\\r\\n",
            Bytes({ 0x02, 0x03, 0x04, 0x05, 0x06, 0x15, 0x0D, 0x0A }) },
        TTransformRow { "PlainTextUnchanged", "Hello; world 1.5", "Hello; world 1.5" },
        TTransformRow { "EmptyText", "", "" }, TTransformRow { "BadHexDigit", "x\\4G", Unknown("\\4G"), true },
        TTransformRow { "BackslashBlank", "x\\ y", Unknown("\\ y"), true },
        TTransformRow { "LowerCaseName", "\\stx", Unknown("\\stx"), true },
        TTransformRow { "ErrorNamesRestOfText", "ok\\STXthen\\Q rest", Unknown("\\Q rest"), true },
        TTransformRow { "OneHexDigitAtEnd", "\\4", Unknown("\\4"), true }),
    [](const ::testing::TestParamInfo<TTransformRow> &aInfo) { return std::string(aInfo.param.fsName); });

TEST_F(EscTagFixture, RegisteredTagBeatsHexAndShortestWins)
{
    TEscTaggedString *tags = TEscTaggedString::Instance();
    tags->Add("\\AB", "<ab>");
    tags->Add("\\X", "<x>");
    tags->Add("\\XY", "<xy>");
    // \AB could also be read as hex 0xAB, but the registered tag is taken. \X matches ahead of \XY
    // and leaves the Y as plain text. \AC has no tag and falls back to hex.
    EXPECT_EQ(TEscTaggedString::Transform("\\AB\\XY\\AC"), QString("<ab><x>Y") + QChar(0xAC));
}

TEST_F(EscTagFixture, RegisteringTheStandardTagsTwiceAddsNothing)
{
    RegisterStandardEscapeTags();
    // SetUp has already registered the eight tags, so a second round must not raise the count.
    EXPECT_EQ(TEscTaggedString::Instance()->TagCount(), 8);
}

// Tells when the list frees it.
class TWatchedFunction : public TTagFunction
{
public:
    explicit TWatchedFunction(bool &bFreed)
        : TTagFunction("\\W{", '}')
        , fbFreed(bFreed)
    {
    }
    ~TWatchedFunction() override { fbFreed = true; }

private:
    // Refers to the caller's variable, which has to outlive this object because the destructor
    // writes to it.
    bool &fbFreed;
};

TEST_F(EscTagFixture, ClearTagsForgetsEveryTag)
{
    TEscTaggedString *tags = TEscTaggedString::Instance();
    bool freed = false;
    tags->Add(std::make_unique<TWatchedFunction>(freed));
    EXPECT_EQ(TEscTaggedString::Transform("\\W{x}"), "x");
    tags->ClearTags();
    EXPECT_TRUE(freed);
    EXPECT_EQ(tags->TagCount(), 0);
    ASSERT_TRUE(TestSupport::Raises([&] { TEscTaggedString::Transform("\\STX"); }, Unknown("\\STX")));
    tags->Add("\\STX", "s");
    EXPECT_EQ(TEscTaggedString::Transform("\\STX\\41"), "sA");
}

// Captures "\VAR{name}" and substitutes the name in upper case.
class TUpperFunction : public TTagFunction
{
public:
    TUpperFunction()
        : TTagFunction("\\VAR{", '}')
    {
    }
    QString GetData() override { return fsData.toUpper(); }
};

struct TFunctionRow {
    const char *fsName;
    QString fsInput;
    std::optional<QString> fsExpected; // empty: the unknown-tag error naming fsRest
    QString fsRest;
};

void PrintTo(const TFunctionRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class TagFunctionTest : public EscTagFixture, public ::testing::WithParamInterface<TFunctionRow>
{
};

TEST_P(TagFunctionTest, CapturesUpToTheEndCharacter)
{
    // Added on top of the standard tags from SetUp, which is why \r also works in the first row.
    TEscTaggedString::Instance()->Add(std::make_unique<TUpperFunction>());
    const TFunctionRow &row = GetParam();
    bool raised = false;
    const QString outcome = Outcome(row.fsInput, raised);
    if (row.fsExpected) {
        EXPECT_FALSE(raised);
        EXPECT_EQ(outcome, *row.fsExpected);
    } else {
        EXPECT_TRUE(raised);
        EXPECT_EQ(outcome, QStringLiteral("Unknown tag in string \"%1\"!").arg(row.fsRest));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, TagFunctionTest,
    ::testing::Values(TFunctionRow { "Captured", "a\\VAR{abc}b\\r", QString("aABCb") + QChar(0x0D), {} },
        TFunctionRow { "EmptyCapture", "\\VAR{}x", QString("x"), {} },
        TFunctionRow { "TwoInARow", "\\VAR{a}\\VAR{b}", QString("AB"), {} },
        TFunctionRow { "NoEndCharacter", "a\\VAR{abc", std::nullopt, "\\VAR{abc" }),
    [](const ::testing::TestParamInfo<TFunctionRow> &aInfo) { return std::string(aInfo.param.fsName); });

TEST(TagFunction, ParseReportsThePositionOfTheEndCharacter)
{
    TTagFunction function("\\D[", ']');
    // Positions count from 1: \D[ fills 1 to 3, the capture starts at 4, and the closing bracket
    // is at 6. That leaves 0 free to mean that no end character was found.
    EXPECT_EQ(function.Parse("\\D[12]rest", 4), 6);
    EXPECT_EQ(function.Data(), "12");
    EXPECT_EQ(function.GetData(), "12");
    EXPECT_EQ(function.Parse("\\D[12", 4), 0);
    // The failed parse leaves no trace of the "12" captured before.
    EXPECT_EQ(function.Data(), "");
    EXPECT_EQ(function.Tag(), "\\D[");
}

struct THexRow {
    const char *fsName;
    QString fsInput;
    // Narrowed to one byte at the call, so rows must stay within 0 to 255.
    int fiTag;
    QString fsExpected;
};

void PrintTo(const THexRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class ReplaceHexTagTest : public ::testing::TestWithParam<THexRow>
{
};

TEST_P(ReplaceHexTagTest, ReplacesOnlyTheChosenValue)
{
    const THexRow &row = GetParam();
    EXPECT_EQ(TEscTaggedString::ReplaceHexTag(row.fsInput, static_cast<unsigned char>(row.fiTag)), row.fsExpected);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReplaceHexTagTest,
    ::testing::Values(THexRow { "OnlyMatchingValue", "a\\41b\\42\\STX", 0x41, "aAb\\42\\STX" },
        THexRow { "EitherCase", "\\0d\\0D", 0x0D, Bytes({ 0x0D, 0x0D }) },
        THexRow { "TagAtLastPosition", "xy\\3B", 0x3B, "xy;" }, THexRow { "TooShortAtEnd", "xy\\3", 0x03, "xy\\3" },
        THexRow { "ReplacementNotRescanned", "\\5C41", 0x5C, "\\41" }, THexRow { "NoTags", "plain", 0x41, "plain" }),
    [](const ::testing::TestParamInfo<THexRow> &aInfo) { return std::string(aInfo.param.fsName); });

} // namespace
