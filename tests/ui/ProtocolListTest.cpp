/*
 * Checks how messages become the lines of the protocol: time stamp, level prefix, colour, trimming
 * of old lines, and display in a view. Messages go into a TProtocolModel through AddMessage, and
 * the tests read the rows back as text and colour. With deferral on, lines are kept back until
 * Flush, the frame timer or the end of the deferral hands them over, and the result has to equal
 * that of adding them directly.
 */
#include "ui/ProtocolList.h"
#include "foundation/Msg.h"

#include <QApplication>
#include <QTime>

#include "RaisesCheck.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// A fixed time makes whole lines comparable; the milliseconds show that three digits are written.
const QTime kNoon(12, 34, 56, 789);

struct TLevelRow {
    const char *Name;
    TMsgTypeId Type;
    QString Line;
    // An invalid colour, as in the Info row, stands for the palette's tool tip text colour, which
    // is looked up when the test runs.
    QColor Colour;
};

class ProtocolLevelTest : public ::testing::TestWithParam<TLevelRow>
{
};

TEST_P(ProtocolLevelTest, PrefixAndColourByLevel)
{
    TProtocolModel model;
    model.AddMessage(GetParam().Type, QStringLiteral("text"), kNoon);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.Line(0), GetParam().Line);
    const QColor expected
        = GetParam().Colour.isValid() ? GetParam().Colour : QApplication::palette().color(QPalette::ToolTipText);
    EXPECT_EQ(model.Colour(0), expected);
    // A view asks for the colour through this role, so both ways have to agree.
    EXPECT_EQ(model.data(model.index(0), Qt::ForegroundRole).value<QColor>(), expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, ProtocolLevelTest,
    ::testing::Values(TLevelRow { "Debug", eDebug, "12:34:56.789 Debug: text", QColor(0, 128, 128) },
        TLevelRow { "Trace", eTrace, "12:34:56.789 Trace: text", QColor(128, 128, 128) },
        TLevelRow { "Info", eInfo, "12:34:56.789 Info: text", QColor() },
        TLevelRow { "Warning", eWarning, "12:34:56.789 Warning: text", QColor(0, 0, 255) },
        TLevelRow { "Error", eError, "12:34:56.789 Error: text", QColor(255, 0, 0) },
        TLevelRow { "Fatal", eFatal, "12:34:56.789 Fatal: text", QColor(255, 0, 0) }),
    [](const ::testing::TestParamInfo<TLevelRow> &aInfo) { return std::string(aInfo.param.Name); });

// The levels share one model, so the final count of zero covers them all: a refused message must
// not leave a line behind.
TEST(ProtocolListTest, HintsAndUnknownLevelsHaveNoLine)
{
    TProtocolModel model;
    for (TMsgTypeId type : { eHint, eNone, TMsgTypeId(9) }) {
        SCOPED_TRACE(int(type));
        // The error has to carry the refused level as its number, so each pass expects a different
        // one.
        EXPECT_TRUE(TestSupport::RaisesMsg(
            [&] { model.AddMessage(type, QStringLiteral("text"), kNoon); }, 0x01010A, int(type)));
    }
    EXPECT_EQ(model.rowCount(), 0);
}

// One AddMessage call gives two rows. The second has no time stamp, shows the id as six hex digits
// with the leading zero kept, and takes the error's colour.
TEST(ProtocolListTest, CodedErrorGivesAStampedLineAndAnIdLine)
{
    TProtocolModel model;
    const EMsg error(QStringLiteral("Undefined variable \"%s\"!"), { "x" }, 0x0A130B, 0);
    model.AddMessage(eError, error.Message(), kNoon);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.Line(0), QStringLiteral("12:34:56.789 Error: Undefined variable \"x\"!"));
    EXPECT_EQ(model.Line(1), QStringLiteral("> ID: 0A130B:0"));
    EXPECT_EQ(model.Colour(1), QColor(255, 0, 0));
}

TEST(ProtocolListTest, AboveSixteenHundredLinesTheOldestGoUntilTwelveHundredRemain)
{
    TProtocolModel model;
    for (int i = 1; i <= TProtocolModel::MaxLines; ++i)
        model.AddMessage(eInfo, QString::number(i), kNoon);
    EXPECT_EQ(model.rowCount(), 1600);
    model.AddMessage(eInfo, QStringLiteral("1601"), kNoon);
    ASSERT_EQ(model.rowCount(), 1200);
    EXPECT_EQ(model.Line(0), QStringLiteral("12:34:56.789 Info: 402"));
    EXPECT_EQ(model.Line(1199), QStringLiteral("12:34:56.789 Info: 1601"));
}

TEST(ProtocolListTest, ViewKeepsTheNewestLineInViewAndCopiesSelectedLinesInOrder)
{
    TProtocolModel model;
    TProtocolView view(&model);
    // Far too low for 1200 rows, so the first and the last row cannot both be in view.
    view.resize(400, 128);
    view.show();
    for (int i = 1; i <= 1601; ++i)
        model.AddMessage(eInfo, QString::number(i), kNoon);
    // Lets pending layout and scrolling happen before positions are read.
    QApplication::processEvents();
    const QRect last = view.visualRect(model.index(model.rowCount() - 1));
    EXPECT_TRUE(view.viewport()->rect().intersects(last));
    EXPECT_FALSE(view.viewport()->rect().intersects(view.visualRect(model.index(0))));

    // Row 5 is selected before row 2, yet the copied text follows the row order, with a line break
    // between the lines and none at the end.
    view.selectionModel()->select(model.index(5), QItemSelectionModel::Select);
    view.selectionModel()->select(model.index(2), QItemSelectionModel::Select);
    EXPECT_EQ(view.SelectedText(), model.Line(2) + QLatin1Char('\n') + model.Line(5));
}

// Kept back and handed over at once, messages of one to three lines across
// several trims give the very lines, colours and trims of adding each at once.
TEST(ProtocolListTest, DeferredLinesComeOutAsIfEachWasAddedAtOnce)
{
    TProtocolModel direct;
    TProtocolModel deferred;
    deferred.SetDeferred(true);
    int flushes = 0;
    for (int i = 1; i <= 2500; ++i) {
        // i % 3 extra lines: message 3 has one line, 4 has two, 5 has three. The 2500 messages
        // make 5000 lines, well past the limit of 1600.
        const QString text = QString::number(i) + QString(QStringLiteral("\nmore")).repeated(i % 3);
        const TMsgTypeId type = i % 5 == 0 ? eWarning : eInfo;
        direct.AddMessage(type, text, kNoon);
        deferred.AddMessage(type, text, kNoon);
        // Flushes after 701, 1402 and 2103, so the last 397 messages stay back. No events run in
        // this loop, so the frame timer cannot add a flush. Message 2103 has one line, so the last
        // row still shows its number, while the direct model already ends with a "more" line of
        // message 2500.
        if (i % 701 == 0) {
            deferred.Flush();
            ++flushes;
        }
    }
    // The newest lines are still kept back.
    EXPECT_NE(deferred.Line(deferred.rowCount() - 1), direct.Line(direct.rowCount() - 1));
    // Ending the deferral has to hand over the rest without a call to Flush.
    deferred.SetDeferred(false);
    ASSERT_EQ(deferred.rowCount(), direct.rowCount());
    for (int row = 0; row < direct.rowCount(); ++row) {
        ASSERT_EQ(deferred.Line(row), direct.Line(row)) << row;
        ASSERT_EQ(deferred.Colour(row), direct.Colour(row)) << row;
    }
    EXPECT_EQ(flushes, 3);
}

// The frame timer hands the lines over without anyone asking.
TEST(ProtocolListTest, DeferredLinesReachTheViewWithinAFrame)
{
    TProtocolModel model;
    model.SetDeferred(true);
    model.AddMessage(eInfo, QStringLiteral("soon"), kNoon);
    // No events have run since the message was added, so it must still be kept back.
    EXPECT_EQ(model.rowCount(), 0);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return model.rowCount() == 1; }));
    EXPECT_EQ(model.Line(0), QStringLiteral("12:34:56.789 Info: soon"));
    model.AddMessage(eInfo, QStringLiteral("gone"), kNoon);
    model.Clear(); // what is kept back goes with the rest
    QApplication::processEvents();
    EXPECT_EQ(model.rowCount(), 0);
}

} // namespace
