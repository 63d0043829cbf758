// The condition stack, condition terms and the printer built-in.

#include "DefinitionFixture.h"

#include "definition/LoadCondition.h"
#include "definition/PrintersOnline.h"

namespace {

// Runs the action and returns the message of the Exception it throws, or a null string when it
// throws none. A test that expects a text therefore also fails when nothing is thrown. Exceptions
// of other types pass through to the test framework.
QString ErrorOf(const std::function<void()> &aAction)
{
    try {
        aAction();
    } catch (const Exception &e) {
        return e.Message();
    }
    return QString();
}

TEST(TLoadCondition, FifteenLevelsThenTooMany)
{
    TLoadCondition condition;
    EXPECT_EQ(condition.Read(false), eclNone);
    // Odd levels push eclIf and even ones eclElse, so level 15 holds eclIf and a read from a
    // neighbouring level would show.
    for (int i = 1; i <= 15; ++i)
        condition.Push(i % 2 ? eclIf : eclElse);
    EXPECT_EQ(condition.Index(), 15);
    EXPECT_EQ(condition.Read(false), eclIf);
    EXPECT_EQ(ErrorOf([&] { condition.Push(eclIf); }), QStringLiteral("To many load conditions!"));
    // The refused sixteenth push must leave the stack as it was, still at level 15.
    EXPECT_EQ(condition.Index(), 15);
}

TEST(TLoadCondition, PopRestoresTheOuterLevelAndRefusesBelowZero)
{
    TLoadCondition condition;
    condition.Push(eclElse);
    condition.Push(eclIf);
    condition.Pop();
    EXPECT_EQ(condition.Read(false), eclElse);
    // Read(true) returns the value and resets the level to eclNone, while Read(false) only looks.
    // The level itself stays open: the Write below can fill it again, and one more Pop is still
    // allowed.
    EXPECT_EQ(condition.Read(true), eclElse);
    EXPECT_EQ(condition.Read(false), eclNone);
    condition.Write(eclIf);
    EXPECT_EQ(condition.Read(false), eclIf);
    condition.Pop();
    // Two pushes and two pops leave the stack at level 0, so this third Pop is the first one
    // without a level to close.
    EXPECT_EQ(ErrorOf([&] { condition.Pop(); }), QStringLiteral("To many load condition terminators!"));
    // Outside any block the level stays eclNone whatever is written.
    condition.Write(eclIf);
    EXPECT_EQ(condition.Read(false), eclNone);
}

TEST(TLoadCondition, TrueAndFalseShortCutTheEvaluator)
{
    TLoadCondition condition;
    int calls = 0;
    // The evaluator counts its calls because its answer alone would not do: for the "false"
    // spellings it would give the same result as the short cut.
    condition.TermEvaluator = [&](const QString &) {
        ++calls;
        return false;
    };
    for (const char *term : { "TRUE", "True", "true", " true " })
        EXPECT_TRUE(condition.IsTermTrue(term)) << term;
    for (const char *term : { "FALSE", "False", "false" })
        EXPECT_FALSE(condition.IsTermTrue(term)) << term;
    EXPECT_EQ(calls, 0);
    // Any other term does reach the evaluator, which proves that the count of 0 above was not due
    // to an evaluator that is never called.
    EXPECT_FALSE(condition.IsTermTrue("1 = 2"));
    EXPECT_EQ(calls, 1);
}

TEST(TLoadCondition, EvaluatorErrorsBecomeInvalidConditionTerm)
{
    TLoadCondition condition;
    condition.TermEvaluator = [](const QString &) -> bool { throw Exception("Unknown word \"zz\""); };
    // The message keeps the term as written and appends the evaluator's own text, so both the
    // place and the reason stay readable.
    EXPECT_EQ(ErrorOf([&] { condition.IsTermTrue("zz > 1"); }),
        QStringLiteral("Invalid condition term \"zz > 1\": Unknown word \"zz\""));
}

// One condition term with its outcome. Expected counts only while Error is empty; a row with an
// error text is compared by that text alone.
struct TTermRow {
    const char *Name;
    const char *Term;
    bool Expected;
    const char *Error; // empty when the term is valid
};

class ExpressionTermTest : public ::testing::TestWithParam<TTermRow>
{
};

TEST_P(ExpressionTermTest, GoesThroughTheExpressionCompiler)
{
    // No TermEvaluator is set here, so the terms go to the evaluator a new TLoadCondition starts
    // with, as the "Error in math expression" texts in the rows show.
    TLoadCondition condition;
    const TTermRow &row = GetParam();
    if (QString(row.Error).isEmpty())
        EXPECT_EQ(condition.IsTermTrue(row.Term), row.Expected);
    else
        EXPECT_EQ(ErrorOf([&] { condition.IsTermTrue(row.Term); }), QString(row.Error));
}

// The rows pin down precedence and word limits. "!false and false" is (!false) and false, which is
// false; if the bang covered the whole term, !(false and false) would be true. Words inside quotes
// are plain text, so '!true' and '!false' are two different strings, and "trueish" must not be
// read as "true" with a rest.
INSTANTIATE_TEST_SUITE_P(Rows, ExpressionTermTest,
    ::testing::Values(TTermRow { "comparison_true", "3 > 2", true, "" },
        TTermRow { "comparison_false", "1 = 2", false, "" },
        TTermRow { "not_boolean", "3 + 2", false,
            "Invalid condition term \"3 + 2\": Error in math expression: Expression is not boolean" },
        // What "__PrinterInstalled(" leaves, negated and combined.
        TTermRow { "not_false", "not false", true, "" }, TTermRow { "not_true", "NOT True", false, "" },
        TTermRow { "bang_false", "!false", true, "" },
        TTermRow { "bang_binds_tighter_than_and", "!false and false", false, "" },
        TTermRow { "double_bang", "!!true", true, "" }, TTermRow { "bang_after_operator", "1 and!true", false, "" },
        TTermRow { "combined", "true and not false", true, "" },
        TTermRow { "word_inside_string_literal_kept", "'true' = 'TRUE'", true, "" },
        TTermRow { "negation_inside_string_literal_kept", "'!true' = '!false'", false, "" },
        TTermRow { "longer_name_is_not_the_word", "not trueish", false,
            "Invalid condition term \"not trueish\": Error in math expression: Invalid floating "
            "point operation" }),
    [](const auto &aInfo) { return std::string(aInfo.param.Name); });

// Printers as a test station might report them.
class TFixturePrinters : public TPrinterSource
{
public:
    std::vector<TPrinterStatus> Printers() override
    {
        // The count lets a test see how often the printers are really asked for. List is returned
        // as a copy, so a test may change it between two calls.
        ++Calls;
        return List;
    }
    std::vector<TPrinterStatus> List;
    int Calls = 0;
};

TEST(TWinPrintersOnline, ListsOnlyUsablePrintersAndCollectsErrors)
{
    TFixturePrinters source;
    // Each entry is a name, an online flag and an error text. "Broken" is online but has an error,
    // and "Gone" has an error while offline: both are left out of the list, yet both errors are
    // collected. "Offline" has no error and is left out silently.
    source.List = { { "Label", true, "" }, { "Offline", false, "" }, { "Broken", true, "Printer \"Broken\": no reply" },
        { "Office", true, "" }, { "Gone", false, "Printer \"Gone\": removed" } };
    TWinPrintersOnline printers(&source);
    EXPECT_EQ(printers.Init(), 2);
    EXPECT_EQ(printers.fslList, QStringList({ "Label", "Office" }));
    EXPECT_EQ(printers.FsLastError, QStringLiteral("Printer \"Broken\": no reply; Printer \"Gone\": removed"));
    // The lookup ignores case and gives the position among the usable printers only: "Office" is
    // fourth in the source but has index 1. A printer that was left out gives -1.
    EXPECT_EQ(printers.IndexOf("LABEL"), 0);
    EXPECT_EQ(printers.IndexOf("office"), 1);
    EXPECT_EQ(printers.IndexOf("Offline"), -1);
    source.List.clear();
    // Init starts afresh each time, so neither the old names nor the old errors survive an empty
    // answer.
    EXPECT_EQ(printers.Init(), 0);
    EXPECT_TRUE(printers.FsLastError.isEmpty());
}

class PrinterInstalledTest : public TDefinitionTest
{
protected:
    void SetUp() override
    {
        TDefinitionTest::SetUp();
        FSource.List = { { "Zebra (USB)", true, "" }, { "Offline", false, "" } };
        // The interpreter gets a pointer to the fixture's member, so a test can still replace
        // FSource.List after this set-up.
        FInterpreter.SetPrinterSource(&FSource);
    }
    TFixturePrinters FSource;
};

TEST_F(PrinterInstalledTest, ReplacesTheCallInConditionsOnly)
{
    Load("#if __PrinterInstalled(\"zebra (usb)\")\nzebra\n#endif\n"
         "#if !__PrinterInstalled(\"Offline\") and true\nno offline\n#endif\n"
         "#if __PrinterInstalled(Missing)\nmissing\n#endif\n");
    // Only the second condition needs this evaluator. The first becomes "true" and the third
    // "false", which IsTermTrue answers itself. The second arrives as "!false and true": the call
    // is replaced by its result, and the negation in front of it is left for the evaluator.
    FInterpreter.Condition().TermEvaluator = [](const QString &aTerm) { return aTerm == "!false and true"; };
    EXPECT_EQ(RunDirectives(), QString());
    EXPECT_EQ(Lines(), QStringList({ "main.tvd:2 zebra", "main.tvd:5 no offline" }));
    // Three calls in the definition ask the source once; the later ones use the list already read.
    EXPECT_EQ(FSource.Calls, 1);
    EXPECT_TRUE(Messages(eDebug).contains(InDir("@main.tvd, 1: Printer \"zebra (usb)\" found")));
    EXPECT_TRUE(Messages(eTrace).contains(
        InDir("@main.tvd, 1: Condition TRUE for: «#if __PrinterInstalled(\"zebra (usb)\")» resolved «#if true»")));
}

TEST_F(PrinterInstalledTest, AbortsOnAStationWithoutTheLabelPrinter)
{
    Load("#if !__PrinterInstalled(\"Label\")\n__AbortWithMessage(\"Label printer not installed\")\n#endif\nrest\n");
    FInterpreter.Condition().TermEvaluator = [](const QString &aTerm) { return aTerm == "!false"; };
    EXPECT_EQ(RunDirectives(), InDir("@main.tvd, 2: Label printer not installed"));
}

// The station's check as definitions write it, through the real compiler:
// stop loading when the label printer is missing.
struct TLabelCheckRow {
    const char *Name;
    // Put directly in front of the call, so the word form needs its trailing blank: "not " but
    // "!".
    const char *Negation;
    bool bPrinterOnline;
    const char *Error; // "@" for the folder; empty: the load goes on
};

// The base already derives from the test class, so only the parameter interface is added;
// TestWithParam would bring in a second test base.
class LabelPrinterCheckTest : public PrinterInstalledTest, public ::testing::WithParamInterface<TLabelCheckRow>
{
};

TEST_P(LabelPrinterCheckTest, StopsOnlyWithoutTheLabelPrinter)
{
    // Replaces the list from SetUp, so "Label" is the one printer reported and its online flag
    // decides the row.
    FSource.List = { { "Label", GetParam().bPrinterOnline, "" } };
    Load(QByteArray("#if ") + GetParam().Negation
        + "__PrinterInstalled(\"Label\")\n__AbortWithMessage(\"Label printer not installed\")\n#endif\nrest\n");
    EXPECT_EQ(RunDirectives(), InDir(GetParam().Error));
    if (QString(GetParam().Error).isEmpty()) {
        // The three lines of the block take numbers 1 to 3, so what is left keeps its number 4 in
        // the file.
        EXPECT_EQ(Lines(), QStringList({ "main.tvd:4 rest" }));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, LabelPrinterCheckTest,
    ::testing::Values(TLabelCheckRow { "not_missing", "not ", false, "@main.tvd, 2: Label printer not installed" },
        TLabelCheckRow { "not_present", "not ", true, "" },
        TLabelCheckRow { "bang_missing", "!", false, "@main.tvd, 2: Label printer not installed" },
        TLabelCheckRow { "bang_present", "!", true, "" }),
    [](const auto &aInfo) { return std::string(aInfo.param.Name); });

} // namespace
