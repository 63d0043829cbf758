#include "devices/system/PlainComparison.h"

#include <gtest/gtest.h>

namespace {

struct TPlainRow {
    const char *name;
    const char *term;
    const char *variable; // null: not the plain form
    std::optional<double> low;
    std::optional<double> high;
    const char *comparison;
};

QString Text(const std::optional<double> &aValue)
{
    return aValue ? QString::number(*aValue) : QStringLiteral("none");
}

} // namespace

TEST(PlainComparisonTest, OneVariableAgainstConstants)
{
    const std::vector<TPlainRow> rows = {
        { "both_inclusive", "%Supply >= 4.75 and %Supply <= 5.25", "Supply", 4.75, 5.25, "LE..LE" },
        { "both_exclusive", "%Supply > 4.75 AND %Supply < 5.25", "Supply", 4.75, 5.25, "LT..LT" },
        { "upper_first", "%x <= 2 and %x > -1", "x", -1.0, 2.0, "LT..LE" },
        { "constant_left", "4.75 <= %Supply and 5.25 > %Supply", "Supply", 4.75, 5.25, "LE..LT" },
        { "case_of_name", "%Supply >= 1 and %SUPPLY <= 2", "Supply", 1.0, 2.0, "LE..LE" },
        { "parentheses", "((%v >= 1e-3) and (%v <= 2.5E1))", "v", 0.001, 25.0, "LE..LE" },
        { "upper_only", "%Current < 0.12", "Current", std::nullopt, 0.12, "LT" },
        { "upper_inclusive", "%Current <= .5", "Current", std::nullopt, 0.5, "LE" },
        { "lower_only", "%n >= 3", "n", 3.0, std::nullopt, "GE" },
        { "lower_exclusive", "0 < %n", "n", 0.0, std::nullopt, "GT" },
        { "negative", "%t > - 40 and %t < +85", "t", -40.0, 85.0, "LT..LT" },
        { "equal", "%Code = 7", "Code", 7.0, 7.0, "EQ" },
        { "not_equal", "%Code <> 0", "Code", 0.0, 0.0, "NE" },
        { "two_variables", "%a >= 1 and %b <= 2", nullptr, std::nullopt, std::nullopt, "" },
        { "two_lower_bounds", "%a >= 1 and %a > 2", nullptr, std::nullopt, std::nullopt, "" },
        { "or", "%a < 1 or %a > 2", nullptr, std::nullopt, std::nullopt, "" },
        { "arithmetic", "%a - 1 < 2", nullptr, std::nullopt, std::nullopt, "" },
        { "function", "abs(%a) < 2", nullptr, std::nullopt, std::nullopt, "" },
        { "variables_only", "%a < %b", nullptr, std::nullopt, std::nullopt, "" },
        { "three_terms", "%a > 1 and %a < 3 and %a <> 2", nullptr, std::nullopt, std::nullopt, "" },
        { "grouping_changes_meaning", "(%a >= 1 and %a) <= 2", nullptr, std::nullopt, std::nullopt, "" },
        { "double_equals", "%a == 1", nullptr, std::nullopt, std::nullopt, "" },
        { "empty", "", nullptr, std::nullopt, std::nullopt, "" },
    };
    for (const TPlainRow &row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<TPlainComparison> plain
            = ParsePlainComparison(QString::fromUtf8(row.term), QLatin1Char('.'));
        ASSERT_EQ(plain.has_value(), row.variable != nullptr);
        if (!plain)
            continue;
        EXPECT_EQ(plain->Variable.toLower(), QString::fromUtf8(row.variable).toLower());
        EXPECT_EQ(Text(plain->Low), Text(row.low));
        EXPECT_EQ(Text(plain->High), Text(row.high));
        EXPECT_EQ(plain->Comparison, QString::fromUtf8(row.comparison));
    }
}

TEST(PlainComparisonTest, NumbersUseTheParsersDecimalSeparator)
{
    const std::optional<TPlainComparison> plain = ParsePlainComparison(QStringLiteral("%U >= 4,75"), QLatin1Char(','));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(Text(plain->Low), QStringLiteral("4.75"));
    EXPECT_FALSE(ParsePlainComparison(QStringLiteral("%U >= 4.75"), QLatin1Char(',')).has_value());
}
