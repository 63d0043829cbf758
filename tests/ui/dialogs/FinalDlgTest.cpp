// The final result dialog: passed and failed faces, the failure list, the
// file label as caption, Enter for "Next " and Escape for "Cancel", and no
// entries carried into the next run.

#include "DialogTestSupport.h"

#include "ui/FinalDlg.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Opens the final result dialog modally and inspects or operates it from a zero timer that fires
// inside its event loop. Execute hands the outcome and failure list to the dialog and returns its
// answer, after the test's lambda has looked at the widgets or sent a key through Press. Each test
// has its own dialog, but several runs within a test share it, which is how leftovers between runs
// are found.
class FinalDlgTest : public ::testing::Test
{
protected:
    // Runs aInside while the dialog is open; returns Execute's answer.
    bool Execute(bool bPassed, const QStringList &aFailures, std::function<void()> aInside)
    {
        QTimer::singleShot(0, &fDlg, [&] {
            aInside();
            // Without this, a dialog that no key or button closed would keep Execute waiting.
            if (fDlg.isVisible())
                fDlg.reject();
        });
        return fDlg.Execute(bPassed, aFailures);
    }
    void Press(int iKey)
    {
        // sendEvent delivers the key before it returns, so the caller can check right away whether
        // the dialog closed. The dialog itself receives the key when none of its widgets has the
        // focus.
        QKeyEvent press(QEvent::KeyPress, iKey, Qt::NoModifier);
        QCoreApplication::sendEvent(fDlg.focusWidget() ? fDlg.focusWidget() : &fDlg, &press);
    }
    TfrmFinalDlg fDlg;
};

TEST_F(FinalDlgTest, PassedShowsGreenWithoutList)
{
    fDlg.SetFileLabel("Board 7 end test");
    Execute(true, {}, [&] {
        EXPECT_EQ(fDlg.windowTitle(), "Board 7 end test");
        EXPECT_EQ(fDlg.lbResult->text(), "Passed");
        // The result text stands at 30 when no list is shown and at 18 when there is one.
        EXPECT_EQ(fDlg.lbResult->y(), 30);
        EXPECT_EQ(fDlg.pnResult->palette().color(QPalette::Window), QColor(0, 128, 0));
        EXPECT_TRUE(fDlg.imgPassed->isVisible());
        EXPECT_FALSE(fDlg.imgFailed->isVisible());
        EXPECT_FALSE(fDlg.cbFailures->isVisible());
        EXPECT_EQ(fDlg.focusWidget(), fDlg.btNext);
    });
}

TEST_F(FinalDlgTest, FailedCountsAndListsTheEntries)
{
    const QStringList failures { "Paused: 1.2. Wait for key", "Error: 2.1. Read version" };
    Execute(false, failures, [&] {
        EXPECT_EQ(fDlg.lbResult->text(), "2x Failed");
        EXPECT_EQ(fDlg.lbResult->y(), 18);
        EXPECT_EQ(fDlg.pnResult->palette().color(QPalette::Window), QColor(255, 0, 0));
        EXPECT_FALSE(fDlg.imgPassed->isVisible());
        EXPECT_TRUE(fDlg.imgFailed->isVisible());
        EXPECT_TRUE(fDlg.cbFailures->isVisible());
        // The first failure is shown without opening the list.
        EXPECT_EQ(fDlg.cbFailures->currentIndex(), 0);
        EXPECT_EQ(fDlg.cbFailures->currentText(), failures[0]);
        ASSERT_EQ(fDlg.cbFailures->count(), 2);
        EXPECT_EQ(fDlg.cbFailures->itemText(0), failures[0]);
        EXPECT_EQ(fDlg.cbFailures->itemText(1), failures[1]);
    });
    // The next run starts with an empty list.
    Execute(false, { "Stopped: 3.1. Flash" }, [&] {
        EXPECT_EQ(fDlg.lbResult->text(), "1x Failed");
        EXPECT_EQ(fDlg.cbFailures->count(), 1);
    });
    EXPECT_EQ(fDlg.cbFailures->count(), 0);
}

TEST_F(FinalDlgTest, TheShownEntrySaysWhyItFailed)
{
    const QStringList failures { "Error: 1.2. Supply", "Stopped: 2.1. Flash" };
    fDlg.SetDetails({ "1.2. Supply: 5.02 is above the upper limit 4.5", "2.1. Flash: Stopped" });
    Execute(false, failures, [&] {
        EXPECT_TRUE(fDlg.lbDetail->isVisible());
        EXPECT_EQ(fDlg.lbDetail->text(), "1.2. Supply: 5.02 is above the upper limit 4.5");
        // Below the list, inside the red panel, above the buttons.
        EXPECT_GE(fDlg.lbDetail->y(), fDlg.cbFailures->geometry().bottom());
        EXPECT_LE(fDlg.pnResult->mapToParent(fDlg.lbDetail->geometry().bottomLeft()).y(), fDlg.btNext->y());
        fDlg.cbFailures->setCurrentIndex(1);
        EXPECT_EQ(fDlg.lbDetail->text(), "2.1. Flash: Stopped");
    });
    // The details go with their entries.
    Execute(false, { "Error: 3.1. Other" }, [&] { EXPECT_EQ(fDlg.lbDetail->text(), ""); });
    Execute(true, {}, [&] { EXPECT_FALSE(fDlg.lbDetail->isVisible()); });
}

TEST_F(FinalDlgTest, EnterChoosesNextEscapeCancel)
{
    // Qt reports the main Enter key and the one on the keypad as two different keys, so both are
    // tried.
    const struct {
        const char *fsName;
        int iKey;
        bool fbNext;
    } rows[] = { { "enter", Qt::Key_Return, true }, { "keypad_enter", Qt::Key_Enter, true },
        { "escape", Qt::Key_Escape, false } };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        bool closedByKey = false;
        const bool next = Execute(false, { "Error: 1.1. Step" }, [&] {
            Press(row.iKey);
            // Noted before the fallback reject in Execute. That reject also answers false, so
            // without this flag the Escape row would pass even if the key did nothing.
            closedByKey = !fDlg.isVisible();
        });
        EXPECT_TRUE(closedByKey);
        EXPECT_EQ(next, row.fbNext);
    }
}

TEST_F(FinalDlgTest, PicturesAreDrawn)
{
    const QImage passed = PassedPicture().toImage();
    const QImage failed = FailedPicture().toImage();
    EXPECT_EQ(passed.size(), QSize(75, 68));
    // The middle of the tick is green, of the cross red.
    EXPECT_EQ(QColor(passed.pixel(33, 47)).green(), 128);
    EXPECT_EQ(QColor(failed.pixel(37, 34)), QColor(255, 0, 0));
}

} // namespace
