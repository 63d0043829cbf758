// The table of the window's actions, as both front ends read it.

#include "engine/WindowActions.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

// WindowAction finds a row by using the action as an index, so the table must keep the order of
// the enum. Comparing addresses shows that the lookup returns the table's own row and not a copy.
TEST(WindowActionsTest, EachRowSitsAtItsOwnActionAndHasItsOwnCaption)
{
    QSet<QString> captions;
    for (std::size_t i = 0; i < WindowActions().size(); ++i) {
        const TWindowActionRow &row = WindowActions()[i];
        EXPECT_EQ(std::size_t(row.eAction), i) << row.fsCaption.toStdString();
        EXPECT_EQ(&WindowAction(row.eAction), &row);
        EXPECT_FALSE(captions.contains(row.fsCaption)) << row.fsCaption.toStdString();
        captions.insert(row.fsCaption);
    }
    // waSelectTree has to stay the last action; one added behind it would make this count fail.
    EXPECT_EQ(WindowActions().size(), std::size_t(waSelectTree) + 1);
}

// A caption matches with its ampersand, dots, case and blanks intact, so "&Open..." is found and
// "Open..." is not.
TEST(WindowActionsTest, CaptionsMatchExactlyWithTheirMarks)
{
    const struct {
        const char *fsName;
        const char *fsCaption;
        bool bFound;
    } rows[] = {
        { "WithMark", "&Open...", true },
        { "HomePageWithMaker", "Open Home Page: Orv Software Design", true },
        { "MarkLeftOut", "Open...", false },
        { "OtherCase", "start", false },
        { "TrailingBlank", "Start ", false },
        { "Empty", "", false },
    };
    for (const auto &row : rows)
        EXPECT_EQ(IsWindowActionCaption(QString::fromUtf8(row.fsCaption)), row.bFound) << row.fsName;
}

} // namespace
