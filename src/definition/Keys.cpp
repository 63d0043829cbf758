/*
 * Turns the lines of the keyword pass into blocks, settings, test cases, devices and test steps.
 * All handlers but the one for device functions check how the line starts and decline it untouched
 * if it is not theirs; that one takes whatever reaches it and so must be asked last. They share
 * the interpreter's current node: a test case makes its new node current, a closing brace returns
 * to the parent, and steps are added below the current node without moving it. Split parameters
 * are held in FParameter until the next split.
 */
#include "Keys.h"

#include "Interpreter.h"

#include "engine/Command.h"
#include "engine/Device.h"
#include "engine/DeviceList.h"
#include "engine/ErrorReportSetup.h"
#include "engine/Job.h"
#include "engine/Operator.h"
#include "engine/TestTree.h"
#include "engine/ValueLog.h"
#include "foundation/FileNames.h"
#include "foundation/Format.h"
#include "foundation/Msg.h"
#include "foundation/RegIO.h"
#include "foundation/StringUtils.h"
#include "variables/VariableManager.h"

#include <QFileInfo>

#include <cstdint>

namespace {

const QChar cOpen = QLatin1Char('(');
const QChar cClose = QLatin1Char(')');
const QChar cQuote = QLatin1Char('"');

// One of the two separators a definition may set, and the other one.
struct TSeparatorKey {
    // Pointers to members let one function serve both separators; the two constants below name the
    // same pair in opposite order.
    QChar TFormatSettings::*fSeparator;
    QChar TFormatSettings::*fOther;
    const char *fsInvalid;
    std::uint32_t fiInvalidId;
    const char *fsSet;
    const char *fsOtherSet;
};

const TSeparatorKey cDecimalKey { &TFormatSettings::DecimalSeparator, &TFormatSettings::ThousandSeparator,
    "Invalid decimal separator \"%s\" defined", 0x060229, "Application decimal separator set to «%s»",
    "Application thousand group separator set to «%s»" };
const TSeparatorKey cThousandKey { &TFormatSettings::ThousandSeparator, &TFormatSettings::DecimalSeparator,
    "Invalid thousand group separator \"%s\" defined", 0x06022A, "Application thousand group separator set to «%s»",
    "Application decimal separator set to «%s»" };

// Equal separators would make every number lose its decimal separator
// where thousand groups are removed (3.3 read as 33): the other one moves
// to the other of "," and ".".
void SetSeparator(const TSeparatorKey &aKey, const QString &aValue)
{
    // Checked before anything is stored, so an empty or longer value leaves both separators as
    // they were.
    if (aValue.size() != 1)
        throw EMsg(QString::fromUtf8(aKey.fsInvalid), { aValue }, aKey.fiInvalidId, 0);
    TFormatSettings &settings = TFormatSettings::Current();
    settings.*aKey.fSeparator = aValue[0];
    TMsg::Info(QString::fromUtf8(aKey.fsSet), { aValue });
    QChar &other = settings.*aKey.fOther;
    if (other != aValue[0])
        return;
    // If both would be ",", the other becomes "."; if both would be "." or any further character,
    // it becomes ",".
    other = aValue[0] == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(',');
    TMsg::Info(QString::fromUtf8(aKey.fsOtherSet), { QString(other) });
}

} // namespace

// ------------------------------------------------------------ base handlers

TKeyWithParameter::TKeyWithParameter(TInterpreter *aOwner)
    : TKeyBase(aOwner)
    , FInterpreter(aOwner)
{
}

QString TKeyWithParameter::ParameterText(const QString &aLine)
{
    return BracketContent(aLine, cOpen, cClose);
}

void TKeyWithParameter::SplitParameters(const QString &aParameters, int iSeparators)
{
    // The added separators let trailing values be left out: with 2 of them, a test case that gives
    // only a label can still be asked for its flag.
    FParameter.SetStringLine(aParameters + QString(iSeparators, FParameter.Separator));
}

TKeyBlockBegin::TKeyBlockBegin(TInterpreter *aOwner)
    : TKeyBase(aOwner)
{
}

bool TKeyBlockBegin::Process(const QString &, const QString &aLine)
{
    // The brace changes nothing, because the test case line before it has already made its node
    // current. Text behind the brace is ignored.
    return aLine.startsWith(QLatin1Char('{'));
}

TKeyBlockEnd::TKeyBlockEnd(TInterpreter *aOwner)
    : TKeyBase(aOwner)
    , FInterpreter(aOwner)
{
}

bool TKeyBlockEnd::Process(const QString &, const QString &aLine)
{
    if (!aLine.startsWith(QLatin1Char('}')))
        return false;
    TTestNode *current = FInterpreter->CurrentNode();
    // Null is the top level, where no test case is open that the brace could close.
    if (current == nullptr)
        throw EMsg("Invalid block end found", 0x06010A, 0);
    FInterpreter->SetCurrentNode(current->Parent());
    return true;
}

// ------------------------------------------------------------------ "Set("

bool TKeySet::Process(const QString &, const QString &aLine)
{
    if (!aLine.startsWith(QLatin1String("Set(")))
        return false;
    // Kept unsplit as well, since the error report takes the whole text.
    FsParameters = ParameterText(aLine);
    // One separator only: a setting missing one of its values fails with
    // the index error instead of taking an empty value.
    SplitParameters(FsParameters, 1);
    const QString key = FParameter.GetStringTrimmed(0);
    const THandler handler = HandlerFor(key);
    // A null handler must be caught here, as calling through a null member pointer is undefined.
    if (handler == nullptr)
        throw EMsg("Unknown type \"%s\" in declaration set().", { key }, 0x06025A, 0);
    (this->*handler)();
    return true;
}

TKeySet::THandler TKeySet::HandlerFor(const QString &aKey) const
{
    struct TRow {
        const char *Key;
        THandler Handler;
    };
    // These keys must match in case, the variable types below need not: "fileinfo" is unknown,
    // while "INTEGER" declares an integer.
    static const TRow exact[] = {
        { "FileInfo", &TKeySet::SetFileInfo },
        { "DecimalSeparator", &TKeySet::SetDecimalSeparator },
        { "ThousandSeparator", &TKeySet::SetThousandSeparator },
        { "DefaultDoc", &TKeySet::SetDefaultDoc },
        { "Author", &TKeySet::SetAuthor },
        { "KeyCodeToFunction", &TKeySet::SetKeyCodeToFunction },
        { "ValueLog", &TKeySet::SetValueLog },
        { "ErrorReport", &TKeySet::SetErrorReport },
    };
    static const TRow types[] = {
        { "Integer", &TKeySet::DeclareInteger },
        { "Float", &TKeySet::DeclareFloat },
        { "String", &TKeySet::DeclareString },
    };
    for (const TRow &row : exact)
        if (aKey == QLatin1String(row.Key))
            return row.Handler;
    for (const TRow &row : types)
        if (aKey.compare(QLatin1String(row.Key), Qt::CaseInsensitive) == 0)
            return row.Handler;
    return nullptr;
}

bool TKeySet::HasValue(int iIndex) const
{
    // The count is checked first, so asking for an optional value that was not given returns false
    // instead of raising the index error.
    return iIndex < FParameter.ValueCount() && !FParameter.GetString(iIndex).isEmpty();
}

void TKeySet::SetFileInfo()
{
    const QString label = FParameter.GetStringTrimmed(1);
    const QString version = FParameter.GetStringTrimmed(2);
    Interpreter()->SetFileInfo(label, version);
}

void TKeySet::SetDecimalSeparator()
{
    SetSeparator(cDecimalKey, FParameter.GetStringTrimmed(1));
}

void TKeySet::SetThousandSeparator()
{
    SetSeparator(cThousandKey, FParameter.GetStringTrimmed(1));
}

void TKeySet::SetDefaultDoc()
{
    const QString name = FParameter.GetStringTrimmed(1);
    const QString resolved = ResolveFileName(name, false);
    // The message names the resolved path if there is one, otherwise the name as written in the
    // definition.
    if (resolved.isEmpty() || !QFileInfo(resolved).isFile())
        throw EMsg("Default test document not found: \"%s\"", { resolved.isEmpty() ? name : resolved }, 0x06020A, 0);
    Interpreter()->SetDefaultDoc(name, resolved);
}

void TKeySet::SetAuthor()
{
    // The key has its own row so that it fails with this message number and not as an unknown
    // type.
    throw EMsg(0x060214, 0);
}

void TKeySet::SetKeyCodeToFunction()
{
    const int keyCode = FParameter.GetInteger(1);
    const QString action = FParameter.GetStringTrimmed(2);
    TOperator *op = Interpreter()->Operator();
    // Without an operator no menu can be searched, so the line fails with the same error as an
    // unknown function.
    if (op == nullptr || !op->AssignKey(keyCode, action))
        throw EMsg("Function \"%s\" not found in menu!", { action }, 0x06021E, 0);
}

void TKeySet::SetValueLog()
{
    // An empty optional value counts as absent, so that the date format of
    // the file name can be given without a start format.
    const QString fileName = FParameter.GetString(1);
    // The order of the values differs from their use: 1 is the file name, 2 the optional start
    // format and 3 the optional date format of the file name.
    const QString fileDateFormat = HasValue(3) ? FParameter.GetString(3) : QString();
    TValueLog::Instance()->Init(fileName, fileDateFormat);
    if (HasValue(2))
        TValueLog::Instance()->UpdateStartDateTimeFormat(FParameter.GetString(2));
}

void TKeySet::SetErrorReport()
{
    // Without a report setup the line is accepted and has no effect. The text passed on still
    // begins with the key itself.
    if (TErrorReportSetup *report = Interpreter()->ErrorReport())
        report->InitErrorReport(FsParameters);
}

QString TKeySet::VariableName() const
{
    const QString name = FParameter.GetStringTrimmed(1);
    // "%" followed by nothing would match every "%" of every parameter.
    if (name.isEmpty())
        throw Exception("Missing variable name in declaration set(%s).", { FParameter.GetStringTrimmed(0) });
    return name;
}

bool TKeySet::CheckNewVariable(const QString &aName) const
{
    // A second declaration only warns: the variable keeps its value, even if the new line names
    // another type, and the line counts as accepted.
    if (!TVariableManager::Instance()->Confirm(aName, ectIsDeclared))
        return true;
    TMsg::Warning(QStringLiteral("Variable \"%s\" is already defined!"), { aName });
    return false;
}

// The type of the initial value is what tells integer, float and string declarations apart, so
// callers must pass exactly the type they mean.
template <class T> void TKeySet::Declare(const T &aInitial)
{
    const QString name = VariableName();
    if (CheckNewVariable(name))
        TVariableManager::Instance()->SetValue(name, aInitial);
}

void TKeySet::DeclareInteger()
{
    // A plain 0 would deduce int instead of the 64-bit type.
    Declare(std::int64_t(0));
}

void TKeySet::DeclareFloat()
{
    Declare(0.0);
}

void TKeySet::DeclareString()
{
    Declare(QString());
}

// ------------------------------------------------------------- test cases

bool TKeyTestCase::Process(const QString &, const QString &aLine)
{
    static const QString prefix = QStringLiteral("Test.");
    if (!aLine.startsWith(prefix))
        return false;
    // From here on the line is taken or fails. Anything but "Case(" or "Final(" raises and does
    // not reach the device handler, so steps cannot address a device called "Test".
    const QString rest = aLine.mid(prefix.size());
    ECaseType type;
    if (rest.startsWith(QLatin1String("Case(")))
        type = ecNormalCase;
    else if (rest.startsWith(QLatin1String("Final(")))
        type = ecFinalCase;
    else
        throw EMsg("Unkown test case \"%s\" in command line.", { aLine }, 0x06030A, 0);

    SplitParameters(ParameterText(aLine), 2);
    const QString label = FParameter.GetStringTrimmed(0);
    const QString flag = FParameter.GetStringTrimmed(1);
    // Any other flag, including one left out, leaves the node collapsed.
    const bool expanded = flag.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
        || flag.compare(QLatin1String("Expanded"), Qt::CaseInsensitive) == 0;
    TInterpreter *owner = Interpreter();
    TJob *job = TJob::CreateNewJob(label, owner->TreeView(), owner->CurrentNode(), nullptr, type, expanded);
    // The lines that follow are added below this case until a "}" returns to its parent; a further
    // test case before that is nested inside it.
    owner->SetCurrentNode(job->TreeNode());
    return true;
}

// ---------------------------------------------------------------- devices

bool TKeyDeviceCreate::Process(const QString &, const QString &aLine)
{
    if (!aLine.startsWith(QLatin1String("Device.Create(")))
        return false;
    // Steps look up their device as their line is processed, so this line has to come before the
    // first step that uses the device.
    TDeviceList::Instance()->Append(ParameterText(aLine));
    return true;
}

// ------------------------------------------------------------- test steps

namespace {

// Step after step names the same device and function: the names already
// held are kept instead of being copied again.
void AssignName(QString &aTarget, QStringView aText)
{
    if (aTarget != aText)
        aTarget = aText.toString();
}

} // namespace

void TKeyDeviceFunction::SplitStepLine(const QString &aLine, QString &aDevice, QString &aFunction)
{
    qsizetype open = aLine.indexOf(cOpen);
    // Without a bracket the whole line is searched, so a step may be written without parameters.
    if (open < 0)
        open = aLine.size();
    // Only a point before the bracket separates device and function: a
    // point inside the parameters ("Sys(1.5)") names nothing.
    const qsizetype point = QStringView(aLine).left(open).indexOf(QLatin1Char('.'));
    if (point < 0) {
        AssignName(aDevice, QStringView(aLine).left(open));
        // The names are members that survive from one step to the next; without this the step
        // would inherit the function of the previous one.
        aFunction.clear();
        return;
    }
    AssignName(aDevice, QStringView(aLine).left(point));
    // In "Dmm.Read(1)" the point is at 3 and the bracket at 8, so 4 characters from index 4 give
    // "Read". With a second point before the bracket, the first one splits and the rest belongs to
    // the function.
    AssignName(aFunction, QStringView(aLine).mid(point + 1, open - point - 1));
}

bool TKeyDeviceFunction::Process(const QString &, const QString &aLine)
{
    // A misspelt keyword ends up here too: "set(Integer" in lower case is read as a device "set"
    // and reported as not declared.
    SplitStepLine(aLine, FsDevice, FsFunction);
    const QString parameters = ParameterText(aLine);
    // Skipping errors covers only an undeclared device. An unknown command of a declared device
    // still raises in AddStep.
    if (TDeviceList::Instance()->Device(FsDevice) != nullptr)
        AddStep(aLine, parameters, FsDevice, FsFunction);
    else if (Interpreter()->SkipErrors())
        AddDummy(aLine, parameters);
    else
        throw EMsg("Device \"%s\" not declared, command \"%s\" skipped.", { FsDevice, FsFunction }, 0x06040A, 0);
    return true;
}

QString TKeyDeviceFunction::StepLabel(const QString &aLine, const QString &aParameters)
{
    if (TRegIO::Instance()->ShowCmdLineInTreeView)
        return aLine;
    // The label is the quoted text of the caption field (value 0); a quoted
    // text in a later parameter (data, a pattern) is no caption. Only the
    // caption is looked for: the command has split the rest already.
    bool inQuotes = false;
    for (qsizetype i = 0; i < aParameters.size(); ++i) {
        const QChar c = aParameters[i];
        // A separator between quotes belongs to the caption. With a comma as separator, "Read,
        // slow",5 is cut at index 12, not at 5, and the label is the text between the quotes.
        if (c == FParameter.QuotationMarks)
            inQuotes = !inQuotes;
        else if (c == FParameter.Separator && !inQuotes)
            return TextBetween(QStringView(aParameters).left(i), cQuote);
    }
    // No separator was found and the quotes are closed, so the caption is the only parameter.
    if (!inQuotes)
        return TextBetween(aParameters, cQuote);
    // An open quote swallows the closing separator: no caption at all,
    // which the list reports.
    SplitParameters(aParameters, 1);
    return TextBetween(FParameter.GetValue(0), cQuote);
}

void TKeyDeviceFunction::AddStep(
    const QString &aLine, const QString &aParameters, const QString &aDevice, const QString &aFunction)
{
    // Process calls this only after it has found the device, so the result is not tested again.
    TDevice *device = TDeviceList::Instance()->Device(aDevice);
    TCommand *registered = device->Command(aFunction);
    if (registered == nullptr)
        throw EMsg("Unkown command \"%s\" in device \"%s\" skipped.", { aFunction, aDevice }, 0x060414, 0);
    // Runs before the job is created, so a step that fails here leaves no node in the tree. The
    // last value of the two errors tells them apart: 0 for a command that is not registered, 1 for
    // one whose Init returned null.
    TCommand *command = registered->Init(aFunction, aParameters);
    // A step without a command would run as a test case and pass.
    if (command == nullptr)
        throw EMsg("Unkown command \"%s\" in device \"%s\" skipped.", { aFunction, aDevice }, 0x060414, 1);
    TInterpreter *owner = Interpreter();
    // The current node stays as it is, so the next step is added beside this one.
    TJob::CreateNewJob(
        StepLabel(aLine, aParameters), owner->TreeView(), owner->CurrentNode(), command, ecWorkCase, false);
}

void TKeyDeviceFunction::AddDummy(const QString &aLine, const QString &aParameters)
{
    TInterpreter *owner = Interpreter();
    // Keeps the step's label and place in the tree, but has no command and is marked by its type.
    TJob::CreateNewJob(StepLabel(aLine, aParameters), owner->TreeView(), owner->CurrentNode(), nullptr, ecDummy, false);
}
