// The libpq wrapper without a server: what a connection string shows of
// itself and how numbers travel.

#include "FleetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct TDisplayRow {
    const char *Name;
    const char *Connection;
    const char *Shown;
};

void PrintTo(const TDisplayRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.Name;
}

class DisplayNameTest : public ::testing::TestWithParam<TDisplayRow>
{
};

TEST_P(DisplayNameTest, ShowsEverythingButTheSecrets)
{
    const QString shown = TPgConnection::DisplayName(QString::fromUtf8(GetParam().Connection));
    EXPECT_EQ(shown, QString::fromUtf8(GetParam().Shown));
    EXPECT_FALSE(shown.contains(QLatin1String("s3cret")));
}

const TDisplayRow cDisplayRows[] = {
    { "Keywords", "host=db.example user=qa password=s3cret dbname=tevrin", "user=qa dbname=tevrin host=db.example" },
    { "Uri", "postgresql://qa:s3cret@db.example:5433/tevrin?sslmode=verify-full",
        "user=qa dbname=tevrin host=db.example port=5433 sslmode=verify-full" },
    { "KeyPassword", "host=db sslkey=/k.pem sslpassword=s3cret", "host=db sslkey=/k.pem" },
    { "QuotedValues", "host=db application_name='line one' options='a\\\\b'",
        "host=db options='a\\\\b' application_name='line one'" },
    { "Unreadable", "host=db password='s3cret", "(a connection string libpq cannot read)" },
    { "UriUnreadable", "postgresql://qa:s3cret@db.example:99999999999/x?bad",
        "(a connection string libpq cannot read)" },
};

INSTANTIATE_TEST_SUITE_P(Rows, DisplayNameTest, ::testing::ValuesIn(cDisplayRows),
    [](const ::testing::TestParamInfo<TDisplayRow> &aInfo) { return std::string(aInfo.param.Name); });

TEST(PgParamsTest, NumbersTravelExactly)
{
    EXPECT_EQ(TPgParams::Number(0.1), QByteArray("0.10000000000000001"));
    EXPECT_EQ(TPgParams::Number(-4.75), QByteArray("-4.75"));
    EXPECT_EQ(TPgParams::Number(std::numeric_limits<double>::quiet_NaN()), QByteArray("NaN"));
    EXPECT_EQ(TPgParams::Number(std::numeric_limits<double>::infinity()), QByteArray("Infinity"));
    EXPECT_EQ(TPgParams::Number(-std::numeric_limits<double>::infinity()), QByteArray("-Infinity"));
}

TEST(PgParamsTest, NullsAreNullPointers)
{
    TPgParams params;
    params.Add(QStringLiteral("a")).Add(std::optional<QString>()).Add(std::optional<double>(2.5)).AddNull();
    const std::vector<const char *> pointers = params.Pointers();
    ASSERT_EQ(pointers.size(), 4u);
    EXPECT_STREQ(pointers[0], "a");
    EXPECT_EQ(pointers[1], nullptr);
    EXPECT_STREQ(pointers[2], "2.5");
    EXPECT_EQ(pointers[3], nullptr);
}

} // namespace
