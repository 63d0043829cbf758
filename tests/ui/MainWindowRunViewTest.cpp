// What the operator sees of a run in the main window: the result banner,
// the current-step strip with its time, countdown and keys, the running step
// emphasised in the tree, the run's detail in the manual's place, the final
// dialog's reason, and the text size kept across a restart.

#include "UiTestSupport.h"

#include "TestSupport.h"

#include "engine/RunMonitor.h"
#include "engine/TestTree.h"
#include "foundation/Msg.h"
#include "foundation/RegIO.h"
#include "ui/FinalDlg.h"
#include "ui/MeterWindow.h"
#include "ui/ProtocolList.h"
#include "ui/ResultBanner.h"
#include "ui/StepStrip.h"
#include "ui/TestTreeView.h"

#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLCDNumber>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <cmath>

namespace {

using MainWindowRunViewTest = TWindowTest;

// The smallest definition whose run passes: its only check, 1 = 1, is true in every run. The
// FileInfo name "UI fixture" matters to the callers, which expect it as the banner's title after
// loading and as its detail after a pass.
QStringList PassingDefinition()
{
    return { "Set(FileInfo;\"UI fixture\";\"2.1\")", "Device.Create(SystemControl;Sys)", "Test.Case(\"Checks\")", "{",
        "Sys.Evaluate(\"Passes\";1 = 1)", "}" };
}

// Pixels of aColour in aImage.
int CountColour(const QImage &aImage, const QColor &aColour)
{
    // Only exact matches count, since QColor compares its components and its colour spec. Blended
    // pixels at the edges of letters are left out, so callers should ask for a share of the area,
    // not all of it.
    int count = 0;
    for (int y = 0; y < aImage.height(); ++y)
        for (int x = 0; x < aImage.width(); ++x)
            count += aImage.pixelColor(x, y) == aColour;
    return count;
}

// Relative luminance of an sRGB colour, from 0 for black to 1 for white. The weights sum to 1,
// with green counting most and blue least, so two hues of equal strength can still differ widely
// here.
double Luminance(const QColor &aColour)
{
    // Undoes the sRGB transfer curve for one channel in 0..1: a straight line near black, a power
    // curve above it. The weights below hold only for linear values.
    const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(aColour.redF()) + 0.7152 * linear(aColour.greenF()) + 0.0722 * linear(aColour.blueF());
}

// The order of the arguments doesn't matter, because the lighter one always goes on top. Equal
// colours give 1, black on white gives 1.05 / 0.05 = 21. The added 0.05 also keeps black from
// causing a division by zero.
double Contrast(const QColor &a, const QColor &b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What the final dialog showed when it opened: its list and the reason.
struct TFinalSeen {
    // -2 means that no dialog has been seen yet. It can't be -1, because a combo box with no
    // current entry reports that, and the tests wait for this value to change.
    int iIndex = -2;
    QString sShown;
    // Empty also when the label was hidden, whatever text it held.
    QString sDetail;
};

// Makes the answer that records the final dialog and then cancels it. The answer keeps a reference
// to aSeen, so aSeen must live until the dialog has been answered; the tests wait for iIndex to
// change before they leave its scope.
TDialogAnswerer::TAnswer FinalCancelled(TFinalSeen &aSeen)
{
    return [&aSeen](QWidget *aDialog) {
        auto *final = qobject_cast<TfrmFinalDlg *>(aDialog);
        // A failed ASSERT leaves only this lambda, not the test. iIndex then stays at -2, and the
        // test's own wait for the dialog fails as well.
        ASSERT_NE(final, nullptr) << aDialog->metaObject()->className();
        aSeen.iIndex = final->cbFailures->currentIndex();
        aSeen.sShown = final->cbFailures->currentText();
        aSeen.sDetail = final->lbDetail->isVisible() ? final->lbDetail->text() : QString();
        // Comes last, because the click answers the dialog and the fields above have to be read
        // while it is still open.
        final->btCancel->click();
    };
}

// Both rows run in the same window, one after the other. The second row's load therefore also
// checks that the first row's PASSED title, colours and detail are gone.
TEST_F(MainWindowRunViewTest, BannerSaysPassedOrFailedUntilTheNextLoad)
{
    const struct {
        const char *fsName;
        QStringList aDefinition;
        TRunMonitor::EOutcome eOutcome;
        const char *fsTitle;
        // After a pass the banner's detail is the name of the file, after a failure the step that
        // failed.
        const char *fsDetail;
    } rows[] = {
        { "Passed", PassingDefinition(), TRunMonitor::moPassed, "\u2713 PASSED", "UI fixture" },
        { "Failed", FixtureDefinition(false), TRunMonitor::moFailed, "\u2717 FAILED", "1.2. Fails" },
    };
    TRegIO::Instance()->EndOnFailure = false;
    WriteUiPages();
    TfrmMain &w = Make();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        w.LoadFile(WriteDefinition(QStringLiteral("banner.tvd"), row.aDefinition));
        ASSERT_EQ(w.Runner()->ProcessState(), psReady);
        TResultBanner *banner = w.ResultBanner();
        EXPECT_EQ(banner->Title(), QStringLiteral("UI fixture"));
        // In the second row the banner comes from a passed run, so the idle colours show that
        // loading resets it.
        EXPECT_EQ(banner->Background(), TResultBanner::ColoursOf(TRunMonitor::moIdle).Background);
        EXPECT_FALSE(w.DetailShown());
        TFinalSeen final;
        // Queued before the run starts, so that the answer is there however soon the dialog opens.
        FAnswers->Push(FinalCancelled(final));
        w.acProcessStart->trigger();
        // Two waits in this order: first the dialog has been recorded and cancelled, then the run
        // has returned to ready. The checks below need both.
        ASSERT_TRUE(TestSupport::WaitFor([&] { return final.iIndex != -2; }));
        ASSERT_TRUE(WaitState(psReady));
        // The banner stays after the final dialog, in the outcome's colours.
        EXPECT_EQ(banner->Title(), QString::fromUtf8(row.fsTitle));
        EXPECT_EQ(banner->Detail(), QString::fromUtf8(row.fsDetail));
        EXPECT_EQ(banner->Background(), TResultBanner::ColoursOf(row.eOutcome).Background);
        EXPECT_EQ(banner->Foreground(), TResultBanner::ColoursOf(row.eOutcome).Foreground);
        // Only the form is checked, such as 0:03, because the time taken depends on the machine.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+:\\d\\d$")).match(banner->Time()).hasMatch())
            << banner->Time().toStdString();
        // The detail took the Ready page's place.
        EXPECT_TRUE(w.DetailShown());
        const QString detail = w.DetailView()->toPlainText();
        EXPECT_TRUE(detail.contains(QString::fromUtf8(row.fsTitle))) << detail.toStdString();
        // Only a failed run has a reason to show. The same step and reason must appear in the
        // detail view and in the final dialog, where the first entry is already the current one.
        if (row.eOutcome == TRunMonitor::moFailed) {
            EXPECT_TRUE(detail.contains(QStringLiteral("1.2. Fails"))) << detail.toStdString();
            EXPECT_TRUE(detail.contains(QStringLiteral("Expression is false: 1 = 2!"))) << detail.toStdString();
            EXPECT_EQ(final.iIndex, 0);
            EXPECT_EQ(final.sShown, QStringLiteral("Error: 1.2. Fails"));
            EXPECT_EQ(final.sDetail, QStringLiteral("1.2. Fails: Expression is false: 1 = 2!"));
        }
    }
    // Passed and failed differ in brightness, not only in hue, and every
    // banner's letters stand out from it (contrast ratios of relative
    // luminance, as for the web's guidelines).
    EXPECT_GE(Contrast(TResultBanner::ColoursOf(TRunMonitor::moFailed).Background,
                  TResultBanner::ColoursOf(TRunMonitor::moPassed).Background),
        2.0);
    // Covers idle and running too, which the rows don't check for legibility. 4.5 is the WCAG AA
    // minimum for text of normal size; the 2.0 above compares two backgrounds with each other, not
    // letters with their background.
    for (const TRunMonitor::EOutcome outcome :
        { TRunMonitor::moIdle, TRunMonitor::moRunning, TRunMonitor::moPassed, TRunMonitor::moFailed }) {
        const TResultBanner::TColours colours = TResultBanner::ColoursOf(outcome);
        EXPECT_GE(Contrast(colours.Background, colours.Foreground), 4.5)
            << TRunMonitor::OutcomeWord(outcome).toStdString();
    }
    // The last row left a failed result, so this load has to clear a failure, where the second
    // row's load cleared a pass.
    w.LoadFile(WriteDefinition(QStringLiteral("again.tvd"), PassingDefinition()));
    EXPECT_EQ(w.ResultBanner()->Title(), QStringLiteral("UI fixture"));
    EXPECT_FALSE(w.DetailShown());
}

TEST_F(MainWindowRunViewTest, TheRunningStepIsEmphasisedWithItsTimeAndCountdown)
{
    // Step 1.2 of this fixture fails before the long wait at 2.1. The run has to go on past that
    // failure to reach the step under test.
    TRegIO::Instance()->EndOnFailure = false;
    TfrmMain &w = Make();
    w.resize(900, 650);
    w.LoadFile(WriteDefinition(QStringLiteral("wait.tvd"), FixtureDefinition(true)));
    ASSERT_EQ(w.Runner()->ProcessState(), psReady);
    w.acProcessStart->trigger();
    TStepStrip *strip = w.StepStrip();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return strip->StepText() == QStringLiteral("2.1. Long wait"); }))
        << strip->StepText().toStdString();
    EXPECT_TRUE(strip->isVisible());
    // The delay is ten minutes: the countdown starts from there.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^(10:00|9:[0-5]\\d) left$")).match(strip->CountdownText()).hasMatch())
        << strip->CountdownText().toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+:\\d\\d$")).match(strip->TimeText()).hasMatch());
    // A timed wait ends by itself, so the strip names no key; compare the pause test below.
    EXPECT_TRUE(strip->KeyText().isEmpty());
    EXPECT_EQ(w.ResultBanner()->Title(), QStringLiteral("\u25B6 RUNNING"));
    // While the run goes on, the detail already lists the failures so far.
    EXPECT_EQ(w.ResultBanner()->Detail(), QStringLiteral("1.2. Fails"));

    TTestTreeView *tree = w.TreeView();
    TTestNode *wait = Node(QStringLiteral("Long wait"));
    // Polled, not checked once, so the test doesn't depend on the tree and the strip changing at
    // the same moment.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return tree->Emphasised() == wait; }));
    // Drawn in view, in the emphasis colour, while nothing is selected.
    const QRect row = tree->visualRect(tree->IndexOf(wait));
    EXPECT_TRUE(tree->viewport()->rect().contains(row.center()));
    // With no selection, the colour counted below can't be that of a selected row.
    EXPECT_TRUE(tree->selectionModel()->selectedIndexes().isEmpty());
    const QImage rowImage = tree->viewport()->grab(row).toImage();
    // A quarter of the row's area is enough, as the text and its blended edges take some of the
    // rest. A row of 200 by 20 needs more than 1000 pixels in the exact colour.
    EXPECT_GT(CountColour(rowImage, TTestTreeView::EmphasisColour()), row.width() * row.height() / 4);

    w.acProcessStop->trigger();
    ASSERT_TRUE(WaitState(psReady));
    EXPECT_EQ(tree->Emphasised(), nullptr);
    EXPECT_TRUE(strip->CountdownText().isEmpty());
    EXPECT_EQ(w.ResultBanner()->Title(), QStringLiteral("\u2717 FAILED"));
    // The step that was stopped counts as failed and is added after the earlier failure, separated
    // by a semicolon.
    EXPECT_EQ(w.ResultBanner()->Detail(), QStringLiteral("1.2. Fails; 2.1. Long wait"));
}

#ifdef TEVRIN_DUT_SIM_PATH
// The meter of tevrin-dut-sim on a pty reads 5.02 V, above the check's
// limits: the strip shows the value while the check waits for a better one,
// and the final dialog and the detail say why it failed.
TEST_F(MainWindowRunViewTest, TheStripShowsTheMetersValueBesideItsLimits)
{
    // Declared before the process, so it is destroyed after it: the folder with the link outlasts
    // the simulator, even when an ASSERT ends the test early.
    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("meter"));
    QProcess meter;
    meter.start(QStringLiteral(TEVRIN_DUT_SIM_PATH),
        { "--meter", "--link", link, "--meter-counts", "50200", "--meter-interval", "100" });
    ASSERT_TRUE(meter.waitForStarted(5000));
    // A started process has not necessarily made its link yet. The run must not open the port
    // before the link exists.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return QFile::exists(link); }));
    TRegIO::Instance()->EndOnFailure = false;
    TfrmMain &w = Make();
    // The definition knows the meter only as COM6; this entry leads that name to the simulator's
    // link.
    TRegIO::Instance()->PortMap.insert(QStringLiteral("COM6"), link);
    // Meter.Open is step 1.1, so the check is 1.2. Its last three arguments show up on the strip:
    // 2 as the seconds of the countdown, 4 and 4.5 as the limits.
    w.LoadFile(WriteDefinition(QStringLiteral("meter.tvd"),
        { "Set(FileInfo;\"Meter board\";\"1.0\")", "Device.Create(Instrument;Meter;MS8218;COM6)",
            "Test.Case(\"Supply\")", "{", "Meter.Open(\"Open meter\")",
            "Meter.Check(\"Supply\";\"V:02:0.0001\";2;4;4.5)", "}", "Test.Final(\"Close\")", "{",
            "Meter.Close(\"Off\")", "}" }));
    ASSERT_EQ(w.Runner()->ProcessState(), psReady) << ProtocolLines().join(QLatin1Char('\n')).toStdString();
    TFinalSeen final;
    FAnswers->Push(FinalCancelled(final));
    w.acProcessStart->trigger();
    TStepStrip *strip = w.StepStrip();
    // The value has to be read while the check is still waiting for a better one, so the test
    // waits for the strip first and for the final dialog only afterwards.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return !strip->ValueText().isEmpty(); })) << strip->StepText().toStdString();
    EXPECT_EQ(strip->StepText(), QStringLiteral("1.2. Supply"));
    EXPECT_EQ(strip->ValueText(), QStringLiteral("5.02 Volt DC \u2717"));
    EXPECT_EQ(strip->LimitsText(), QStringLiteral("limits 4 to 4.5"));
    EXPECT_EQ(strip->ValueColour(), QColor(198, 40, 40));
    // The check has two seconds in all, and some of them may have passed before the value was
    // seen, so 0:02 down to 0:00 are accepted.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^0:0[0-2] left$")).match(strip->CountdownText()).hasMatch())
        << strip->CountdownText().toStdString();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return final.iIndex != -2; }));
    EXPECT_EQ(final.sShown, QStringLiteral("Error: 1.2. Supply"));
    EXPECT_EQ(final.sDetail, QStringLiteral("1.2. Supply: 5.02 is above the upper limit 4.5"));
    ASSERT_TRUE(WaitState(psReady));
    EXPECT_EQ(w.ResultBanner()->Detail(), QStringLiteral("1.2. Supply"));
    EXPECT_TRUE(w.DetailView()->toPlainText().contains(QStringLiteral("5.02 is above the upper limit 4.5")))
        << w.DetailView()->toPlainText().toStdString();
    // Ends the simulator and waits for it, so that the QProcess isn't destroyed while its process
    // still runs.
    meter.terminate();
    meter.waitForFinished(5000);
}
#endif

TEST_F(MainWindowRunViewTest, APauseNamesTheKeysThatEndIt)
{
    TfrmMain &w = Make();
    w.LoadFile(WriteDefinition(QStringLiteral("pause.tvd"),
        { "Device.Create(SystemControl;Sys)", "Test.Case(\"Main\")", "{", "Sys.Pause(\"Confirm\")", "}" }));
    ASSERT_EQ(w.Runner()->ProcessState(), psReady);
    w.acProcessStart->trigger();
    TStepStrip *strip = w.StepStrip();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return !strip->KeyText().isEmpty(); }));
    EXPECT_EQ(strip->StepText(), QStringLiteral("1.1. Confirm"));
    EXPECT_EQ(strip->KeyText(), QStringLiteral("Press Enter to accept, Esc to fail"));
    // A pause waits for the operator without a time limit, so there is nothing to count down.
    EXPECT_TRUE(strip->CountdownText().isEmpty());
    PressKey(Qt::Key_Return);
    ASSERT_TRUE(WaitState(psReady));
    EXPECT_TRUE(strip->KeyText().isEmpty());
    EXPECT_EQ(w.ResultBanner()->Title(), QStringLiteral("\u2713 PASSED"));
}

TEST_F(MainWindowRunViewTest, TheTextSizeIsAViewSettingThatSurvivesARestart)
{
    TfrmMain &first = Make();
    EXPECT_EQ(first.TextScalePercent(), 100);
    // Kept as plain numbers, because they are the reference at 100 % for the second window too,
    // when the first no longer exists.
    const double tree = first.TreeView()->font().pointSizeF();
    const double banner = first.ResultBanner()->TitleLabel()->font().pointSizeF();
    first.acViewTextLarger->trigger();
    first.acViewTextLarger->trigger();
    EXPECT_EQ(first.TextScalePercent(), 125);
    EXPECT_DOUBLE_EQ(first.TreeView()->font().pointSizeF(), tree * 1.25);
    EXPECT_DOUBLE_EQ(first.ResultBanner()->TitleLabel()->font().pointSizeF(), banner * 1.25);
    // The three actions sit in the View menu under the size they set.
    QMenu *sizes = nullptr;
    // The title carries the current percentage, so finding the menu also proves that its title
    // followed the two steps to 125 %.
    for (QMenu *menu : first.findChildren<QMenu *>())
        if (menu->title() == QStringLiteral("Text Size (125 %)"))
            sizes = menu;
    ASSERT_NE(sizes, nullptr);
    EXPECT_EQ(sizes->actions(),
        (QList<QAction *> { first.acViewTextLarger, first.acViewTextSmaller, first.acViewTextNormal }));
    first.close();
    // The reference first is dangling from here on.
    FWindow.reset();

    // Drops the settings held in memory, so that the second window has to read the size from the
    // file. Otherwise the test would pass without anything having been saved.
    TRegIO::InstanceRelease();
    TfrmMain &second = Make();
    EXPECT_EQ(second.TextScalePercent(), 125);
    EXPECT_DOUBLE_EQ(second.TreeView()->font().pointSizeF(), tree * 1.25);
    EXPECT_DOUBLE_EQ(second.ResultBanner()->TitleLabel()->font().pointSizeF(), banner * 1.25);
    second.acViewTextNormal->trigger();
    EXPECT_EQ(second.TextScalePercent(), 100);
    EXPECT_DOUBLE_EQ(second.TreeView()->font().pointSizeF(), tree);
}

TEST_F(MainWindowRunViewTest, ProtocolLinesGrowWithTheTextSize)
{
    TfrmMain &w = Make();
    // Gives the list a row to measure; for a row that doesn't exist sizeHintForRow returns -1.
    TMsg::Info(QStringLiteral("One line"));
    QApplication::processEvents();
    EXPECT_EQ(w.ProtocolView()->sizeHintForRow(0), TProtocolDelegate::ItemHeight);
    w.SetTextScale(200);
    QApplication::processEvents();
    EXPECT_EQ(w.ProtocolView()->sizeHintForRow(0), 2 * TProtocolDelegate::ItemHeight);
}

TEST_F(MainWindowRunViewTest, IndicatorDigitsGrowWithTheirWindow)
{
    TfrmMain &w = Make();
    // The run is never started: loading the definition is enough to create the indicator's window.
    // The 4 in Device.Create is its number of digits, which sets the width expected below.
    w.LoadFile(WriteDefinition(QStringLiteral("indicators.tvd"),
        { "Device.Create(Indicator;Volt;Voltage;4;00FFFF)", "Test.Case(\"Show\")", "{",
            "Volt.Indicate(\"Show\";Voltage [V];12.50)", "}" }));
    ASSERT_EQ(w.Runner()->ProcessState(), psReady);
    QApplication::processEvents();
    const QList<TfrmDMM *> windows = w.IndicatorPanel()->MeterWindows();
    ASSERT_EQ(windows.size(), 1);
    // At the design size the design's sizes.
    EXPECT_EQ(w.IndicatorPanel()->height(), TfrmDMM::kHeight);
    EXPECT_EQ(windows[0]->LCD991->size(), QSize(4 * TfrmDMM::kDigitWidth, 30));
    w.resize(w.width() * 2, w.height() * 2);
    // The new window size reaches the panel through events, so they are handled before measuring.
    QApplication::processEvents();
    EXPECT_EQ(w.IndicatorPanel()->height(), 2 * TfrmDMM::kHeight);
    EXPECT_EQ(windows[0]->LCD991->size(), QSize(8 * TfrmDMM::kDigitWidth, 60));
    // The digits double with the window, from 4 to 8 digit widths, but the 8 pixels beside them
    // stay as they are.
    EXPECT_EQ(windows[0]->width(), 8 * TfrmDMM::kDigitWidth + 8);
    // The text size adds to it.
    w.SetTextScale(150);
    // The two factors multiply: 2 for the window times 1.5 for the text gives 3, so the digits'
    // height goes from 30 to 90. No events are processed first, so SetTextScale has to take effect
    // before it returns.
    EXPECT_EQ(w.IndicatorPanel()->height(), 3 * TfrmDMM::kHeight);
    EXPECT_EQ(windows[0]->LCD991->height(), 90);
    EXPECT_DOUBLE_EQ(windows[0]->lblText->font().pointSizeF(), 27.0);
}

} // namespace
