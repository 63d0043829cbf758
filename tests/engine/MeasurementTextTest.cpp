// Measurements in the operator's words: the value, its limits, and why it
// failed or that it passed.

#include "engine/MeasurementText.h"

#include <gtest/gtest.h>

namespace {

// Builds by hand the comparisons that are strict, exact or one-sided, with either limit left out
// through nullopt. Passed stays at its default in the kept rows as well as in the broken ones, so
// those rows expect the words to follow from value, comparison and limits alone: LT with 3 and 5
// must read "3 is below 5" although nothing here says it passed.
TMeasurement Compared(const char *sComparison, double rValue, std::optional<double> aLow, std::optional<double> aHigh)
{
    TMeasurement m;
    // QString::number writes the shortest form of up to six significant digits, so 4.5 gives "4.5"
    // and 4 gives "4", as the expected sentences spell them.
    m.Text = QString::number(rValue);
    m.Value = rValue;
    m.Low = aLow;
    m.High = aHigh;
    m.Comparison = QString::fromLatin1(sComparison);
    return m;
}

// Evaluated is "1 = 2" whatever bTrue says, which suits the false case used below. The source text
// "a = b" differs from it on purpose of the check: the row expects the evaluated form in both
// texts.
TMeasurement Expression(bool bTrue)
{
    TMeasurement m;
    m.Text = bTrue ? "true" : "false";
    m.Comparison = "EXPR";
    m.Expression = "a = b";
    m.Evaluated = "1 = 2";
    m.Passed = bTrue;
    return m;
}

TEST(MeasurementTextTest, WordsSayWhichLimitAValueBroke)
{
    // The 0 only fills the parameter. Were Value not reset, the row would be an ordinary number
    // under the lower limit 4; without it only the text "OVL" and the limits are left.
    TMeasurement noNumber = TMeasurement::Range("OVL", 0, 4, 4.5, false);
    noNumber.Value.reset();
    const struct {
        const char *fsName;
        TMeasurement aMeasurement;
        const char *fsLimits;
        const char *fsWords;
    } rows[] = {
        { "AboveRange", TMeasurement::Range("5.02", 5.02, 4, 4.5, false), "4 to 4.5",
            "5.02 is above the upper limit 4.5" },
        { "BelowRange", TMeasurement::Range("3.9", 3.9, 4, 4.5, false), "4 to 4.5", "3.9 is below the lower limit 4" },
        { "InRange", TMeasurement::Range("4.2", 4.2, 4, 4.5, true), "4 to 4.5", "4.2 is within 4 to 4.5" },
        { "OnInclusiveLimit", TMeasurement::Range("4.5", 4.5, 4, 4.5, true), "4 to 4.5", "4.5 is within 4 to 4.5" },
        { "OnStrictUpper", Compared("LE..LT", 4.5, 4, 4.5), "4 to 4.5", "4.5 is not below the upper limit 4.5" },
        { "OnStrictLower", Compared("LT..LE", 4, 4, 4.5), "4 to 4.5", "4 is not above the lower limit 4" },
        { "AtMostBroken", TMeasurement::AtMost("1200", 1200, 1000, false), "at most 1000",
            "1200 is above the upper limit 1000" },
        { "AtMostKept", TMeasurement::AtMost("800", 800, 1000, true), "at most 1000", "800 is at most 1000" },
        { "BelowKept", Compared("LT", 3, std::nullopt, 5), "below 5", "3 is below 5" },
        { "AtLeastBroken", TMeasurement::AtLeast("-20", -20, -10, false), "at least -10",
            "-20 is below the lower limit -10" },
        { "AboveBroken", Compared("GT", 2, 2, std::nullopt), "above 2", "2 is not above the lower limit 2" },
        { "EqualBroken", Compared("EQ", 3, 4, 4), "4", "3 is not 4" },
        { "EqualKept", Compared("EQ", 4, 4, 4), "4", "4 is 4" },
        { "NotEqualBroken", Compared("NE", 4, 4, 4), "not 4", "4 is the excluded 4" },
        { "MatchBroken", TMeasurement::Match("V1.3", "V2.*", false), "matching \"V2.*\"",
            "\"V1.3\" does not match \"V2.*\"" },
        { "MatchKept", TMeasurement::Match("V2.0", "V2.*", true), "matching \"V2.*\"", "\"V2.0\" matches \"V2.*\"" },
        { "ExpressionFalse", Expression(false), "1 = 2", "The expression is false: 1 = 2" },
        { "NoNumber", noNumber, "4 to 4.5", "\"OVL\" is not a number (limits 4 to 4.5)" },
    };
    // Both texts are checked for each row, and the row's name is printed with a mismatch, since a
    // line number alone would not tell the rows apart.
    for (const auto &row : rows) {
        EXPECT_EQ(LimitsText(row.aMeasurement), QString::fromUtf8(row.fsLimits)) << row.fsName;
        EXPECT_EQ(MeasurementWords(row.aMeasurement), QString::fromUtf8(row.fsWords)) << row.fsName;
    }
}

// The unit is added to numbers as given, a value without one stays bare, and a matched text is put
// in quotes.
TEST(MeasurementTextTest, TheUnitStandsBesideTheValue)
{
    EXPECT_EQ(ValueText(TMeasurement::Range("5.02", 5.02, 4, 4.5, false).WithUnit("Volt DC")), "5.02 Volt DC");
    EXPECT_EQ(ValueText(TMeasurement::Range("5.02", 5.02, 4, 4.5, false)), "5.02");
    EXPECT_EQ(ValueText(TMeasurement::Match("V1.3", "V2.*", false)), "\"V1.3\"");
    // The sentence keeps to the numbers.
    EXPECT_EQ(MeasurementWords(TMeasurement::Range("5.02", 5.02, 4, 4.5, false).WithUnit("Volt DC")),
        "5.02 is above the upper limit 4.5");
}

} // namespace
