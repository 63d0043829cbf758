/*
 * Builds the main window around a process runner and keeps the display, the actions and the saved
 * settings in step with it. A definition passes from LoadFile through BeforeLoad and the loader to
 * AfterLoad; what is asked for during a load waits in FAfterLoad and is run by the event loop
 * afterwards. A define document holds the load in a nested event loop until an answer or a cancel
 * ends it. While a process runs, the tree, protocol, header and step strip follow at a limited
 * rate and catch up when it pauses or stops. Settings are read at the first show and written at
 * closing.
 */
#include "ui/MainWindow.h"

#include "definition/DefinitionLoader.h"
#include "engine/EngineUtils.h"
#include "engine/RunMonitor.h"
#include "engine/RunResults.h"
#include "engine/TestTree.h"
#include "fleet/FleetIdService.h"
#include "fleet/FleetUploader.h"
#include "foundation/CodePage.h"
#include "foundation/EscTaggedString.h"
#include "foundation/FileNames.h"
#include "foundation/Format.h"
#include "foundation/Msg.h"
#include "foundation/ProgramInfo.h"
#include "foundation/ProtocolLines.h"
#include "foundation/RegIO.h"
#include "foundation/VirtualKeys.h"
#include "print/LabelPrinter.h"
#include "results/ResultsWriter.h"
#include "results/StationSettings.h"
#include "ui/AboutBox.h"
#include "ui/ErrorReportDlg.h"
#include "ui/ExtrasDlg.h"
#include "ui/FinalDlg.h"
#include "ui/GuiOperator.h"
#include "ui/Images.h"
#include "ui/KeypadKeyControl.h"
#include "ui/ProtocolList.h"
#include "ui/RecentFiles.h"
#include "ui/ResultBanner.h"
#include "ui/StationReport.h"
#include "ui/StepStrip.h"
#include "ui/TestTreeView.h"
#include "ui/TextScale.h"
#include "ui/UnitHistoryDlg.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QResizeEvent>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <algorithm>
#include <optional>

namespace {

// The two leading spaces set the text off from the panel's frame. SetFileLabel adds the same two,
// and the code that passes the label on, for the key list and the run detail, trims them.
const QString kFileLabelText = QStringLiteral("  Test file label");
const QString kHeaderText = QStringLiteral("  Test Case: No test case in process");

QString UiFolder()
{
    return CombinePath(ProgramFolder(), QStringLiteral("Ui"));
}

// "Ui/<name>" in the program's folder, or "about:blank" when it is missing.
QString UiPage(const QString &sName)
{
    const QString file = CombinePath(UiFolder(), sName);
    // A folder of that name does not count as a page, so it gives "about:blank" as well.
    return QFileInfo(file).isFile() ? file : QStringLiteral("about:blank");
}

// A saved window or panel size below these made part of the window
// unusable: the design's size is kept instead (the protocol's panel has the
// same minimum in the design).
const QSize kMinWindow(200, 150);
// RestorePanel asks this many pixels both of the saved panel and of its neighbour.
constexpr int kMinPanel = 40;
// Coordinates beyond this lie off any screen (and would overflow a QRect).
constexpr int kFarOff = 1 << 20;

// The saved rectangle, when its size is usable.
std::optional<QRect> UsableRect(const TRect &aSaved)
{
    // Tested before the subtractions below: with corners of at most 1 << 20 in size, a width or
    // height stays within 1 << 21, so the int arithmetic cannot overflow whatever the settings
    // hold.
    for (const int i : { aSaved.Left, aSaved.Top, aSaved.Right, aSaved.Bottom })
        if (i < -kFarOff || i > kFarOff)
            return std::nullopt;
    // Right and Bottom lie one beyond the last pixel, as SaveSettings writes them: a window at
    // left 100 and 800 wide is saved with Right 900, and 900 - 100 gives the 800 back.
    // QRect::right() would be 899 here.
    const QRect r(aSaved.Left, aSaved.Top, aSaved.Right - aSaved.Left, aSaved.Bottom - aSaved.Top);
    // Swapped corners give a negative width or height and are turned down here too, as is an empty
    // rectangle.
    if (r.width() < kMinWindow.width() || r.height() < kMinWindow.height())
        return std::nullopt;
    return r;
}

// aRect moved, and shrunk where it is larger, into aArea.
QRect FitInto(const QRect &aRect, const QRect &aArea)
{
    // Shrinking comes first: std::clamp needs its upper limit not below the lower one, which holds
    // only when the rectangle is no larger than the area. In an area from 0 to 1919, a window 800
    // wide may have its left edge from 0 to 1919 - 800 + 1 = 1120; one 2500 wide is cut to 1920
    // and can only start at 0.
    QRect r(aRect.topLeft(), aRect.size().boundedTo(aArea.size()));
    r.moveLeft(std::clamp(r.left(), aArea.left(), aArea.right() - r.width() + 1));
    r.moveTop(std::clamp(r.top(), aArea.top(), aArea.bottom() - r.height() + 1));
    return r;
}

// The size the window is designed for (its client area with the tool bar
// and the status bar): the indicators grow as the window grows beyond it.
const QSize kDesignSize(726, 519 + 60);
// The step strip and the tree's emphasis follow a fast run ten times a
// second: more often nobody could read them, and the tree would be drawn
// anew for every frame.
constexpr int kStepFrameMs = 100;

// The label is made without a parent; the layout that takes it hands it to its own widget, which
// then deletes it. The Ignored size policy of the header is set by the caller, as the file label
// keeps the default.
QLabel *Panel(const QString &sText, const QString &sHint)
{
    auto *label = new QLabel(sText);
    label->setFixedHeight(20);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setFrameShape(QFrame::StyledPanel);
    label->setToolTip(sHint);
    label->setStatusTip(sHint);
    return label;
}

} // namespace

// The order of the calls matters. Runner, recorder and monitor come first because the layout and
// the connections use them; the layout comes before the uploader, which writes to FFleetPanel, and
// before FindPages, which needs FManual. SyncActions needs FFileMenu from CreateMenus, and
// ApplyTextScale needs FTextSizeMenu from there. The key assignments made in CreateDialogs take
// the list of actions, so they follow CreateActions.
TfrmMain::TfrmMain(const QStringList &aArguments, QWidget *aParent)
    : QMainWindow(aParent)
    , FOptions(TStartOptions::Parse(aArguments))
{
    // Chosen before the first use of the settings: Title() in the next step already asks for the
    // socket, and the results file and station settings are read later on.
    if (FOptions.Socket)
        TRegIO::Instance()->ChooseSocket(*FOptions.Socket);
    setWindowTitle(Title());
    FOperator = std::make_unique<TGuiOperator>(*this);
    FRunner = std::make_unique<TProcessRunner>(FOperator.get());
    FRecorder = std::make_unique<TRunRecorder>(FRunner.get());
    FMonitor = std::make_unique<TRunMonitor>(FRunner.get());
    FMonitor->FollowRecord(FRecorder.get());
    FRecorder->OnWriteError = [this](const QString &sError) {
        const QString text = QStringLiteral("Results not written: ") + sError;
        TMsg::Error(text);
        FOperator->ErrorBox(text);
    };
    // The file and the store take the record as the run ends.
    FRecorder->SetKeepLastRecord(false);
    FWriter = std::make_unique<TResultsWriter>(FRunner.get(), FRecorder.get());
    // Results file and station settings are asked for at the start of each process, not once in
    // the constructor, so a change made between two runs counts for the next one without loading
    // the definition again.
    connect(FRunner.get(), &TProcessRunner::ProcessStarted, this, [this] {
        FRecorder->SetOutputFile(TRegIO::Instance()->ResultsFile());
        const TStationSettings station = TStationSettings::Read();
        station.ApplyTo(*FRecorder);
        FWriter->SetStoreFile(station.StoreFile());
    });
    CreateActions();
    CreateLayout();
    CreateUploader();
    // The ID files that "FleetIds" maps go to the same fleet database.
    FIdPools = std::make_unique<TFleetIdPools>(TFleetSettings::Read(), TStationSettings::Read().StoreFile());
    CreateMenus();
    CreateToolBar();
    ConnectRunner();
    ConnectMonitor();
    InstallSink();
    RegisterStandardEscapeTags();
    FindPages();
    // Comes after the runner and the monitor are connected, so that signals this state raises find
    // their receivers in place.
    FRunner->SetProcessState(psNoProcess);
    if (FOptions.DebugOn) {
        acViewMsgDebug->setVisible(true);
        acViewMsgDebug->setChecked(true);
        FRunner->SetOperatorName(QStringLiteral("De Bug"));
    }
    ShowOperatorName();
    CreateDialogs();
    ApplyTextScale();
    // Installed on the application and not on the window, so that eventFilter sees keys whichever
    // widget has the focus. The destructor takes it off again.
    qApp->installEventFilter(this);
    resize(kDesignSize);
    // Depends on the resize just before, since rect() supplies half the window's size. This
    // centred place is only the default: RestoreGeometry replaces it at the first show when the
    // saved one is usable.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// The station's runs go on to the fleet database while the window tests;
// the store and the database are those of the settings at start.
void TfrmMain::CreateUploader()
{
    // With the fleet switched off or no store file, FUploader stays null and the fleet panel stays
    // hidden, as CreateLayout left it.
    const TFleetSettings fleet = TFleetSettings::Read();
    const QString store = TStationSettings::Read().StoreFile();
    if (!fleet.Enabled() || store.isEmpty())
        return;
    // Queued, so Wake is run by the event loop and not inside the recorder's own signal. FUploader
    // as the context ends the connection when the uploader is destroyed, which keeps the captured
    // window pointer from reaching for an uploader that has gone.
    FUploader = std::make_unique<TFleetUploader>(fleet, store);
    connect(
        FRecorder.get(), &TRunRecorder::Recorded, FUploader.get(), [this] { FUploader->Wake(); }, Qt::QueuedConnection);
    connect(FUploader.get(), &TFleetUploader::StatusChanged, this, &TfrmMain::ShowFleetStatus);
    FFleetPanel->setText(QStringLiteral("Fleet: ..."));
    FFleetPanel->setToolTip(QStringLiteral("Fleet database \"%1\"").arg(FUploader->DisplayName()));
    FFleetPanel->show();
}

void TfrmMain::ShowFleetStatus()
{
    const TFleetStatus &status = FUploader->Status();
    FFleetPanel->setText(TFleetUploader::StatusText(status));
    // An error takes the place of the database's name in the tip; the name comes back with the
    // first status whose LastError is empty.
    FFleetPanel->setToolTip(status.LastError.isEmpty()
            ? QStringLiteral("Fleet database \"%1\"").arg(FUploader->DisplayName())
            : status.LastError);
}

void TfrmMain::CreateDialogs()
{
    // SetCurrent hands out a plain pointer to an object this window owns. The destructor therefore
    // sets it back to null before the printer is destroyed.
    FLabelPrinter = std::make_unique<TQtLabelPrinter>();
    TLabelPrinter::SetCurrent(FLabelPrinter.get());
    FAbout = std::make_unique<TfrmAbout>(this);
    UpdateLastErrorAction();
    acOptionsExtras->setEnabled(true);
    acHelpAbout->setEnabled(true);
    connect(FViewMenu, &QMenu::aboutToShow, this, &TfrmMain::UpdateLastErrorAction);
    // The dialog is made anew for each use; the tool bar, tree and error report take over the
    // settings only when Execute returns true.
    connect(acOptionsExtras, &QAction::triggered, this, [this] {
        TfrmExtras extras(this);
        if (extras.Execute(*TRegIO::Instance()))
            ApplyDisplaySettings();
    });
    connect(acHelpAbout, &QAction::triggered, this, [this] { FAbout->exec(); });
    // Key assignments look up the actions by caption: all of them exist now.
    FKeys = std::make_unique<TKeypadKeyControl>(actions());
    FRecentFiles = std::make_unique<TRecentMenuFileList>(menuBar(), this, 0, 3);
    FRecentFiles->OnOpenFile = [this](const QString &sFileName) { OpenRecentFile(sFileName); };
}

TfrmErrorDlg *TfrmMain::ErrorReportDialog() const
{
    // Asked of the operator object, which exists from early in the constructor: CreateToolBar
    // already needs this dialog through ApplyDisplaySettings, well before CreateDialogs runs.
    return FOperator->ErrorReportDialog();
}

TfrmFinalDlg *TfrmMain::FinalDialog() const
{
    return FOperator->FinalDialog();
}

void TfrmMain::UpdateLastErrorAction()
{
    // Brought up to date when the dialogs are created, at the start of a load and whenever the
    // View menu is about to open.
    acViewLastErrorDlg->setEnabled(ErrorReportDialog()->HasFailedFunction());
}

void TfrmMain::OpenRecentFile(const QString &sFileName)
{
    // Not from within the item's own signal: the load reorders the list and
    // may free the item.
    QTimer::singleShot(0, this, [this, sFileName] {
        // A load may still be waiting for its define document. Cancelling lets it unwind; LoadFile
        // then finds fbLoading set and puts this file into FAfterLoad, to be loaded once the old
        // load has left the stack.
        CancelDefineQuery();
        Guarded([this, sFileName] { LoadFile(sFileName); });
    });
}

void TfrmMain::ApplyHomePage()
{
    // The maker's address is a station setting; without one there is no page
    // to open.
    acHelpHomePage->setEnabled(!TfrmAbout::HomePage().isEmpty());
}

TfrmMain::~TfrmMain()
{
    // Objects go before those they were given pointers to: the writer before the recorder, and
    // both before the runner. The definition is released while the runner still exists. FOperator,
    // which the runner was given, is a member not reset here and so outlives it.
    TLabelPrinter::SetCurrent(nullptr);
    qApp->removeEventFilter(this);
    TDefinitionLoader::ReleaseDefinition(FRunner.get());
    FIdPools.reset();
    FUploader.reset();
    FWriter.reset();
    FRecorder.reset();
    FMonitor.reset();
    FRunner.reset();
    TEscTaggedString::InstanceRelease();
    // The sink calls into this window, so it is cut just before the message object is released.
    // Until here, messages raised while the parts above are destroyed still have a protocol model
    // to go to.
    TMsgClass::Instance()->OnNewMsg = nullptr;
    TMsgClass::ReleaseSingleton();
}

// --- construction -------------------------------------------------------------

QAction *TfrmMain::NewAction(EWindowAction eAction, int iImage)
{
    const TWindowActionRow &row = WindowAction(eAction);
    auto *action = new QAction(row.fsCaption, this);
    action->setStatusTip(row.fsHint);
    // Without a hint the tip is the caption less its "&" marks: "&Open" would give "Open". The
    // status tip stays empty in that case.
    action->setToolTip(row.fsHint.isEmpty() ? QString(row.fsCaption).remove(QLatin1Char('&')) : row.fsHint);
    if (iImage >= 0)
        action->setIcon(Images::ToolImage(EToolImage(iImage)));
    // Qt::Key_unknown in the table marks an action that has no short-cut.
    if (row.Shortcut.key() != Qt::Key_unknown)
        action->setShortcut(QKeySequence(row.Shortcut));
    addAction(action); // short-cuts work whatever menu or bar shows it
    return action;
}

void TfrmMain::CreateActions()
{
    acFileOpen = NewAction(waFileOpen, tiOpen);
    acFileReload = NewAction(waFileReload, tiReload);
    acFileExit = NewAction(waFileExit, tiExit);
    acProcessReset = NewAction(waProcessReset, tiReset);
    acProcessStart = NewAction(waProcessStart, tiStart);
    acProcessStep = NewAction(waProcessStep, tiStep);
    acProcessPause = NewAction(waProcessPause, tiPause);
    acProcessContinue = NewAction(waProcessContinue, tiContinue);
    acProcessStop = NewAction(waProcessStop, tiStop);
    acProcessBreak = NewAction(waProcessBreak, tiBreakPoint);
    acProcessDisableEnable = NewAction(waProcessDisableEnable, tiToggle);
    acViewTreeViewExpant = NewAction(waViewTreeViewExpand, tiExpand);
    acViewTreeViewExpandDefault = NewAction(waViewTreeViewExpandDefault, tiExpandDefault);
    acViewTreeViewCollapse = NewAction(waViewTreeViewCollapse, tiCollapse);
    acViewLastErrorDlg = NewAction(waViewLastErrorDlg);
    acViewListAssignedKeys = NewAction(waViewListAssignedKeys);
    acViewKeyCodes = NewAction(waViewKeyCodes);
    acViewMsgTrace = NewAction(waViewMsgTrace);
    acViewMsgDebug = NewAction(waViewMsgDebug);
    acViewTextLarger = NewAction(waViewTextLarger);
    acViewTextSmaller = NewAction(waViewTextSmaller);
    acViewTextNormal = NewAction(waViewTextNormal);
    acViewReport = NewAction(waViewReport);
    acOptionsSetOperatorName = NewAction(waOptionsSetOperatorName, tiOperator);
    acOptionsSkipErrors = NewAction(waOptionsSkipErrors);
    acOptionsExtras = NewAction(waOptionsExtras);
    acHelpHomePage = NewAction(waHelpHomePage);
    acHelpOnline = NewAction(waHelpOnline, tiHelp);
    acHelpAbout = NewAction(waHelpAbout, tiAbout);
    EditCopy1 = NewAction(waEditCopy, tiCopy);
    EditCut1 = NewAction(waEditCut, tiCut);
    EditPaste1 = NewAction(waEditPaste, tiPaste);
    acSelectTree = NewAction(waSelectTree);

    // Two kinds are mixed here. Start, Step, Pause and Stop show the runner's state, which
    // SyncActions sets; the key codes, trace, debug and skip-errors actions are switches that the
    // user sets and other code reads.
    for (QAction *a : { acProcessStart, acProcessStep, acProcessPause, acProcessStop, acViewKeyCodes, acViewMsgTrace,
             acViewMsgDebug, acOptionsSkipErrors })
        a->setCheckable(true);
    // The constructor shows it again, and checks it, when the debug option was given.
    acViewMsgDebug->setVisible(false);
    acHelpOnline->setEnabled(false);
    acHelpOnline->setVisible(false);
    // Enabled with their dialogs (CreateDialogs).
    acViewLastErrorDlg->setEnabled(false);
    acOptionsExtras->setEnabled(false);
    acHelpAbout->setEnabled(false);

    // An empty name makes LoadFile ask for the file.
    connect(acFileOpen, &QAction::triggered, this, [this] {
        CancelDefineQuery();
        LoadFile(QString());
    });
    // When no file is current, as after a failed or cancelled load, the name is empty and Reload
    // asks for a file just as Open does.
    connect(acFileReload, &QAction::triggered, this, [this] {
        CancelDefineQuery();
        LoadFile(fsCurrentFileName);
    });
    connect(acFileExit, &QAction::triggered, this, &QWidget::close);
    const std::vector<std::pair<QAction *, void (TProcessRunner::*)()>> process
        = { { acProcessReset, &TProcessRunner::Reset }, { acProcessStart, &TProcessRunner::Start },
              { acProcessStep, &TProcessRunner::Step }, { acProcessPause, &TProcessRunner::Pause },
              { acProcessContinue, &TProcessRunner::Continue }, { acProcessStop, &TProcessRunner::Stop },
              { acProcessBreak, &TProcessRunner::SetBreakPoint },
              { acProcessDisableEnable, &TProcessRunner::ToggleEnabled } };
    // The pairs are unpacked as structured bindings, which a C++17 lambda cannot capture by name;
    // "operation = operation" copies the member pointer into the lambda, so it also outlives the
    // local table.
    for (const auto &[action, operation] : process)
        connect(action, &QAction::triggered, this, [this, operation = operation] {
            // Qt flips the mark of a checkable action before triggered arrives, whether or not the
            // runner then does anything. A click on Pause that the runner turns down would leave
            // Pause checked without the SyncActions that follows.
            Guarded([this, operation] { (FRunner.get()->*operation)(); });
            SyncActions(); // a refused action shows the runner's state again
        });
    connect(acViewTreeViewExpant, &QAction::triggered, this, [this] { FRunner->Tree()->ExpandAll(); });
    connect(acViewTreeViewExpandDefault, &QAction::triggered, this, [this] { FRunner->Tree()->ExpandDefault(); });
    connect(acViewTreeViewCollapse, &QAction::triggered, this, [this] { FRunner->Tree()->CollapseAll(); });
    connect(acViewLastErrorDlg, &QAction::triggered, this,
        [this] { Guarded([this] { ErrorReportDialog()->ShowLastReport(); }); });
    connect(acViewListAssignedKeys, &QAction::triggered, this,
        [this] { FKeys->ListAssignments(FFileLabel->text().trimmed()); });
    connect(acViewTextLarger, &QAction::triggered, this, [this] { SetTextScale(TextScale::Larger(fiTextScale)); });
    connect(acViewTextSmaller, &QAction::triggered, this, [this] { SetTextScale(TextScale::Smaller(fiTextScale)); });
    connect(acViewTextNormal, &QAction::triggered, this, [this] { SetTextScale(TextScale::ciNormal); });
    connect(acViewReport, &QAction::triggered, this, [this] {
        if (const QString page = StationReportPage(this); !page.isEmpty())
            FManual->Show(page);
    });
    connect(acOptionsSetOperatorName, &QAction::triggered, this, &TfrmMain::SetOperatorName);
    connect(acHelpHomePage, &QAction::triggered, this, [] {
        const QString address = TfrmAbout::HomePage();
        if (!address.isEmpty())
            QDesktopServices::openUrl(QUrl(address));
    });
    connect(EditCopy1, &QAction::triggered, this, &TfrmMain::Copy);
    connect(EditCut1, &QAction::triggered, this, [this] { ForwardEdit("cut"); });
    connect(EditPaste1, &QAction::triggered, this, [this] { ForwardEdit("paste"); });
    connect(acSelectTree, &QAction::triggered, this, [this] { FTreeView->setFocus(); });
}

void TfrmMain::CreateMenus()
{
    FFileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    FFileMenu->addAction(acFileOpen);
    FFileMenu->addAction(acFileReload);
    FFileMenu->addSeparator();
    // The recent files go here, between the two separators.
    FFileMenu->addSeparator();
    FFileMenu->addAction(acFileExit);
    // Opening the File menu ends a waiting define document: the operator is
    // about to choose something else.
    connect(FFileMenu, &QMenu::aboutToShow, this, &TfrmMain::CancelDefineQuery);

    QMenu *process = menuBar()->addMenu(QStringLiteral("Process"));
    process->addAction(acProcessReset);
    process->addSeparator();
    process->addAction(acProcessStart);
    process->addSeparator();
    process->addActions({ acProcessStep, acProcessPause, acProcessContinue });
    process->addSeparator();
    process->addAction(acProcessStop);
    process->addSeparator();
    process->addAction(acProcessBreak);
    process->addSeparator();
    process->addAction(acProcessDisableEnable);

    FViewMenu = menuBar()->addMenu(QStringLiteral("View"));
    FViewMenu->addActions({ acViewTreeViewExpant, acViewTreeViewExpandDefault, acViewTreeViewCollapse });
    FViewMenu->addSeparator();
    FViewMenu->addAction(acViewLastErrorDlg);
    // The serial of the last run, looked up in the store as it is now.
    FViewMenu->addAction(QStringLiteral("Unit history"), this,
        [this] { TfrmUnitHistory::ShowFor(FRecorder->Summary().Serial, TStationSettings::Read().StoreFile(), this); });
    FViewMenu->addAction(acViewReport);
    FViewMenu->addSeparator();
    FViewMenu->addSeparator();
    FViewMenu->addActions({ acViewListAssignedKeys, acViewKeyCodes, acViewMsgTrace, acViewMsgDebug });
    FViewMenu->addSeparator();
    // Made without a title: ApplyTextScale writes it, with the percentage in force, so it must not
    // run before this menu exists.
    FTextSizeMenu = FViewMenu->addMenu(QString());
    FTextSizeMenu->addActions({ acViewTextLarger, acViewTextSmaller, acViewTextNormal });

    QMenu *options = menuBar()->addMenu(QStringLiteral("Options"));
    options->addAction(acOptionsSetOperatorName);
    options->addSeparator();
    options->addAction(acOptionsSkipErrors);
    options->addSeparator();
    options->addAction(acOptionsExtras);

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(acHelpOnline);
    // Hidden like the online help entry above it, so that the menu does not begin with a line.
    help->addSeparator()->setVisible(false);
    help->addAction(acHelpHomePage);
    help->addSeparator();
    help->addAction(acHelpAbout);

    QMenu *edit = menuBar()->addMenu(QStringLiteral("Edit"));
    edit->addActions({ EditCut1, EditCopy1, EditPaste1 });
    // Only the menu's entry in the bar is hidden. The short-cuts for cut, copy and paste go on
    // working because NewAction has added the actions to the window itself.
    edit->menuAction()->setVisible(false);
}

void TfrmMain::CreateToolBar()
{
    FToolBar = addToolBar(QStringLiteral("Tools"));
    FToolBar->setMovable(false);
    FToolBar->setObjectName(QStringLiteral("ToolBar"));
    FToolBar->addActions({ acFileOpen, acFileReload });
    FToolBar->addSeparator();
    FToolBar->addAction(acProcessReset);
    FToolBar->addSeparator();
    FToolBar->addAction(acProcessStart);
    FToolBar->addSeparator();
    FToolBar->addActions({ acProcessStep, acProcessPause, acProcessContinue });
    FToolBar->addSeparator();
    FToolBar->addAction(acProcessStop);
    FToolBar->addSeparator();
    FToolBar->addAction(acProcessBreak);
    FToolBar->addSeparator();
    FToolBar->addAction(acProcessDisableEnable);
    FToolBar->addSeparator();
    FToolBar->addActions({ acViewTreeViewExpant, acViewTreeViewExpandDefault, acViewTreeViewCollapse });
    // The bar's own captions are short.
    const std::vector<std::pair<QAction *, QString>> captions
        = { { acProcessDisableEnable, QStringLiteral("Toggle") }, { acViewTreeViewExpant, QStringLiteral("Expand") },
              { acViewTreeViewExpandDefault, QStringLiteral("Expand Default") },
              { acViewTreeViewCollapse, QStringLiteral("Collapse") } };
    // The short text goes to the button and not to the action: the menus show the action's
    // caption, and key assignments find an action by exactly that caption.
    for (const auto &[action, caption] : captions)
        if (auto *button = qobject_cast<QToolButton *>(FToolBar->widgetForAction(action)))
            button->setText(caption);
    // A first pass with the settings as they are now; FirstActivation repeats it once the user's
    // settings are loaded.
    ApplyDisplaySettings();
}

void TfrmMain::CreateLayout()
{
    FFileLabel = Panel(kFileLabelText, QStringLiteral("Indicates current test file label and version"));
    FTreeView = new TTestTreeView(FRunner->Tree());
    FLeftPanel = new QWidget;
    auto *left = new QVBoxLayout(FLeftPanel);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    left->addWidget(FFileLabel);
    left->addWidget(FTreeView);

    FBanner = new TResultBanner(FMonitor.get());
    FHeader = Panel(kHeaderText, QStringLiteral("Indicates current test case in process"));
    // A new case's text never changes the layout, and a running process
    // shows it at most once per frame.
    FHeader->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    FHeaderFrame = new QTimer(this);
    FHeaderFrame->setSingleShot(true);
    // ShowTestCaseHeader starts this timer only when it is idle, so ten cases beginning within 16
    // ms lead to one change of the label, with the newest text.
    FHeaderFrame->setInterval(16);
    connect(FHeaderFrame, &QTimer::timeout, this, [this] { FHeader->setText(fsHeaderText); });
    FStrip = new TStepStrip(FMonitor.get());
    FManual = new TManualPane;
    // A plain viewer: the detail never starts the web engine.
    FDetail = new QTextBrowser;
    FDetail->setObjectName(QStringLiteral("RunDetail"));
    FDetail->setOpenLinks(false);
    FDetail->setToolTip(QStringLiteral("Indicates the result of the test process"));
    FPages = new QStackedWidget;
    // The page added first is the one a QStackedWidget shows, so the window opens on the manual
    // and not on the run detail.
    FPages->addWidget(FManual);
    FPages->addWidget(FDetail);
    auto *top = new QWidget;
    auto *topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(0);
    topLayout->addWidget(FBanner);
    topLayout->addWidget(FHeader);
    topLayout->addWidget(FStrip);
    topLayout->addWidget(FPages, 1);

    FIndicatorPanel = new TIndicatorPanel;
    FProtocolModel = new TProtocolModel(this);
    FProtocolView = new TProtocolView(FProtocolModel);
    FBottomPanel = new QWidget;
    auto *bottom = new QVBoxLayout(FBottomPanel);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);
    bottom->addWidget(FIndicatorPanel);
    bottom->addWidget(FProtocolView);

    FSplitterBottom = new QSplitter(Qt::Vertical);
    FSplitterBottom->setHandleWidth(4);
    FSplitterBottom->addWidget(top);
    FSplitterBottom->addWidget(FBottomPanel);
    // 391 + 128 is the 519 of the design's height, and the 169 + 557 of the other splitter is its
    // width of 726. Both are starting shares, replaced by RestorePanel when usable sizes were
    // saved.
    FSplitterBottom->setSizes({ 391, 128 });
    FBottomPanel->setMinimumHeight(40);
    // As the design's docked panels: the protocol and the tree keep their
    // sizes when the window's changes; the manual takes the rest.
    FSplitterBottom->setStretchFactor(0, 1);
    FSplitterBottom->setStretchFactor(1, 0);

    FSplitterLeft = new QSplitter(Qt::Horizontal);
    FSplitterLeft->setHandleWidth(4);
    FSplitterLeft->addWidget(FLeftPanel);
    FSplitterLeft->addWidget(FSplitterBottom);
    FSplitterLeft->setSizes({ 169, 557 });
    // An explicit minimum takes the place of the one the layout works out from the file label and
    // the tree, so the splitter can make this panel as narrow as the user likes.
    FLeftPanel->setMinimumWidth(1);
    FSplitterLeft->setStretchFactor(0, 0);
    FSplitterLeft->setStretchFactor(1, 1);
    setCentralWidget(FSplitterLeft);

    FOperatorPanel = new QLabel;
    statusBar()->addPermanentWidget(FOperatorPanel);
    FFleetPanel = new QLabel;
    // Stays hidden unless CreateUploader finds a fleet database to report on.
    FFleetPanel->hide();
    statusBar()->addPermanentWidget(FFleetPanel);

    // Selection and click are separate paths: moving through the tree with the keys changes the
    // runner's selected node as well, while TreeClicked deals with the mouse and the Shift and
    // Ctrl keys.
    connect(FTreeView, &TTestTreeView::NodeSelected, this, [this](TTestNode *aNode) { FRunner->SelectNode(aNode); });
    connect(FTreeView, &TTestTreeView::NodeClicked, this, &TfrmMain::TreeClicked);
    connect(FManual, &TManualPane::Request, this, &TfrmMain::PageRequest);
}

void TfrmMain::ConnectRunner()
{
    connect(FRunner.get(), &TProcessRunner::ActionsChanged, this, &TfrmMain::SyncActions);
    // A running process changes the tree and the protocol far faster than a
    // screen shows: they keep up at the screen's pace, and show everything
    // the moment the process stops or pauses.
    connect(FRunner.get(), &TProcessRunner::ProcessStateChanged, this, [this](int iState) {
        // Just these three states count as running. A pause is not among them, so it ends the
        // deferred drawing and the operator sees the tree and protocol as they stand.
        const bool running = iState == psRunning || iState == psStepping || iState == psContinued;
        FTreeView->SetDeferred(running);
        FProtocolModel->SetDeferred(running);
        // A case shown last stays; with the tree gone it is no longer there.
        if (!running && FHeaderFrame->isActive()) {
            // A header text is still waiting for its frame. It is written at once, as the process
            // may already be over; without a process it is dropped, so that it cannot overwrite
            // the idle heading later.
            FHeaderFrame->stop();
            if (iState != psNoProcess)
                FHeader->setText(fsHeaderText);
        }
    });
}

void TfrmMain::ConnectMonitor()
{
    FStepFrame = new QTimer(this);
    FStepFrame->setSingleShot(true);
    FStepFrame->setInterval(kStepFrameMs);
    connect(FStepFrame, &QTimer::timeout, this, &TfrmMain::ShowStep);
    connect(FMonitor.get(), &TRunMonitor::StepChanged, this, &TfrmMain::StepChanged);
    connect(FMonitor.get(), &TRunMonitor::OutcomeChanged, this, &TfrmMain::UpdateDetail);
    // The last step of a run may still be waiting for its 100 ms frame. Showing it here brings the
    // strip up to date at once and takes the emphasis off the tree.
    connect(FRunner.get(), &TProcessRunner::ProcessStateChanged, this, [this](int iState) {
        if (iState != psRunning && iState != psStepping && iState != psContinued)
            ShowStep();
    });
    // The detail comes to the front at both ends of a run: at the start it replaces the page of
    // the load, at the finish it shows the result even if another page was opened in between.
    connect(FRunner.get(), &TProcessRunner::ProcessStarted, this, &TfrmMain::ShowRunDetail);
    connect(FRunner.get(), &TProcessRunner::ProcessFinished, this, &TfrmMain::ShowRunDetail);
}

void TfrmMain::StepChanged()
{
    // An active timer is left alone on purpose. Restarting it would put the frame off with each
    // step: with steps 10 ms apart a 100 ms timer would not fire before the run ended.
    if (!FStepFrame->isActive())
        FStepFrame->start();
}

void TfrmMain::ShowStep()
{
    // Called directly at a pause or stop as well as by the timer; stopping the timer keeps a
    // pending frame from repeating the work.
    FStepFrame->stop();
    FStrip->Refresh();
    const int state = FRunner->ProcessState();
    const bool running = state == psRunning || state == psStepping || state == psContinued;
    // A null node takes the emphasis away, which happens as soon as the process is not running,
    // even if the monitor still holds its last step.
    FTreeView->SetEmphasised(running && FMonitor->HasStep() ? FMonitor->Step().Node : nullptr);
}

bool TfrmMain::DetailShown() const
{
    return FPages->currentWidget() == FDetail;
}

void TfrmMain::ShowRunDetail()
{
    // The two names differ only when the definition has brought a page of its own. If that page is
    // the one last asked of the pane, it stays in front during the run; so does a define document
    // that is waiting for its answer. A page opened since then by other means gives way to the
    // detail.
    const bool ownPage
        = fsUiScriptHtml != fsUiReadyHtml && FManual->Requested() == ManualAddress::ToUrl(fsUiScriptHtml);
    if (ownPage || FDefineLoop)
        return;
    UpdateDetail();
    FPages->setCurrentWidget(FDetail);
}

void TfrmMain::UpdateDetail()
{
    // Also runs on each change of the outcome while the manual is in front, so the detail is
    // current whenever it is brought forward.
    FDetail->setHtml(TResultBanner::DetailHtml(*FMonitor, FFileLabel->text().trimmed()));
}

void TfrmMain::SetTextScale(int iPercent)
{
    // A step beyond either end lands on the limit itself. SaveSettings stores the value kept here,
    // so the size lasts into the next session.
    fiTextScale = std::clamp(iPercent, int(TRegIO::ciMinTextScale), int(TRegIO::ciMaxTextScale));
    ApplyTextScale();
}

void TfrmMain::ApplyTextScale()
{
    const double factor = fiTextScale / 100.0;
    // Scaling starts from the application's font each time and not from the widget's present one,
    // so it does not add up: setting 120 % twice stays at 120 % instead of reaching 144 %.
    const QFont normal = QApplication::font();
    FTreeView->setFont(TextScale::Scaled(normal, factor));
    FProtocolView->SetTextScale(factor, TextScale::PixelFactor(fiTextScale, this));
    FBanner->SetTextScale(fiTextScale);
    FStrip->SetTextScale(fiTextScale);
    // The detail is a fifth larger than the tree at each setting: at 150 % its factor is 1.5 * 1.2
    // = 1.8.
    FDetail->setFont(TextScale::Scaled(normal, factor * 1.2));
    ApplyIndicatorZoom();
    FTextSizeMenu->setTitle(Format(QStringLiteral("Text Size (%d %%)"), { fiTextScale }));
    acViewTextNormal->setEnabled(fiTextScale != TextScale::ciNormal);
}

void TfrmMain::ApplyIndicatorZoom()
{
    // The smaller ratio decides, so the indicators fit both ways, and a window below the design's
    // size does not shrink them. At 1089 x 1158 the ratios to 726 x 579 are 1.5 and 2.0, which
    // gives 1.5; at 1452 x 579 they are 2.0 and 1.0, which gives 1.0.
    const double grown
        = std::max(1.0, std::min(double(width()) / kDesignSize.width(), double(height()) / kDesignSize.height()));
    FIndicatorPanel->SetZoom(TextScale::PixelFactor(fiTextScale, this) * grown);
}

void TfrmMain::resizeEvent(QResizeEvent *aEvent)
{
    QMainWindow::resizeEvent(aEvent);
    // A resize may arrive before CreateLayout has made the panel.
    if (FIndicatorPanel)
        ApplyIndicatorZoom();
}

void TfrmMain::SyncActions()
{
    const std::vector<std::pair<EProcessAction, QAction *>> map = { { paStart, acProcessStart },
        { paStep, acProcessStep }, { paPause, acProcessPause }, { paContinue, acProcessContinue },
        { paStop, acProcessStop }, { paReset, acProcessReset }, { paBreakPoint, acProcessBreak },
        { paToggle, acProcessDisableEnable }, { paOpen, acFileOpen }, { paReload, acFileReload } };
    for (const auto &[state, action] : map) {
        action->setEnabled(FRunner->IsEnabled(state));
        // setChecked raises toggled but not triggered, to which the runner's operations are
        // connected, so showing the state does not start, pause or stop anything.
        if (action->isCheckable())
            action->setChecked(FRunner->IsChecked(state));
    }
    FFileMenu->menuAction()->setEnabled(FRunner->IsEnabled(paFileMenu));
}

void TfrmMain::FindPages()
{
    // Both pages are looked for where they are loaded from: the Ui folder
    // beside the program.
    fsUiReadyHtml = UiPage(QStringLiteral("Ready.html"));
    // Equal names mean that the definition has brought no page of its own; ShowRunDetail and
    // AfterLoad test for just that. SetScriptDoc makes them differ and BeforeLoad makes them equal
    // again.
    fsUiScriptHtml = fsUiReadyHtml;
    fsUiScriptErrorHtml = UiPage(QStringLiteral("ScriptError.html"));
    FManual->SetOwnPages({ fsUiReadyHtml, fsUiScriptErrorHtml });
    UpdateTrustedFolders(QString());
}

// --- protocol -----------------------------------------------------------------

void TfrmMain::InstallSink()
{
    TMsgClass::Instance()->OnNewMsg
        = [this](void *, TMsgId aId, const QString &aText) { ProtocolMessage(TMsgTypeId(aId.TypeNo()), aText); };
}

void TfrmMain::ProtocolMessage(TMsgTypeId aType, const QString &aText)
{
    // Hints go to the status bar alone and leave no line in the protocol.
    if (aType == eHint) {
        statusBar()->showMessage(aText);
        return;
    }
    // Decided as the message arrives: what is dropped while its switch is off does not appear when
    // the switch is turned on later.
    if ((aType == eDebug && !acViewMsgDebug->isChecked()) || (aType == eTrace && !acViewMsgTrace->isChecked()))
        return;
    try {
        FProtocolModel->AddMessage(aType, aText, ProtocolLines::CurrentTime());
    } catch (const std::exception &e) {
        // Raising here would land in whatever code was logging.
        qWarning("%s", e.what());
    }
}

void TfrmMain::ProtocolSeparator()
{
    FProtocolModel->AddSeparator();
}

void TfrmMain::Copy()
{
    // The protocol supplies its selected lines as text itself; for other widgets the copy goes the
    // general way through ForwardEdit.
    if (FProtocolView->hasFocus()) {
        QApplication::clipboard()->setText(FProtocolView->SelectedText());
        return;
    }
    ForwardEdit("copy");
}

void TfrmMain::ForwardEdit(const char *sSlot)
{
    QWidget *focus = QApplication::focusWidget();
    if (focus == nullptr)
        return;
    // Inside a web page the focus lies on a child widget of the view, so the search goes up
    // through the parents. The view takes page actions instead of the slots "cut", "copy" and
    // "paste" that text fields have.
    for (QWidget *w = focus; w != nullptr; w = w->parentWidget()) {
        if (auto *view = qobject_cast<QWebEngineView *>(w)) {
            const QByteArray slot(sSlot);
            view->triggerPageAction(slot == "copy" ? QWebEnginePage::Copy
                    : slot == "cut"                ? QWebEnginePage::Cut
                                                   : QWebEnginePage::Paste);
            return;
        }
    }
    // The slot is found by name at run time. For a focus widget without such a slot the call fails
    // and nothing is changed.
    QMetaObject::invokeMethod(focus, sSlot);
}

// --- start-up -----------------------------------------------------------------

void TfrmMain::showEvent(QShowEvent *aEvent)
{
    QMainWindow::showEvent(aEvent);
    if (fbInitialized)
        return;
    // Set before the work, not after it: loading and its message boxes run event loops of their
    // own, and a further show event during them must not begin the start-up a second time.
    fbInitialized = true;
    Guarded([this] { FirstActivation(); });
}

void TfrmMain::FirstActivation()
{
    // The settings come first because the later steps read them: the code page has to be set
    // before a definition is loaded, and the command line falls back on the last file stored
    // there.
    TRegIO *reg = TRegIO::Instance();
    ApplySettings(reg->CurrentUserLoad());
    if (!CodePage::SetSystemCodePage(reg->CodePage))
        TMsg::Warning("Unknown code page \"%s\" in the settings, windows-1252 is used", { reg->CodePage });
    ApplyDisplaySettings();
    ApplyTextScale();
    EvaluateCommandLine();
}

void TfrmMain::ApplySettings(bool bFound)
{
    // Without stored settings the design's size, the centred place and the design's panel sizes
    // remain.
    if (!bFound)
        return;
    const TRegIO *reg = TRegIO::Instance();
    RestoreGeometry(reg->Position);
    // The window has its size now: the panels are measured against it.
    RestorePanel(FSplitterLeft, 0, reg->SplitterPosH);
    RestorePanel(FSplitterBottom, 1, reg->SplitterPosV);
    FRecentFiles->LoadFileList(reg->RecentFileList);
    acViewMsgTrace->setChecked(reg->ViewMsgTrace);
    acOptionsSkipErrors->setChecked(reg->OptionsSkipErrors);
    fiTextScale = reg->TextScale;
}

void TfrmMain::RestoreGeometry(const TRect &aSaved)
{
    const std::optional<QRect> saved = UsableRect(aSaved);
    if (!saved)
        return;
    // The screen that shows most of it; the window may have been saved on a
    // screen that is gone, larger, or scaled differently.
    const QScreen *screen = nullptr;
    // Counted as 64-bit areas. Starting from 0 with a strict comparison, a screen that shows
    // nothing of the window is not chosen, and screen stays null when none shows a part of it.
    qint64 shown = 0;
    for (const QScreen *s : QGuiApplication::screens()) {
        const QRect part = s->availableGeometry().intersected(*saved);
        if (qint64(part.width()) * part.height() > shown) {
            shown = qint64(part.width()) * part.height();
            screen = s;
        }
    }
    // At least half of the window has to be on one screen. For 800 x 600, that is 480000 pixels,
    // 240000 visible ones are enough; with fewer the centred place stays.
    if (screen == nullptr || 2 * shown < qint64(saved->width()) * saved->height())
        return;
    // The saved rectangle and setGeometry both leave out the window's frame. The available area is
    // therefore reduced by the frame's margins: with a title bar of 30 pixels the inner part
    // starts at least 30 below the top, and the title bar stays within reach.
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
        frame.bottom() - inner.bottom());
    setGeometry(FitInto(*saved, screen->availableGeometry().marginsRemoved(margins)));
}

void TfrmMain::RestorePanel(QSplitter *aSplitter, int iPanel, int iSaved)
{
    // The sum leaves out the splitter's handle. With 515 in all, a saved height of 128 for the
    // lower panel gives 387 and 128; a saved 500 exceeds 515 - 40 = 475 and is passed over, which
    // leaves the present sizes.
    const int total = aSplitter->sizes().value(0) + aSplitter->sizes().value(1);
    // Too small, or leaving too little beside it: a collapsed panel (a file
    // without these keys gives 0), never a chosen size.
    if (iSaved < kMinPanel || iSaved > total - kMinPanel)
        return;
    if (iPanel == 0)
        aSplitter->setSizes({ iSaved, total - iSaved });
    else
        aSplitter->setSizes({ total - iSaved, iSaved });
}

void TfrmMain::ApplyDisplaySettings()
{
    const TRegIO *reg = TRegIO::Instance();
    // Read by eventFilter, which holds back the tips of the bar's buttons when this is off.
    fbToolTips = reg->ShowToolbarTips;
    FToolBar->setToolButtonStyle(reg->ShowToolbarCaption ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
    FToolBar->setIconSize(reg->ShowToolbarCaption ? QSize(24, 24) : QSize(18, 18));
    FTreeView->setRootIsDecorated(reg->ShowTreeButtonAndLines);
    // Only a change: switching it on again would drop a report not yet shown.
    if (ErrorReportDialog()->Active() != reg->ShowErrorReportDlg)
        ErrorReportDialog()->SetActive(reg->ShowErrorReportDlg);
    ApplyHomePage();
}

void TfrmMain::EvaluateCommandLine()
{
    // Has already shown the ready page, and reported a file that was not found, when it comes back
    // empty.
    const QString queued = CommandLineFile();
    // A load clears the protocol: switches it could not use are told after it.
    const auto unusable = [errors = FOptions.Errors] {
        for (const QString &error : errors)
            TMsg::Error(error);
    };
    if (queued.isEmpty()) {
        unusable();
        return;
    }
    // Queued before the load is handed to the runner, so that RunAfterLoad finds it when the load
    // ends.
    FAfterLoad.push_back(unusable);
    fsNewDefFileName = queued;
    // Only a file named on the command line may start by itself. The last file of an earlier
    // session is loaded but left waiting for the operator, even when the start option was given.
    fbAutoStart = FOptions.HasFile && FOptions.AutoStart;
    FRunner->InitNewDefFile(queued, fbAutoStart);
}

QString TfrmMain::CommandLineFile()
{
    if (FOptions.HasFile) {
        QString file = ResolveFileName(FOptions.FileName, false);
        // A name typed in a shell means the shell's folder when the
        // program's folder has no such file.
        if ((file.isEmpty() || !QFileInfo(file).isFile()) && QFileInfo(FOptions.FileName).isFile())
            file = QFileInfo(FOptions.FileName).absoluteFilePath();
        // The program's folder goes before the shell's when both have a file of that name. A named
        // file that is in neither ends here with an error and an empty result; the last file is
        // not loaded in its place.
        if (!file.isEmpty() && QFileInfo(file).isFile())
            return file;
        ShowPage(fsUiReadyHtml);
        TMsg::Error(
            QStringLiteral("Application parameter file not found: ") + (file.isEmpty() ? FOptions.FileName : file));
        return QString();
    }
    const QString last = TRegIO::Instance()->LastFile;
    if (!last.isEmpty() && QFileInfo(last).isFile())
        return last;
    ShowPage(fsUiReadyHtml);
    return QString();
}

// --- loading ------------------------------------------------------------------

void TfrmMain::LoadDefinitionFile(const QString &sFileName)
{
    fsNewDefFileName.clear();
    LoadFile(sFileName);
    // Paints at once instead of waiting for the event loop, so the new definition is visible even
    // if the caller carries straight on with a run.
    repaint();
}

void TfrmMain::LoadFile(const QString &sFileName)
{
    // Reached when the event loop of a define document, or of a dialog shown by the loader,
    // delivers a further request to load. Two loaders must not work on the same runner at once.
    if (fbLoading) {
        // The load on the stack ends first; a waiting define document is
        // cancelled so that it does.
        FAfterLoad.push_back([this, sFileName] { LoadFile(sFileName); });
        CancelDefineQuery();
        return;
    }
    FProtocolModel->Clear();
    FIndicatorPanel->setFixedHeight(0);
    // This copy is needed: Reload passes fsCurrentFileName itself by reference, and BeforeLoad
    // clears that member before the loader has its name.
    QString name = sFileName;
    if (name.isEmpty() || !QFileInfo(name).isFile()) {
        name = AskDefinitionFile(name);
        // Giving up the dialog comes before BeforeLoad, so the definition loaded earlier, its keys
        // and its title stay in use; only the protocol and the indicators' height have been reset.
        if (name.isEmpty()) {
            TMsg::Info(QStringLiteral("Load test process \"%s\""), { sFileName });
            return;
        }
    }
    name = QFileInfo(name).absoluteFilePath();
    BeforeLoad(name);
    // Covers just the loader's time on the stack. LoadFile and closeEvent take it as the sign that
    // they have to wait.
    fbLoading = true;
    ELoadOutcome outcome = loFailed;
    try {
        TDefinitionLoader loader(FRunner.get(), FOperator.get());
        loader.DefineQuery = this;
        loader.Printers = &FPrinters;
        loader.ErrorReport = ErrorReportDialog();
        loader.Defines = FOptions.Defines;
        outcome = loader.Load(name);
        FRecorder->SetDefinitionSha256(loader.FileSha256());
    } catch (...) {
        // The same clean-up as on the normal way out, then the error goes on to the caller. Were
        // the flag left set, later loads would be queued for an end that does not come, and the
        // window would refuse to close.
        fbLoading = false;
        RunAfterLoad();
        throw;
    }
    fbLoading = false;
    // Comes before RunAfterLoad, so the title, page and file name of this load are settled before
    // a waiting request is posted.
    AfterLoad(outcome, name);
    RunAfterLoad();
}

// A station that tests several units at once has a window per socket: the
// title tells them apart.
QString TfrmMain::Title()
{
    const TRegIO *reg = TRegIO::Instance();
    return reg->SocketNamed() ? Format("%s (Socket %d)", { ProgramName(), reg->Socket() }) : ProgramName();
}

void TfrmMain::BeforeLoad(const QString &sFileName)
{
    // Everything the loader may fill in again through this window, such as the page, the keys and
    // the label, is emptied before it starts, not after. The file name stays empty until AfterLoad
    // sets it, so a load that fails leaves no current file, and SaveSettings then keeps the last
    // file already stored.
    fsCurrentFileName.clear();
    fsUiScriptHtml = fsUiReadyHtml;
    ClearKeyAssignments();
    ErrorReportDialog()->Clear();
    UpdateLastErrorAction();
    FinalDialog()->SetFileLabel(QString());
    UpdateTrustedFolders(sFileName);
    ShowPage(fsUiReadyHtml);
    FHeader->setText(kHeaderText);
    FBanner->SetIdleText(QString());
    FFileLabel->clear();
    FFileLabel->setToolTip(QString());
    setWindowTitle(Title());
}

void TfrmMain::AfterLoad(int iOutcome, const QString &sFileName)
{
    // Both loaded outcomes make the file current and put it among the recent ones, so a definition
    // with errors can be corrected and reloaded. After loCancelled and loFailed the name stays
    // empty, as BeforeLoad left it.
    switch (ELoadOutcome(iOutcome)) {
    case loCancelled:
        break;
    case loLoaded:
        fsCurrentFileName = sFileName;
        FRecorder->SetDefinitionFile(sFileName);
        ErrorReportDialog()->FsFileName = sFileName;
        setWindowTitle(Format(QStringLiteral(" %s - %s"), { Title(), sFileName }));
        setToolTip(Format(QStringLiteral("Loaded File: \"%s\""), { sFileName }));
        // When the definition has no page of its own, the ready page that BeforeLoad has put up
        // simply stays.
        if (fsUiScriptHtml != fsUiReadyHtml)
            ShowPage(fsUiScriptHtml);
        AddRecentFile(sFileName);
        break;
    case loLoadedWithErrors:
        ShowPage(fsUiScriptErrorHtml);
        fsCurrentFileName = sFileName;
        FRecorder->SetDefinitionFile(sFileName);
        ErrorReportDialog()->FsFileName = sFileName;
        setWindowTitle(Format(QStringLiteral(" %s - %s with Errors"), { Title(), QFileInfo(sFileName).fileName() }));
        setToolTip(Format(QStringLiteral("Loaded File: \"%s\""), { sFileName }));
        AddRecentFile(sFileName);
        break;
    case loFailed:
        ShowPage(fsUiScriptErrorHtml);
        FOperator->ErrorBox(QStringLiteral("Error(s) while loading definition file!"));
        break;
    }
}

void TfrmMain::RunAfterLoad()
{
    std::vector<std::function<void()>> pending;
    // The swap empties the member before anything is posted, so each action runs once, and one
    // queued during a later load waits for that load.
    pending.swap(FAfterLoad);
    for (auto &action : pending)
        QTimer::singleShot(0, this, [this, action] { Guarded(action); });
    // Repeats the close that closeEvent turned down; fbLoading is false by now. It is posted
    // because LoadFile is still on the stack.
    if (fbCloseAfterLoad) {
        fbCloseAfterLoad = false;
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

QString TfrmMain::AskDefinitionFile(const QString &sStart)
{
    // Opens in the folder of the name given, even if that file no longer exists, or else in that
    // of the last file.
    QFileDialog dialog(this, QStringLiteral("Open test file"),
        sStart.isEmpty() ? QFileInfo(TRegIO::Instance()->LastFile).absolutePath() : QFileInfo(sStart).absolutePath(),
        QStringLiteral("Tevrin test files (*.TVD *.tvd)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

void TfrmMain::AddRecentFile(const QString &sFileName)
{
    FRecentFiles->Insert(sFileName);
}

QStringList TfrmMain::RecentFiles() const
{
    // The list keeps its files as one text with a line for each; an empty list gives an empty
    // result and not one empty name.
    return FRecentFiles->GetFileList().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// --- pages --------------------------------------------------------------------

void TfrmMain::ShowPage(const QString &sAddress)
{
    // The pane may lie behind the run detail, so it is brought to the front before it gets its
    // address.
    FPages->setCurrentWidget(FManual);
    FManual->Show(sAddress);
}

void TfrmMain::UpdateTrustedFolders(const QString &sDefinition)
{
    // Built anew for each definition: the Ui folder and, once a file is known, that file's own
    // folder. The folder of the definition before is no longer in the list.
    QStringList folders = { UiFolder() };
    if (!sDefinition.isEmpty())
        folders << QFileInfo(sDefinition).absolutePath();
    FManual->SetTrustedFolders(folders);
}

void TfrmMain::NavigateManual(const QString &sAddress)
{
    ShowPage(sAddress);
}

std::unique_ptr<TMeterWindow> TfrmMain::NewMeterWindow(const QString &sDevice)
{
    return FIndicatorPanel->NewMeterWindow(sDevice);
}

bool TfrmMain::SetScriptDoc(const QString &aFileName, QString &aFullFileName)
{
    aFullFileName = ResolveFileName(aFileName, false);
    // On false the page stays as it was, while aFullFileName has already been overwritten, with an
    // empty text or the name that is no file. On true nothing is shown yet; AfterLoad brings up
    // the page when the load succeeds.
    if (aFullFileName.isEmpty() || !QFileInfo(aFullFileName).isFile())
        return false;
    fsUiScriptHtml = aFullFileName;
    return true;
}

// Called by the loader from within Load, and returns only with an answer. Other events are handled
// meanwhile, so the user can open a menu, choose another file or close the window; those paths go
// through CancelDefineQuery to end the wait.
void TfrmMain::OnDefineQuery(TSimpleString &aDocument)
{
    fsDefineQueryAnswer.clear();
    ShowPage(aDocument.Value);
    QEventLoop loop;
    // A pointer to a local object: not null means that a document is waiting. It is cleared below
    // before the loop goes out of scope.
    FDefineLoop = &loop;
    // The window stays responsive while the operator fills the document.
    while (fsDefineQueryAnswer.isEmpty())
        loop.exec();
    FDefineLoop = nullptr;
    // "Cancelled" is a reserved answer, given by CancelDefineQuery. It goes back to the loader
    // like any other text, in the document's own value.
    ShowPage(fsDefineQueryAnswer == QLatin1String("Cancelled") ? fsUiReadyHtml : fsUiScriptHtml);
    aDocument.Value = fsDefineQueryAnswer;
}

void TfrmMain::SetDefineAnswer(const QString &sAnswer)
{
    // Stored before the loop is told to quit, because OnDefineQuery tests it right after. An empty
    // answer does not end the wait: the loop quits, finds no text and is entered again.
    fsDefineQueryAnswer = sAnswer;
    if (FDefineLoop)
        FDefineLoop->quit();
}

void TfrmMain::CancelDefineQuery()
{
    // The first answer counts: once one is stored and the loop is about to end, a cancel no longer
    // replaces it.
    if (FDefineLoop && fsDefineQueryAnswer.isEmpty())
        SetDefineAnswer(QStringLiteral("Cancelled"));
}

void TfrmMain::PageRequest(const TPageRequest &aRequest)
{
    if (aRequest.Kind == prInitDefineValues) {
        if (FDefineLoop && fsDefineQueryAnswer.isEmpty())
            SetDefineAnswer(aRequest.Text);
        else
            TMsg::Warning(QStringLiteral("Request ignored - no define document waiting: %s"), { aRequest.Text });
    } else if (aRequest.Kind == prCallTestItem) {
        // Outside the browser's callback: the call may run a whole case.
        const QString name = aRequest.Text;
        // The name is copied into the lambda because aRequest is a reference that need not live
        // until the event loop runs it.
        QTimer::singleShot(0, this, [this, name] { Guarded([this, name] { FRunner->CallTestItem(name); }); });
    }
    activateWindow();
    // Takes the keyboard back from the page, so that the keys after a click there go to the tree.
    FTreeView->setFocus();
}

// --- operator -----------------------------------------------------------------

void TfrmMain::SetOperatorName()
{
    FRunner->SetOperatorName(FOperator->AskOperatorName(FRunner->OperatorName()));
    ShowOperatorName();
}

void TfrmMain::ShowOperatorName()
{
    const QString name = FRunner->OperatorName();
    FOperatorPanel->setText(name.isEmpty() ? QString() : QStringLiteral("Operator: ") + name);
}

void TfrmMain::ShowTestCaseHeader(const QString &sText)
{
    fsHeaderText = sText;
    // A running timer is not restarted, otherwise a quick series of cases would keep putting the
    // text off. The timer reads fsHeaderText when it fires and so shows the newest.
    if (!FHeaderFrame->isActive())
        FHeaderFrame->start();
}

void TfrmMain::SetFileLabel(const QString &sLabel, const QString &sVersion)
{
    // The recorder gets the label as written in the definition; the two spaces are added for the
    // panel alone.
    FRecorder->SetFileInfo(sLabel, sVersion);
    FFileLabel->setText(QStringLiteral("  ") + sLabel);
    FFileLabel->setToolTip(Format(QStringLiteral("Test File Label: \"%s\"; Version: %s"), { sLabel, sVersion }));
    FFileLabel->setStatusTip(FFileLabel->toolTip());
    FBanner->SetIdleText(sLabel);
}

bool TfrmMain::AssignKey(int iKeyCode, const QString &sAction)
{
    return FKeys->AppendKey(iKeyCode, sAction);
}

void TfrmMain::ClearKeyAssignments()
{
    FKeys->Clear();
}

bool TfrmMain::RunAssignedKey(int iKeyCode)
{
    return FKeys->ReadIn(iKeyCode);
}

// --- tree and keys ------------------------------------------------------------

void TfrmMain::TreeClicked(TTestNode *aNode, Qt::KeyboardModifiers eModifiers)
{
    Guarded([this, aNode, eModifiers] {
        // Shift is tested first, so it decides when both keys are held.
        if (eModifiers & Qt::ShiftModifier)
            FRunner->NodeShiftClick(aNode);
        else if (eModifiers & Qt::ControlModifier)
            FRunner->NodeCtrlClick(aNode);
        else
            FRunner->TreeClick();
    });
}

bool TfrmMain::eventFilter(QObject *aWatched, QEvent *aEvent)
{
    switch (aEvent->type()) {
    case QEvent::ToolTip:
        // "Show toolbar tips" off: the bar's buttons keep their tips to themselves.
        return !fbToolTips && aWatched->parent() == FToolBar;
    case QEvent::ShortcutOverride:
        // Every key reaches this stage before any short-cut fires.
        if (aEvent == FOfferedKeyEvent)
            return false;
        // Qt offers an unaccepted override to the focus widget and then to its parents, and this
        // filter sees the same event at each of them. Remembering its address gives the key to the
        // runner once. The press and release below forget it, since a later event may lie at the
        // same address.
        FOfferedKeyEvent = aEvent;
        if (KeyPressed(static_cast<QKeyEvent *>(aEvent))) {
            // An accepted override keeps the key's short-cut from firing; Qt then delivers it as
            // an ordinary key press, which the next case has to stop.
            aEvent->accept();
            return true;
        }
        return false;
    case QEvent::KeyPress:
        FOfferedKeyEvent = nullptr;
        // Takes away the press that belongs to a key already handled, so that it does not also
        // type into a field or move through the tree. It works once and for that key alone.
        if (FiSwallowKey != 0 && static_cast<QKeyEvent *>(aEvent)->key() == FiSwallowKey) {
            FiSwallowKey = 0;
            return true;
        }
        return false;
    case QEvent::KeyRelease:
        FOfferedKeyEvent = nullptr;
        return false;
    default:
        return false;
    }
}

bool TfrmMain::KeyPressed(QKeyEvent *aEvent)
{
    // Holding a key down counts as one press; the repeats go to the focus widget as usual.
    if (aEvent->isAutoRepeat())
        return false;
    const int code = VirtualKeys::FromQtKey(aEvent->key(), aEvent->modifiers());
    if (code == 0)
        return false;
    bool handled = false;
    // The runner is offered the key first, even while a modal dialog is open. Listing the key code
    // and running an assigned action come after the test for a dialog, so typing into one does not
    // set off the window's actions.
    Guarded([&] {
        handled = FRunner->OfferKey(code);
        if (handled || QApplication::activeModalWidget() != nullptr)
            return;
        if (acViewKeyCodes->isChecked())
            TMsg::Info(QStringLiteral("Keyboard key 0x%x pressed"), { code });
        handled = RunAssignedKey(code);
    });
    if (handled)
        FiSwallowKey = aEvent->key();
    return handled;
}

// --- closing ------------------------------------------------------------------

void TfrmMain::closeEvent(QCloseEvent *aEvent)
{
    // Comes before the test of fbLoading: without it a load waiting for its document would hold
    // the window open until the operator answered.
    CancelDefineQuery();
    if (fbLoading) {
        // The load on the stack unwinds first; the window closes right after.
        fbCloseAfterLoad = true;
        aEvent->ignore();
        return;
    }
    // A window closed this way reaches ReleaseDefinition twice, here and in the destructor. The
    // settings are written before that, while the window and its panels still have their sizes.
    SaveSettings();
    TDefinitionLoader::ReleaseDefinition(FRunner.get());
    aEvent->accept();
}

void TfrmMain::SaveSettings()
{
    TRegIO *reg = TRegIO::Instance();
    const QRect r = geometry();
    // left + width and not right(), which is one less in QRect: a window at 100 and 800 wide is
    // stored as 100 and 900, from which UsableRect works out 800 again.
    reg->Position = { r.left(), r.top(), r.left() + r.width(), r.top() + r.height() };
    // The width of panel 0 of the left splitter and the height of panel 1 of the bottom one, the
    // same two that ApplySettings passes to RestorePanel.
    reg->SplitterPosH = FLeftPanel->width();
    reg->SplitterPosV = FBottomPanel->height();
    // A session that loaded nothing keeps the last file of the one before.
    if (!fsCurrentFileName.isEmpty())
        reg->LastFile = fsCurrentFileName;
    reg->RecentFileList = FRecentFiles->GetFileList();
    reg->ViewMsgTrace = acViewMsgTrace->isChecked();
    reg->OptionsSkipErrors = acOptionsSkipErrors->isChecked();
    reg->TextScale = fiTextScale;
    // A failed save is only reported; closeEvent goes on and the window closes.
    if (!reg->CurrentUserSave())
        QMessageBox::warning(this, QStringLiteral("Warning"), reg->LastError);
}
