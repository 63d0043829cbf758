// The window with its dialogs: the error report and the final dialog at the
// end of a run, "Show Last Error Report", Extras, About and the home page,
// assigned keys and the recent files in the File menu.

#include "UiTestSupport.h"

#include "ErrorReportCases.h"
#include "TestSupport.h"

#include "devices/system/PrintCommand.h"
#include "foundation/RegIO.h"
#include "ui/AboutBox.h"
#include "ui/ErrorReportDlg.h"
#include "ui/ExtrasDlg.h"
#include "ui/FinalDlg.h"
#include "ui/GuiOperator.h"
#include "ui/KeypadKeyControl.h"
#include "ui/TestTreeView.h"
#include "ui/UnitHistoryDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>

#include <cerrno>
#include <cstring>

namespace {

// A label printer that knows one printer, "Label", and keeps what it printed.
class TRecordingPrinter : public TLabelPrinter
{
public:
    // The comparison ignores case and the printer's own spelling comes back, so "label" gives
    // "Label". A name it does not know gives an empty string.
    QString FindPrinter(const QString &sName) override
    {
        return sName.compare(QStringLiteral("Label"), Qt::CaseInsensitive) == 0 ? QStringLiteral("Label") : QString();
    }
    // Keeps the filled-in label text and drops the printer name, the title and the paper. Nothing
    // reaches a real printer, and the tests can compare the bytes.
    void PrintRichText(const QString &, const QString &, const QByteArray &aRichText, const TRichEditPaper &) override
    {
        fPrinted << aRichText;
    }
    // One entry per print call, in the order of the calls. An empty list shows that a run or a
    // report printed nothing by itself.
    QList<QByteArray> fPrinted;
};

// Adds to the window fixture what these tests share: a printer that records, a definition with an
// error report, a scripted pair of runs and a look at the recent files in the File menu. Each test
// makes its window itself, so it can write settings before that.
class MainWindowDialogsTest : public TWindowTest
{
protected:
    // The base goes first, so the recording printer is still in place while it tears down. After
    // that the global pointer is cleared, because fPrinter is a member of this fixture and is gone
    // once the test ends.
    void TearDown() override
    {
        TWindowTest::TearDown();
        TLabelPrinter::SetCurrent(nullptr);
    }

    // The window with the recording printer in place of the system's.
    TfrmMain &MakeWithPrinter()
    {
        TfrmMain &w = Make();
        // Set before the caller loads a definition, so the printer name "Label" in an error report
        // line is looked up here and not among the printers of the machine.
        TLabelPrinter::SetCurrent(&fPrinter);
        return w;
    }

    // The fixture definition with an error report on the "Label" printer.
    QString ReportDefinition()
    {
        // The bars between the placeholders keep the fields apart in the printed label, so a test
        // can tell which field holds which value.
        const QString label = DefPath(QStringLiteral("label.rtf"));
        // EXPECT and not ASSERT, because the fatal form returns without a value and does not
        // compile in a function that returns a QString.
        EXPECT_TRUE(TestSupport::WriteFile(
            label, "{\\rtf1 %FILEINFO|%FILEVERSION|%FILENAME|%FUNCTION|%OPERATOR|%REMARK\\par}"));
        QStringList lines = FixtureDefinition(false);
        // The error report becomes the second line of the fixture definition, ahead of the lines
        // that followed the first one. The path of the label file takes the place of %1.
        lines.insert(1, QStringLiteral("Set(ErrorReport;%1;Label;Portrait;5;5;5;5)").arg(label));
        return WriteDefinition(QStringLiteral("report.tvd"), lines);
    }

    // Counts start lines in the protocol, so it also sees runs that no trigger of the test asked
    // for. A test that has run something before compares the count with an earlier one.
    int Starts() const { return int(ProtocolLines().filter(QStringLiteral("Info: START (")).size()); }

    // The final dialog answers "Next" and then closes: two runs of aFile.
    void RunTwiceWithNext(TfrmMain &aWindow, const QString &aFile)
    {
        aWindow.LoadFile(aFile);
        ASSERT_EQ(aWindow.Runner()->ProcessState(), psReady);
        // Both answers are queued before the start, in the order the dialogs appear. The first
        // makes the window go straight into another run, the second ends the series.
        FAnswers->Push(TDialogAnswerer::Final(true));
        FAnswers->Push(TDialogAnswerer::Final(false));
        aWindow.acProcessStart->trigger();
        // The dialogs are awaited before the state, because the process was already ready before
        // the start. Waiting for psReady first could succeed before anything has run.
        ASSERT_TRUE(TestSupport::WaitFor([&] { return FAnswers->Seen.size() >= 2; }));
        ASSERT_TRUE(WaitState(psReady));
    }

    // The entries of the File menu that are recent files, top to bottom.
    QStringList RecentItems() const
    {
        QStringList items;
        // Recent files share the menu with fixed entries such as Exit. The start of the object
        // name tells them apart, since their text is just a file path.
        for (QAction *a : FWindow->FileMenu()->actions())
            if (a->objectName().startsWith(QStringLiteral("mnuTemp")))
                items << a->text();
        return items;
    }

    // Finds the entry whose text is exactly this path. The result is nullptr when the file is not
    // listed, so callers assert on it before they trigger it.
    QAction *RecentItem(const QString &sFileName) const
    {
        for (QAction *a : FWindow->FileMenu()->actions())
            if (a->objectName().startsWith(QStringLiteral("mnuTemp")) && a->text() == sFileName)
                return a;
        return nullptr;
    }

    // Handed out by address in MakeWithPrinter(), so it has to live until TearDown() has taken it
    // back.
    TRecordingPrinter fPrinter;
};

// Follows one failing run through both dialogs: first the report with the failed step, the
// operator and a remark, then the final dialog with the list of failures. The report is there
// because ReportDefinition() sets one, and MakeWithPrinter() supplies the printer it names.
TEST_F(MainWindowDialogsTest, AFailingRunShowsTheReportThenTheFinalDialog)
{
    TRegIO::Instance()->EndOnFailure = false;
    TfrmMain &w = MakeWithPrinter();
    w.LoadFile(ReportDefinition());
    // When the load fails, the protocol goes into the message, so the reason can be read from the
    // test's output.
    ASSERT_EQ(w.Runner()->ProcessState(), psReady) << ProtocolLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(w.acViewLastErrorDlg->isEnabled());
    FAnswers->Push(TDialogAnswerer::Report(QStringLiteral("Scratched housing")));
    FAnswers->Push(TDialogAnswerer::Final(false));
    w.acProcessStart->trigger();
    ASSERT_TRUE(WaitState(psReady));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return FAnswers->Seen.size() >= 2; }));
    // The wait above is content with two or more dialogs. This check rules out a third, such as a
    // second report for the same failure.
    ASSERT_EQ(FAnswers->Seen.size(), 2u);

    const TDialogAnswerer::TSeen &report = FAnswers->Seen[0];
    EXPECT_EQ(report.Title, QStringLiteral("Error Report"));
    // The leading space belongs to the text of the entry in the report. The final dialog lists the
    // same step without it, behind "Error: ".
    EXPECT_EQ(report.Items.value(0), QStringLiteral(" 1.2. Fails"));
    EXPECT_EQ(report.Items.value(1), QStringLiteral("Tester"));
    EXPECT_FALSE(report.Text.trimmed().isEmpty());
    // The remark outlives the closed dialog. "Show Last Error Report" depends on that when it
    // brings the report back.
    EXPECT_EQ(w.ErrorReportDialog()->FsRemark, QStringLiteral("Scratched housing"));

    const TDialogAnswerer::TSeen &final = FAnswers->Seen[1];
    EXPECT_EQ(final.Title, QStringLiteral("UI fixture"));
    EXPECT_EQ(final.Text, QStringLiteral("1x Failed"));
    EXPECT_EQ(final.Items, QStringList { QStringLiteral("Error: 1.2. Fails") });
    // Cancel: no second run, the process waits in state 1.
    EXPECT_EQ(Starts(), 1);
    EXPECT_EQ(w.Runner()->ProcessState(), 1);
    // Showing the report does not print a label. That takes a click on its Print button, which
    // this test never makes.
    EXPECT_TRUE(fPrinter.fPrinted.isEmpty());
}

// A single trigger has to lead to two runs, the second one started by the answer "Next" alone.
TEST_F(MainWindowDialogsTest, NextStartsTheNextRunAtOnce)
{
    TRegIO::Instance()->EndOnFailure = false;
    TfrmMain &w = Make();
    // A failed ASSERT inside the helper returns from the helper only. This wrapper makes it end
    // the test as well, so that the checks below do not run on half a result.
    ASSERT_NO_FATAL_FAILURE(
        RunTwiceWithNext(w, WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(false))));
    EXPECT_EQ(Starts(), 2);
    ASSERT_EQ(FAnswers->Seen.size(), 2u);
    // Each run lists its own failures only.
    for (const TDialogAnswerer::TSeen &seen : FAnswers->Seen) {
        // The second dialog is the telling one: had the failures of the first run been kept, its
        // list would hold two entries and not one.
        EXPECT_EQ(seen.Text, QStringLiteral("1x Failed"));
        EXPECT_EQ(seen.Items, QStringList { QStringLiteral("Error: 1.2. Fails") });
    }
}

// The window appends a JSON result per run only when "ResultsFile" names a
// file; "Next" makes a second run and a second line.
TEST_F(MainWindowDialogsTest, ResultsFileSettingAppendsOneRecordPerRun)
{
    const QString results = DefPath(QStringLiteral("results.jsonl"));
    {
        // The inner block ends the life of the QSettings object, whose destructor writes pending
        // changes to the file. The setting is therefore on disk before the window is made.
        QSettings store(TRegIO::Instance()->FileName(), QSettings::IniFormat);
        store.setValue(QStringLiteral("ResultsFile"), results);
    }
    TRegIO::Instance()->EndOnFailure = false;
    TfrmMain &w = Make();
    const QString definition = WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(false));
    ASSERT_NO_FATAL_FAILURE(RunTwiceWithNext(w, definition));

    const QList<QByteArray> lines = TestSupport::ReadFile(results).split('\n');
    // Two records make three parts, because each record ends with a line feed: "a\\nb\\n" splits
    // into "a", "b" and an empty rest. A missing final line feed or an extra record changes the
    // count.
    ASSERT_EQ(lines.size(), 3) << TestSupport::ReadFile(results).constData();
    for (int i : { 0, 1 }) {
        // A line that is not valid JSON gives an empty object. Its fields then read as empty
        // strings and the checks below fail, so no separate check of the parsing is needed.
        const QJsonObject record = QJsonDocument::fromJson(lines[i]).object();
        EXPECT_EQ(record["outcome"].toString(), "failed");
        EXPECT_EQ(record["definition"].toString(), definition);
        EXPECT_EQ(record["operator"].toString(), w.Runner()->OperatorName());
        EXPECT_FALSE(record["nodes"].toArray().isEmpty());
    }
}

// A results file that cannot be written: an error box says so before the
// final dialog, which still shows the run's own result.
TEST_F(MainWindowDialogsTest, AResultsFileThatCannotBeWrittenShowsAnErrorBox)
{
    // A folder where the file should be cannot be opened for writing by any user. Taking away the
    // write permission would not stop root, so the test would then depend on who runs it.
    const QString folder = DefPath(QStringLiteral("results-folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        QSettings store(TRegIO::Instance()->FileName(), QSettings::IniFormat);
        store.setValue(QStringLiteral("ResultsFile"), folder);
    }
    TfrmMain &w = Make();
    w.LoadFile(WriteDefinition(QStringLiteral("pass.tvd"),
        { QStringLiteral("Device.Create(SystemControl;Sys)"), QStringLiteral("Test.Case(\"Checks\")"),
            QStringLiteral("{"), QStringLiteral("Sys.Evaluate(\"Passes\";1 = 1)"), QStringLiteral("}") }));
    // The error box comes first and needs its Ok before the run can reach the final dialog.
    FAnswers->Push(TDialogAnswerer::Button(QMessageBox::Ok));
    FAnswers->Push(TDialogAnswerer::Final(false));
    w.acProcessStart->trigger();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return FAnswers->Seen.size() >= 2; }));
    ASSERT_TRUE(WaitState(psReady));
    ASSERT_EQ(FAnswers->Seen.size(), 2u);
    EXPECT_EQ(FAnswers->Seen[0].Title, QStringLiteral("Error"));
    // The reason is taken from strerror() here too, so the expected text matches in whatever
    // language the system reports its errors.
    EXPECT_EQ(FAnswers->Seen[0].Text.toStdString(),
        QStringLiteral("Results not written: Cannot open file \"%1\". %2")
            .arg(folder, QString::fromLocal8Bit(strerror(EISDIR)))
            .toStdString());
    // The one step is true (1 = 1), and the lost record does not turn the result of the run into a
    // failure. A value log that cannot be written does, as the next test shows.
    EXPECT_EQ(FAnswers->Seen[1].Text, QStringLiteral("Passed"));
}

// A value log row that cannot be written fails the run: the final dialog
// shows Failed with the file's error in its list.
TEST_F(MainWindowDialogsTest, AValueLogRowThatCannotBeWrittenFailsTheRun)
{
    // On Linux /dev/full can be opened, but a write to it fails with ENOSPC. The definition
    // therefore loads without trouble and the error comes up when the run writes its row.
    TfrmMain &w = Make();
    w.LoadFile(WriteDefinition(QStringLiteral("pass.tvd"),
        { QStringLiteral("Set(ValueLog;\"/dev/full\")"), QStringLiteral("Device.Create(SystemControl;Sys)"),
            QStringLiteral("Test.Case(\"Checks\")"), QStringLiteral("{"),
            QStringLiteral("Sys.Evaluate(\"Passes\";1 = 1)"), QStringLiteral("}") }));
    ASSERT_EQ(w.Runner()->ProcessState(), psReady) << ProtocolLines().join(QLatin1Char('\n')).toStdString();
    FAnswers->Push(TDialogAnswerer::Final(false));
    w.acProcessStart->trigger();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return !FAnswers->Seen.empty(); }));
    ASSERT_TRUE(WaitState(psReady));
    ASSERT_EQ(FAnswers->Seen.size(), 1u);
    // The only step passes, so the single failure counted here is the value log's.
    EXPECT_EQ(FAnswers->Seen[0].Text.toStdString(), "1x Failed");
    // Joining the entries checks their number and their text at once: a second entry would add a
    // bar and more text.
    EXPECT_EQ(FAnswers->Seen[0].Items.join(QLatin1Char('|')).toStdString(),
        "Error: Cannot write file \"/dev/full\". " + std::string(strerror(ENOSPC)));
}

// The window stores every run; View, Unit history shows the stored runs of
// the last run's unit with their measurements, and a store it cannot write
// makes the run fail with the reason in the final dialog.
TEST_F(MainWindowDialogsTest, RunsGoToTheStoreAndUnitHistoryShowsThem)
{
    const QString storeFile = DefPath(QStringLiteral("station/results.sqlite"));
    {
        QSettings store(TRegIO::Instance()->FileName(), QSettings::IniFormat);
        // These settings come back in the checks below. The value of the variable SerialNo, SN-77,
        // names the unit in the dialog's title, and the station EOL-W fills the first compared
        // cell of the rows.
        store.setValue(QStringLiteral("ResultsStore"), storeFile);
        store.setValue(QStringLiteral("SerialVariable"), QStringLiteral("SerialNo"));
        store.setValue(QStringLiteral("Station"), QStringLiteral("EOL-W"));
    }
    TfrmMain &w = Make();
    // The first step assigns the serial number, the second sets Supply to 4.93 and the third holds
    // it against its limits. That third step is the one that appears as a measurement, under the
    // number 1.3.
    const QString definition = WriteDefinition(QStringLiteral("unit.tvd"),
        { QStringLiteral("Set(String;SerialNo)"), QStringLiteral("Set(Float;Supply)"),
            QStringLiteral("Device.Create(SystemControl;Sys)"), QStringLiteral("Test.Case(\"Unit\")"),
            QStringLiteral("{"), QStringLiteral("Sys.AssignVariable(\"Serial\";SN-77;SerialNo)"),
            QStringLiteral("Sys.Calculate(\"Supply\"\u00A7Supply;4.93;Supply)"),
            QStringLiteral("Sys.Evaluate(\"Supply window\";%Supply >= 4.75 and %Supply <= 5.25)"),
            QStringLiteral("}") });
    ASSERT_NO_FATAL_FAILURE(RunTwiceWithNext(w, definition));
    EXPECT_TRUE(FAnswers->Seen.back().Items.isEmpty());

    // The item is looked up by its texts, as an operator finds it. Entries of the menu bar without
    // a submenu give an empty list, and without a match the pointer stays null and the assertion
    // below ends the test.
    QAction *history = nullptr;
    for (QAction *menu : w.menuBar()->actions())
        for (QAction *item : menu->menu() ? menu->menu()->actions() : QList<QAction *>())
            if (menu->text() == QStringLiteral("View") && item->text() == QStringLiteral("Unit history"))
                history = item;
    ASSERT_NE(history, nullptr);
    QStringList rows;
    // Runs while the dialog is open, so the table is read from the live widget and copied into
    // rows. The strings are still there for the comparison after the dialog has closed.
    FAnswers->Push([&](QWidget *aDialog) {
        auto *dialog = qobject_cast<TfrmUnitHistory *>(aDialog);
        ASSERT_NE(dialog, nullptr);
        for (int r = 0; r < dialog->Table()->rowCount(); ++r) {
            QStringList cells;
            // The compared columns are the station, the result of the run, the step number, the
            // name of the value, the value, its limits and the result of the step. The other
            // columns are left out of the comparison.
            for (int c : { 1, 4, 6, 7, 8, 10, 11 })
                cells << dialog->Table()->item(r, c)->text();
            rows << cells.join(QLatin1Char('|'));
        }
        dialog->reject();
    });
    history->trigger();
    // Two final dialogs were seen before, so the history is the third entry.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return FAnswers->Seen.size() >= 3; }));
    EXPECT_EQ(FAnswers->Seen.back().Title, QStringLiteral("Unit history: SN-77"));
    // The row of the run itself fills the first two of the seven compared cells and leaves the
    // five cells of a measurement empty.
    const QString run = QStringLiteral("EOL-W|passed|||||");
    // The limits come from the expression of the third step: %Supply >= 4.75 and %Supply <= 5.25
    // become 4.75 LE..LE 5.25, both ends included. 4.93 lies between them, so the step passed.
    const QString measured = QStringLiteral("EOL-W|passed|1.3.|Supply|4.93|4.75 LE..LE 5.25|passed");
    // Each of the two runs gives its own row followed by one measurement, four rows in all.
    EXPECT_EQ(rows, QStringList({ run, measured, run, measured }));

    // A store the window cannot write: the run fails and says why.
    {
        QSettings store(TRegIO::Instance()->FileName(), QSettings::IniFormat);
        // The definition is a regular file, so nothing can be created below it. The same window
        // stays open, so this run also shows that a changed store path takes effect without a
        // restart.
        store.setValue(QStringLiteral("ResultsStore"), definition + QStringLiteral("/results.sqlite"));
    }
    FAnswers->Push(TDialogAnswerer::Final(false));
    w.acProcessStart->trigger();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return FAnswers->Seen.size() >= 4; }));
    ASSERT_TRUE(WaitState(psReady));
    // The steps pass as they did before, so the store's error is the only entry in the list.
    ASSERT_EQ(FAnswers->Seen.back().Items.size(), 1);
    EXPECT_TRUE(FAnswers->Seen.back().Items[0].startsWith(QStringLiteral("Results not stored: Results store \"")))
        << FAnswers->Seen.back().Items[0].toStdString();
    EXPECT_TRUE(Logged(QStringLiteral("Error: Results not stored: ")));
}

// With a fleet database set, the status bar counts the runs waiting for it
// and names the last error in its tool tip; here the server is away.
TEST_F(MainWindowDialogsTest, TheStatusBarCountsTheRunsWaitingForTheFleet)
{
    {
        QSettings store(TRegIO::Instance()->FileName(), QSettings::IniFormat);
        store.setValue(QStringLiteral("ResultsStore"), DefPath(QStringLiteral("station/results.sqlite")));
        // The host is a path in the test's own folder where no server listens, so the runs cannot
        // be delivered. The password is a marker that the check of the tool tip looks for.
        store.setValue(QStringLiteral("FleetDatabase"),
            QStringLiteral("host=%1 dbname=fleet password=not-shown").arg(DefPath(QStringLiteral("no-server"))));
    }
    TRegIO::Instance()->EndOnFailure = false;
    TfrmMain &w = Make();
    ASSERT_NE(w.FleetPanel(), nullptr);
    // isHidden() tells whether the panel itself was hidden. isVisible() would also depend on the
    // window being on the screen.
    EXPECT_FALSE(w.FleetPanel()->isHidden());
    ASSERT_NO_FATAL_FAILURE(
        RunTwiceWithNext(w, WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(false))));
    // The count may follow the end of the run a little later, hence the wait. The fixture's runs
    // fail at "Fails", so failed runs are counted as well.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return w.FleetPanel()->text() == QStringLiteral("Fleet: 2 runs waiting"); }))
        << w.FleetPanel()->text().toStdString();
    const QString tip = w.FleetPanel()->toolTip();
    EXPECT_TRUE(tip.startsWith(QStringLiteral("Fleet database \"")));
    EXPECT_TRUE(tip.contains(QLatin1String("cannot connect"))) << tip.toStdString();
    // The tool tip names the database and the cause, but the connection text must not reach the
    // screen with its password.
    EXPECT_FALSE(tip.contains(QLatin1String("not-shown"))) << tip.toStdString();
}

// The panel exists without the setting too, but stays hidden, and no uploader is made. Code that
// uses Uploader() has to expect nullptr.
TEST_F(MainWindowDialogsTest, WithoutAFleetTheStatusBarSaysNothingOfIt)
{
    TfrmMain &w = Make();
    EXPECT_TRUE(w.FleetPanel()->isHidden());
    EXPECT_EQ(w.Uploader(), nullptr);
}

// View, Yield Report writes the report of the station's store into the
// cache folder and shows it in the manual pane.
TEST_F(MainWindowDialogsTest, YieldReportShowsTheStoresPageInTheManualPane)
{
    const QString storeFile = DefPath(QStringLiteral("station/results.sqlite"));
    {
        QSettings store(TRegIO::Instance()->FileName(), QSettings::IniFormat);
        store.setValue(QStringLiteral("ResultsStore"), storeFile);
        store.setValue(QStringLiteral("SerialVariable"), QStringLiteral("SerialNo"));
    }
    // Qt takes the cache folder from this variable on Linux, and IsolateUserSettings() does not
    // set it. It points into the test's folder, so the page does not land in the user's own cache.
    qputenv("XDG_CACHE_HOME", DefPath(QStringLiteral("cache")).toUtf8());
    TfrmMain &w = Make();
    const QString definition = WriteDefinition(QStringLiteral("unit.tvd"),
        { QStringLiteral("Set(String;SerialNo)"), QStringLiteral("Device.Create(SystemControl;Sys)"),
            QStringLiteral("Test.Case(\"Unit\")"), QStringLiteral("{"),
            QStringLiteral("Sys.AssignVariable(\"Serial\";SN-78;SerialNo)"),
            QStringLiteral("Sys.Evaluate(\"Passes\";1 = 1)"), QStringLiteral("}") });
    ASSERT_NO_FATAL_FAILURE(RunTwiceWithNext(w, definition));
    QAction *report = nullptr;
    for (QAction *menu : w.menuBar()->actions())
        for (QAction *item : menu->menu() ? menu->menu()->actions() : QList<QAction *>())
            if (menu->text() == QStringLiteral("View") && item->text() == QStringLiteral("Yield Report"))
                report = item;
    ASSERT_NE(report, nullptr);
    report->trigger();
    // Requested() is the address the pane was asked to show and can be read right after the
    // trigger. The address it has really reached comes later and is awaited at the end.
    const QUrl page = w.ManualPane()->Requested();
    ASSERT_TRUE(page.isLocalFile()) << page.toString().toStdString();
    EXPECT_TRUE(page.toLocalFile().startsWith(DefPath(QStringLiteral("cache")))) << page.toString().toStdString();
    const QString html = QString::fromUtf8(TestSupport::ReadFile(page.toLocalFile()));
    EXPECT_TRUE(html.contains(QStringLiteral("Results store: ") + storeFile));
    // The unit's row carries the serial number that the definition assigned through SerialNo, the
    // variable named in the settings.
    EXPECT_TRUE(html.contains(QStringLiteral("<tr data-unit=\"SN-78\">")));
    // The page loads through the event loop, so this waits for it, with twice the default limit of
    // WaitFor().
    EXPECT_TRUE(TestSupport::WaitFor([&] { return w.ManualPane()->url() == page; }, std::chrono::seconds(20)));
    qunsetenv("XDG_CACHE_HOME");
}

// The counterpart of the tests with "ResultsFile": the same fixture runs to its final dialog, and
// the test's folder must hold no .jsonl file afterwards.
TEST_F(MainWindowDialogsTest, WithoutTheSettingNoResultsAreWritten)
{
    TRegIO::Instance()->EndOnFailure = false;
    TfrmMain &w = Make();
    w.LoadFile(WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(false)));
    FAnswers->Push(TDialogAnswerer::Final(false));
    w.acProcessStart->trigger();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return FAnswers->Seen.size() >= 1; }));
    ASSERT_TRUE(WaitState(psReady));
    EXPECT_EQ(QDir(DefPath(QString())).entryList({ QStringLiteral("*.jsonl") }, QDir::Files), QStringList());
}

// The definition sets an error report and its printer exists, so a failure is the only thing
// missing for the report to appear. Just one answer is queued, and just one dialog may be seen.
TEST_F(MainWindowDialogsTest, APassingRunShowsPassedWithoutReport)
{
    TfrmMain &w = MakeWithPrinter();
    const QString label = DefPath(QStringLiteral("label.rtf"));
    ASSERT_TRUE(TestSupport::WriteFile(label, "{\\rtf1 x\\par}"));
    w.LoadFile(WriteDefinition(QStringLiteral("pass.tvd"),
        { QStringLiteral("Set(FileInfo;\"Pass fixture\";\"1.0\")"),
            QStringLiteral("Set(ErrorReport;%1;Label;Portrait;5;5;5;5)").arg(label),
            QStringLiteral("Device.Create(SystemControl;Sys)"), QStringLiteral("Test.Case(\"Checks\")"),
            QStringLiteral("{"), QStringLiteral("Sys.Evaluate(\"Passes\";1 = 1)"), QStringLiteral("}") }));
    ASSERT_EQ(w.Runner()->ProcessState(), psReady) << ProtocolLines().join(QLatin1Char('\n')).toStdString();
    FAnswers->Push(TDialogAnswerer::Final(false));
    w.acProcessStart->trigger();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return !FAnswers->Seen.empty(); }));
    ASSERT_TRUE(WaitState(psReady));
    ASSERT_EQ(FAnswers->Seen.size(), 1u);
    // The title is the first value of the FileInfo line, not the name of the file.
    EXPECT_EQ(FAnswers->Seen[0].Title, QStringLiteral("Pass fixture"));
    EXPECT_EQ(FAnswers->Seen[0].Text, QStringLiteral("Passed"));
    EXPECT_FALSE(w.acViewLastErrorDlg->isEnabled());
}

// The rows tevrin-cli runs too: the same definitions, the same questions in
// the same order. The window has no command-line override; there it is the
// option switched off.
class MainWindowReportRulesTest : public MainWindowDialogsTest,
                                  public ::testing::WithParamInterface<ErrorReportCases::TCase>
{
protected:
    // What the window asked, named as tevrin-cli names its questions; the
    // final dialog (titled with the file label) is left out.
    QStringList Questions() const
    {
        // Brings both kinds of question into one form. A report on " 1.2. Fails" becomes "Error
        // report: 1.2. Fails", and another box becomes its title, a colon and its text. The order
        // is the order in which they were seen.
        QStringList questions;
        for (const TDialogAnswerer::TSeen &seen : FAnswers->Seen) {
            if (seen.Title == QStringLiteral("Error Report"))
                questions << QStringLiteral("Error report: ") + seen.Items.value(0).trimmed();
            else if (seen.Title != QStringLiteral("Report rules"))
                questions << seen.Title + QStringLiteral(": ") + seen.Text;
        }
        return questions;
    }
};

// Runs one row of the shared table in the window and compares the questions and the step results
// with those the row expects. No answers are pushed, so the dialogs get what the answerer gives
// unasked.
TEST_P(MainWindowReportRulesTest, AskedAsInTheHeadlessRunner)
{
    using namespace ErrorReportCases;
    const TCase &row = GetParam();
    TRegIO::Instance()->EndOnFailure = false;
    // The option is on for the rows that set nothing and for those that switch it on, and off for
    // all the others, including those that use an override elsewhere.
    TRegIO::Instance()->ShowErrorReportDlg = row.Setup == rsNone || row.Setup == rsOptionOn;
    TfrmMain &w = MakeWithPrinter();
    const QString label = DefPath(QStringLiteral("label.rtf"));
    ASSERT_TRUE(TestSupport::WriteFile(label, "{\\rtf1 %FUNCTION|%ERRORTEXT\\par}"));
    w.LoadFile(WriteDefinition(QStringLiteral("rules.tvd"), Definition(row, label, QStringLiteral("Label"))));
    ASSERT_EQ(w.Runner()->ProcessState(), psReady) << ProtocolLines().join(QLatin1Char('\n')).toStdString();
    w.acProcessStart->trigger();
    // The number of dialogs differs from row to row, so the wait looks for the title of the final
    // dialog, which comes last, and not for a count.
    ASSERT_TRUE(TestSupport::WaitFor(
        [&] { return !FAnswers->Seen.empty() && FAnswers->Seen.back().Title == QStringLiteral("Report rules"); }));
    ASSERT_TRUE(WaitState(psReady));
    EXPECT_EQ(Questions(), row.Questions);
    EXPECT_FALSE(Logged(QStringLiteral("Process stopped by user")));
    // Every step ran: the same results as tevrin-cli's tree shows.
    for (const QString &line : RanTree(row)) {
        // The first word is the state and the text after the first ". " is the name: "failed 1.2.
        // Fails" gives "failed" and "Fails". A name that contains ". " itself stays whole, since
        // the section runs to the end of the line.
        const QString state = line.section(QLatin1Char(' '), 0, 0);
        const QString name = line.section(QStringLiteral(". "), 1);
        SCOPED_TRACE(name.toStdString());
        // Any state other than "failed" is expected to show as Ok in the tree.
        EXPECT_EQ(Image(name), state == QStringLiteral("failed") ? siFailed : siOk);
    }
    EXPECT_TRUE(fPrinter.fPrinted.isEmpty());
}

// GoogleTest builds the test names from Name, so a new row needs a unique one made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, MainWindowReportRulesTest, ::testing::ValuesIn(ErrorReportCases::Cases()),
    [](const ::testing::TestParamInfo<ErrorReportCases::TCase> &aInfo) { return std::string(aInfo.param.Name); });

// Follows the action through its life: disabled after a load, enabled by a failed run, and
// disabled again by the next load, even of the same file.
TEST_F(MainWindowDialogsTest, ShowLastErrorReportOnlyAfterAFailure)
{
    TRegIO::Instance()->EndOnFailure = false;
    TfrmMain &w = MakeWithPrinter();
    const QString file = ReportDefinition();
    w.LoadFile(file);
    ASSERT_EQ(w.Runner()->ProcessState(), psReady);
    EXPECT_FALSE(w.acViewLastErrorDlg->isEnabled());
    // Disabled, nothing to show: triggering it opens no dialog.
    w.acViewLastErrorDlg->trigger();
    // Gives a dialog that was merely queued the chance to open, so that the empty list below means
    // something.
    QApplication::processEvents();
    EXPECT_TRUE(FAnswers->Seen.empty());

    FAnswers->Push(TDialogAnswerer::Report(QStringLiteral("Bent pin")));
    FAnswers->Push(TDialogAnswerer::Final(false));
    w.acProcessStart->trigger();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return FAnswers->Seen.size() >= 2; }));
    ASSERT_TRUE(WaitState(psReady));
    EXPECT_TRUE(w.acViewLastErrorDlg->isEnabled());

    // Shown again with the remark the operator left.
    FAnswers->Push(TDialogAnswerer::Report(QString()));
    w.acViewLastErrorDlg->trigger();
    // No wait is needed here: the trigger returns after the dialog has been answered. A run, in
    // contrast, goes on in the event loop.
    ASSERT_EQ(FAnswers->Seen.size(), 3u);
    EXPECT_EQ(FAnswers->Seen[2].Title, QStringLiteral("Error Report"));
    EXPECT_EQ(FAnswers->Seen[2].Items.value(0), QStringLiteral(" 1.2. Fails"));
    // The second answer carried an empty remark and did not wipe the text, so the memo still shows
    // what was entered during the run.
    EXPECT_EQ(w.ErrorReportDialog()->Memo1->toPlainText(), QStringLiteral("Bent pin"));

    // A new load forgets the report.
    w.LoadFile(file);
    EXPECT_FALSE(w.acViewLastErrorDlg->isEnabled());
}

// Takes the label from the template to the printer: the remark is typed into the open report,
// Print is clicked, and the recorded bytes must hold the filled-in fields.
TEST_F(MainWindowDialogsTest, PrintOnTheReportPrintsTheLabelOfTheLoadedFile)
{
    TRegIO::Instance()->EndOnFailure = false;
    TfrmMain &w = MakeWithPrinter();
    const QString file = ReportDefinition();
    w.LoadFile(file);
    ASSERT_EQ(w.Runner()->ProcessState(), psReady);
    FAnswers->Push([](QWidget *aDialog) {
        auto *report = qobject_cast<TfrmErrorDlg *>(aDialog);
        ASSERT_NE(report, nullptr) << aDialog->metaObject()->className();
        // Typed as key events into the memo, so the remark takes the same way as an operator's and
        // must be picked up by the click on Print that follows.
        QTest::keyClicks(report->Memo1, QStringLiteral("Loose screw"));
        ASSERT_TRUE(report->btPrint->isEnabled());
        report->btPrint->click();
    });
    FAnswers->Push(TDialogAnswerer::Final(false));
    w.acProcessStart->trigger();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return FAnswers->Seen.size() >= 2; }));
    ASSERT_TRUE(WaitState(psReady));
    ASSERT_EQ(fPrinter.fPrinted.size(), 1);
    const QString label = QString::fromLatin1(fPrinter.fPrinted[0]);
    // The template's fields in order: file info, version, file name, function, operator and
    // remark. The folder of the file changes from run to run, so the label is checked in two
    // parts, before and after it.
    EXPECT_TRUE(label.startsWith(QStringLiteral("{\\rtf1 UI fixture|2.1|"))) << label.toStdString();
    EXPECT_TRUE(label.contains(QStringLiteral("report.tvd|1.2. Fails|Tester|Loose screw\\par}")))
        << label.toStdString();
}

// One way to leave the Extras dialog. Ok tells which button is clicked and so whether the changes
// must take effect.
struct TExtrasRow {
    const char *Name;
    bool Ok;
};

class MainWindowExtrasTest : public TWindowTest, public ::testing::WithParamInterface<TExtrasRow>
{
};

// Makes the same two changes in the dialog for both rows and leaves it by Ok or by Cancel. The
// stored settings and the widgets that follow them are both checked, since one could change
// without the other.
TEST_P(MainWindowExtrasTest, OkAppliesTheSettingsCancelKeepsThem)
{
    TfrmMain &w = Make();
    // The starting point has to be known: with the captions already on, ticking the box would
    // change nothing and the Ok row would prove nothing.
    ASSERT_FALSE(TRegIO::Instance()->ShowToolbarCaption);
    ASSERT_EQ(w.ToolBar()->toolButtonStyle(), Qt::ToolButtonIconOnly);
    const bool ok = GetParam().Ok;
    FAnswers->Push([ok](QWidget *aDialog) {
        auto *extras = qobject_cast<TfrmExtras *>(aDialog);
        ASSERT_NE(extras, nullptr) << aDialog->metaObject()->className();
        extras->cbShowToolbarText->setChecked(true);
        // Flipped rather than set, so there is a change to see whatever the default is.
        extras->cbShowTreeButtons->setChecked(!extras->cbShowTreeButtons->isChecked());
        auto *buttons = extras->findChild<QDialogButtonBox *>();
        ASSERT_NE(buttons, nullptr);
        // The button is found by its label, so these texts have to match the ones the dialog uses.
        for (QAbstractButton *b : buttons->buttons())
            if (b->text() == (ok ? QStringLiteral("Ok") : QStringLiteral("Cancel")))
                b->click();
    });
    // Read before the trigger, and the queued answer runs only after it. This is therefore the
    // value from before the change, which Cancel must keep and Ok must invert.
    const bool treeButtons = TRegIO::Instance()->ShowTreeButtonAndLines;
    ASSERT_TRUE(w.acOptionsExtras->isEnabled());
    w.acOptionsExtras->trigger();
    ASSERT_EQ(FAnswers->Seen.size(), 1u);
    EXPECT_EQ(TRegIO::Instance()->ShowToolbarCaption, ok);
    EXPECT_EQ(TRegIO::Instance()->ShowTreeButtonAndLines, ok ? !treeButtons : treeButtons);
    EXPECT_EQ(w.ToolBar()->toolButtonStyle(), ok ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
    EXPECT_EQ(w.TreeView()->rootIsDecorated(), ok ? !treeButtons : treeButtons);
}

INSTANTIATE_TEST_SUITE_P(Rows, MainWindowExtrasTest,
    ::testing::Values(TExtrasRow { "Ok", true }, TExtrasRow { "Cancel", false }),
    [](const ::testing::TestParamInfo<TExtrasRow> &aInfo) { return std::string(aInfo.param.Name); });

// One stored "HomePage" value and what the window makes of it. An empty Shown means that there is
// no home page, so both the menu item and the link are off.
struct THomePageRow {
    const char *Name;
    const char *Stored; // nullptr: no setting at all
    const char *Shown;
};

class MainWindowHomePageTest : public TWindowTest, public ::testing::WithParamInterface<THomePageRow>
{
};

// Checks the two places that depend on the setting, the Help menu item and the link in the About
// box. About itself opens in every row.
TEST_P(MainWindowHomePageTest, TheSettingEnablesTheMenuItemAndTheLink)
{
    // The row with nullptr leaves the key out of the file altogether, which is a different case
    // from storing an empty text.
    if (GetParam().Stored != nullptr) {
        QSettings store(TRegIO::Instance()->FileName(), QSettings::IniFormat);
        store.setValue(QStringLiteral("HomePage"), QString::fromUtf8(GetParam().Stored));
    }
    TfrmMain &w = Make();
    const QString shown = QString::fromUtf8(GetParam().Shown);
    EXPECT_EQ(w.acHelpHomePage->isEnabled(), !shown.isEmpty());
    EXPECT_EQ(w.acHelpHomePage->statusTip(), QStringLiteral("Opens home page in default internet browser"));
    ASSERT_TRUE(w.acHelpAbout->isEnabled());
    w.acHelpAbout->trigger();
    ASSERT_EQ(FAnswers->Seen.size(), 1u);
    EXPECT_EQ(FAnswers->Seen[0].Title, QStringLiteral("About"));
    const QLabel *link = w.AboutBox()->lbHomePage;
    // The box is closed by now, so isVisible() would be false in every row. isVisibleTo() tells
    // whether the label would show if the box were open.
    EXPECT_EQ(link->isVisibleTo(w.AboutBox()), !shown.isEmpty());
    // Both %1 are replaced by the one argument, so the address is the link's target and its text.
    EXPECT_EQ(link->text(), shown.isEmpty() ? QString() : QStringLiteral("<a href=\"%1\">%1</a>").arg(shown));
}

// The row of blanks stores three spaces and must count as no address, like the empty one.
INSTANTIATE_TEST_SUITE_P(Rows, MainWindowHomePageTest,
    ::testing::Values(THomePageRow { "NoSetting", nullptr, "" }, THomePageRow { "Empty", "", "" },
        THomePageRow { "Blank", "   ", "" },
        THomePageRow { "Address", "https://station.example/maker", "https://station.example/maker" }),
    [](const ::testing::TestParamInfo<THomePageRow> &aInfo) { return std::string(aInfo.param.Name); });

// Sends a key sequence twice, once within the time allowed and once too late. The first must start
// a run, the second must do nothing.
TEST_F(MainWindowDialogsTest, AnAltSequenceRunsItsActionThroughKeyEvents)
{
    TRegIO::Instance()->EndOnFailure = false;
    TfrmMain &w = Make();
    QStringList lines = FixtureDefinition(true);
    // Alt, "1", "2": 0x12 0x31 0x32.
    lines.insert(1, QStringLiteral("Set(KeyCodeToFunction;0x123132;Start)"));
    w.LoadFile(WriteDefinition(QStringLiteral("keys.tvd"), lines));
    ASSERT_EQ(w.Runner()->ProcessState(), psReady);
    std::int64_t now = 1000;
    // The control takes its time from the test. The clock stands still at 1000 during the first
    // sequence, so a slow machine cannot push the keys out of the window.
    w.KeyControl()->Now = [&now] { return now; };
    w.TreeView()->setFocus();
    PressKey(Qt::Key_Alt);
    PressKey(Qt::Key_1);
    PressKey(Qt::Key_2);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Image(QStringLiteral("Long wait")) == siRunning; }))
        << ProtocolLines().join(QLatin1Char('\n')).toStdString();
    w.acProcessStop->trigger();
    ASSERT_TRUE(WaitState(psReady));

    // After the window the keys count one by one: nothing starts.
    const int starts = Starts();
    PressKey(Qt::Key_Alt);
    // One millisecond past the window after Alt, so the digits no longer belong to the sequence.
    now += TKeypadKeyControl::kSequenceWindowMs + 1;
    PressKey(Qt::Key_1);
    PressKey(Qt::Key_2);
    // A start that was queued by the keys would happen here, before the count is compared.
    QApplication::processEvents();
    EXPECT_EQ(Starts(), starts);
    EXPECT_EQ(w.Runner()->ProcessState(), psReady);
}

// The latest file comes first in the list. Opening an older one moves it to the top and does not
// list it twice.
TEST_F(MainWindowDialogsTest, ALoadedFileIsListedAndReopensFromTheFileMenu)
{
    TfrmMain &w = Make();
    const QString first = WriteDefinition(QStringLiteral("first.tvd"), FixtureDefinition(false));
    const QString second = WriteDefinition(QStringLiteral("second.tvd"), FixtureDefinition(false));
    w.LoadFile(first);
    w.LoadFile(second);
    EXPECT_EQ(RecentItems(), (QStringList { second, first }));
    // Between Reload's separator and the one above Exit.
    const QList<QAction *> items = w.FileMenu()->actions();
    // Guards the fixed positions below: 3 and 4 are the two recent files, 5 is the separator and 6
    // is Exit.
    ASSERT_GE(items.size(), 7);
    EXPECT_EQ(items[3]->text(), second);
    EXPECT_TRUE(items[5]->isSeparator());
    EXPECT_EQ(items[6], w.acFileExit);
    EXPECT_EQ(items[4]->statusTip(), QStringLiteral("Open recent file"));

    QAction *item = RecentItem(first);
    ASSERT_NE(item, nullptr);
    item->trigger();
    // The entry loads its file through the event loop, so the name is awaited and not read at
    // once.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return w.CurrentFileName() == first; }));
    EXPECT_EQ(RecentItems(), (QStringList { first, second }));
    EXPECT_EQ(w.RecentFiles(), (QStringList { first, second }));
}

TEST_F(MainWindowDialogsTest, TheStoredListFillsTheMenuAtStartUp)
{
    const QString first = WriteDefinition(QStringLiteral("first.tvd"), FixtureDefinition(false));
    const QString second = WriteDefinition(QStringLiteral("second.tvd"), FixtureDefinition(false));
    // The stored form is one path per line, each ended by a carriage return and a line feed. The
    // last line end must not produce an empty entry in the menu.
    TRegIO::Instance()->RecentFileList = first + QStringLiteral("\r\n") + second + QStringLiteral("\r\n");
    ASSERT_TRUE(TRegIO::Instance()->CurrentUserSave());
    // Drops the settings held in memory after saving them, so the window has to get the list from
    // the file, as it does when the program starts.
    TRegIO::InstanceRelease();
    TfrmMain &w = Make();
    // The stored order is kept as it is. Just opening an entry, as below, moves it to the top.
    EXPECT_EQ(RecentItems(), (QStringList { first, second }));
    QAction *item = RecentItem(second);
    ASSERT_NE(item, nullptr);
    item->trigger();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return w.CurrentFileName() == second; }));
    EXPECT_EQ(RecentItems(), (QStringList { second, first }));
}

} // namespace

namespace {

// A box for a peer's question: plain text, the listed buttons in a fixed
// order, and one answer, from a click or from CloseMessageDialog.
TEST_F(MainWindowDialogsTest, AMessageDialogAnswersLaterAndOnce)
{
    TGuiOperator &op = *Make().Operator();
    std::vector<EDialogAnswer> answers;
    const auto record = [&answers](EDialogAnswer eAnswer) { answers.push_back(eAnswer); };
    // The call returns an id at once and the answer comes later through the callback. The caption
    // is empty, so the box takes the program's name as its title.
    const int id = op.OpenMessageDialog(QString(), QStringLiteral("Press <b>start</b>"), { daNo, daYes }, record);
    QMessageBox *box = op.MessageDialog(id);
    ASSERT_NE(box, nullptr);
    // The text comes from a peer, so its tags must appear as typed and must not be taken for
    // formatting.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), QStringLiteral("Press <b>start</b>"));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Tevrin"));
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    // The keys the step strip names: Enter for Yes, Esc for No.
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
    EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::No));
    EXPECT_TRUE(answers.empty());
    box->button(QMessageBox::Yes)->click();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<EDialogAnswer> { daYes });
    // Once answered, the id leads to no box any more.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return op.MessageDialog(id) == nullptr; }));

    const int second = op.OpenMessageDialog(QStringLiteral("Kalvor"), QStringLiteral("Waiting"), { daOk }, record);
    // A QPointer turns null when the box is deleted. That shows the widget itself is gone, which a
    // lookup by id would not prove.
    QPointer<QMessageBox> open = op.MessageDialog(second);
    ASSERT_NE(open, nullptr);
    op.CloseMessageDialog(second);
    // Closing from the program answers Cancel, although the box offers Ok alone. The answer is
    // there as soon as the call returns, while the box itself may be deleted a little later.
    EXPECT_EQ(answers, (std::vector<EDialogAnswer> { daYes, daCancel }));
    EXPECT_TRUE(TestSupport::WaitFor([&] { return open.isNull(); }));
    // A second close with the same id must be harmless. The events are processed afterwards, so a
    // late third answer would still be counted.
    op.CloseMessageDialog(second);
    QCoreApplication::processEvents();
    EXPECT_EQ(answers.size(), 2u);
}

} // namespace
