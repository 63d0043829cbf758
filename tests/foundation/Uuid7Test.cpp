#include "foundation/Uuid7.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

TEST(Uuid7Test, VersionVariantAndTimeComeWhereTheLayoutPutsThem)
{
    // 2026-01-02T03:04:05.678Z
    const std::int64_t ms = 1767323045678;
    const QString id = NewUuid7(ms);
    static const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(id.left(8) + id.mid(9, 4), QString::number(ms, 16).rightJustified(12, QLatin1Char('0')));
}

TEST(Uuid7Test, LaterMillisecondsSortLaterAndNoTwoAreAlike)
{
    QSet<QString> seen;
    QString previous;
    for (std::int64_t ms = 1767323045000; ms < 1767323045000 + 300; ++ms) {
        const QString id = NewUuid7(ms);
        EXPECT_LT(previous, id);
        previous = id;
        seen.insert(id);
        seen.insert(NewUuid7(ms));
    }
    EXPECT_EQ(seen.size(), 600);
}
