// The directive pass of TInterpreterBase: defines, conditional blocks,
// built-in functions and define documents.

#include "InterpreterBase.h"

#include "SourceText.h"

#include "foundation/FileNames.h"
#include "foundation/StringUtils.h"

#include <string_view>

namespace {

const QLatin1String ShowDefineDocKey("#showdefinedoc");
const QLatin1String DefineKey("#define ");
const QLatin1String AbortKey("__AbortWithMessage(");
const QLatin1String WarningKey("__ShowWarning(");
const QLatin1String PrinterKey("__PrinterInstalled(");

// Index of the parenthesis that closes the one at aOpen, ignoring
// parentheses inside double quotes; -1 when it is never closed.
qsizetype MatchingParenthesis(const QString &aText, qsizetype aOpen)
{
    // The scan starts on the opening parenthesis itself, which brings depth to 1; the first ")"
    // that brings it back to 0 is the match. A quote left open hides the rest of the line and
    // gives -1.
    int depth = 0;
    bool quoted = false;
    for (qsizetype i = aOpen; i < aText.size(); ++i) {
        const QChar c = aText[i];
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')') && --depth == 0)
            return i;
    }
    return -1;
}

// Every built-in function starts with "__"; most lines have none.
bool MayCallBuiltIn(const QString &aLine)
{
    const std::u16string_view text(reinterpret_cast<const char16_t *>(aLine.utf16()), std::size_t(aLine.size()));
    return text.find(u"__") != std::u16string_view::npos;
}

} // namespace

// Rewrites the loaded lines in place for the keyword pass that follows. The result tells whether
// messages were gathered, not whether the pass succeeded: true means FsLastErrors holds something,
// such as a redefinition. The first exception ends the pass.
bool TInterpreterBase::ProcessDirectives()
{
    FsLastErrors.clear();
    Rewind();
    while (!EndOfFile()) {
        const QString line = GetNextLine();
        if (line.isEmpty())
            continue;
        try {
            ProcessDirectiveLine(line);
        } catch (const ELoadCancelled &) {
            // Must stay ahead of the handlers below, which raise a plain Exception with the
            // position in front; the caller tells a cancelled load by its type.
            throw;
        } catch (const Exception &e) {
            throw Exception("%s: %s", { Position(), e.Message() });
        } catch (const std::exception &e) {
            throw Exception("%s: %s", { Position(), QString::fromLocal8Bit(e.what()) });
        }
    }
    return !FsLastErrors.isEmpty();
}

// Takes one line through a fixed order: defines are substituted and the result stored, so that the
// later steps and the keyword pass see the replaced text; then come the definition, the built-in
// functions and the condition. What ApplyBuiltIns returns only serves the condition and is not
// stored.
void TInterpreterBase::ProcessDirectiveLine(const QString &aOriginal)
{
    if (FDefineQuery != nullptr && StartsWithText(aOriginal, ShowDefineDocKey)) {
        ShowDefineDoc(aOriginal);
        return;
    }
    bool changed = false;
    const QString line = SubstituteDefines(aOriginal, &changed);
    if (changed)
        ReplaceCurrentLine(line);
    // The value was substituted above, so a define keeps what others meant at this point: with A
    // as 1, "#define B A" stores 1 for B, and a later change of A does not reach B.
    if (StartsWithText(line, DefineKey))
        HandleDefine(line);
    const QString resolved = ApplyBuiltIns(line);
    bool skip = HandleConditional(resolved, aOriginal);
    // Iterative, so a long chain of false "#elif" branches cannot exhaust
    // the stack.
    while (skip)
        skip = SkipBranch();
}

// ------------------------------------------------------------------ defines

bool TInterpreterBase::ParseDefine(const QString &aLine, QString &aName, QString &aValue)
{
    const QString rest = Trim(aLine.mid(DefineKey.size()));
    // FirstBlankPos counts from 1 and gives 0 for no blank. "Mode Fast" has its blank at 5, so
    // left(4) is the name "Mode" and mid(5) the value "Fast".
    const int blank = FirstBlankPos(rest);
    aName = blank == 0 ? rest : Trim(rest.left(blank - 1));
    aValue = blank == 0 ? QString() : Trim(rest.mid(blank));
    return !aName.isEmpty() && aValue != aName;
}

QString TInterpreterBase::SubstituteDefines(const QString &aLine, bool *aChanged)
{
    QString result;
    QString name;
    QString value;
    bool changed = true;
    // Only the value is substituted here. If the name were too, "#define Mode Slow" after "#define
    // Mode Fast" would turn into "#define Fast Slow", and Mode would keep its old value.
    if (StartsWithText(aLine, DefineKey) && ParseDefine(aLine, name, value) && !value.isEmpty())
        result = QLatin1String("#define  ") + name + QLatin1Char(' ') + FDefines.Substitute(value, MaxDefinitionLine);
    else
        result = FDefines.Substitute(aLine, MaxDefinitionLine, &changed);
    if (aChanged != nullptr)
        *aChanged = changed;
    // Substitution can multiply the text; the whole load stays bounded.
    FiLoadedSize += std::max<qsizetype>(0, result.size() - aLine.size());
    // FiLoadedSize already holds the bytes read from the files, so reading and substitution share
    // one limit. Only growth counts; a line that gets shorter gives nothing back.
    if (FiLoadedSize > MaxDefinitionSize)
        throw Exception("Definition larger than 256 MiB after define substitution!");
    return result;
}

void TInterpreterBase::HandleDefine(const QString &aLine)
{
    ReplaceCurrentLine(QString());
    QString name;
    QString value;
    if (!ParseDefine(aLine, name, value)) {
        AddLoadMessage(QString(), Format("Invalid definition ignored: %s", { Trim(aLine) }));
        return;
    }
    if (FDefines.Set(name, value))
        AddLoadMessage(QString(), Format("Redefinition of \"%s\"", { name }));
}

// -------------------------------------------------------- built-in functions

QString TInterpreterBase::ApplyBuiltIns(const QString &aLine)
{
    if (!MayCallBuiltIn(aLine))
        return aLine;
    // An abort inside a skipped branch does not fire, because SkipBranch drops such lines without
    // calling this method. ProcessDirectives puts the position in front of the quoted text.
    if (aLine.contains(AbortKey))
        throw Exception(TextBetween(aLine, QLatin1Char('"')));
    if (aLine.contains(WarningKey)) {
        ReplaceCurrentLine(QString());
        AddLoadMessage(QString(), Format("Warning message \"%s\"", { TextBetween(aLine, QLatin1Char('"')) }));
        return aLine;
    }
    const qsizetype at = aLine.indexOf(PrinterKey);
    return at < 0 ? aLine : ReplacePrinterCall(aLine, at);
}

QString TInterpreterBase::ReplacePrinterCall(const QString &aLine, qsizetype aAt)
{
    // The key ends with its parenthesis, hence the - 1. In #if __PrinterInstalled("A (B)") the key
    // starts at index 4, its parenthesis is at 22 and the matching one at 30, so the line becomes
    // "#if true" or "#if false". A call never closed takes the rest of the line.
    const qsizetype open = aAt + PrinterKey.size() - 1;
    const qsizetype close = MatchingParenthesis(aLine, open);
    const qsizetype end = close < 0 ? aLine.size() : close;
    const QString argument = Trim(aLine.mid(open + 1, end - open - 1));
    const QString name = argument.startsWith(QLatin1Char('"')) ? Dequote(argument) : argument;
    const QString value = PrinterInstalled(name) ? QStringLiteral("true") : QStringLiteral("false");
    return aLine.left(aAt) + value + aLine.mid(close < 0 ? aLine.size() : close + 1);
}

bool TInterpreterBase::PrinterInstalled(const QString &aName)
{
    // The list is built on the first question and kept until FileLoad drops it. An error from Init
    // is only logged, and the lookup still goes on.
    if (!FPrinters) {
        FPrinters = std::make_unique<TWinPrintersOnline>(FPrinterSource);
        FPrinters->Init();
        if (!FPrinters->FsLastError.isEmpty())
            TMsg::Debug("%s: %s", { Position(), FPrinters->FsLastError });
    }
    if (FPrinters->IndexOf(aName) < 0)
        return false;
    TMsg::Debug("%s: Printer \"%s\" found", { Position(), aName });
    return true;
}

// ---------------------------------------------------------- conditional blocks

bool TInterpreterBase::HandleConditional(const QString &aLine, const QString &aOriginal)
{
    // True tells the caller to skip the branch that follows. The order of the tests matters,
    // because prefixes are compared: "#if" also fits "#ifdef" and "#ifndef", and "#elif" also fits
    // "#elifdef", so the longer words come first.
    if (!aLine.startsWith(QLatin1Char('#')))
        return false;
    if (StartsWithText(aLine, QLatin1String("#ifdef")))
        return OpenBlock(TestCondition(true, aLine.mid(6), aLine, aOriginal));
    if (StartsWithText(aLine, QLatin1String("#ifndef")))
        return OpenBlock(!TestCondition(true, aLine.mid(7), aLine, aOriginal, true));
    if (StartsWithText(aLine, QLatin1String("#if")))
        return OpenBlock(TestCondition(false, aLine.mid(3), aLine, aOriginal));
    if (StartsWithText(aLine, QLatin1String("#elifdef")))
        return HandleBranch(QStringLiteral("#elifdef"), true, aLine.mid(8), aLine, aOriginal);
    if (StartsWithText(aLine, QLatin1String("#elif")))
        return HandleBranch(QStringLiteral("#elif"), false, aLine.mid(5), aLine, aOriginal);
    if (StartsWithText(aLine, QLatin1String("#else")))
        return HandleElse();
    if (StartsWithText(aLine, QLatin1String("#endif"))) {
        ReplaceCurrentLine(QString());
        FCondition->Pop();
    }
    return false;
}

bool TInterpreterBase::OpenBlock(bool bTaken)
{
    // The stack entry records the state of the block: eclIf once one of its branches was taken,
    // eclElse while none was. HandleBranch and HandleElse decide by it.
    ReplaceCurrentLine(QString());
    FCondition->Push(bTaken ? eclIf : eclElse);
    return !bTaken;
}

bool TInterpreterBase::HandleBranch(const QString &aDirective, bool bTermIsName, const QString &aArgument,
    const QString &aLine, const QString &aOriginal)
{
    ReplaceCurrentLine(QString());
    // With "#if" false, "#elif" true, "#elif" true, the block starts as eclElse, the first "#elif"
    // writes eclIf, and the second finds that and is skipped untested. Without the Write both
    // branches would run.
    switch (FCondition->Read(false)) {
    case eclIf:
        return true;
    case eclElse:
        if (!TestCondition(bTermIsName, aArgument, aLine, aOriginal))
            return true;
        FCondition->Write(eclIf);
        return false;
    default:
        throw Exception("\"%s\" without \"%s\" or \"%s\"!", { aDirective, "#if", "#ifdef" });
    }
}

bool TInterpreterBase::HandleElse()
{
    ReplaceCurrentLine(QString());
    switch (FCondition->Read(true)) {
    case eclIf:
        return true;
    case eclElse:
        return false;
    default:
        throw Exception("\"%s\" without \"%s\" or \"%s\"!", { "#else", "#if", "#ifdef" });
    }
}

bool TInterpreterBase::TestCondition(
    bool bTermIsName, const QString &aArgument, const QString &aLine, const QString &aOriginal, bool bNegated)
{
    const bool result = bTermIsName ? FDefines.Contains(Trim(aArgument)) : FCondition->IsTermTrue(aArgument);
    // bNegated only corrects the trace; the caller inverts the result itself. For "#ifndef X" with
    // X defined, this traces FALSE but returns true, and the branch is skipped.
    TraceCondition(result != bNegated, aLine, aOriginal);
    return result;
}

void TInterpreterBase::TraceCondition(bool bResult, const QString &aLine, const QString &aOriginal)
{
    const QString result = bResult ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    if (aLine == aOriginal)
        TMsg::Trace(QStringLiteral("%s: Condition %s for: «%s»"), { Position(), result, aLine });
    else
        TMsg::Trace(
            QStringLiteral("%s: Condition %s for: «%s» resolved «%s»"), { Position(), result, aOriginal, aLine });
}

// Blanks lines, so that the keyword pass does not see them, up to the directive that ends this
// branch. The result means the same as that of HandleConditional: true when the next branch is to
// be skipped as well.
bool TInterpreterBase::SkipBranch()
{
    int depth = 0;
    while (!EndOfFile()) {
        const QString line = GetNextLine();
        if (line.isEmpty())
            continue;
        ReplaceCurrentLine(QString());
        // The prefix fits "#ifdef" and "#ifndef" too. While depth is above 0, "#elif" and "#else"
        // belong to a nested block and are dropped untested.
        if (StartsWithText(line, QLatin1String("#if"))) {
            ++depth;
        } else if (StartsWithText(line, QLatin1String("#endif"))) {
            if (depth == 0) {
                FCondition->Pop();
                return false;
            }
            --depth;
        } else if (depth == 0 && StartsWithText(line, QLatin1String("#elif"))) {
            return HandleConditional(ApplyBuiltIns(SubstituteDefines(line)), line);
        } else if (depth == 0 && StartsWithText(line, QLatin1String("#else"))) {
            return HandleElse();
        }
    }
    return false;
}

// ------------------------------------------------------------ define documents

void TInterpreterBase::ShowDefineDoc(const QString &aOriginal)
{
    // Needs FDefineQuery, which the caller has checked. The same TSimpleString carries the
    // reference out and the answer back, and defines in the answer hold from the next line on.
    const QString line = SubstituteDefines(aOriginal);
    ReplaceCurrentLine(QString());
    TSimpleString document(DefineDocReference(line));
    FDefineQuery->OnDefineQuery(document);
    ApplyDefineDocAnswer(document.Value);
}

QString TInterpreterBase::DefineDocReference(const QString &aLine)
{
    const int blank = FirstBlankPos(aLine);
    if (blank == 0)
        throw Exception("Invalid \"%s\" definition: %s", { "#ShowDefineDoc", aLine });
    const QString rest = Trim(aLine.mid(blank));
    // For "page.htm?A=1" only "page.htm" is looked up as a file; "A=1" is put back unchanged
    // behind the name that was found.
    const qsizetype mark = rest.indexOf(QLatin1Char('?'));
    const QString name = Trim(mark < 0 ? rest : rest.left(mark));
    const QString query = mark < 0 ? QString() : rest.mid(mark + 1);
    QString file = ResolveFileName(name, false);
    if (!file.isEmpty() && !FileAvailable(file)) {
        QString error;
        file = FindFileIgnoringCase(file, error);
        if (!error.isEmpty())
            throw Exception(error);
    }
    if (file.isEmpty() || !FileAvailable(file))
        throw Exception(QStringLiteral("File not found: ") + (file.isEmpty() ? name : file));
    return query.isEmpty() ? file : file + QLatin1Char('?') + query;
}

void TInterpreterBase::ApplyDefineDocAnswer(const QString &aAnswer)
{
    static const QLatin1String parameterKey("Parameter:");
    // "Parameter:A=1&B&C=x=y" sets A to "1", B to an empty value and C to "x=y", since only the
    // first "=" splits. Empty items are passed over silently.
    if (aAnswer.startsWith(parameterKey)) {
        for (const QString &item : Trim(aAnswer.mid(parameterKey.size())).split(QLatin1Char('&'))) {
            const QString text = Trim(item);
            const qsizetype equals = text.indexOf(QLatin1Char('='));
            const QString name = Trim(equals < 0 ? text : text.left(equals));
            const QString value = equals < 0 ? QString() : Trim(text.mid(equals + 1));
            if (name.isEmpty()) {
                // An empty name would match everywhere in every line.
                if (!text.isEmpty())
                    AddLoadMessage(QString(), Format("Invalid definition ignored: %s", { text }));
            } else if (FDefines.Set(name, value)) {
                AddLoadMessage(QString(), Format("Doc define redefinition: %s = %s", { name, value }));
            }
        }
        return;
    }
    // Both this answer and "Abandon" raise ELoadCancelled, which ProcessDirectives lets through
    // unchanged; an unknown answer is an ordinary error.
    if (aAnswer.startsWith(QLatin1String("Cancelled")))
        throw ELoadCancelled("Loading file cancelled!");
    if (aAnswer.startsWith(QLatin1String("Abandon")))
        throw ELoadCancelled("Loading file abandoned!");
    throw Exception(QStringLiteral("Invalid parameter from definition doc: ") + aAnswer);
}
