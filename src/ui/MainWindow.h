#pragma once

// Tevrin's main window: it loads definition files, shows the test-case
// tree, the test manual and the protocol and hosts the process runner. The
// runner's questions are the dialogs of its operator (TGuiOperator), which
// hands everything else on to the window.

#include "definition/InterpreterBase.h"
#include "devices/other/ManualDisplay.h"
#include "engine/ProcessRunner.h"
#include "engine/WindowActions.h"
#include "print/PrinterList.h"
#include "ui/Application.h"
#include "ui/ManualPane.h"
#include "ui/MeterWindow.h"

#include <QMainWindow>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QAction;
class QEventLoop;
class QLabel;
class QMenu;
class QSplitter;
class QStackedWidget;
class QTextBrowser;
class QTimer;
class QToolBar;
class TResultBanner;
class TRunMonitor;
class TStepStrip;
class TProtocolModel;
class TProtocolView;
class TTestTreeView;
struct TRect;

class TGuiOperator;
class TfrmErrorDlg;
class TfrmFinalDlg;
class TfrmAbout;
class TKeypadKeyControl;
class TQtLabelPrinter;
class TFleetIdPools;
class TRecentMenuFileList;
class TResultsWriter;
class TFleetUploader;
class TRunRecorder;

class TfrmMain : public QMainWindow, public TDefineDocQuery, public TManualDisplay, public TMeterDisplay
{
    Q_OBJECT
public:
    // aArguments: the command line without the program name.
    explicit TfrmMain(const QStringList &aArguments, QWidget *aParent = nullptr);
    ~TfrmMain() override;

    TProcessRunner *Runner() const { return FRunner.get(); }
    TRunMonitor *Monitor() const { return FMonitor.get(); }
    // "Tevrin", with the socket when one was named: "Tevrin (Socket 2)".
    static QString Title();

    // Loading a file (Open, Reload, recent file, queued file). A name that is
    // no existing file asks with the Open dialog.
    void LoadFile(const QString &sFileName);
    QString CurrentFileName() const { return fsCurrentFileName; }
    bool Loading() const { return fbLoading; }
    bool DefineDocumentWaiting() const { return FDefineLoop != nullptr; }

    // The operator the runner talks to: its dialogs, and for the rest this window.
    TGuiOperator *Operator() const { return FOperator.get(); }
    // What the operator hands on: the header above the test manual, the
    // protocol's run separator, a queued file, the file label, the idle page
    // and the key assignments.
    void ShowTestCaseHeader(const QString &sText);
    void ProtocolSeparator();
    void LoadDefinitionFile(const QString &sFileName);
    void SetFileLabel(const QString &sLabel, const QString &sVersion);
    bool SetScriptDoc(const QString &aFileName, QString &aFullFileName);
    bool AssignKey(int iKeyCode, const QString &sAction);
    // View > Last Error Report is enabled while the report holds a failure.
    void UpdateLastErrorAction();

    // TDefineDocQuery: shows the document and waits for its answer.
    void OnDefineQuery(TSimpleString &aDocument) override;
    // TManualDisplay
    void NavigateManual(const QString &sAddress) override;
    // TMeterDisplay: the indicator panel.
    std::unique_ptr<TMeterWindow> NewMeterWindow(const QString &sDevice) override;

    // The parts tests and the later dialogs look at.
    TProtocolModel *ProtocolModel() const { return FProtocolModel; }
    TProtocolView *ProtocolView() const { return FProtocolView; }
    TTestTreeView *TreeView() const { return FTreeView; }
    TManualPane *ManualPane() const { return FManual; }
    QLabel *FileLabelPanel() const { return FFileLabel; }
    QLabel *HeaderPanel() const { return FHeader; }
    QLabel *OperatorPanel() const { return FOperatorPanel; }
    // "Fleet: N runs waiting", its tool tip the last error; shown only when
    // a fleet database is set.
    QLabel *FleetPanel() const { return FFleetPanel; }
    TFleetUploader *Uploader() const { return FUploader.get(); }
    TIndicatorPanel *IndicatorPanel() const { return FIndicatorPanel; }
    TResultBanner *ResultBanner() const { return FBanner; }
    TStepStrip *StepStrip() const { return FStrip; }
    // The run's detail, shown in the manual's place instead of the Ready page.
    QTextBrowser *DetailView() const { return FDetail; }
    bool DetailShown() const;
    // The text size in percent (View menu, kept in the settings).
    int TextScalePercent() const { return fiTextScale; }
    void SetTextScale(int iPercent);
    QToolBar *ToolBar() const { return FToolBar; }
    QMenu *FileMenu() const { return FFileMenu; }
    QString UiReadyHtml() const { return fsUiReadyHtml; }
    QString UiScriptHtml() const { return fsUiScriptHtml; }
    QString UiScriptErrorHtml() const { return fsUiScriptErrorHtml; }
    // Newest first.
    QStringList RecentFiles() const;
    TfrmErrorDlg *ErrorReportDialog() const;
    TfrmFinalDlg *FinalDialog() const;
    TfrmAbout *AboutBox() const { return FAbout.get(); }
    TKeypadKeyControl *KeyControl() const { return FKeys.get(); }

    // The actions, by their captions' names.
    QAction *acFileOpen, *acFileReload, *acFileExit;
    QAction *acProcessReset, *acProcessStart, *acProcessStep, *acProcessPause, *acProcessContinue, *acProcessStop,
        *acProcessBreak, *acProcessDisableEnable;
    QAction *acViewTreeViewExpant, *acViewTreeViewExpandDefault, *acViewTreeViewCollapse, *acViewLastErrorDlg,
        *acViewListAssignedKeys, *acViewKeyCodes, *acViewMsgTrace, *acViewMsgDebug, *acViewTextLarger,
        *acViewTextSmaller, *acViewTextNormal, *acViewReport;
    QAction *acOptionsSetOperatorName, *acOptionsSkipErrors, *acOptionsExtras;
    QAction *acHelpHomePage, *acHelpOnline, *acHelpAbout;
    QAction *EditCopy1, *EditCut1, *EditPaste1, *acSelectTree;

protected:
    void showEvent(QShowEvent *aEvent) override;
    void closeEvent(QCloseEvent *aEvent) override;
    void resizeEvent(QResizeEvent *aEvent) override;
    bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

    // Seams for the recent-file list and the key assignments.
    virtual void AddRecentFile(const QString &sFileName);
    virtual void ClearKeyAssignments();
    // Runs an assigned action for a key code; true when one ran.
    virtual bool RunAssignedKey(int iKeyCode);
    // The Open dialog; empty when nothing was chosen.
    virtual QString AskDefinitionFile(const QString &sStart);

private:
    void CreateActions();
    // The action of a row of the window's table, with its tool bar picture.
    QAction *NewAction(EWindowAction eAction, int iImage = -1);
    void CreateMenus();
    void CreateToolBar();
    void CreateLayout();
    void ConnectRunner();
    void ConnectMonitor();
    // The strip and the tree's emphasis follow the running step at a pace a
    // person reads, and at once when the process stops or pauses.
    void StepChanged();
    void ShowStep();
    // The detail replaces the Ready page and the pages of steps, never a
    // default document of the definition's own.
    void ShowRunDetail();
    void UpdateDetail();
    void ApplyTextScale();
    // The indicators' zoom: the text size, and more as the window grows
    // beyond its design size.
    void ApplyIndicatorZoom();
    void SyncActions();
    void FindPages();
    void InstallSink();
    void ProtocolMessage(TMsgTypeId aType, const QString &aText);
    void FirstActivation();
    void ApplySettings(bool bFound);
    // A saved rectangle too small to use, or mostly off every screen, leaves
    // the window at its design size and place; any other is brought wholly
    // onto the screen that shows most of it.
    void RestoreGeometry(const TRect &aSaved);
    // The size of panel iPanel (0 or 1) of the splitter, where it is usable.
    void RestorePanel(QSplitter *aSplitter, int iPanel, int iSaved);
    void ApplyDisplaySettings();
    void ApplyHomePage();
    void OpenRecentFile(const QString &sFileName);
    void EvaluateCommandLine();
    // The file the command line (or else the last one) names; empty, after
    // showing the ready page, when there is none.
    QString CommandLineFile();
    void BeforeLoad(const QString &sFileName);
    void AfterLoad(int iOutcome, const QString &sFileName);
    void RunAfterLoad();
    void ShowPage(const QString &sAddress);
    void UpdateTrustedFolders(const QString &sDefinition);
    void PageRequest(const TPageRequest &aRequest);
    void SetDefineAnswer(const QString &sAnswer);
    void CancelDefineQuery();
    void SetOperatorName();
    void ShowOperatorName();
    void Copy();
    void CreateUploader();
    void ShowFleetStatus();
    void ForwardEdit(const char *sSlot);
    void TreeClicked(TTestNode *aNode, Qt::KeyboardModifiers eModifiers);
    bool KeyPressed(QKeyEvent *aEvent);
    void SaveSettings();
    void Guarded(const std::function<void()> &aAction) { ApplicationErrors::Guard(aAction); }

    std::unique_ptr<TGuiOperator> FOperator;
    std::unique_ptr<TProcessRunner> FRunner;
    std::unique_ptr<TRunRecorder> FRecorder;
    std::unique_ptr<TResultsWriter> FWriter;
    std::unique_ptr<TFleetUploader> FUploader;
    std::unique_ptr<TRunMonitor> FMonitor;
    // The fleet database's ID pools for the devices, as the settings were at start.
    std::unique_ptr<TFleetIdPools> FIdPools;
    TSystemPrinters FPrinters;
    TStartOptions FOptions;

    TProtocolModel *FProtocolModel = nullptr;
    TProtocolView *FProtocolView = nullptr;
    TTestTreeView *FTreeView = nullptr;
    TManualPane *FManual = nullptr;
    QLabel *FFileLabel = nullptr;
    QLabel *FHeader = nullptr;
    TResultBanner *FBanner = nullptr;
    TStepStrip *FStrip = nullptr;
    QStackedWidget *FPages = nullptr;
    QTextBrowser *FDetail = nullptr;
    QTimer *FStepFrame = nullptr;
    int fiTextScale = 100;
    QTimer *FHeaderFrame = nullptr;
    QString fsHeaderText;
    QLabel *FOperatorPanel = nullptr;
    QLabel *FFleetPanel = nullptr;
    TIndicatorPanel *FIndicatorPanel = nullptr;
    QWidget *FLeftPanel = nullptr;
    QWidget *FBottomPanel = nullptr;
    QSplitter *FSplitterLeft = nullptr;
    QSplitter *FSplitterBottom = nullptr;
    QToolBar *FToolBar = nullptr;
    QMenu *FFileMenu = nullptr;
    QMenu *FViewMenu = nullptr;
    QMenu *FTextSizeMenu = nullptr;

    bool fbInitialized = false;
    QString fsDefineQueryAnswer = QStringLiteral("Cancelled");
    QString fsUiReadyHtml;
    QString fsUiScriptHtml;
    QString fsUiScriptErrorHtml;
    QString fsCurrentFileName;
    QString fsNewDefFileName;
    bool fbAutoStart = false;

    QEventLoop *FDefineLoop = nullptr;
    bool fbLoading = false;
    bool fbCloseAfterLoad = false;
    std::vector<std::function<void()>> FAfterLoad;
    // A key the hook or an assignment took at its short-cut stage: its key
    // press goes no further.
    int FiSwallowKey = 0;
    // An unaccepted key event travels up the widget chain and meets the
    // filter once per widget: it is offered once.
    const QEvent *FOfferedKeyEvent = nullptr;
    bool fbToolTips = true;

    std::unique_ptr<TKeypadKeyControl> FKeys;
    std::unique_ptr<TRecentMenuFileList> FRecentFiles;

    // The printing service of labels and Print steps, and the dialogs made
    // once at start-up (the about box; the operator makes its own).
    std::unique_ptr<TQtLabelPrinter> FLabelPrinter;
    std::unique_ptr<TfrmAbout> FAbout;
    void CreateDialogs();
};
