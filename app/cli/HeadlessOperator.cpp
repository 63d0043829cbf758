/*
 * Stands in for the operator in a run without a window: questions, dialogs, key waits and pauses
 * take their answers from a script, and what a window would display goes to the log. Answer() is
 * the usual way to the script and counts the answers that are missing, while a pause only peeks
 * first. Attach() connects the runner's signals, and the reactions to them run on a later turn of
 * the event loop, outside the runner's own call stack. Because things may change before that turn,
 * the delayed handlers check the runner's state, a token or a dialog id again before acting.
 */
#include "HeadlessOperator.h"

#include "engine/Command.h"
#include "engine/Job.h"
#include "engine/ProcessRunner.h"
#include "engine/TestTree.h"
#include "engine/WindowActions.h"
#include "foundation/FileNames.h"
#include "foundation/Msg.h"
#include "foundation/WaitTimer.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace {

QString WithoutAmpersand(const QString &aCaption)
{
    QString s = aCaption;
    return s.remove(QLatin1Char('&'));
}

} // namespace

// Operator and error report draw on the same script, so its lines must stand in the order in which
// both will ask. The error report keeps a reference, so aAnswers must outlive this object.
THeadlessOperator::THeadlessOperator(TAnswerScript &aAnswers, bool bSkipErrors, QObject *aParent)
    : QObject(aParent)
    , FAnswers(aAnswers)
    , fbSkipErrors(bSkipErrors)
    , FErrorReport(aAnswers)
{
}

void THeadlessOperator::Attach(TProcessRunner *aRunner)
{
    FRunner = aRunner;
    // The zero timer lets the runner finish its state change before AnswerPause() steers it again.
    // With this object as context, the call is dropped if the object is gone by then.
    connect(aRunner, &TProcessRunner::ProcessStateChanged, this, [this](int iState) {
        if (iState == psPaused)
            QTimer::singleShot(0, this, [this] { AnswerPause(); });
    });
    // A command that waits for a key installs the runner's key hook; the
    // watch hands it the next answer once the command has returned.
    connect(aRunner, &TProcessRunner::KeyHookChanged, this, &THeadlessOperator::WatchKeyWait, Qt::QueuedConnection);
}

// Hands out the next script line or nullopt, leaving the fallback to each caller. The first
// missing answer is only logged; the second raises the counter to 2 and asks the runner to stop.
std::optional<QString> THeadlessOperator::Answer(const QString &sQuestion)
{
    std::optional<QString> answer = FAnswers.Take(sQuestion);
    if (answer)
        return answer;
    TMsg::Error("No operator answer left for \"%s\"", { sQuestion });
    // From the second missing answer on, every one stops a running process:
    // the first two may have gone to the load or to an earlier run, and a
    // loop that asks again must still end. A process already stopping keeps
    // its final test cases.
    if (++FiMissingAnswers >= 2 && FRunner != nullptr) {
        // Outside the asking command's stack, as the operator's Stop would be.
        TProcessRunner *runner = FRunner;
        QTimer::singleShot(0, runner, [runner] {
            // Checked when the timer fires, not when it is set: several missing answers can queue
            // several stops, and the process may have ended meanwhile.
            if (runner->ProcessState() != psStopping && runner->IsEnabled(paStop))
                runner->Stop();
        });
    }
    return std::nullopt;
}

QString THeadlessOperator::AskOperatorName(const QString &sCurrent)
{
    // Only a missing answer keeps the current name; an empty line in the script sets an empty one.
    const std::optional<QString> answer = Answer(QStringLiteral("Enter Name"));
    return answer ? answer->trimmed() : sCurrent;
}

// Matches the answer against the captions of the buttons on offer, ignoring case, ampersands and
// outer blanks: " &yes" picks Yes. A missing or unknown answer takes the escape value, which is No
// for Yes/No and OK for a single button. An unknown answer is logged but does not count as
// missing.
EDialogAnswer THeadlessOperator::MessageBox(const QString &sCaption, const QString &sText, EDialogButtons eButtons)
{
    struct TButton {
        const char *Caption;
        EDialogAnswer Answer;
    };
    std::vector<TButton> buttons;
    EDialogAnswer escape = daCancel;
    switch (eButtons) {
    case dbOkCancel:
        buttons = { { "OK", daOk }, { "Cancel", daCancel } };
        escape = daCancel;
        break;
    case dbYesNo:
        buttons = { { "Yes", daYes }, { "No", daNo } };
        escape = daNo;
        break;
    default:
        buttons = { { "OK", daOk } };
        escape = daOk;
    }
    const QString question = sCaption.isEmpty() ? sText : sCaption + QStringLiteral(": ") + sText;
    const std::optional<QString> answer = Answer(question);
    if (!answer)
        return escape;
    const QString given = WithoutAmpersand(answer->trimmed());
    for (const TButton &b : buttons)
        if (given.compare(QLatin1String(b.Caption), Qt::CaseInsensitive) == 0)
            return b.Answer;
    TMsg::Error("Answer \"%s\" names no button of \"%s\"", { *answer, question });
    return escape;
}

QString THeadlessOperator::InputBox(const QString &sCaption, const QString &sPrompt, const QString &sDefault)
{
    const QString question = sCaption.isEmpty() ? sPrompt : sCaption + QStringLiteral(": ") + sPrompt;
    const std::optional<QString> answer = Answer(question);
    // "<Esc>" must match exactly. An empty line is a real answer and returns an empty text, not
    // the default.
    if (!answer || *answer == QLatin1String("<Esc>"))
        return sDefault;
    return *answer;
}

void THeadlessOperator::InformationBox(const QString &sText)
{
    TMsg::Info("Information: %s", { sText });
}

// Returns at once with an id, and the answer reaches aOnAnswer later, so the caller has the id
// before the callback runs. The script line is taken right here, though, which keeps the order of
// questions. aOnAnswer must be callable, as it is invoked without a test.
int THeadlessOperator::OpenMessageDialog(const QString &sCaption, const QString &sText,
    const std::vector<EDialogAnswer> &aButtons, std::function<void(EDialogAnswer)> aOnAnswer)
{
    static const std::pair<EDialogAnswer, const char *> kCaptions[]
        = { { daYes, "Yes" }, { daNo, "No" }, { daOk, "OK" }, { daCancel, "Cancel" }, { daAbort, "Abort" } };
    const QString question = sCaption.isEmpty() ? sText : sCaption + QStringLiteral(": ") + sText;
    const std::optional<QString> answer = Answer(question);
    EDialogAnswer result = daCancel;
    if (answer) {
        const QString given = WithoutAmpersand(answer->trimmed());
        bool found = false;
        // An answer counts only if its button is among aButtons: "Abort" for a dialog with Yes and
        // No is logged as an error and gives daCancel, even though that button is not offered
        // either.
        for (const auto &[a, caption] : kCaptions)
            if (std::find(aButtons.begin(), aButtons.end(), a) != aButtons.end()
                && given.compare(QLatin1String(caption), Qt::CaseInsensitive) == 0) {
                result = a;
                found = true;
            }
        if (!found)
            TMsg::Error("Answer \"%s\" names no button of \"%s\"", { *answer, question });
    }
    const int id = ++fiLastDialogId;
    FDialogAnswers[id] = std::move(aOnAnswer);
    // Looks the dialog up by id because CloseMessageDialog() may have answered and removed it
    // before this turn.
    QTimer::singleShot(0, this, [this, id, result] {
        const auto it = FDialogAnswers.find(id);
        if (it == FDialogAnswers.end())
            return;
        // The callback is moved out and its entry erased before the call, so it runs once and may
        // itself open or close dialogs without disturbing the map entry in use.
        const std::function<void(EDialogAnswer)> onAnswer = std::move(it->second);
        FDialogAnswers.erase(it);
        onAnswer(result);
    });
    return id;
}

// Answers daCancel within this call, whatever the script said. The timer still pending for the
// dialog then finds no entry, and an unknown or already answered id does nothing.
void THeadlessOperator::CloseMessageDialog(int iId)
{
    const auto it = FDialogAnswers.find(iId);
    if (it == FDialogAnswers.end())
        return;
    const std::function<void(EDialogAnswer)> onAnswer = std::move(it->second);
    FDialogAnswers.erase(it);
    onAnswer(daCancel);
}

void THeadlessOperator::QueueFailedJob(TJob *aJob)
{
    // The report keeps the first failure until it was shown.
    FErrorReport.SetFailedJob(aJob);
}

bool THeadlessOperator::ShowQueuedError(const QString &sOperatorName)
{
    FErrorReport.ShowQueuedError(sOperatorName);
    // Read after the report has been shown, since the answer to the report can ask for the process
    // to stop.
    return FErrorReport.GetExitAfterFailure();
}

bool THeadlessOperator::ShowFinalDialog(bool bPassed, const QStringList &aFailures)
{
    for (const QString &line : aFailures)
        TMsg::Info("Final result: %s", { line });
    TMsg::Info(bPassed ? QStringLiteral("Final result: PASSED") : QStringLiteral("Final result: FAILED"));
    // Without a handler the result is false. The failures and the verdict are logged before the
    // handler runs.
    return OnRunFinished ? OnRunFinished(bPassed) : false;
}

void THeadlessOperator::ShowTestCaseHeader(const QString &sText)
{
    (void)sText;
}

void THeadlessOperator::LoadDefinitionFile(const QString &sFileName)
{
    if (OnLoadFile)
        OnLoadFile(sFileName);
}

void THeadlessOperator::SetFileLabel(const QString &sLabel, const QString &sVersion)
{
    FsFileLabel = sLabel;
    // The error report keeps its own copy of the label and version, so both must be set together
    // here.
    FErrorReport.FsFileInfo = sLabel;
    FErrorReport.FsFileVersion = sVersion;
    TMsg::Debug("Test file label \"%s\", version %s", { sLabel, sVersion });
}

bool THeadlessOperator::SetScriptDoc(const QString &aFileName, QString &aFullFileName)
{
    // The resolved name is handed back even when the result is false. Only an existing regular
    // file counts; a folder does not.
    aFullFileName = ResolveFileName(aFileName, false);
    return !aFullFileName.isEmpty() && QFileInfo(aFullFileName).isFile();
}

bool THeadlessOperator::AssignKey(int iKeyCode, const QString &sAction)
{
    // The window's own captions: a definition that assigns a key loads here
    // exactly when it loads in the window, though no one presses it.
    if (!IsWindowActionCaption(sAction))
        return false;
    TMsg::Debug("Key 0x%x assigned to \"%s\"", { iKeyCode, sAction });
    return true;
}

void THeadlessOperator::OnDefineQuery(TSimpleString &aDocument)
{
    // Value is both input and output: the old text completes the question before the answer
    // replaces it. A missing answer stores the word "Cancelled".
    const std::optional<QString> answer = Answer(QStringLiteral("Define document ") + aDocument.Value);
    aDocument.Value = answer ? *answer : QStringLiteral("Cancelled");
}

void THeadlessOperator::NavigateManual(const QString &sAddress)
{
    TMsg::Info("Test manual: %s", { sAddress });
}

namespace {

// An indicator's window in a headless run: the log line of each value.
class TLoggedMeterWindow : public TMeterWindow
{
public:
    explicit TLoggedMeterWindow(const QString &sDevice)
        : FsDevice(sDevice)
    {
    }
    // The text is only remembered; SetValue() puts it in the log line. Device "M1" with text
    // "Voltage" and value "5" logs "Indicator M1: Voltage = 5".
    void SetText(const QString &sText) override { FsText = sText; }
    void SetDigits(int) override { }
    void SetValueColor(std::uint32_t) override { }
    void SetValue(const QString &sValue) override { TMsg::Info("Indicator %s: %s = %s", { FsDevice, FsText, sValue }); }

private:
    QString FsDevice;
    QString FsText;
};

} // namespace

std::unique_ptr<TMeterWindow> THeadlessOperator::NewMeterWindow(const QString &sDevice)
{
    return std::make_unique<TLoggedMeterWindow>(sDevice);
}

// Turns an answer into a key code: <Enter> is 13, <Esc> is 27 and "0x20" is 32. The two names are
// case-sensitive. For anything else, including "0x" without digits, bOk is false and the result
// must not be used.
int THeadlessOperator::KeyCode(const QString &aAnswer, bool &bOk)
{
    bOk = true;
    const QString a = aAnswer.trimmed();
    if (a == QLatin1String("<Enter>"))
        return 13;
    if (a == QLatin1String("<Esc>"))
        return 27;
    if (a.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return a.mid(2).toInt(&bOk, 16);
    bOk = false;
    return 0;
}

// Decides what a change of the key hook calls for. It is also queued again by AnswerKeyWait(), so
// it must cope with being called when nothing waits or when a measurement key is already
// scheduled.
void THeadlessOperator::WatchKeyWait()
{
    if (FRunner == nullptr)
        return;
    if (fbMeasureKeyPending) {
        // A measurement that ended by itself (an automatic stop) takes no key.
        if (FRunner->OnKeyContinue() && FRunner->KeyContinueMeasures() && WaitingCommand() == FMeasureCmd)
            return;
        fbMeasureKeyPending = false;
        // Outdates the timer still running: it carries the old token, say 4, and finds 5 when it
        // fires. The code then goes on to serve whatever waits now.
        ++FiMeasureToken;
    }
    if (!FRunner->OnKeyContinue())
        return;
    if (FRunner->KeyContinueMeasures())
        ScheduleMeasureKey();
    else
        AnswerKeyWait();
}

// The command of the current node, or null without a node or job. FRunner must be set.
TCommand *THeadlessOperator::WaitingCommand() const
{
    TTestNode *node = FRunner->CurrentNode();
    return node != nullptr && node->Job() != nullptr ? node->Job()->Cmd() : nullptr;
}

// Reads "<Enter> 500" as code 13 after 500 ms. Without a number aWaitMs keeps the caller's value.
// Extra words, other keys and a negative or non-numeric wait are refused.
bool THeadlessOperator::MeasureAnswer(const QString &aAnswer, int &aKeyCode, int &aWaitMs)
{
    const QStringList parts = aAnswer.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.size() > 2)
        return false;
    if (parts[0] == QLatin1String("<Enter>"))
        aKeyCode = 13;
    else if (parts[0] == QLatin1String("<Esc>"))
        aKeyCode = 27;
    else
        return false;
    if (parts.size() == 1)
        return true;
    bool ok = false;
    const int wait = parts[1].toInt(&ok);
    if (!ok || wait < 0)
        return false;
    aWaitMs = wait;
    return true;
}

// Takes the answer as soon as the measurement waits but presses the key only after the delay, so
// that the measurement has time to run. A missing answer means Esc after 2000 ms.
void THeadlessOperator::ScheduleMeasureKey()
{
    constexpr int ciDefaultWaitMs = 2000;
    int code = 27;
    int wait = ciDefaultWaitMs;
    const std::optional<QString> answer = Answer(QStringLiteral("Key"));
    if (answer && !MeasureAnswer(*answer, code, wait)) {
        TMsg::Error("Answer \"%s\" does not end a measurement (<Enter> or <Esc>, then a wait in ms)", { *answer });
        // MeasureAnswer() may have set the code before it refused the wait: "<Enter> -1" leaves 13
        // behind, so the default is restored.
        code = 27;
        wait = ciDefaultWaitMs;
    }
    fbMeasureKeyPending = true;
    // The command and the token together identify this wait, so that the key cannot land in a
    // later one.
    FMeasureCmd = WaitingCommand();
    const std::uint64_t token = ++FiMeasureToken;
    TWaitTimer::singleShot(wait, this, [this, token, code] { PressMeasureKey(token, code); });
}

void THeadlessOperator::PressMeasureKey(std::uint64_t iToken, int iKeyCode)
{
    if (!fbMeasureKeyPending || iToken != FiMeasureToken)
        return;
    // Cleared before the key is offered: the key may end this wait, and WatchKeyWait() must then
    // treat the next one as new.
    fbMeasureKeyPending = false;
    // The measurement may have ended or given way to another command during the delay; the key is
    // then dropped silently.
    if (!FRunner->OnKeyContinue() || !FRunner->KeyContinueMeasures() || WaitingCommand() != FMeasureCmd)
        return;
    if (!FRunner->OfferKey(iKeyCode))
        TMsg::Info("Keyboard key 0x%x not taken", { iKeyCode });
}

void THeadlessOperator::AnswerKeyWait()
{
    const std::optional<QString> answer = Answer(QStringLiteral("Key"));
    // Esc is the fallback both for a missing answer and for one that is no key.
    int code = 27;
    if (answer) {
        bool ok = false;
        code = KeyCode(*answer, ok);
        if (!ok) {
            TMsg::Error("Answer \"%s\" is no key (<Enter>, <Esc> or a code like 0x20)", { *answer });
            code = 27;
        }
    }
    // A refused key leads to another question. Once the script is used up, the missing answers
    // counted in Answer() request a stop, which keeps this from repeating forever.
    if (!FRunner->OfferKey(code)) {
        TMsg::Info("Keyboard key 0x%x not taken", { code });
        // The hook still waits: the next answer goes to it on the next turn.
        QMetaObject::invokeMethod(this, &THeadlessOperator::WatchKeyWait, Qt::QueuedConnection);
    }
}

// Picks where a paused run resumes. The selected node wins and is taken as it is. Without a
// selection, or after a Break, the search starts at the current node or the one behind it and
// skips nodes with no job or a disabled one. Null means the tree has nothing left.
TTestNode *THeadlessOperator::NodeToContinueWith() const
{
    TTestNode *current = FRunner->CurrentNode();
    // After a Break step the operator goes on with the node after it: the
    // Break itself must never run again.
    const bool afterBreak = current != nullptr && current->Job() != nullptr && current->Job()->Cmd() != nullptr
        && current->Job()->Cmd()->CmdResult == crBreak && !current->Job()->Running();
    TTestNode *node = afterBreak ? nullptr : FRunner->Tree()->Selected();
    if (node == nullptr && current != nullptr) {
        node = afterBreak ? FRunner->Tree()->Next(current) : current;
        while (node != nullptr && (node->Job() == nullptr || !node->Job()->Enabled()))
            node = FRunner->Tree()->Next(node);
    }
    return node;
}

void THeadlessOperator::AnswerPause()
{
    // The pause may be over by the time the queued call arrives.
    if (FRunner == nullptr || FRunner->ProcessState() != psPaused)
        return;
    // Only peeks, because a script need not mention pauses: if the next line is "OK", it stays for
    // the question it belongs to and the run continues. An empty script also continues and does
    // not count as a missing answer.
    const std::optional<QString> next = FAnswers.Peek();
    QString answer = QStringLiteral("<Continue>");
    if (next
        && (*next == QLatin1String("<Continue>") || *next == QLatin1String("<Step>")
            || *next == QLatin1String("<Stop>")))
        answer = *FAnswers.Take(QStringLiteral("Process paused"));
    TTestNode *node = NodeToContinueWith();
    // Handled before the test for a missing node, so a stop at the end of the tree reports false
    // and not the result of the failure counter.
    if (answer == QLatin1String("<Stop>")) {
        FRunner->Stop();
        if (FRunner->ProcessState() == psPaused) {
            // Nothing runs that a stop could cancel: the run ends here.
            FRunner->SetProcessState(psReady);
            if (OnRunFinished)
                OnRunFinished(false);
        }
        return;
    }
    if (node == nullptr) {
        TMsg::Info("Nothing left to continue with");
        FRunner->SetProcessState(psReady);
        // With nothing left to run, the run counts as passed only if no job has failed.
        if (OnRunFinished)
            OnRunFinished(FRunner->JobFailureCounter() == 0);
        return;
    }
    // Step() and Continue() take no node, so the chosen one is selected first.
    FRunner->SelectNode(node);
    if (answer == QLatin1String("<Step>"))
        FRunner->Step();
    else
        FRunner->Continue();
}
