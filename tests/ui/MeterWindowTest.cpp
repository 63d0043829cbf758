// The meter windows of the indicator panel, on the offscreen platform: as
// widgets, and filled by Indicator devices of a loaded definition.

#include "UiTestSupport.h"

#include "TestSupport.h"
#include "ui/MeterWindow.h"

#include <QImage>
#include <QLCDNumber>
#include <QLabel>

namespace {

// Pixels of the widget's picture in the colour c.
int PixelsOf(QWidget *aWidget, const QColor &c)
{
    // The comparison is exact, so smoothed edge pixels that blend c with the background do not
    // count. That is why the tests only ask for none or for more than none.
    const QImage image = aWidget->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y) == c;
    return n;
}

TEST(MeterWindowTest, DigitsCaptionAndColour)
{
    TfrmDMM window;
    EXPECT_EQ(window.palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_EQ(window.lblText->text(), "DMM");
    EXPECT_EQ(window.lblText->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(window.lblText->pos(), QPoint(8, 2));
    EXPECT_EQ(window.lblText->font().pointSize(), 9);
    EXPECT_EQ(window.LCD991->pos(), QPoint(2, 17));

    window.SetDigits(4);
    // Each digit takes 24 pixels, so four give 96. The display starts at x = 2, and the window
    // adds 4 pixels in all: 96 + 4 = 100.
    EXPECT_EQ(window.LCD991->width(), 96);
    EXPECT_EQ(window.width(), 100);
    EXPECT_EQ(window.LCD991->digitCount(), 4);
    EXPECT_EQ(window.ValueText(), "----");

    window.SetText("Voltage [V]");
    EXPECT_EQ(window.lblText->text(), "Voltage [V]");

    // 00BBGGRR: 0000FF is red.
    window.SetValueColor(0x0000FF);
    window.show();
    // No value has been set yet, so the coloured pixels counted here are those of the four dashes.
    EXPECT_GT(PixelsOf(window.LCD991, QColor(255, 0, 0)), 0);
    window.SetValueColor(0x00FF00);
    // A new colour must also repaint what is already displayed, so nothing of the old one may
    // remain.
    EXPECT_EQ(PixelsOf(window.LCD991, QColor(255, 0, 0)), 0);
    EXPECT_GT(PixelsOf(window.LCD991, QColor(0, 255, 0)), 0);

    window.SetValue("12.5");
    EXPECT_EQ(window.ValueText(), "12.5");
}

TEST(MeterWindowTest, WindowsStandSideBySideAndLeaveWithTheirDevice)
{
    TIndicatorPanel panel;
    panel.resize(600, 0);
    EXPECT_EQ(panel.height(), 0);
    // The returned handle owns the place in the panel, as a device's would; the windows stand from
    // left to right in the order they were asked for.
    std::unique_ptr<TMeterWindow> first = panel.NewMeterWindow("Volt");
    std::unique_ptr<TMeterWindow> second = panel.NewMeterWindow("Amp");
    first->SetDigits(4);
    second->SetDigits(6);
    panel.show();
    QApplication::processEvents();
    EXPECT_EQ(panel.height(), TfrmDMM::kHeight);
    const QList<TfrmDMM *> windows = panel.MeterWindows();
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows[0]->objectName(), "Volt");
    EXPECT_EQ(windows[0]->x(), 0);
    EXPECT_EQ(windows[1]->x(), windows[0]->width());
    EXPECT_EQ(windows[1]->width(), 6 * 24 + 4);
    // Dropping the handle takes the window out of the panel at once, with no events run in
    // between. The list fetched above is stale from here on.
    first.reset();
    EXPECT_EQ(panel.MeterWindows().size(), 1);
}

using MeterPanelTest = TWindowTest;

TEST_F(MeterPanelTest, IndicatorsOfADefinitionFillThePanelUntilTheNextLoad)
{
    WriteUiPages();
    TfrmMain &w = Make();
    w.LoadFile(WriteDefinition("indicators.tvd",
        { "Device.Create(Indicator;Volt;Voltage;4;00FFFF)", "Device.Create(Indicator;Amp;Current;5;0000FF)",
            "Test.Case(\"Show\")", "{", "Volt.Indicate(\"Show\";Voltage [V];12.50)", "}" }));
    // Loading alone creates the windows: captions and dashes are there before any run has started.
    ASSERT_EQ(w.Runner()->ProcessState(), psReady);
    QApplication::processEvents();
    EXPECT_EQ(w.IndicatorPanel()->height(), TfrmDMM::kHeight);
    QList<TfrmDMM *> windows = w.IndicatorPanel()->MeterWindows();
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows[0]->lblText->text(), "Voltage");
    EXPECT_EQ(windows[0]->ValueText(), "----");
    EXPECT_EQ(windows[1]->lblText->text(), "Current");
    EXPECT_LT(windows[0]->x(), windows[1]->x());
    w.acProcessStart->trigger();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Logged("Test process successfully finished"); }));
    // These pointers were fetched before the run, so the run has to fill the existing windows and
    // not replace them. Indicate changes the caption too, and 12.50 loses its trailing zero.
    EXPECT_EQ(windows[0]->lblText->text(), "Voltage [V]");
    EXPECT_EQ(windows[0]->ValueText(), "12.5");

    // This definition has no Indicator, so loading it must remove both windows and fold the panel
    // to height 0. The pointers in windows must not be used after this load.
    w.LoadFile(WriteDefinition("plain.tvd",
        { "Device.Create(SystemControl;Sys)", "Test.Case(\"Nothing\")", "{", "Sys.Delay(\"Wait\";0)", "}" }));
    EXPECT_EQ(w.IndicatorPanel()->height(), 0);
    EXPECT_TRUE(w.IndicatorPanel()->MeterWindows().isEmpty());
}

} // namespace
