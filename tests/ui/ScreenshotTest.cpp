/*
 * Runs a definition with one passing and one failing step in the main window, then saves a picture
 * of the window and examines it. The run and the page must both have finished before the picture
 * is taken. The picture has to hold many colours, and its tree area has to hold both state
 * colours.
 */
#include "UiTestSupport.h"

#include "TestSupport.h"

#include "engine/Job.h"
#include "foundation/RegIO.h"
#include "ui/Images.h"
#include "ui/TestTreeView.h"

#include <QDir>
#include <QImage>
#include <QPixmap>

namespace {

using ScreenshotTest = TWindowTest;

// Pixels close to a colour inside a rectangle of the image.
int CountNear(const QImage &aImage, const QRect &aRect, const QColor &aColour)
{
    int count = 0;
    for (int y = aRect.top(); y <= aRect.bottom(); ++y)
        for (int x = aRect.left(); x <= aRect.right(); ++x) {
            const QColor c = aImage.pixelColor(x, y);
            // Each channel may be off by up to 39, which lets smoothed or scaled icon pixels count
            // as well.
            if (std::abs(c.red() - aColour.red()) < 40 && std::abs(c.green() - aColour.green()) < 40
                && std::abs(c.blue() - aColour.blue()) < 40)
                ++count;
        }
    return count;
}

TEST_F(ScreenshotTest, WindowAfterARunShowsPassedAndFailedSteps)
{
    if (qEnvironmentVariableIsSet("TEVRIN_NO_XVFB"))
        GTEST_SKIP() << "Xvfb is not available";
    WriteUiPages();
    TRegIO::Instance()->EndOnFailure = false;
    TfrmMain &w = Make();
    w.resize(900, 650);
    w.LoadFile(WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(false)));
    w.acProcessStart->trigger();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Logged(QStringLiteral("Test process ended with 1 Error(s)")); }));
    ASSERT_TRUE(WaitPage(QStringLiteral("Ready.html")));
    // The condition is never true, so this runs for the full 300 ms and its result means nothing.
    TestSupport::WaitFor([] { return false; }, std::chrono::milliseconds(300)); // let the page paint

    const QImage shot = w.grab().toImage();
    QDir().mkpath(QStringLiteral(TEVRIN_SCREENSHOT_DIR));
    const QString file = QStringLiteral(TEVRIN_SCREENSHOT_DIR "/main-window-after-run.png");
    EXPECT_TRUE(shot.save(file)) << file.toStdString();

    // Not blank: many distinct colours.
    QSet<QRgb> colours;
    // Every third pixel both ways is a ninth of the picture, enough to tell it from a blank one.
    for (int y = 0; y < shot.height(); y += 3)
        for (int x = 0; x < shot.width(); x += 3)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 20);

    // The tree area shows the passed and the failed state image.
    TTestTreeView *tree = w.TreeView();
    // The picture is in device pixels and widget positions are not: at a ratio of 2 the point (10,
    // 40) lies at (20, 80).
    const QRect area(tree->viewport()->mapTo(&w, QPoint(0, 0)), tree->viewport()->size());
    const QRect inShot(area.topLeft() * shot.devicePixelRatio(), area.size() * shot.devicePixelRatio());
    EXPECT_GT(CountNear(shot, inShot, Images::StateColour(siOk)), 20);
    EXPECT_GT(CountNear(shot, inShot, Images::StateColour(siFailed)), 20);
}

} // namespace
