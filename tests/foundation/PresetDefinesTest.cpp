/*
 * Checks how a preset define is read from a text of the form name=value and how it is kept in a
 * list. Parsing reports a malformed text through its return value, and setting a name again
 * overwrites its value. The parse cases are rows of a parameterised test, the list rule a plain
 * one.
 */
#include "foundation/PresetDefines.h"

#include <gtest/gtest.h>

namespace {

struct TParseRow {
    const char *fsName;
    const char *fsText;
    bool fbValid;
    const char *fsDefineName;
    const char *fsValue;
};

// The first equals sign divides the text, so "ADDR=a = b c" keeps the second one in its value.
// Blanks around name and value are removed; inside a value they stay, inside a name they make the
// text invalid. An empty value is valid, an empty name is not.
const TParseRow kParse[] = {
    { "NameAndValue", "FIXTURE=2", true, "FIXTURE", "2" },
    { "Trimmed", " PORT = 12 ", true, "PORT", "12" },
    { "ValueWithEqualsAndBlanks", "ADDR=a = b c", true, "ADDR", "a = b c" },
    { "NoValue", "FLAG=", true, "FLAG", "" },
    { "NoEquals", "FLAG", false, "", "" },
    { "NoName", "=2", false, "", "" },
    { "BlankInName", "MY PORT=2", false, "", "" },
};

class PresetDefineParseTest : public ::testing::TestWithParam<TParseRow>
{
};

TEST_P(PresetDefineParseTest, ReadsNameAndValue)
{
    const TParseRow &row = GetParam();
    QString name;
    QString value;
    ASSERT_EQ(ParsePresetDefine(QString::fromUtf8(row.fsText), name, value), row.fbValid);
    // Name and value mean nothing after a refusal, so those columns are only fillers in the
    // invalid rows.
    if (!row.fbValid)
        return;
    EXPECT_EQ(name, QString::fromUtf8(row.fsDefineName));
    EXPECT_EQ(value, QString::fromUtf8(row.fsValue));
}

// The row name becomes part of the test name, where GoogleTest allows no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Rows, PresetDefineParseTest, ::testing::ValuesIn(kParse),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

TEST(PresetDefinesTest, ALaterValueReplacesAnEarlierInItsPlace)
{
    TPresetDefines defines;
    SetPresetDefine(defines, "PORT", "1");
    SetPresetDefine(defines, "FIXTURE", "A");
    SetPresetDefine(defines, "PORT", "5");
    // PORT was set last but keeps its first place, and no second entry appears.
    const TPresetDefines expected { { "PORT", "5" }, { "FIXTURE", "A" } };
    EXPECT_EQ(defines, expected);
}

} // namespace
