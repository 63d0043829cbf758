/*
 * Supplies a test device whose commands end as their definition text tells them, and a builder
 * that makes job trees directly, without a definition file. A step's parameters go through the
 * device's factory to a new command, which later records its execution and concludes at once,
 * after a delay, or not at all. Executions, destructions and stack addresses are kept in static
 * members shared by the devices and commands of a program, so tests have to clear them or compare
 * with earlier values.
 */
#include "EngineFixtures.h"

#include "engine/DeviceList.h"
#include "foundation/CommaSeparatedValue.h"

int TCmdTestRun::Destroyed = 0;
const char *TCmdTestRun::StackLow = nullptr;
const char *TCmdTestRun::StackHigh = nullptr;
int TTestDevice::Destroyed = 0;
QStringList TTestDevice::Executed;

// --- commands ---------------------------------------------------------------

TCmdTestRun::TCmdTestRun(TDevice *AOwner)
    : TCommand(AOwner)
{
    // Single shot, so a delayed command finishes once. The timer is a member and cannot fire after
    // the command is gone.
    fTimer.setSingleShot(true);
    QObject::connect(&fTimer, &QTimer::timeout, [this] { Finish(); });
}

TCmdTestRun::~TCmdTestRun()
{
    ++Destroyed;
}

void TCmdTestRun::Init(const QString &sDefinition)
{
    TCommand::Init(sDefinition);
    TCommaSeparatedValue csv;
    csv = sDefinition + QLatin1Char(';');
    // The values are caption, result word, delay in milliseconds and error text. With
    // "x";Failed;50;No reply the command waits 50 ms and then fails with the text No reply.
    fsResult = csv.ValueCount() > 1 ? csv.GetStringTrimmed(1) : QStringLiteral("Done");
    fiDelay = csv.ValueCount() > 2 && !csv.GetValueTrimmed(2).isEmpty() ? csv.GetInteger(2) : 0;
    fsError = csv.ValueCount() > 3 ? csv.GetStringTrimmed(3) : QString();
    // Raised last, when the object is complete, to let tests see what the caller does with a
    // command whose Init failed.
    if (fsResult == QLatin1String("BadInit"))
        throw Exception("Bad parameters");
}

void TCmdTestRun::Execute(const QString &sParameter)
{
    // The address of a local shows how deep the stack is. Low and high mark over many steps tell
    // whether the stack grows with their number; null means no mark yet.
    const char here = 0;
    if (!StackLow || &here < StackLow)
        StackLow = &here;
    if (!StackHigh || &here > StackHigh)
        StackHigh = &here;
    ++fiExecuted;
    // Recorded before the special words are looked at, so steps that throw or hold appear as well.
    TTestDevice::Executed << sParameter;
    if (fsResult == QLatin1String("Throw"))
        throw Exception("Device exploded");
    // Returns without a result, so the step stays open for the test to cancel or time out.
    if (fsResult == QLatin1String("Hold"))
        return;
    // With a delay the result comes from the event loop after Execute has returned; without one it
    // comes inside this call.
    if (fiDelay > 0)
        fTimer.start(fiDelay);
    else
        Finish();
}

void TCmdTestRun::Finish()
{
    static const struct {
        const char *fsWord;
        ECmdResult fResult;
    } results[] = { { "Done", crDone }, { "Ok", crOk }, { "Failed", crFailed }, { "Cancelled", crCancelled },
        { "Break", crBreak }, { "Unknown", crUnknown } };
    // A word that is not in the table, Hold for example, also ends as crDone.
    ECmdResult result = crDone;
    for (const auto &r : results) {
        if (fsResult == QLatin1String(r.fsWord))
            result = r.fResult;
    }
    // Set before Conclude, so that the receiver of the result can already read the text.
    if (result == crFailed || result == crCancelled)
        SetErrorText(fsError);
    Conclude(result);
}

void TCmdTestRun::Cancel()
{
    // Stopped first, or the timer could still conclude the command after it was cancelled.
    fTimer.stop();
    ++fiCancelled;
    TCommand::Cancel();
}

void TCmdTestGoto::Init(const QString &sDefinition)
{
    TCommaSeparatedValue csv;
    csv = sDefinition + QLatin1Char(';');
    fsTarget = csv.GetStringTrimmed(1);
}

void TCmdTestGoto::Execute(const QString &sParameter)
{
    TTestDevice::Executed << sParameter;
    // The runner decides whether the target is accepted; a refusal makes the step fail.
    Conclude(TProcessRunner::Current()->SetGotoCase(fsTarget) ? crOk : crFailed);
}

void TCmdTestExit::Execute(const QString &sParameter)
{
    TTestDevice::Executed << sParameter;
    // Requested before Conclude, so the runner knows of it when the result arrives.
    TProcessRunner::Current()->SetExitAfterFailure();
    Conclude(crDone);
}

TCommand *TCmdTestShared::Init(const QString &sFunctionName, const QString &sParameter)
{
    (void)sFunctionName;
    (void)sParameter;
    // No new command per step, so this one object serves the steps bound to it.
    return this;
}

void TCmdTestShared::Execute(const QString &sParameter)
{
    TTestDevice::Executed << sParameter;
    Conclude(crDone);
}

// --- device -----------------------------------------------------------------

TTestDevice::TTestDevice()
{
    AddCommand(QStringLiteral("Shared"), std::make_unique<TCmdTestShared>(this));
    // The first number is raised for a function missing from the table, the second when the
    // factory itself is executed.
    auto factory = std::make_unique<TCmdFactory>(
        this, QStringLiteral("TestDevice TCmdCreateCmd.Init: \"%s\" \"%s\""), 0x7F0163u, 0x7F120Au);
    factory->Add<TCmdTestRun>(QStringLiteral("Run"));
    factory->Add<TCmdTestGoto>(QStringLiteral("Goto"));
    factory->Add<TCmdTestExit>(QStringLiteral("Exit"));
    // Taken before the move, because the unique_ptr is empty afterwards. The first listing hands
    // over ownership; the others name the same object.
    TCmdFactory *raw = factory.get();
    AddCommand(QStringLiteral("Run"), std::move(factory));
    AddCommand(QStringLiteral("Goto"), raw);
    AddCommand(QStringLiteral("Exit"), raw);
    // Listed under a name the factory's own table does not know.
    AddCommand(QStringLiteral("Missing"), raw);
}

TTestDevice::~TTestDevice()
{
    ++Destroyed;
}

void TTestDevice::Info(QString &sName, QString &sVersion) const
{
    sName = QStringLiteral("Test Device");
    sVersion = QStringLiteral("V1.00.00");
}

void TTestDevice::Init(const QString &sDefinition)
{
    fsDefinition = sDefinition;
    TCommaSeparatedValue csv;
    csv = sDefinition + QLatin1Char(';');
    // The third value asks for a failure, as with TestDevice;Dut2;FailInit. Name must be set
    // before Init, since the message quotes it.
    if (csv.ValueCount() > 2 && csv.GetValueTrimmed(2) == QLatin1String("FailInit"))
        throw EMsg(QStringLiteral("Port \"%s\" not available"), { Name }, 0x7F020A, 0);
}

void RegisterTestDevice()
{
    // May be called before each test: registering a keyword again replaces its creator.
    TDeviceTypes::Register(QStringLiteral("TestDevice"), [] { return std::make_unique<TTestDevice>(); });
}

// --- trees ------------------------------------------------------------------

QString FirstQuoted(const QString &sParameter)
{
    // For "a";Ok the quotes are at 0 and 2, which gives a. No quote, or one that is never closed,
    // gives an empty text.
    const int open = int(sParameter.indexOf(QLatin1Char('"')));
    if (open < 0)
        return QString();
    const int close = int(sParameter.indexOf(QLatin1Char('"'), open + 1));
    return close < 0 ? QString() : sParameter.mid(open + 1, close - open - 1);
}

TTestNode *TTreeBuilder::Case(const QString &sLabel, TTestNode *aParent, bool bExpanded)
{
    return TJob::CreateNewJob(sLabel, fRunner.Tree(), aParent, nullptr, ecNormalCase, bExpanded)->TreeNode();
}

TTestNode *TTreeBuilder::Final(const QString &sLabel, TTestNode *aParent)
{
    return TJob::CreateNewJob(sLabel, fRunner.Tree(), aParent, nullptr, ecFinalCase, false)->TreeNode();
}

TTestNode *TTreeBuilder::Step(const QString &sFunction, const QString &sParameter, TTestNode *aParent)
{
    // The function must be one the device lists, as the command found is used at once. The job is
    // labelled with the quoted caption.
    TCommand *cmd = fDevice->Command(sFunction)->Init(sFunction, sParameter);
    return TJob::CreateNewJob(FirstQuoted(sParameter), fRunner.Tree(), aParent, cmd, ecWorkCase, false)->TreeNode();
}

TTestNode *TTreeBuilder::Dummy(const QString &sLabel, TTestNode *aParent)
{
    return TJob::CreateNewJob(sLabel, fRunner.Tree(), aParent, nullptr, ecDummy, false)->TreeNode();
}

void TTreeBuilder::Ready()
{
    // Called last, when the tree is complete; the jobs are attached before the state allows a
    // start.
    fRunner.AttachJobs();
    fRunner.SetProcessState(psReady);
}
