// Define substitution of TDefineList against the plain algorithm it speeds
// up: each define in definition order, every occurrence of its name replaced
// by its value, scanning on past each replacement.

#include "DefinitionFixture.h"

#include "definition/DefineList.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace {

using TDefines = std::vector<std::pair<QString, QString>>;

QString PlainSubstitute(const TDefines &aDefines, QString aText)
{
    for (const auto &[name, value] : aDefines) {
        if (value.isEmpty())
            continue;
        qsizetype from = 0;
        qsizetype at;
        while ((at = aText.indexOf(name, from)) >= 0) {
            aText.replace(at, name.size(), value);
            from = at + value.size();
        }
    }
    return aText;
}

QString Describe(const TDefines &aDefines, const QString &aText)
{
    QString text;
    for (const auto &[name, value] : aDefines)
        text += name + QLatin1Char('=') + value + QLatin1String("; ");
    return text + QLatin1String("text: ") + aText;
}

struct TSubstituteRow {
    const char *Name;
    TDefines Defines;
    const char *Text;
    const char *Expected;
};

class DefineSubstituteTest : public ::testing::TestWithParam<TSubstituteRow>
{
};

TEST_P(DefineSubstituteTest, MatchesThePlainAlgorithm)
{
    const TSubstituteRow &row = GetParam();
    TDefineList defines;
    for (const auto &[name, value] : row.Defines)
        defines.Set(name, value);
    bool changed = false;
    EXPECT_EQ(defines.Substitute(row.Text, 1000, &changed), QString(row.Expected));
    EXPECT_EQ(changed, QString(row.Text) != QString(row.Expected));
    EXPECT_EQ(PlainSubstitute(row.Defines, row.Text), QString(row.Expected));
}

// Names that only come about when an earlier define's value is put in, with
// the rest of the name on either side of it.
INSTANTIATE_TEST_SUITE_P(Rows, DefineSubstituteTest,
    ::testing::Values(TSubstituteRow { "name_completed_at_its_end", { { "K", "D" }, { "ABCD", "ok" } }, "ABCK", "ok" },
        TSubstituteRow { "name_completed_at_its_start", { { "K", "W" }, { "WXYZ", "ok" } }, "KXYZ", "ok" },
        TSubstituteRow { "name_around_the_value", { { "K", "C" }, { "ABCDE", "ok" } }, "ABKDE", "ok" },
        TSubstituteRow { "name_in_a_long_value", { { "K", "_ABCD_" }, { "ABCD", "ok" } }, "xKy", "x_ok_y" },
        TSubstituteRow { "earlier_define_not_applied_again", { { "ok", "no" }, { "K", "o" } }, "Kk", "ok" },
        TSubstituteRow { "later_define_text_not_for_earlier", { { "AB", "x" }, { "K", "AB" } }, "K", "AB" },
        TSubstituteRow { "nothing_to_replace", { { "ABC", "x" } }, "ABD", "ABD" }),
    [](const auto &aInfo) { return std::string(aInfo.param.Name); });

// Random defines over a few letters, so names overlap, contain each other
// and come about through other defines' values.
TEST(DefineSubstitute, AgreesWithThePlainAlgorithmOnRandomDefines)
{
    std::mt19937 random(20261218);
    const QString letters = QStringLiteral("ABCK");
    auto word = [&](int aMin, int aMax) {
        QString text;
        for (int n = std::uniform_int_distribution<int>(aMin, aMax)(random); n > 0; --n)
            text += letters[std::uniform_int_distribution<int>(0, int(letters.size()) - 1)(random)];
        return text;
    };
    for (int round = 0; round < 3000; ++round) {
        TDefines plain;
        TDefineList defines;
        for (int n = std::uniform_int_distribution<int>(1, 6)(random); n > 0; --n) {
            const QString name = word(1, 6);
            const QString value = word(0, 7);
            if (defines.Set(name, value)) {
                for (auto &define : plain)
                    if (define.first == name)
                        define.second = value;
            } else {
                plain.emplace_back(name, value);
            }
        }
        const QString text = word(0, 24);
        SCOPED_TRACE(Describe(plain, text).toStdString());
        ASSERT_EQ(defines.Substitute(text, 100000), PlainSubstitute(plain, text));
    }
}

} // namespace
