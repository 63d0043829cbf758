/*
 * Checks the report's statistics against figures worked out by hand: capability indices and their
 * names, merged moments, the two kinds of deviation and the histogram axis. The moments tests
 * build their input through Of, which merges one value at a time, so they exercise MergeMoments as
 * well as the function they name. Results that cannot be computed are expected as an empty
 * optional or an empty histogram, not as a NaN.
 */
#include "report/ReportStats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace {

constexpr double cdNan = std::numeric_limits<double>::quiet_NaN();
constexpr double cdInf = std::numeric_limits<double>::infinity();

struct TCapabilityRow {
    const char *Name;
    const char *Comparison;
    std::optional<double> Low;
    std::optional<double> High;
    std::optional<double> Sigma;
    // Empty where no index may be given; Why then holds the reason.
    std::optional<double> Index; // with mean 5
    const char *Why;
};

TEST(ReportStatsTest, CapabilityIndices)
{
    // The index is the distance from the mean to the nearer limit over three sigma. For
    // two_sided_nearer_high that is (5.6 - 5) / 0.3 = 2, against 3.33 on the low side; a mean
    // below the low limit gives (5 - 5.3) / 0.3 = -1.
    const std::vector<TCapabilityRow> rows = {
        { "two_sided_nearer_high", "LE..LE", 4.0, 5.6, 0.1, 2.0, "" },
        { "two_sided_nearer_low", "LT..LE", 4.7, 7.0, 0.1, 1.0, "" },
        { "mean_outside", "LE..LE", 5.3, 6.0, 0.1, -1.0, "" },
        { "upper_only", "LE", std::nullopt, 5.9, 0.1, 3.0, "" },
        { "lower_only", "GT", 4.4, std::nullopt, 0.1, 2.0, "" },
        { "equality", "EQ", 5.0, 5.0, 0.1, std::nullopt, "an equality check has no capability index" },
        { "text", "MATCH", std::nullopt, std::nullopt, 0.1, std::nullopt, "a text comparison has no capability index" },
        { "no_limits", "", std::nullopt, std::nullopt, 0.1, std::nullopt,
            "without limits there is no capability index" },
        { "low_nan", "LE..LE", cdNan, 6.0, 0.1, std::nullopt, "the low limit is not a finite number" },
        { "low_stored_as_null", "LE..LE", std::nullopt, 6.0, 0.1, std::nullopt,
            "the low limit is not a finite number" },
        { "high_infinite", "LE", std::nullopt, cdInf, 0.1, std::nullopt, "the high limit is not a finite number" },
        { "both_bad", "LE..LE", -cdInf, cdNan, 0.1, std::nullopt, "the limits are not finite numbers" },
        { "reversed", "LE..LE", 6.0, 4.0, 0.1, std::nullopt, "the low limit is not below the high limit" },
        { "no_spread", "LE..LE", 4.0, 6.0, 0.0, std::nullopt, "the values do not vary (σ = 0)" },
        { "one_value", "LE..LE", 4.0, 6.0, std::nullopt, std::nullopt, "fewer than two values" },
    };
    for (const TCapabilityRow &row : rows) {
        SCOPED_TRACE(row.Name);
        const TCapability c
            = Capability(LimitKind(QString::fromUtf8(row.Comparison)), row.Low, row.High, 5.0, row.Sigma);
        EXPECT_EQ(c.Why, QString::fromUtf8(row.Why));
        // Stops the test here on a mismatch, since the next step dereferences both.
        ASSERT_EQ(c.Value.has_value(), row.Index.has_value());
        if (row.Index) {
            EXPECT_NEAR(*c.Value, *row.Index, 1e-12);
        }
    }
}

TEST(ReportStatsTest, IndexNamesSayWhichSide)
{
    EXPECT_EQ(IndexName(lkTwoSided, false), QStringLiteral("Ppk"));
    EXPECT_EQ(IndexName(lkTwoSided, true), QStringLiteral("Cpk"));
    EXPECT_EQ(IndexName(lkUpper, false), QStringLiteral("Ppu (upper limit only)"));
    EXPECT_EQ(IndexName(lkLower, true), QStringLiteral("Cpl (lower limit only)"));
    EXPECT_EQ(IndexName(lkNone, false), QString());
    EXPECT_EQ(IndexName(lkEquality, false), QString());
}

TMoments Of(const std::vector<double> &aValues)
{
    TMoments m;
    for (double value : aValues) {
        TMoments one;
        one.Rows = one.Values = 1;
        // A single value is its own mean and extremes and has no spread, so M2 is left alone.
        one.Mean = one.Min = one.Max = value;
        MergeMoments(m, one);
    }
    return m;
}

// Far from zero and close together: a sum of squares would lose them.
TEST(ReportStatsTest, MergedMomentsKeepTheirDigits)
{
    std::vector<double> values;
    // The offsets reach only 0.0164, while squares near 1e18 are 128 apart as doubles.
    for (int i = 0; i < 1000; ++i)
        values.push_back(1.0e9 + 0.001 * double(i % 17) + 0.0001 * double(i % 5));
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
    double m2 = 0.0;
    for (double v : values)
        m2 += (v - mean) * (v - mean);
    TMoments merged;
    // 27 parts of 37 values and a last part with just one, so parts of unequal size are merged
    // too.
    for (std::size_t first = 0; first < values.size(); first += 37)
        MergeMoments(
            merged, Of({ values.begin() + long(first), values.begin() + long(std::min(first + 37, values.size())) }));
    EXPECT_EQ(merged.Values, 1000);
    EXPECT_NEAR(merged.Mean, mean, 1e-6);
    EXPECT_NEAR(merged.M2 / m2, 1.0, 1e-6);
    EXPECT_DOUBLE_EQ(merged.Min, 1.0e9);
    TMoments empty;
    // Rows without a numeric value raise the row count from 1000 to 1003 and leave the values
    // alone.
    empty.Rows = 3;
    MergeMoments(merged, empty);
    EXPECT_EQ(merged.Rows, 1003);
    EXPECT_EQ(merged.Values, 1000);
}

TEST(ReportStatsTest, DeviationsOverallAndWithinSubgroups)
{
    EXPECT_FALSE(SampleSigma(Of({ 4.0 })).has_value());
    // The mean is 5.6 and the squared deviations add up to 101.2, over 4 degrees of freedom.
    EXPECT_NEAR(*SampleSigma(Of({ 1.0, 2.0, 3.0, 10.0, 12.0 })), std::sqrt(101.2 / 4.0), 1e-12);
    // M2 of 2 and 2 over 2 + 1 degrees of freedom; a subgroup of one adds none.
    EXPECT_NEAR(*PooledSigma({ Of({ 1.0, 2.0, 3.0 }), Of({ 10.0, 12.0 }), Of({ 99.0 }) }), std::sqrt(4.0 / 3.0), 1e-12);
    // Two subgroups of one leave zero degrees of freedom, so there is nothing to divide by.
    EXPECT_FALSE(PooledSigma({ Of({ 1.0 }), Of({ 2.0 }) }).has_value());
}

TEST(ReportStatsTest, AxisTakesValuesAndFiniteLimits)
{
    // The limits lie outside the values and set the range; 5 % of its width 0.5 is added at each
    // end.
    const THistogram both = HistogramAxis(4.9, 5.0, 4.75, 5.25, 30);
    EXPECT_NEAR(both.Lo, 4.75 - 0.025, 1e-12);
    EXPECT_NEAR(both.Hi(), 5.25 + 0.025, 1e-12);
    EXPECT_EQ(both.Counts.size(), 30u);
    // The NaN limit is passed over and the finite one widens the range to 5..7, so the margin is
    // 0.1.
    const THistogram outside = HistogramAxis(6.0, 7.0, cdNan, 5.0, 10);
    EXPECT_NEAR(outside.Lo, 5.0 - 0.1, 1e-12);
    EXPECT_NEAR(outside.Hi(), 7.1, 1e-12);
    // Equal values span no width, so the axis has to be opened around them.
    const THistogram single = HistogramAxis(20.0, 20.0, std::nullopt, std::nullopt, 10);
    EXPECT_LT(single.Lo, 20.0);
    EXPECT_NEAR((single.Lo + single.Hi()) / 2.0, 20.0, 1e-9);
    // The width 2e308 overflows a double, so no bins are made.
    EXPECT_TRUE(HistogramAxis(-1e308, 1e308, std::nullopt, std::nullopt).Counts.empty());
}

} // namespace
