/*
 * Drives the main window's manual pane with real HTML pages and judges the outcome by process
 * state, protocol lines, tree images and the pane's address. The fixture writes its pages before
 * each test; a test then makes the window, loads a definition or navigates, waits for the page,
 * and clicks by script or by key. A click is a navigation: an address starting with ">" is a
 * request to the program, and other links lead to a page or the desktop browser. The waits matter,
 * because loading and script clicks finish in the event loop, after the calls that started them
 * have returned.
 */
#include "UiTestSupport.h"

#include "TestSupport.h"

#include "engine/Job.h"
#include "engine/TestTree.h"
#include "foundation/Msg.h"
#include "foundation/RegIO.h"

#include <QDesktopServices>
#include <QDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QWebEngineView>

namespace {

// A define document whose button sends the operator's choice back.
const QByteArray kDefineDocument
    = "<html><body><form>"
      "<input id=\"board\" value=\"Widget 7\">"
      "<button id=\"go\" type=\"button\" onclick=\"location.href='>InitDefineValues>Parameter:BOARD=' + "
      "document.getElementById('board').value\">OK</button>"
      "</form></body></html>";

// The document line stands first, so the value of BOARD is known before the lines that use it are
// read. With "Widget 7" from the page, the titles become "Board Widget 7" and "Check Widget 7".
QStringList DefineDocDefinition()
{
    return { QStringLiteral("#showdefinedoc TVD:doc.html"), QStringLiteral("Device.Create(SystemControl;Sys)"),
        QStringLiteral("Test.Case(\"Board BOARD\";Expanded)"), QStringLiteral("{"),
        QStringLiteral("Sys.Evaluate(\"Check BOARD\";1 = 1)"), QStringLiteral("}") };
}

// Pages that call a test case and link to the web.
const QByteArray kManualPage = "<html><body>"
                               "<a id=\"call\" href=\">CallTestItem>Checks\">Run the checks</a>"
                               "<a id=\"web\" href=\"https://example.com/manual\">Web</a>"
                               "<a id=\"anchor\" name=\"intro\">Intro</a>"
                               "</body></html>";

// Stands in for the desktop browser. It is a QObject with a slot because QDesktopServices calls a
// handler by method name on a receiver, and having Q_OBJECT in a .cpp file is why the .moc file is
// included at the end.
class TUrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Addresses in order of arrival; the tests poll this list, so empty means that no link has
    // been handed over yet.
    QList<QUrl> Urls;
public slots:
    // The name is repeated as the string "Open" where the handler is set; a rename has to change
    // both, since the compiler does not compare them.
    void Open(const QUrl &aUrl) { Urls << aUrl; }
};

class ManualPaneTest : public TWindowTest
{
protected:
    void SetUp() override
    {
        TWindowTest::SetUp();
        WriteUiPages();
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs against a
        // page that was not written.
        ASSERT_TRUE(TestSupport::WriteFile(DefPath(QStringLiteral("doc.html")), kDefineDocument));
        ASSERT_TRUE(TestSupport::WriteFile(DefPath(QStringLiteral("manual.htm")), kManualPage));
    }

    // Starts the load from the event loop, as a menu choice would; aAction
    // runs once the define document is shown and waits.
    void LoadWithDefineDoc(TfrmMain &w, std::function<void()> aAction)
    {
        // Written right away, while the load itself is left for later, so a caller may build the
        // same path for its expected messages.
        const QString file = WriteDefinition(QStringLiteral("doc.tvd"), DefineDocDefinition());
        WhenReady(
            [this, &w] {
                // All three conditions are needed: the load waits for values, a page has finished
                // loading, and that page is doc.html rather than one shown earlier. A script run
                // sooner could miss the button.
                return w.DefineDocumentWaiting() && fbPageLoaded
                    && FLoadedUrl.toString(QUrl::PreferLocalFile).endsWith(QStringLiteral("doc.html"));
            },
            std::move(aAction));
        // Queued after the watcher above is in place. The file name is captured by value because
        // this method has returned by the time the load starts, and the window as context drops
        // the call if it is destroyed first. Nothing loads until the caller runs the event loop,
        // as its WaitState or WaitFor does.
        QTimer::singleShot(0, &w, [&w, file] { w.LoadFile(file); });
    }
};

// The click sends ">InitDefineValues>Parameter:BOARD=Widget 7" as a navigation, which ends the
// wait; the load then reads on to psReady with the value filled in.
TEST_F(ManualPaneTest, DefineDocumentRoundTripThroughARealPage)
{
    TfrmMain &w = Make();
    LoadWithDefineDoc(w, [this] { RunScript(QStringLiteral("document.getElementById('go').click();")); });
    ASSERT_TRUE(WaitState(psReady)) << ProtocolLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(w.DefineDocumentWaiting());
    // The value went back as the page wrote it, blank included, and was
    // substituted into the lines after the document.
    EXPECT_NE(Node(QStringLiteral("Board Widget 7")), nullptr);
    // The step's title is checked as well as the case's, so substitution has to reach beyond the
    // first line that uses the name.
    EXPECT_NE(Node(QStringLiteral("Check Widget 7")), nullptr);
    // Once the values are in, the pane has been asked for the script page and no longer for the
    // define document.
    EXPECT_EQ(w.ManualPane()->Requested(), QUrl::fromLocalFile(w.UiScriptHtml()));
}

// Triggers Open from inside the waiting load. The waiting load has to be cancelled before the file
// dialog appears, not after it has been answered.
TEST_F(ManualPaneTest, OpenWhileADefineDocumentWaitsCancelsTheLoadFirst)
{
    TfrmMain &w = Make();
    // Queued before the load starts, so the dialog finds its answer as soon as it opens.
    FAnswers->Push(TDialogAnswerer::Cancel());
    LoadWithDefineDoc(w, [&w] { w.acFileOpen->trigger(); });
    ASSERT_TRUE(TestSupport::WaitFor([&] { return FAnswers->Seen.size() == 1; }));
    EXPECT_EQ(FAnswers->Seen[0].Title, QStringLiteral("Open test file"));
    const QStringList before = Messages().mid(0, FAnswers->Seen[0].MessagesBefore);
    EXPECT_TRUE(
        before.contains(QStringLiteral("File loading cancelled: \"%1\"").arg(DefPath(QStringLiteral("doc.tvd")))))
        << before.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(w.DefineDocumentWaiting());
    // The first load was cancelled and the dialog gave no new file, so no process is left.
    EXPECT_EQ(w.Runner()->ProcessState(), psNoProcess);
}

// Closes the window from inside the waiting load, which has to unwind before the close is
// complete.
TEST_F(ManualPaneTest, ClosingWhileADefineDocumentWaitsCancelsItAndCloses)
{
    TfrmMain &w = Make();
    LoadWithDefineDoc(w, [&w] { w.close(); });
    // Waits for both, since a hidden window alone does not show that the load has ended.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return w.isHidden() && !w.Loading(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(w.Loading());
    EXPECT_TRUE(
        Messages().contains(QStringLiteral("File loading cancelled: \"%1\"").arg(DefPath(QStringLiteral("doc.tvd")))));
}

// Opens the same document as an ordinary page after a finished load. Its button sends the same
// request as in the round trip, but no load is there to take the values.
TEST_F(ManualPaneTest, DefineValuesAreRefusedWhileNoDocumentWaits)
{
    TfrmMain &w = Make();
    w.LoadFile(WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(false)));
    w.NavigateManual(DefPath(QStringLiteral("doc.html")));
    ASSERT_TRUE(WaitPage(QStringLiteral("doc.html")));
    RunScript(QStringLiteral("document.getElementById('go').click();"));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Logged(QStringLiteral("Request ignored")); }));
    // The wait above takes the short text, so a missing message fails there and a wrong reason or
    // value fails here.
    EXPECT_TRUE(
        Logged(QStringLiteral("Warning: Request ignored - no define document waiting: Parameter:BOARD=Widget 7")));
    // The refused request leaves the loaded process as it was.
    EXPECT_EQ(w.Runner()->ProcessState(), psReady);
}

// The link's address names the test case "Checks" of the loaded definition, so the process has to
// be ready before the click.
TEST_F(ManualPaneTest, ATrustedManualPageCallsATestCase)
{
    TRegIO::Instance()->EndOnFailure = false;
    TfrmMain &w = Make();
    w.LoadFile(WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(false)));
    ASSERT_EQ(w.Runner()->ProcessState(), psReady);
    w.NavigateManual(DefPath(QStringLiteral("manual.htm")));
    ASSERT_TRUE(WaitPage(QStringLiteral("manual.htm")));
    RunScript(QStringLiteral("document.getElementById('call').click();"));
    // Waits on the step that fails. The image of "Passes" is then read once without waiting, which
    // relies on that step being finished by this time.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Image(QStringLiteral("Fails")) == siFailed; }));
    EXPECT_EQ(Image(QStringLiteral("Passes")), siOk);
    // The page stays.
    EXPECT_EQ(w.ManualPane()->url(), QUrl::fromLocalFile(DefPath(QStringLiteral("manual.htm"))));
}

// Uses the same page content as the test before, from another folder, so the location alone makes
// the difference.
TEST_F(ManualPaneTest, APageOutsideTheTrustedFoldersCannotCallTestCases)
{
    TfrmMain &w = Make();
    w.LoadFile(WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(false)));
    const QString outside = QDir(FDir.path()).filePath(QStringLiteral("elsewhere/manual.htm"));
    ASSERT_TRUE(TestSupport::WriteFile(outside, kManualPage));
    w.NavigateManual(outside);
    // The folder is part of the match because manual.htm also exists in the definition folder.
    ASSERT_TRUE(WaitPage(QStringLiteral("elsewhere/manual.htm")));
    RunScript(QStringLiteral("document.getElementById('call').click();"));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Logged(QStringLiteral("Request ignored")); }));
    EXPECT_TRUE(Logged(QStringLiteral("Warning: Request ignored - page not opened by Tevrin: file://")
        + QFileInfo(outside).absolutePath() + QStringLiteral("/>CallTestItem>Checks")));
    EXPECT_EQ(Image(QStringLiteral("Passes")), siNotRun);
}

TEST_F(ManualPaneTest, WebLinksOpenInTheDesktopBrowser)
{
    TUrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "Open");
    TfrmMain &w = Make();
    w.NavigateManual(DefPath(QStringLiteral("manual.htm")));
    ASSERT_TRUE(WaitPage(QStringLiteral("manual.htm")));
    RunScript(QStringLiteral("document.getElementById('web').click();"));
    const bool opened = TestSupport::WaitFor([&] { return !recorder.Urls.isEmpty(); });
    // The result is kept in a variable so that the handler is removed before the assertion below
    // can end the test.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(recorder.Urls.first(), QUrl(QStringLiteral("https://example.com/manual")));
    EXPECT_EQ(w.ManualPane()->url(), QUrl::fromLocalFile(DefPath(QStringLiteral("manual.htm"))));
}

// Here the pages are opened by steps of a run, not by the operator: Open shows the page, then Goto
// moves to the anchor that kManualPage names "intro".
TEST_F(ManualPaneTest, TheHtmlViewerDeviceShowsPagesInThePane)
{
    TfrmMain &w = Make();
    w.LoadFile(WriteDefinition(QStringLiteral("viewer.tvd"),
        { QStringLiteral("Device.Create(HTMLViewer;Manual)"), QStringLiteral("Test.Case(\"Manual\")"),
            QStringLiteral("{"), QStringLiteral("Manual.Open(\"Show manual\";TVD:manual.htm)"),
            QStringLiteral("Manual.Goto(\"Intro\";intro)"), QStringLiteral("}") }));
    ASSERT_EQ(w.Runner()->ProcessState(), psReady);
    w.acProcessStart->trigger();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Logged(QStringLiteral("Test process successfully finished")); }));
    QUrl expected = QUrl::fromLocalFile(DefPath(QStringLiteral("manual.htm")));
    // Goto keeps the page and adds the fragment, so the address expected at the end is
    // manual.htm#intro.
    expected.setFragment(QStringLiteral("intro"));
    EXPECT_EQ(w.ManualPane()->Requested(), expected);
    EXPECT_EQ(Image(QStringLiteral("Show manual")), siDone);
    EXPECT_EQ(Image(QStringLiteral("Intro")), siDone);
    // Requested() is compared at once, but url() follows when the web view has got there, so it is
    // given time.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return w.ManualPane()->url() == expected; }, std::chrono::seconds(20)));
}

// The program's own pages need no web engine: it starts with the first page
// of a manual, and a manual left for the ready page stops behind it.
TEST_F(ManualPaneTest, TheProgramsOwnPagesAreShownWithoutTheWebEngine)
{
    TfrmMain &w = Make();
    const QString fixture = WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(false));
    w.LoadFile(fixture);
    ASSERT_EQ(w.Runner()->ProcessState(), psReady);
    EXPECT_EQ(w.ManualPane()->url(), QUrl::fromLocalFile(w.UiReadyHtml()));
    EXPECT_TRUE(WaitPage(QStringLiteral("Ready.html")));
    // The web view is created on demand: it is null until the first manual page is shown, and
    // checking this after the wait proves that Ready.html came up without it.
    EXPECT_EQ(w.ManualPane()->WebView(), nullptr);

    w.NavigateManual(DefPath(QStringLiteral("manual.htm")));
    ASSERT_TRUE(WaitPage(QStringLiteral("manual.htm")));
    ASSERT_NE(w.ManualPane()->WebView(), nullptr);
    EXPECT_EQ(w.ManualPane()->currentWidget(), w.ManualPane()->WebView());

    // Loading again brings back the ready page. The web view still exists now, so the checks ask
    // whether it is the widget in front, not whether it is null.
    w.LoadFile(fixture);
    EXPECT_EQ(w.ManualPane()->url(), QUrl::fromLocalFile(w.UiReadyHtml()));
    EXPECT_NE(w.ManualPane()->currentWidget(), w.ManualPane()->WebView());
    EXPECT_TRUE(TestSupport::WaitFor(
        [&] { return w.ManualPane()->ManualPage()->url() == QUrl(QStringLiteral("about:blank")); }));
}

struct TOwnLinkRow {
    // Both the suffix of the test's name and the key by which the test picks its checks; a name
    // other than "CallTestItem" or "Manual" gets the web link's checks.
    const char *fsName;
    const char *fsHref; // %1: the definition folder
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type. Without it a failure would print the row's raw bytes.
void PrintTo(const TOwnLinkRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

// Adds GetParam() through WithParamInterface because the fixture is already a GoogleTest test
// class; TestWithParam would bring in that base a second time.
class OwnPageLinkTest : public ManualPaneTest, public ::testing::WithParamInterface<TOwnLinkRow>
{
};

// A link on the ready page, followed from the keyboard, does what it does
// on a manual page.
TEST_P(OwnPageLinkTest, ALinkOnTheReadyPageIsFollowedAsOnAManualPage)
{
    TRegIO::Instance()->EndOnFailure = false;
    // Turns "%1manual.htm" into the page's full file address; the folder has to end in a slash, as
    // the row adds none. The rows without %1 come through unchanged.
    const QString href = QString::fromUtf8(GetParam().fsHref).arg(QUrl::fromLocalFile(DefPath(QString())).toString());
    // Replaces the ready page written by SetUp, so it has to happen before the window loads
    // anything. The page has a single link, which the first Tab therefore reaches.
    ASSERT_TRUE(TestSupport::WriteFile(ProgramPath(QStringLiteral("Ui/Ready.html")),
        "<html><body><p><a href=\"" + href.toUtf8() + "\">Go</a></p></body></html>"));
    TUrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "Open");
    TfrmMain &w = Make();
    w.LoadFile(WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(false)));
    ASSERT_EQ(w.Runner()->ProcessState(), psReady);
    // The program's own pages are shown in a text browser inside the pane, and the keys have to go
    // to that widget.
    auto *page = w.ManualPane()->findChild<QTextBrowser *>();
    ASSERT_NE(page, nullptr);
    page->setFocus();
    QTest::keyClick(page, Qt::Key_Tab);
    QTest::keyClick(page, Qt::Key_Return);

    // Held as std::string so that the comparisons below look at the characters and not at
    // pointers.
    const std::string name = GetParam().fsName;
    if (name == "CallTestItem") {
        EXPECT_TRUE(TestSupport::WaitFor([&] { return Image(QStringLiteral("Fails")) == siFailed; }));
    } else if (name == "Manual") {
        EXPECT_TRUE(WaitPage(QStringLiteral("manual.htm")));
        EXPECT_EQ(w.ManualPane()->currentWidget(), w.ManualPane()->WebView());
    } else {
        EXPECT_TRUE(TestSupport::WaitFor([&] { return !recorder.Urls.isEmpty(); }));
        // value(0) gives an empty address if the wait above ran out, where first() must not be
        // called on an empty list. EXPECT lets the test go on to remove the handler.
        EXPECT_EQ(recorder.Urls.value(0), QUrl(QStringLiteral("https://example.com/manual")));
        EXPECT_EQ(w.ManualPane()->WebView(), nullptr);
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

// The last argument names each test after its row, as in
// "Rows/OwnPageLinkTest.ALinkOnTheReadyPageIsFollowedAsOnAManualPage/Web"; such names have to be
// unique and may hold no blanks.
INSTANTIATE_TEST_SUITE_P(Rows, OwnPageLinkTest,
    ::testing::Values(TOwnLinkRow { "CallTestItem", ">CallTestItem>Checks" }, TOwnLinkRow { "Manual", "%1manual.htm" },
        TOwnLinkRow { "Web", "https://example.com/manual" }),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

} // namespace

#include "ManualPaneTest.moc"
