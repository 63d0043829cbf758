#include "devices/system/FlowCommands.h"

#include "devices/system/BeepPlayer.h"
#include "devices/system/SysCommon.h"
#include "engine/Job.h"
#include "engine/Operator.h"
#include "engine/ProcessRunner.h"
#include "engine/TestTree.h"
#include "engine/ValueLog.h"
#include "foundation/FileNames.h"
#include "foundation/RegIO.h"
#include "foundation/WaitTimer.h"
#include "variables/VariableManager.h"

#include <QFileInfo>

namespace {

bool SameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Why the runner refused a test case: the texts it logged itself.
QString RefusedCaseText(TProcessRunner *aRunner, const QString &aName)
{
    // Only a node that has a job, and whose job is disabled, gives the first text; a node without
    // a job is reported as not found.
    TTestNode *node = aRunner->Tree()->FindByLabel(aName);
    if (node && node->Job() && !node->Job()->Enabled())
        return Format(QStringLiteral("Test case \"%s\" disabled!"), { aName });
    return Format(QStringLiteral("Test case \"%s\" not found!"), { aName });
}

} // namespace

// --- Beep -------------------------------------------------------------------

TCmdBeep::TCmdBeep(TDevice *AOwner)
    : TCommand(AOwner)
    , FPlayer(std::make_unique<TBeepPlayer>())
{
}

TCmdBeep::~TCmdBeep() = default;

// Both texts are ignored and the object returns itself, as a line has nothing of its own to store.
TCommand *TCmdBeep::Init(const QString &, const QString &)
{
    return this;
}

void TCmdBeep::Execute(const QString &)
{
    // The tones play on the player's thread; the step never waits for audio.
    FPlayer->Beep();
    Conclude(crDone);
}

// --- ShowErrorReport ----------------------------------------------------------

TCommand *TCmdShowErrorReport::Init(const QString &, const QString &)
{
    return this;
}

void TCmdShowErrorReport::Execute(const QString &)
{
    TOperator *op = SysCmd::Operator(this);
    if (!op) {
        Conclude(crFailed);
        return;
    }
    // A true answer changes how the runner goes on after a failure; this step itself still
    // concludes as done.
    if (op->ShowQueuedError(SysCmd::OperatorName()))
        SysCmd::Runner()->SetExitAfterFailure();
    Conclude(crDone);
}

// --- WriteValueLog ------------------------------------------------------------

TCommand *TCmdWriteValueLog::Init(const QString &, const QString &)
{
    return this;
}

void TCmdWriteValueLog::Execute(const QString &)
{
    TValueLog *log = TValueLog::Instance();
    ECmdResult result = crDone;
    // Catching here keeps the step from staying open: whatever the write does, the code below
    // still reaches Conclude.
    try {
        log->Write(true, SysCmd::OperatorName());
    } catch (const std::exception &e) {
        // The row stays queued for the next write; the step says so.
        result = SysCmd::Failed(this, e);
    }
    // Runs after a failed write too, and before Conclude lets the process move on.
    log->SetStart();
    Conclude(result);
}

// --- Process ------------------------------------------------------------------

void TCmdProcess::Init(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdProcess.Init: ") + sParameter);
    const TCommaSeparatedValue values = TCommaSeparatedValue::WithLast(sParameter);
    const QString label = values.GetValueTrimmed(1);
    feMode = pmUnknown;
    if (SameText(label, QStringLiteral("ContinueOnFailure")))
        feMode = pmContinueOnFailure;
    else if (SameText(label, QStringLiteral("BreakOnFailure")))
        feMode = pmBreakOnFailure;
    else if (SameText(label, QStringLiteral("ExitAfterFailure")))
        feMode = pmExitAfterFailure;
    else
        throw EMsg(QStringLiteral("Unknown label \"%s\" defined!"), { label }, 0x112100, 0);
}

void TCmdProcess::Execute(const QString &)
{
    // The first two modes write a setting in the shared TRegIO instance, which lasts beyond this
    // step until something changes it. Only the third needs a runner, so only that one can fail
    // for lack of it.
    switch (feMode) {
    case pmContinueOnFailure:
        TRegIO::Instance()->EndOnFailure = false;
        break;
    case pmBreakOnFailure:
        TRegIO::Instance()->EndOnFailure = true;
        break;
    case pmExitAfterFailure:
        if (TProcessRunner *runner = SysCmd::Runner(this))
            runner->SetExitAfterFailure();
        else {
            Conclude(crFailed);
            return;
        }
        break;
    case pmUnknown:
        break;
    }
    Conclude(crDone);
}

// --- SetTestCaseStatus ----------------------------------------------------------

void TCmdSetTestCaseStatus::Init(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdSetTestCaseStatus.Init: ") + sParameter);
    const TCommaSeparatedValue values = TCommaSeparatedValue::WithLast(sParameter);
    SysCmd::RequireValues(values, 3);
    fsCaseName = values.GetStringTrimmed(1);
    const QString status = values.GetValueTrimmed(2);
    if (SameText(status, QStringLiteral("Enabled")))
        fbTestEnabled = true;
    else if (SameText(status, QStringLiteral("Disabled")))
        fbTestEnabled = false;
    else
        throw Exception(QStringLiteral("Unknown label \"%s\"!"), { status });
}

void TCmdSetTestCaseStatus::Execute(const QString &)
{
    TProcessRunner *runner = SysCmd::Runner(this);
    if (!runner) {
        Conclude(crFailed);
        return;
    }
    // Variables are inserted at execution and not at load, so the name can depend on values set by
    // earlier steps. The stored fsCaseName keeps its placeholders for the next run of the step.
    const QString name = TVariableManager::Instance()->InsertValues(fsCaseName);
    // The runner may refuse; the error text is then worked out afterwards from the test tree.
    if (!runner->SetTestCaseStatus(name, fbTestEnabled)) {
        SetErrorText(RefusedCaseText(runner, name));
        Conclude(crFailed);
        return;
    }
    TMsg::Trace(QStringLiteral("Test case \"%s\" %s!"),
        { name, fbTestEnabled ? QStringLiteral("enabled") : QStringLiteral("disabled") });
    Conclude(crDone);
}

// --- Goto -----------------------------------------------------------------------

void TCmdGoto::Init(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdGoto.Init: ") + sParameter);
    const TCommaSeparatedValue values = TCommaSeparatedValue::WithLast(sParameter);
    fsCaseName = values.GetStringTrimmed(1);
    fsTerm = values.ValueCount() > 2 ? values.GetStringTrimmed(2) : QString();
}

void TCmdGoto::Execute(const QString &)
{
    TProcessRunner *runner = SysCmd::Runner(this);
    if (!runner) {
        Conclude(crFailed);
        return;
    }
    if (!fsTerm.isEmpty()) {
        const QString term = TVariableManager::Instance()->InsertValues(fsTerm);
        // A condition has three endings: it cannot be evaluated and the step fails, it is not met
        // and the step is done without a jump, or it is met and control falls through to the jump
        // below.
        bool met = false;
        QString error;
        if (!SysCmd::EvaluateCondition(term, met, error)) {
            // Jumping on a condition nobody could evaluate would pass a broken step.
            Conclude(
                SysCmd::Failed(this, Format(QStringLiteral("Goto condition invalid \"%s\": %s"), { term, error })));
            return;
        }
        if (!met) {
            TMsg::Trace(QStringLiteral("Goto condition \"%s\" not met - goto ignored."), { term });
            Conclude(crDone);
            return;
        }
    }
    // An accepted jump concludes with crOk, while a skipped one ends with crDone. The case name is
    // passed as written in the line; only the term has variables inserted.
    if (runner->SetGotoCase(fsCaseName)) {
        Conclude(crOk);
        return;
    }
    SetErrorText(RefusedCaseText(runner, fsCaseName));
    Conclude(crFailed);
}

// --- Delay ----------------------------------------------------------------------

TCmdDelay::TCmdDelay(TDevice *AOwner)
    : TCommand(AOwner)
    , fTimer(std::make_unique<TWaitTimer>())
{
    QObject::connect(fTimer.get(), &TWaitTimer::timeout, [this] { Tick(); });
}

TCmdDelay::~TCmdDelay()
{
    fTimer->stop();
    QObject::disconnect(fTimer.get(), nullptr, nullptr, nullptr);
}

void TCmdDelay::Init(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdDelay.Init: ") + sParameter);
    const TCommaSeparatedValue values = TCommaSeparatedValue::WithLast(sParameter);
    SysCmd::RequireValues(values, 2);
    const int interval = values.GetInteger(1);
    if (interval < 0)
        throw Exception(QStringLiteral("Invalid delay %d ms!"), { interval });
    fTimer->setInterval(interval);
}

int TCmdDelay::Interval() const
{
    return fTimer->interval();
}

bool TCmdDelay::Waiting() const
{
    return fTimer->isActive();
}

void TCmdDelay::Execute(const QString &)
{
    TMsg::Trace(QStringLiteral("Delay for %d ms"), { fTimer->interval() });
    // A zero interval fires on the next turn of the event loop.
    fTimer->start();
    TProcessRunner::AnnounceWaitOfStep(fTimer->interval());
}

void TCmdDelay::Cancel()
{
    // Stopped before the base class cancels, so no later tick can conclude a step that was already
    // cancelled.
    fTimer->stop();
    TCommand::Cancel();
}

void TCmdDelay::Tick()
{
    fTimer->stop();
    Conclude(crDone);
}

// --- Pause ----------------------------------------------------------------------

TCmdPause::~TCmdPause()
{
    // The runner's handler captures this object, so it must be gone before the object is.
    Unhook();
}

void TCmdPause::Init(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdPause.Init: ") + sParameter);
    fwCharCode = 13;
}

void TCmdPause::Execute(const QString &)
{
    TProcessRunner *runner = SysCmd::Runner(this);
    if (!runner) {
        Conclude(crFailed);
        return;
    }
    FHookRunner = runner;
    runner->SetKeyHook([this](int iKeyCode, bool &bHandled) { KeyPressed(iKeyCode, bHandled); });
    runner->AnnounceKeys(QStringLiteral("Press Enter to accept, Esc to fail"));
}

void TCmdPause::Cancel()
{
    Unhook();
    TCommand::Cancel();
}

void TCmdPause::KeyPressed(int iKeyCode, bool &bHandled)
{
    constexpr int ciEnter = 13;
    constexpr int ciEscape = 27;
    if (iKeyCode != ciEnter && iKeyCode != ciEscape)
        return; // the key keeps its normal action
    // Unhooked before concluding, so a further key press cannot conclude the same step twice.
    // Enter then ends it with crOk, Escape with crFailed and an error text.
    Unhook();
    bHandled = true;
    if (iKeyCode == ciEscape)
        SetErrorText(QStringLiteral("Pause ended with [Esc]"));
    Conclude(iKeyCode == ciEnter ? crOk : crFailed);
}

void TCmdPause::Unhook()
{
    // The runner outlives no load, but a command may outlive its runner's hook.
    if (FHookRunner && FHookRunner == TProcessRunner::Current())
        FHookRunner->ClearKeyHook();
    FHookRunner = nullptr;
}

// --- Break ----------------------------------------------------------------------

void TCmdBreak::Init(const QString &)
{
}

void TCmdBreak::Execute(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdBreak.Execute: ") + sParameter);
    // The whole effect lies in this result; the command itself does not touch the runner.
    Conclude(crBreak);
}

// --- OpenTVD --------------------------------------------------------------------

void TCmdOpenTvd::Init(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdFileOpen.Init: ") + sParameter);
    const TCommaSeparatedValue values = TCommaSeparatedValue::WithLast(sParameter);
    fsFileName = ResolveFileName(values.GetStringTrimmed(1), true);
    const QString action = values.GetValueTrimmed(2);
    if (SameText(action, QStringLiteral("OpenOnly")))
        fbAutoStart = false;
    else if (SameText(action, QStringLiteral("AutoStart")))
        fbAutoStart = true;
    else
        throw EMsg(QStringLiteral("Invalid action \"%s\"!"), { action }, 0x117100, 0);
}

void TCmdOpenTvd::Execute(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdFileOpen.Execute: ") + sParameter);
    TProcessRunner *runner = SysCmd::Runner(this);
    if (!runner) {
        Conclude(crFailed);
        return;
    }
    // Checked at execution, so a file that an earlier step creates is accepted. If it is missing,
    // the step fails and the current definition stays loaded.
    if (!QFileInfo(fsFileName).isFile()) {
        Conclude(SysCmd::Failed(this, Format(QStringLiteral("File not found: \"%s\""), { fsFileName })));
        return;
    }
    // No result: loading the file discards this definition, this step included.
    runner->InitNewDefFile(fsFileName, fbAutoStart);
}
