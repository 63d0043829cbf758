/*
 * Checks the address handling of the manual pane on its own, without opening a window or loading a
 * page. An address reported by the browser goes through AsWritten, which restores the page's own
 * spelling, and then through Parse, which finds a marker and the text behind it. Two further tests
 * cover whether a file lies inside a folder and how a page name becomes a URL.
 */
#include "TestSupport.h"

#include "ui/ManualPane.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Reported is percent-encoded, while Text is what remains behind the marker after decoding. For
// prNone the text is expected to be empty.
struct TAddressRow {
    const char *Name;
    const char *Reported; // the address as the browser reports it
    EPageRequest Kind;
    QString Text;
};

class ManualAddressTest : public ::testing::TestWithParam<TAddressRow>
{
};

TEST_P(ManualAddressTest, FindsTheMarkerInTheAddressAsThePageWroteIt)
{
    const QUrl url = QUrl::fromEncoded(GetParam().Reported);
    // In the first row %3E is the greater-than sign around CallTestItem and %20 a blank, so the
    // request becomes prCallTestItem with the text Board test.
    const TPageRequest request = ManualAddress::Parse(ManualAddress::AsWritten(url));
    EXPECT_EQ(request.Kind, GetParam().Kind);
    EXPECT_EQ(request.Text, GetParam().Text);
}

// Blanks, quotes, braces and UTF-8 letters are decoded, but %26 and %3D stay: turned into & and =,
// the value x%26y%3Dz would look like a second assignment y=z. Define values without any text are
// read as Exit. A marker also counts in the fragment, but not in another letter case.
INSTANTIATE_TEST_SUITE_P(Rows, ManualAddressTest,
    ::testing::Values(TAddressRow { "CallTestItemWithBlanks", "file:///st/manual/%3ECallTestItem%3EBoard%20test",
                          prCallTestItem, QStringLiteral("Board test") },
        TAddressRow { "DefineValues", "file:///st/doc/%3EInitDefineValues%3EParameter:A=1&B=two%20words",
            prInitDefineValues, QStringLiteral("Parameter:A=1&B=two words") },
        TAddressRow { "DefineValuesWithoutText", "file:///st/doc/%3EInitDefineValues%3E", prInitDefineValues,
            QStringLiteral("Exit") },
        TAddressRow { "PagesOwnEscapesStay", "file:///st/doc/%3EInitDefineValues%3EParameter:A=x%26y%3Dz",
            prInitDefineValues, QStringLiteral("Parameter:A=x%26y%3Dz") },
        TAddressRow { "NonAsciiAsWritten", "file:///st/doc/%3EInitDefineValues%3EParameter:N=M%C3%BCller",
            prInitDefineValues, QString::fromUtf8("Parameter:N=M\xC3\xBCller") },
        TAddressRow { "QuotesAndBraces", "file:///st/%3ECallTestItem%3E%22A%22%7B1%7D", prCallTestItem,
            QStringLiteral("\"A\"{1}") },
        TAddressRow { "MarkerInTheFragment", "file:///st/manual.htm#%3ECallTestItem%3ESetup", prCallTestItem,
            QStringLiteral("Setup") },
        TAddressRow { "MarkersAreCaseSensitive", "file:///st/%3Ecalltestitem%3ESetup", prNone, QString() },
        TAddressRow { "OrdinaryLink", "file:///st/manual/page2.htm", prNone, QString() }),
    [](const ::testing::TestParamInfo<TAddressRow> &aInfo) { return std::string(aInfo.param.Name); });

TEST(ManualAddressFolderTest, OnlyFilesInsideTheFolderOrBelowCount)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    ASSERT_TRUE(TestSupport::WriteFile(root + QStringLiteral("/defs/sub/page.htm"), "x"));
    // The name defs2 begins with defs, so a plain comparison of leading characters would wrongly
    // accept this page.
    ASSERT_TRUE(TestSupport::WriteFile(root + QStringLiteral("/defs2/page.htm"), "x"));
    ASSERT_TRUE(TestSupport::WriteFile(root + QStringLiteral("/other/page.htm"), "x"));
    // A link that lies inside the folder but leads out of it. The page behind it must be judged by
    // its real place.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/other"), root + QStringLiteral("/defs/link")));
    const QString defs = root + QStringLiteral("/defs");
    struct TRow {
        QString File;
        bool Inside;
    };
    // Going up and back into sub stays inside, whereas going up into other leaves the folder. An
    // empty file name is inside nothing.
    for (const TRow &row : { TRow { defs + QStringLiteral("/sub/page.htm"), true },
             TRow { defs + QStringLiteral("/sub/../sub/page.htm"), true },
             TRow { root + QStringLiteral("/defs2/page.htm"), false },
             TRow { defs + QStringLiteral("/../other/page.htm"), false },
             TRow { defs + QStringLiteral("/link/page.htm"), false }, TRow { QString(), false } }) {
        SCOPED_TRACE(row.File.toStdString());
        EXPECT_EQ(ManualAddress::IsInside(row.File, defs), row.Inside);
    }
}

TEST(ManualAddressUrlTest, PageAddressesOfTheSystem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString page = dir.filePath(QStringLiteral("doc.html"));
    ASSERT_TRUE(TestSupport::WriteFile(page, "x"));
    struct TRow {
        QString Address;
        QUrl Expected;
    };
    // Query and anchor are set on the URL separately, because fromLocalFile would encode ? and #
    // as part of the file name.
    QUrl withQuery = QUrl::fromLocalFile(page);
    withQuery.setQuery(QStringLiteral("a=1&b=2"));
    QUrl withAnchor = QUrl::fromLocalFile(page);
    withAnchor.setFragment(QStringLiteral("intro"));
    // The address about:blank must pass unchanged and not be taken for a local file. In the other
    // rows, whatever follows ? or # has to be split off before the path is converted.
    for (const TRow &row : { TRow { QStringLiteral("about:blank"), QUrl(QStringLiteral("about:blank")) },
             TRow { page, QUrl::fromLocalFile(page) }, TRow { page + QStringLiteral("?a=1&b=2"), withQuery },
             TRow { page + QStringLiteral("#intro"), withAnchor } }) {
        SCOPED_TRACE(row.Address.toStdString());
        EXPECT_EQ(ManualAddress::ToUrl(row.Address), row.Expected);
    }
}

} // namespace
