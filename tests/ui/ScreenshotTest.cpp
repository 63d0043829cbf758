/*
 * Takes pictures of the main window after or during a run, saves them as PNG files and judges them
 * by their pixels. The window is driven through its actions and the tests wait for the run to
 * reach the wanted state, give it time to paint, and then grab it. Colours are counted within the
 * tree's or the banner label's rectangle, which is first converted from window coordinates to
 * image pixels. Without a display from Xvfb the tests are skipped.
 */
#include "UiTestSupport.h"

#include "TestSupport.h"

#include "engine/Job.h"
#include "engine/RunMonitor.h"
#include "foundation/RegIO.h"
#include "ui/Images.h"
#include "ui/ResultBanner.h"
#include "ui/StepStrip.h"
#include "ui/TestTreeView.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>

namespace {

using ScreenshotTest = TWindowTest;

// Pixels close to a colour inside a rectangle of the image.
int CountNear(const QImage &aImage, const QRect &aRect, const QColor &aColour)
{
    int count = 0;
    // QRect's bottom() and right() are the last row and column inside, hence <=. A rectangle one
    // pixel high is thus one row, which InkHeight relies on, and an empty one counts nothing. The
    // rectangle has to lie inside the image.
    for (int y = aRect.top(); y <= aRect.bottom(); ++y)
        for (int x = aRect.left(); x <= aRect.right(); ++x) {
            // Each channel may differ by up to 39, which takes in the softened edges of drawn
            // shapes: a red of 200 accepts 161 to 239.
            const QColor c = aImage.pixelColor(x, y);
            if (std::abs(c.red() - aColour.red()) < 40 && std::abs(c.green() - aColour.green()) < 40
                && std::abs(c.blue() - aColour.blue()) < 40)
                ++count;
        }
    return count;
}

TEST_F(ScreenshotTest, WindowAfterARunShowsPassedAndFailedSteps)
{
    // The test program's main sets this variable when Xvfb did not start and it fell back to the
    // offscreen platform.
    if (qEnvironmentVariableIsSet("TEVRIN_NO_XVFB"))
        GTEST_SKIP() << "Xvfb is not available";
    WriteUiPages();
    TRegIO::Instance()->EndOnFailure = false;
    TfrmMain &w = Make();
    w.resize(900, 650);
    w.LoadFile(WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(false)));
    w.acProcessStart->trigger();
    // One error means the tree holds a failed step; the colour checks at the end need it beside a
    // passed one.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Logged(QStringLiteral("Test process ended with 1 Error(s)")); }));
    ASSERT_TRUE(WaitPage(QStringLiteral("Ready.html")));
    TestSupport::WaitFor([] { return false; }, std::chrono::milliseconds(300)); // let the page paint

    const QImage shot = w.grab().toImage();
    QDir().mkpath(QStringLiteral(TEVRIN_SCREENSHOT_DIR));
    const QString file = QStringLiteral(TEVRIN_SCREENSHOT_DIR "/main-window-after-run.png");
    EXPECT_TRUE(shot.save(file)) << file.toStdString();

    // Not blank: many distinct colours.
    QSet<QRgb> colours;
    // Every third pixel in both directions is enough to tell a painted window from a blank one.
    for (int y = 0; y < shot.height(); y += 3)
        for (int x = 0; x < shot.width(); x += 3)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 20);

    // The tree area shows the passed and the failed state image.
    TTestTreeView *tree = w.TreeView();
    // The grab starts at the window's top left corner, so the viewport's origin is mapped to the
    // window and not to the screen.
    const QRect area(tree->viewport()->mapTo(&w, QPoint(0, 0)), tree->viewport()->size());
    // The image is in device pixels: at a ratio of 2, an area at (10, 20) of 200 x 300 becomes
    // (20, 40) of 400 x 600.
    const QRect inShot(area.topLeft() * shot.devicePixelRatio(), area.size() * shot.devicePixelRatio());
    EXPECT_GT(CountNear(shot, inShot, Images::StateColour(siOk)), 20);
    EXPECT_GT(CountNear(shot, inShot, Images::StateColour(siFailed)), 20);
}

// The rows of aRect in which pixels near aColour stand: from the first to
// the last, the height of what is written there.
int InkHeight(const QImage &aImage, const QRect &aRect, const QColor &aColour)
{
    // -1 means that no row has been found yet; if that stays so, the height is 0.
    int first = -1;
    int last = -1;
    for (int y = aRect.top(); y <= aRect.bottom(); ++y) {
        // A single matching pixel does not count as writing. Gaps between written rows do no harm,
        // since the first and last row alone decide: rows 10 to 34 give 34 - 10 + 1 = 25.
        if (CountNear(aImage, QRect(aRect.left(), y, aRect.width(), 1), aColour) < 2)
            continue;
        if (first < 0)
            first = y;
        last = y;
    }
    return first < 0 ? 0 : last - first + 1;
}

// Returns the picture in device pixels, so callers scale their rectangles by its ratio. A failed
// save is reported with EXPECT, as ASSERT cannot be used in a function that returns a value.
QImage SaveShot(QWidget &aWindow, const QString &sName)
{
    TestSupport::WaitFor([] { return false; }, std::chrono::milliseconds(300)); // let it paint
    const QImage shot = aWindow.grab().toImage();
    QDir().mkpath(QStringLiteral(TEVRIN_SCREENSHOT_DIR));
    const QString file = QStringLiteral(TEVRIN_SCREENSHOT_DIR "/") + sName;
    EXPECT_TRUE(shot.save(file)) << file.toStdString();
    return shot;
}

// Read back as an operator would: at the normal text size the banner's word
// is written at least 25 pixels high (what reads from 2 m on a 24" screen of
// 1080 lines), in its colours.
TEST_F(ScreenshotTest, BannerReadsFromAStationsDistance)
{
    if (qEnvironmentVariableIsSet("TEVRIN_NO_XVFB"))
        GTEST_SKIP() << "Xvfb is not available";
    const struct {
        const char *fsName;
        // Chooses a fixture with a waiting step, which holds the run open long enough for a
        // picture of the running state.
        bool bWithWait;
        TRunMonitor::EOutcome eOutcome;
    } rows[] = {
        { "failed", false, TRunMonitor::moFailed },
        { "running", true, TRunMonitor::moRunning },
    };
    WriteUiPages();
    TRegIO::Instance()->EndOnFailure = false;
    TfrmMain &w = Make();
    w.resize(900, 650);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        w.LoadFile(WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(row.bWithWait)));
        w.acProcessStart->trigger();
        // A countdown text shows that the waiting step has been reached, so the picture is taken
        // in the middle of the run.
        if (row.bWithWait)
            ASSERT_TRUE(TestSupport::WaitFor([&] { return !w.StepStrip()->CountdownText().isEmpty(); }));
        else
            ASSERT_TRUE(TestSupport::WaitFor([&] { return w.Runner()->ProcessState() == psReady; }));
        // Makes sure that the picture is of the intended state before its pixels are judged.
        ASSERT_EQ(w.Monitor()->Outcome(), row.eOutcome);
        const QImage shot = SaveShot(w, QStringLiteral("main-window-%1.png").arg(QString::fromUtf8(row.fsName)));
        const double ratio = shot.devicePixelRatio();
        QLabel *title = w.ResultBanner()->TitleLabel();
        const QRect label(title->mapTo(&w, QPoint(0, 0)) * ratio, title->size() * ratio);
        const TResultBanner::TColours colours = TResultBanner::ColoursOf(row.eOutcome);
        // The height is measured in device pixels and divided back: 50 rows at a ratio of 2 are
        // 25.
        EXPECT_GE(InkHeight(shot, label, colours.Foreground) / ratio, 25.0);
        // More than a third of the label has to show the background: for 300 x 60 pixels, more
        // than 6000.
        EXPECT_GT(CountNear(shot, label, colours.Background), label.width() * label.height() / 3);
        if (row.bWithWait) {
            // The run is still waiting here, so it is stopped and has to be back at psReady before
            // the window is used again or torn down.
            w.acProcessStop->trigger();
            ASSERT_TRUE(TestSupport::WaitFor([&] { return w.Runner()->ProcessState() == psReady; }));
        }
    }
}

} // namespace
