// The directive pass: defines, conditional blocks and their errors.

#include "DefinitionFixture.h"

namespace {

// Feeds small definition sources through the directive pass and checks what comes out. Three
// tables of good sources share one test body, which compares the lines left over and the messages
// gathered; a fourth table holds sources that must end the load, and compares the error alone.
// Each row is written as main.tvd in a fresh folder, loaded and passed once. Positions are those
// of the source file, so they still count directives, comments and skipped lines that are gone
// from the result.
struct TDirectiveRow {
    const char *Name;
    QByteArray Source;
    QStringList Expected; // lines left for the keyword pass, "file:line text"
    const char *Messages; // LastErrors, "@" for the folder
};

// Adds a small include file for the rows that need a define from another file; the other rows
// leave it unread.
class DirectiveTest : public TDefinitionTest, public ::testing::WithParamInterface<TDirectiveRow>
{
protected:
    void SetUp() override
    {
        TDefinitionTest::SetUp();
        Write("d.tvd", "#define V 7\n");
    }
};

// The pass returns true exactly when it has gathered messages. A gathered message does not end the
// pass, so the remaining lines are checked as well. An error would leave the body as an exception
// and fail the row.
TEST_P(DirectiveTest, LeavesTheActiveLines)
{
    Load(GetParam().Source);
    const bool gathered = FInterpreter.ProcessDirectives();
    EXPECT_EQ(Lines(), GetParam().Expected);
    EXPECT_EQ(FInterpreter.LastErrors(), InDir(GetParam().Messages));
    EXPECT_EQ(gathered, !QString(GetParam().Messages).isEmpty());
}

// Defines are applied in the order of their definition. With B as A and then A as x, "B A" first
// becomes "A A" and then "x x". A value is substituted once, when it is defined: B as "A+A" is
// stored as "1+1" and stays so after A is redefined as 2. Names match inside words and quotes, so
// "TABLE A" becomes "T1BLE 1". A define whose value ends up equal to its own name is ignored with
// a message.
INSTANTIATE_TEST_SUITE_P(Defines, DirectiveTest,
    ::testing::Values(TDirectiveRow { "substring_replacement", "#define A 1\nTABLE A\n", { "main.tvd:2 T1BLE 1" }, "" },
        TDirectiveRow { "inside_quotes_and_case_sensitive", "#define Dut Board\nDut.Send(\"Dut dut\")\n",
            { "main.tvd:2 Board.Send(\"Board dut\")" }, "" },
        TDirectiveRow { "definition_order", "#define B A\n#define A x\nB A\n", { "main.tvd:3 x x" }, "" },
        TDirectiveRow { "value_substituted_when_defined", "#define A 1\n#define B A+A\nB\n#define A 2\nB\n",
            { "main.tvd:3 1+1", "main.tvd:5 1+1" }, "\r\n@main.tvd, 4: Redefinition of \"A\"" },
        TDirectiveRow { "name_without_value_is_not_substituted", "#define FLAG\nFLAG\n", { "main.tvd:2 FLAG" }, "" },
        TDirectiveRow {
            "value_trimmed_tab_separated", "#define A\t  two words  \nA.\n", { "main.tvd:2 two words." }, "" },
        TDirectiveRow { "value_equal_to_name_ignored", "#define X X\nX\n", { "main.tvd:2 X" },
            "\r\n@main.tvd, 1: Invalid definition ignored: #define X X" },
        TDirectiveRow { "bare_keyword_is_an_ordinary_line", "#define    \n", { "main.tvd:1 #define" }, "" },
        TDirectiveRow { "keyword_lowercase_compare", "#DEFINE A 5\nA\n", { "main.tvd:2 5" }, "" },
        TDirectiveRow { "define_needs_blank", "#defineA 5\n", { "main.tvd:1 #defineA 5" }, "" },
        // Substitution scans past each replacement, so this ends.
        TDirectiveRow { "value_holding_its_name", "#define X X+1\nX*X\n", { "main.tvd:2 X+1*X+1" }, "" },
        TDirectiveRow { "value_substituted_to_its_name_ignored", "#define A B\n#define B A\nA B\n",
            { "main.tvd:3 B B" }, "\r\n@main.tvd, 2: Invalid definition ignored: #define  B B" },
        TDirectiveRow { "defines_from_include_apply_after", "#include \"d.tvd\"\nV\n", { "main.tvd:2 7" }, "" }),
    [](const auto &aInfo) { return std::string(aInfo.param.Name); });

// Conditions are substituted before they are tested. With LEVEL defined as 2, "#ifdef LEVEL" asks
// whether a define named 2 exists, so it is false until "#define 2" is added. An "#elif" is
// substituted even while its block is being skipped, but a block nested in a false branch is
// passed over whole, so the abort in its "#elif" never fires. An include in a false branch is
// read, yet its defines do not count: V stays V. A block left open at the end of the file is
// accepted.
INSTANTIATE_TEST_SUITE_P(Conditions, DirectiveTest,
    ::testing::Values(TDirectiveRow { "ifdef_true_else_skipped", "#define FLAG\n#ifdef FLAG\na\n#else\nb\n#endif\nc\n",
                          { "main.tvd:3 a", "main.tvd:7 c" }, "" },
        TDirectiveRow { "ifdef_false_else_taken", "#ifdef FLAG\na\n#else\nb\n#endif\n", { "main.tvd:4 b" }, "" },
        TDirectiveRow { "ifdef_tests_the_substituted_value", "#define LEVEL 2\n#ifdef LEVEL\na\n#endif\n", {}, "" },
        TDirectiveRow { "ifdef_value_naming_a_define", "#define 2\n#define LEVEL 2\n#ifdef LEVEL\na\n#endif\n",
            { "main.tvd:4 a" }, "" },
        TDirectiveRow {
            "ifndef", "#ifndef FLAG\na\n#endif\n#define FLAG\n#ifndef FLAG\nb\n#endif\n", { "main.tvd:2 a" }, "" },
        TDirectiveRow { "if_true_and_false", "#if TRUE\na\n#endif\n#if false\nb\n#endif\n", { "main.tvd:2 a" }, "" },
        TDirectiveRow {
            "if_and_elif_expressions", "#define N 3\n#if N < 2\na\n#elif N > 2\nb\n#endif\n", { "main.tvd:5 b" }, "" },
        TDirectiveRow { "elif_chain_first_true_wins", "#if false\na\n#elif true\nb\n#elif true\nc\n#else\nd\n#endif\n",
            { "main.tvd:4 b" }, "" },
        TDirectiveRow {
            "elif_after_taken_branch_skipped", "#if true\na\n#elif true\nb\n#endif\n", { "main.tvd:2 a" }, "" },
        TDirectiveRow {
            "elifdef", "#define B\n#ifdef A\na\n#elifdef B\nb\n#else\nc\n#endif\n", { "main.tvd:5 b" }, "" },
        TDirectiveRow {
            "else_when_nothing_taken", "#if false\na\n#elif false\nb\n#else\nc\n#endif\n", { "main.tvd:6 c" }, "" },
        TDirectiveRow { "nested_block_in_false_branch_skipped_whole",
            "#if false\n#if true\na\n#elif __AbortWithMessage(\"never\")\nb\n#else\nc\n#endif\nd\n#else\ne\n"
            "#endif\n",
            { "main.tvd:11 e" }, "" },
        TDirectiveRow { "nested_active_blocks", "#if true\n#ifdef X\na\n#else\nb\n#endif\nc\n#endif\nd\n",
            { "main.tvd:5 b", "main.tvd:7 c", "main.tvd:9 d" }, "" },
        TDirectiveRow { "unclosed_block_accepted", "#if false\na\n", {}, "" },
        TDirectiveRow { "unclosed_true_block_accepted", "#if true\na\n", { "main.tvd:2 a" }, "" },
        TDirectiveRow {
            "define_in_false_branch_ignored", "#ifdef NO\n#define A 1\n#endif\nA\n", { "main.tvd:4 A" }, "" },
        TDirectiveRow { "directive_case_ignored", "#IFDEF X\na\n#ELSE\nb\n#ENDIF\n", { "main.tvd:4 b" }, "" },
        TDirectiveRow { "include_in_false_branch_read_then_skipped", "#if false\n#include \"d.tvd\"\n#endif\nV\n",
            { "main.tvd:4 V" }, "" },
        TDirectiveRow { "elif_gets_substitution_while_skipping",
            "#define COND true\n#if false\na\n#elif COND\nb\n#endif\n", { "main.tvd:5 b" }, "" },
        TDirectiveRow { "fifteen_nested_blocks",
            "#if true\n#if true\n#if true\n#if true\n#if true\n#if true\n#if true\n#if true\n#if true\n"
            "#if true\n#if true\n#if true\n#if true\n#if true\n#if true\ndeep\n",
            { "main.tvd:16 deep" }, "" }),
    [](const auto &aInfo) { return std::string(aInfo.param.Name); });

INSTANTIATE_TEST_SUITE_P(BuiltIns, DirectiveTest,
    ::testing::Values(
        TDirectiveRow { "show_warning_gathered_and_removed", "a\nx __ShowWarning(\"Check the fixture\") y\nb\n",
            { "main.tvd:1 a", "main.tvd:3 b" }, "\r\n@main.tvd, 2: Warning message \"Check the fixture\"" },
        TDirectiveRow { "show_warning_in_false_branch_silent", "#if false\n__ShowWarning(\"no\")\n#endif\n", {}, "" },
        // The define line itself is examined too.
        TDirectiveRow { "show_warning_through_define", "#define WARN __ShowWarning(\"from define\")\nWARN\n", {},
            "\r\n@main.tvd, 1: Warning message \"from define\"\r\n@main.tvd, 2: Warning message \"from define\"" },
        TDirectiveRow { "printer_call_not_written_back", "Use(__PrinterInstalled(\"x\"))\n",
            { "main.tvd:1 Use(__PrinterInstalled(\"x\"))" }, "" }),
    [](const auto &aInfo) { return std::string(aInfo.param.Name); });

// Holds no lines or messages to expect, because an error ends the pass before there is a result to
// compare.
struct TErrorRow {
    const char *Name;
    QByteArray Source;
    const char *Error; // "@" for the folder
};

class DirectiveErrorTest : public TDefinitionTest, public ::testing::WithParamInterface<TErrorRow>
{
};

// RunDirectives gives an empty string when nothing is raised, so a row whose error fails to appear
// is reported as a mismatch.
TEST_P(DirectiveErrorTest, EndsTheLoadWithPosition)
{
    // Included by one row alone, to show that an error carries the include's own name and line
    // number, not those of the including file.
    Write("a.tvd", "x\n__AbortWithMessage(\"from include\")\n");
    Load(GetParam().Source);
    EXPECT_EQ(RunDirectives(), InDir(GetParam().Error));
}

INSTANTIATE_TEST_SUITE_P(Rows, DirectiveErrorTest,
    ::testing::Values(TErrorRow { "else_twice", "#if false\n#else\n#else\n#endif\n",
                          "@main.tvd, 3: \"#else\" without \"#if\" or \"#ifdef\"!" },
        TErrorRow { "else_without_block", "a\n\n#else\n", "@main.tvd, 3: \"#else\" without \"#if\" or \"#ifdef\"!" },
        TErrorRow { "elif_without_block", "#elif true\n", "@main.tvd, 1: \"#elif\" without \"#if\" or \"#ifdef\"!" },
        TErrorRow { "elifdef_after_else", "#if false\n#else\n#elifdef X\n#endif\n",
            "@main.tvd, 3: \"#elifdef\" without \"#if\" or \"#ifdef\"!" },
        TErrorRow { "elif_after_else_while_skipping", "#if true\n#else\n#elif true\n#endif\n",
            "@main.tvd, 3: \"#elif\" without \"#if\" or \"#ifdef\"!" },
        TErrorRow { "endif_without_block", "\n#endif\n", "@main.tvd, 2: To many load condition terminators!" },
        TErrorRow { "line_after_block_comment", "// head\n/* one\ntwo\nthree */\n#endif\n",
            "@main.tvd, 5: To many load condition terminators!" },
        TErrorRow { "sixteen_nested_blocks",
            "#if true\n#if true\n#if true\n#if true\n#if true\n#if true\n#if true\n#if true\n#if true\n"
            "#if true\n#if true\n#if true\n#if true\n#if true\n#if true\n#if true\n",
            "@main.tvd, 16: To many load conditions!" },
        TErrorRow { "abort_with_message", "a\n__AbortWithMessage(\"Label printer missing\")\n",
            "@main.tvd, 2: Label printer missing" },
        TErrorRow {
            "abort_wins_over_warning", "__ShowWarning(\"w\") __AbortWithMessage(\"stop\")\n", "@main.tvd, 1: w" },
        TErrorRow { "abort_in_elif_while_skipping", "#if false\n#elif __AbortWithMessage(\"stop\")\n#endif\n",
            "@main.tvd, 2: stop" },
        TErrorRow { "abort_in_include_names_include", "#include \"a.tvd\"\n", "@a.tvd, 2: from include" },
        TErrorRow { "term_rejected_by_the_compiler", "\n#if 3 + 2\n#endif\n",
            "@main.tvd, 2: Invalid condition term \"3 + 2\": Error in math expression: Expression is not boolean" },
        // Each define doubles the one before: bounded instead of exhausting memory.
        TErrorRow { "substitution_growth_bounded",
            "#define A0 xxxxxxxxxxxxxxxx\n#define A1 A0A0\n#define A2 A1A1\n#define A3 A2A2\n#define A4 A3A3\n"
            "#define A5 A4A4\n#define A6 A5A5\n#define A7 A6A6\n#define A8 A7A7\n#define A9 A8A8\n"
            "#define B0 A9A9\n#define B1 B0B0\n#define B2 B1B1\n#define B3 B2B2\n#define B4 B3B3\n"
            "#define B5 B4B4\n#define B6 B5B5\n#define B7 B6B6\n",
            "@main.tvd, 18: Line longer than 1048576 characters after define substitution!" }),
    [](const auto &aInfo) { return std::string(aInfo.param.Name); });

} // namespace
