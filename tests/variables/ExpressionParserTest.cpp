/*
 * Exercises the expression parser from text to result: tables of expressions with expected values,
 * a table of texts that must be refused with an exact message, and single tests for what a parser
 * keeps between calls. The usual path is AddExpression, which compiles a text and returns an
 * index, then GetResults or one of the GetAs methods with that index, as often as wanted.
 * Variables are bound by address, so a test changes its local and evaluates the same index again.
 * Random numbers differ: their state belongs to the thread and outlives a parser.
 */
#include "variables/ExpressionParser.h"
#include "RaisesCheck.h"
#include "variables/DefaultWords.h"

#include "foundation/Format.h"

#include "QtPrint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

namespace {

constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double cInf = std::numeric_limits<double>::infinity();
constexpr double cPi = std::numbers::pi;

// Separators restored after every test; the parser reads them when created.
class ParserTest : public ::testing::Test
{
protected:
    void SetUp() override { fSaved = TFormatSettings::Current(); }
    void TearDown() override { TFormatSettings::Current() = fSaved; }
    TFormatSettings fSaved;
};

// Exposes what the compiler keeps, to show when it compiled.
class TProbeParser : public TExpressionParser
{
public:
    int Constants() const { return ConstantsList.Count(); }
};

// One expression and its value. fsName becomes part of the test name, so it must be unique within
// its table and hold only letters, digits and underscores. frExpected may be NaN or infinite;
// Evaluates picks the comparison to suit.
struct TValueRow {
    const char *fsName;
    const char *fsText;
    double frExpected;
};

// GoogleTest finds this overload by the argument's type and shows the expression in its output;
// without it a row would appear as raw bytes.
void PrintTo(const TValueRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsText;
}

class ValueTest : public ParserTest, public ::testing::WithParamInterface<TValueRow>
{
};

// Folded at compile time and evaluated step by step must agree.
TEST_P(ValueTest, Evaluates)
{
    for (bool optimize : { true, false }) {
        SCOPED_TRACE(optimize ? "folded" : "not folded");
        TExpressionParser parser;
        // Must be set before AddExpression, since folding happens while compiling; changing it
        // later would leave this expression as it is.
        parser.FOptimize = optimize;
        const int index = parser.AddExpression(QString::fromUtf8(GetParam().fsText));
        const double expected = GetParam().frExpected;
        const double value = parser.GetResults(index);
        // NaN equals nothing, not even itself, so it needs a test of its own. Infinity and zero
        // are compared exactly because a relative tolerance is useless there: for 0 it shrinks to
        // 0, and for infinity the difference is NaN. Other values may be off by 1e-14 of their
        // size, for 120 that is 1.2e-12.
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(value)) << value;
        else if (std::isinf(expected) || expected == 0)
            EXPECT_EQ(value, expected);
        else
            EXPECT_NEAR(value, expected, std::fabs(expected) * 1e-14);
    }
}

// Chains of equal rank go left to right, so 2 ^ 3 ^ 2 is 8 ^ 2 = 64. A sign belongs to its operand
// first: -2 ^ 2 is (-2) ^ 2 = 4, and -3! is the factorial of -3, which counts as 1. Comparison
// binds tighter than "not", so "not 1 = 1" negates a true result. div and mod round both operands
// half to even, then cut toward zero: 2.5 div 1 is 2, 3.5 div 1 is 4, -7 div 2 is -3 with
// remainder -1. "and", "or" and "xor" work on bits: 3 or 5 is 7.
INSTANTIATE_TEST_SUITE_P(Operators, ValueTest,
    ::testing::Values(TValueRow { "ProductBeforeSum", "2 + 3 * 4", 14 }, TValueRow { "Brackets", "(2 + 3) * 4", 20 },
        TValueRow { "MinusLeftAssociative", "10 - 2 - 3", 5 }, TValueRow { "PowerLeftAssociative", "2 ^ 3 ^ 2", 64 },
        TValueRow { "SignBindsTighterThanPower", "-2 ^ 2", 4 }, TValueRow { "SignRunEven", "- - 3", 3 },
        TValueRow { "SignRunOdd", "- + - - 3", -3 }, TValueRow { "SignAfterOperator", "2 * - 3", -6 },
        TValueRow { "SignAfterMinus", "2 - -3", 5 }, TValueRow { "SignAfterBracket", "(-3) * 2", -6 },
        TValueRow { "UnaryPlus", "+4", 4 }, TValueRow { "NotLooserThanComparison", "not 1 = 1", 0 },
        TValueRow { "NotRunEvenRemoved", "not not 5", 5 }, TValueRow { "NotRunOdd", "not not not 0", 1 },
        TValueRow { "NotLowEightBits", "not 2", 3 }, TValueRow { "NotOfZero", "not 0", 1 },
        TValueRow { "NotOf256", "not 256", 1 }, TValueRow { "AndOfComparisons", "1 < 2 and 2 < 3", 1 },
        TValueRow { "FactorialPostfix", "2 * 3!", 12 }, TValueRow { "Factorial", "5!", 120 },
        TValueRow { "FactorialRoundsFirst", "1.4!", 1 }, TValueRow { "FactorialOfZero", "0!", 1 },
        TValueRow { "FactorialAfterSign", "-3!", 1 }, TValueRow { "FactorialTwice", "3!!", 720 },
        TValueRow { "Factorial170", "170!", 7.257415615307994e306 },
        TValueRow { "Factorial171IsInfinite", "171!", cInf }, TValueRow { "FactorialHugeIsInfinite", "1e15!", cInf },
        TValueRow { "Percent", "50%", 0.5 }, TValueRow { "PercentThenSum", "50% + 1", 1.5 },
        TValueRow { "Divide", "1 / 4", 0.25 }, TValueRow { "DivideByZeroIsInfinite", "1 / 0", cInf },
        TValueRow { "Div", "7 div 2", 3 }, TValueRow { "DivNegative", "-7 div 2", -3 },
        TValueRow { "ModNegative", "-7 mod 2", -1 }, TValueRow { "DivRoundsHalfToEven", "2.5 div 1", 2 },
        TValueRow { "DivRoundsHalfUp", "3.5 div 1", 4 },
        TValueRow { "ModOfMostNegativeByMinusOne", "-9223372036854775808 mod -1", 0 },
        TValueRow { "And", "3 and 5", 1 }, TValueRow { "Or", "3 or 5", 7 }, TValueRow { "Xor", "3 xor 5", 6 },
        TValueRow { "EqualIsPracticallyExact", "0.1 + 0.2 = 0.3", 0 }, TValueRow { "Greater", "3 > 2", 1 },
        TValueRow { "GreaterEqual", "2 >= 2", 1 }, TValueRow { "LessEqual", "2 <= 1", 0 },
        TValueRow { "Less", "1 < 2", 1 }, TValueRow { "NotEqual", "1 <> 1", 0 },
        TValueRow { "InForNumbers", "2 in 2", 1 }, TValueRow { "UnknownNameIsNaN", "foo", cNaN },
        TValueRow { "NaNComparesFalse", "foo > 1", 0 }, TValueRow { "NaNNotEqualFalse", "foo <> 1", 0 },
        TValueRow { "PowerReal", "2 ^ 0.5", std::sqrt(2.0) }, TValueRow { "PowerNegative", "2 ^ -1", 0.5 },
        TValueRow { "IntegerPowerHugeDoesNotHang", "2 ^ 1000000000000000000", cInf },
        TValueRow { "PowerFractionWrittenWithExponent", "2 ^ 1e-3", std::pow(2.0, 0.001) },
        TValueRow { "PowerExponentBeyondIntegers", "2 ^ 1e300", cInf },
        TValueRow { "PowerWholeExponentWithExponentPart", "2 ^ 1e1", 1024 }, TValueRow { "Assign", "x := 3 + 4", 7 },
        TValueRow { "HexLiteral", "$ff", 255 }, TValueRow { "HexIs32BitSigned", "$FFFFFFFF", -1 },
        TValueRow { "HexMax", "$7fffffff", 2147483647 }, TValueRow { "LeadingDecimalSeparator", ".5 * 2", 1 },
        TValueRow { "Exponent", "1e3", 1000 }, TValueRow { "NegativeExponent", "1.5e-3 * 1000", 1.5 },
        TValueRow { "UpperCase", "SIN(0) + PI", cPi }, TValueRow { "Pi", "pi", cPi },
        TValueRow { "LongSum", "1+1+1+1+1+1+1+1+1+1", 10 }),
    [](const auto &info) { return std::string(info.param.fsName); });

// "if" rounds its condition to an integer and looks at the low eight bits: 0.5 rounds to 0 and 256
// has a zero low byte, so both choose the third argument. round goes half to even, giving 2 for
// 2.5 and 4 for 3.5, while trunc cuts toward zero. logN takes the base first, and arctan2 takes y
// before x, so (0, -1) is pi. A deviation of 0 makes randg return its mean, the one case with a
// predictable result.
INSTANTIATE_TEST_SUITE_P(Functions, ValueTest,
    ::testing::Values(TValueRow { "Exp", "exp(0)", 1 }, TValueRow { "IfTrue", "if(1, 1, 2)", 1 },
        TValueRow { "IfLowEightBits", "if(256, 1, 2)", 2 }, TValueRow { "IfRoundsHalfToEven", "if(0.5, 1, 2)", 2 },
        TValueRow { "IfNested", "if(1 > 2, 10, if(2 > 1, 20, 30))", 20 },
        TValueRow { "RandgZeroDeviation", "randg(5, 0)", 5 }, TValueRow { "Sqr", "sqr(3)", 9 },
        TValueRow { "Sqrt", "sqrt(16)", 4 }, TValueRow { "Abs", "abs(-2)", 2 },
        TValueRow { "RoundHalfToEven", "round(2.5)", 2 }, TValueRow { "RoundHalfUp", "round(3.5)", 4 },
        TValueRow { "RoundNegativeHalf", "round(-2.5)", -2 }, TValueRow { "Trunc", "trunc(-2.7)", -2 },
        TValueRow { "Ln", "ln(1)", 0 }, TValueRow { "Log10", "log10(1000)", 3 }, TValueRow { "LogN", "logN(2, 8)", 3 },
        TValueRow { "Power", "power(2, 10)", 1024 }, TValueRow { "Pow", "pow(4, 0.5)", 2 },
        TValueRow { "IntPowerNegative", "intpower(2, -2)", 0.25 }, TValueRow { "Max", "max(1, 5)", 5 },
        TValueRow { "Min", "min(1, 5)", 1 }, TValueRow { "MaxOfExpressions", "max(2 * 3, 1 + 2) - 1", 5 },
        TValueRow { "Sin", "sin(pi / 2)", 1 }, TValueRow { "Cos", "cos(0)", 1 }, TValueRow { "Tan", "tan(0)", 0 },
        TValueRow { "ArcSin", "arcsin(1)", cPi / 2 }, TValueRow { "ArcCos", "arccos(1)", 0 },
        TValueRow { "ArcTan2", "arctan2(1, 0)", cPi / 2 }, TValueRow { "ArcTan2Quadrant", "arctan2(0, -1)", cPi },
        TValueRow { "ArcTan", "arctan(1)", cPi / 4 }, TValueRow { "Sinh", "sinh(0)", 0 },
        TValueRow { "Cosh", "cosh(0)", 1 }, TValueRow { "Tanh", "tanh(0)", 0 },
        TValueRow { "ArcSinh", "arcsinh(0)", 0 }, TValueRow { "ArcCosh", "arccosh(1)", 0 },
        TValueRow { "ArcTanh", "arctanh(0)", 0 }, TValueRow { "DegToRad", "degtorad(180)", cPi },
        TValueRow { "RadToDeg", "radtodeg(pi)", 180 }, TValueRow { "FunctionStopsAtOperator", "sqr(2) ^ 2", 16 }),
    [](const auto &info) { return std::string(info.param.fsName); });

// pos counts from 1 and returns 0 when nothing is found, when the searched text is empty or when
// the second argument is missing. "in" splits its right side at the commas without trimming: 'x,
// a' holds the item " a", which is not 'a', and 'x,' ends in an empty item that '' matches. A
// string comparison gives a number, so it can be used in arithmetic or as the condition of "if".
// An unterminated literal compiles and compares unequal here instead of raising.
INSTANTIATE_TEST_SUITE_P(Strings, ValueTest,
    ::testing::Values(TValueRow { "Pos", "pos('b', 'abc')", 2 }, TValueRow { "PosAbsent", "pos('x', 'abc')", 0 },
        TValueRow { "PosEmpty", "pos('', 'abc')", 0 }, TValueRow { "PosOneArgument", "pos('a')", 0 },
        TValueRow { "EqualIgnoresCase", "'B' = 'b'", 1 }, TValueRow { "NotEqual", "'a' <> 'b'", 1 },
        TValueRow { "Less", "'a' < 'b'", 1 }, TValueRow { "Greater", "'a' > 'b'", 0 },
        TValueRow { "LessEqual", "'a' <= 'a'", 1 }, TValueRow { "GreaterEqual", "'a' >= 'b'", 0 },
        TValueRow { "In", "'a' in 'x,a,y'", 1 }, TValueRow { "InItemsNotTrimmed", "'a' in 'x, a'", 0 },
        TValueRow { "InLastItem", "'a' in 'x,a'", 1 }, TValueRow { "InEmptyLastItem", "'' in 'x,'", 1 },
        TValueRow { "StringResultInArithmetic", "('a' = 'a') + 1", 2 },
        TValueRow { "StringComparisonInsideIf", "if('a' = 'b', 1, 2)", 2 },
        TValueRow { "UnterminatedLiteral", "'a' = 'a", 0 }),
    [](const auto &info) { return std::string(info.param.fsName); });

// A text the compiler must refuse and the message it must give. As in TValueRow, fsName ends up in
// the test name and must be unique in the table.
struct TErrorRow {
    const char *fsName;
    const char *fsText;
    const char *fsMessage;
};

void PrintTo(const TErrorRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsText;
}

class CompileErrorTest : public ParserTest, public ::testing::WithParamInterface<TErrorRow>
{
};

TEST_P(CompileErrorTest, RejectsWithItsOwnWords)
{
    TExpressionParser parser;
    EXPECT_TRUE(TestSupport::Raises(
        [&] { parser.AddExpression(QString::fromUtf8(GetParam().fsText)); }, QString::fromUtf8(GetParam().fsMessage)));
    // A failed text is not stored; the parser stays usable.
    EXPECT_EQ(parser.ExpressionCount(), 0);
    EXPECT_EQ(parser.GetResults(parser.AddExpression("1 + 1")), 2);
}

// Ends in a blank and has no closing part, because this message repeats the expression: SYNTAX "3!
// 4" joins two literals into one.
#define SYNTAX "Error in math expression: Syntax error in expression "
#define FEW "Error in math expression: Syntax error: function or operand has too few arguments"

// Messages that name an operand name the first of the pair: 2 for "2 x", and 1 for "1 == 1", where
// "==" is read as a name. A string is quoted in lower case, so 'Abc' is reported as 'abc'. An
// unknown name is an error only when called; "foo" alone is a variable. The arithmetic rows fail
// while compiling because their operands are constants: (2 - 2) folds to 0 before the mod, and
// -9223372036854775808 div -1 would be one more than a 64-bit integer holds. A hexadecimal literal
// of nine digits exceeds 32 bits.
INSTANTIATE_TEST_SUITE_P(Rows, CompileErrorTest,
    ::testing::Values(
        TErrorRow { "EmptyBracketsAfterRandom", "random()", "Error in math expression: Empty brackets ()" },
        TErrorRow { "BracketAtEnd", "1 + (", "Unequal brackets" }, TErrorRow { "FunctionAlone", "sin", FEW },
        TErrorRow { "OperatorWithoutRight", "1 +", FEW }, TErrorRow { "OperatorWithoutLeft", "* 3", FEW },
        TErrorRow { "EmptyArgument", "max(1, )", FEW }, TErrorRow { "MissingArgument", "max(1)", FEW },
        TErrorRow { "NotAfterComparison", "1 = not 0", SYNTAX "1 = not 0" },
        TErrorRow { "UnequalBrackets", "(1 + 2", "Unequal brackets" },
        TErrorRow { "UnequalClosing", "1 + 2)", "Unequal brackets" },
        TErrorRow { "TwoOperands", "2 x", "Error in math expression: 2 two space limited variables/constants" },
        TErrorRow {
            "DoubleEqualIsAName", "1 == 1", "Error in math expression: 1 two space limited variables/constants" },
        TErrorRow { "TwoStrings", "'a' 'b'", "Error in math expression: 'a' two space limited variables/constants" },
        TErrorRow { "UnknownFunction", "foo(1)", "Error in math expression: foo is an unknown function" },
        TErrorRow { "BracketsBackToBack", "(1)(2)", "Error in math expression: Missing operand between )(" },
        TErrorRow { "OperandAfterBracket", "(1) 2",
            "Error in math expression: Missing operand between ) and constant/variable" },
        TErrorRow { "BracketAfterOperand", "2 (1)",
            "Error in math expression: Missing operand between constant/variable and (" },
        TErrorRow { "NoOperator", "1 random", SYNTAX "1 random" },
        TErrorRow { "PostfixThenOperand", "3! 4", SYNTAX "3! 4" }, TErrorRow { "SeparatorAlone", ",", SYNTAX "," },
        TErrorRow { "ReversedBrackets", ") + (1", "Error in math expression: Syntax error in expression ) + (1" },
        TErrorRow { "FunctionAfterOperand", "2 sin(1)", SYNTAX "2 sin(1)" },
        TErrorRow { "TooManyArguments", "sin(1, 2)",
            "Error in math expression: Syntax error: function or operand has too many arguments" },
        TErrorRow { "StringPlus", "'a' + 'b'", "+ is not a valid string operand" },
        TErrorRow { "StringTimes", "'a' * 'b'", "* is not a valid string operand" },
        TErrorRow { "StringAsNumber", "'a' + 1", "Error in math expression: The string 'a' has no numeric value" },
        TErrorRow { "StringAlone", "'Abc'", "Error in math expression: The string 'abc' has no numeric value" },
        TErrorRow { "StringInFunction", "sqr('a')", "Error in math expression: The string 'a' has no numeric value" },
        TErrorRow { "PosOfNumbers", "pos(1, 2)", "Error in math expression: pos needs string arguments" },
        TErrorRow { "IncompleteExponent", "1e", "'1e' is not a valid floating point value" },
        TErrorRow { "NumberOutOfRange", "1e999", "'1e999' is not a valid floating point value" },
        TErrorRow { "HexTooLong", "$123456789", "'$123456789' is not a valid integer value" },
        TErrorRow { "DivByZeroWhileFolding", "1 div 0", "Error in math expression: Division by zero" },
        TErrorRow { "ModByZeroWhileFolding", "5 mod (2 - 2)", "Error in math expression: Division by zero" },
        TErrorRow {
            "DivOverflowWhileFolding", "-9223372036854775808 div -1", "Error in math expression: Integer overflow" },
        TErrorRow { "RoundOutOfRange", "round(1e19)", "Error in math expression: Invalid floating point operation" },
        TErrorRow { "FactorialOutOfRange", "1e300!", "Error in math expression: Invalid floating point operation" }),
    [](const auto &info) { return std::string(info.param.fsName); });

TEST_F(ParserTest, NestingBeyondTheLimitIsAnErrorNotACrash)
{
    TExpressionParser parser;
    // 300 bracket pairs must be refused and the 100 further down accepted, so the limit may move
    // between those two without breaking this test.
    const QString deep = QString(300, '(') + "1" + QString(300, ')');
    EXPECT_THROW(
        {
            try {
                // The message is checked inside and the exception then thrown on, because
                // EXPECT_THROW has to see it leave the block.
                parser.AddExpression(deep);
            } catch (const EParserException &e) {
                EXPECT_EQ(e.Message(), "Error in math expression: Expression is nested too deeply");
                throw;
            }
        },
        EParserException);
    // A long sum nests too, although it has no brackets: each "+" takes everything to its left as
    // an operand. 1500 additions are too many, while the 499 below, 500 ones in all, must still
    // give 500.
    QString sum = "1";
    for (int i = 0; i < 1500; ++i)
        sum += "+1";
    EXPECT_THROW(parser.AddExpression(sum), EParserException);
    const QString fine = QString(100, '(') + "2" + QString(100, ')');
    sum = "1";
    for (int i = 0; i < 499; ++i)
        sum += " + 1";
    EXPECT_EQ(parser.GetResults(parser.AddExpression(fine)), 2);
    EXPECT_EQ(parser.GetResults(parser.AddExpression(sum)), 500);
}

// Undefined arithmetic on values only known while running raises, catchably.
TEST_F(ParserTest, RuntimeMathErrors)
{
    double x = 0;
    struct {
        const char *fsName;
        const char *fsText;
        double frX;
        const char *fsMessage;
    } rows[] = {
        { "DivByZero", "7 div x", 0, "Error in math expression: Division by zero" },
        { "ModByZero", "7 mod x", 0.4, "Error in math expression: Division by zero" },
        { "DivOverflow", "x div -1", -9223372036854775808.0, "Error in math expression: Integer overflow" },
        { "RoundNaN", "round(x)", cNaN, "Error in math expression: Invalid floating point operation" },
        { "RoundHuge", "x div 2", 1e19, "Error in math expression: Invalid floating point operation" },
        { "NotNaN", "not x", cNaN, "Error in math expression: Invalid floating point operation" },
        { "IfNaN", "if(x, 1, 2)", cNaN, "Error in math expression: Invalid floating point operation" },
        { "FactorialNaN", "x!", cNaN, "Error in math expression: Invalid floating point operation" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        TExpressionParser parser;
        parser.DefineVariable("x", &x);
        x = 1;
        const int index = parser.AddExpression(QString::fromUtf8(row.fsText));
        x = row.frX;
        EXPECT_TRUE(
            TestSupport::Raises<EMathError>([&] { parser.GetResults(index); }, QString::fromUtf8(row.fsMessage)));
        // The same compiled expression must work again after it has raised; an error may not leave
        // it damaged.
        x = 3;
        EXPECT_NO_THROW(parser.GetResults(index));
    }
}

// Counterpart of the "1 div 0" row among the compile errors: with folding off, AddExpression
// accepts the text and the division fails only when it is carried out. That is why AddExpression
// stands outside EXPECT_THROW.
TEST_F(ParserTest, WithoutFoldingUndefinedArithmeticRaisesOnEvaluation)
{
    TExpressionParser parser;
    parser.FOptimize = false;
    const int index = parser.AddExpression("1 div 0");
    EXPECT_THROW(parser.GetResults(index), EMathError);
}

// Whether an expression is boolean depends on its outermost operation and not on its value. "3 or
// 4" qualifies although it yields 7, while "1" does not, and neither does an "if" whose chosen
// branch is a comparison. A comparison with the unknown foo is false, because its value is NaN.
TEST_F(ParserTest, GetAsBoolean)
{
    TExpressionParser parser;
    EXPECT_TRUE(parser.GetAsBoolean(parser.AddExpression("3 > 2")));
    EXPECT_FALSE(parser.GetAsBoolean(parser.AddExpression("not 1 = 1")));
    EXPECT_TRUE(parser.GetAsBoolean(parser.AddExpression("1 = 1")));
    EXPECT_TRUE(parser.GetAsBoolean(parser.AddExpression("'ok' in 'fail,ok'")));
    EXPECT_TRUE(parser.GetAsBoolean(parser.AddExpression("3 or 4")));
    EXPECT_FALSE(parser.GetAsBoolean(parser.AddExpression("foo > 1")));
    for (const char *text : { "3 + 2", "1", "if(1, 1 = 1, 0)" }) {
        SCOPED_TRACE(text);
        const int index = parser.AddExpression(text);
        EXPECT_TRUE(TestSupport::Raises<EParserException>(
            [&] { parser.GetAsBoolean(index); }, "Error in math expression: Expression is not boolean"));
    }
    // Here the index of an empty text raises, whereas GetResults(-1) quietly returns NaN.
    EXPECT_THROW(parser.GetAsBoolean(-1), EParserException);
}

// An unknown name makes the parser create a variable of its own, which starts as NaN. Marking it
// vtBoolean lets a bare "flag" pass GetAsBoolean. NaN then reads as true, and 0.05 is near enough
// to zero to read as false.
TEST_F(ParserTest, BooleanNaNCountsAsTrue)
{
    TExpressionParser parser;
    const int index = parser.AddExpression("flag");
    std::vector<TGeneratedVariable *> generated;
    parser.GetGeneratedVars(generated);
    ASSERT_EQ(generated.size(), 1u);
    generated[0]->FVarType = vtBoolean;
    EXPECT_TRUE(parser.GetAsBoolean(index));
    generated[0]->SetValue(0.05);
    EXPECT_FALSE(parser.GetAsBoolean(index));
    EXPECT_EQ(parser.GetAsString(index), "False");
    generated[0]->SetValue(0.5);
    // Neither near false nor true, so the number itself is written instead of a word.
    EXPECT_EQ(parser.GetAsString(index), "0.5");
}

// With 4.9 the left side is 0.15 * 2 = 0.30, below 0.5; with 5.1 it is 0.35 * 2 = 0.70, and the
// result turns false. The index stays the same, which shows that the value is fetched at
// evaluation and not kept from compiling.
TEST_F(ParserTest, GetAsBooleanReadsCurrentValues)
{
    double level = 4.9;
    TExpressionParser parser;
    parser.DefineVariable("level", &level);
    const int index = parser.AddExpression("(level - 4.75) * 2 < 0.5 and 3 = 3");
    EXPECT_TRUE(parser.GetAsBoolean(index));
    level = 5.1;
    EXPECT_FALSE(parser.GetAsBoolean(index));
}

// Comparisons are written as True or False, other results as numbers with at most ten significant
// digits, so 2 / 3 ends in a rounded 7. "3 or 5" prints 7 although GetAsBoolean would accept such
// an expression.
TEST_F(ParserTest, GetAsString)
{
    TFormatSettings::Current().DecimalSeparator = '.';
    TExpressionParser parser;
    struct {
        const char *fsText;
        const char *fsExpected;
    } rows[] = { { "1 = 1", "True" }, { "1 = 2", "False" }, { "2 / 3", "0.6666666667" }, { "3 or 5", "7" },
        { "1", "1" }, { "1e20", "1E20" }, { "foo", "NAN" } };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsText);
        EXPECT_EQ(parser.GetAsString(parser.AddExpression(row.fsText)), QString::fromUtf8(row.fsExpected));
    }
    // Changed after the parser was created: output follows the setting in force at the call, while
    // the separators used for reading were fixed at creation. The text "2 / 3" is already stored,
    // so only the writing differs.
    TFormatSettings::Current().DecimalSeparator = ',';
    EXPECT_EQ(parser.GetAsString(parser.AddExpression("2 / 3")), "0,6666666667");
}

// The result is rounded to a 64-bit integer first: 2.5 becomes 2, and -1 shows all sixteen digits.
// That is wider than a hexadecimal literal, which is read as 32 bits. $10 * 16 is 256, hence $100.
// NaN has no integer value, so it raises instead of printing something.
TEST_F(ParserTest, GetAsHexadecimal)
{
    TExpressionParser parser;
    struct {
        const char *fsText;
        const char *fsExpected;
    } rows[] = { { "255", "$FF" }, { "2.5", "$2" }, { "-1", "$FFFFFFFFFFFFFFFF" }, { "$10 * 16", "$100" } };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsText);
        EXPECT_EQ(parser.GetAsHexadecimal(parser.AddExpression(row.fsText)), QString::fromUtf8(row.fsExpected));
    }
    EXPECT_THROW(parser.GetAsHexadecimal(parser.AddExpression("foo")), EMathError);
}

// Texts that differ only in letter case count as the same expression and share an index. The
// unchanged number of constants proves that the second call compiled nothing, since another pass
// would have added its constants again.
TEST_F(ParserTest, SameTextIsCompiledOnce)
{
    TProbeParser parser;
    const int first = parser.AddExpression("sin(0) + 1.5");
    const int constants = parser.Constants();
    EXPECT_EQ(parser.AddExpression("SIN(0) + 1.5"), first);
    EXPECT_EQ(parser.Constants(), constants);
    EXPECT_EQ(parser.ExpressionCount(), 1);
    const int second = parser.AddExpression("2 * 2");
    EXPECT_NE(second, first);
    EXPECT_EQ(parser.GetResults(first), 1.5);
    EXPECT_EQ(parser.GetResults(second), 4);
    // EvaluateCurrent follows the expression added last, here "2 * 2".
    EXPECT_EQ(parser.EvaluateCurrent(), 4);
    EXPECT_EQ(parser.GetExpression(first), "sin(0) + 1.5");
    // Clearing makes earlier indexes invalid: GetResults raises for them, while EvaluateCurrent,
    // with nothing left to evaluate, returns NaN.
    parser.ClearExpressions();
    EXPECT_EQ(parser.ExpressionCount(), 0);
    EXPECT_TRUE(std::isnan(parser.EvaluateCurrent()));
    EXPECT_THROW(parser.GetResults(first), EParserException);
}

// A text that is empty or only blanks is no error. It gets the index -1, and the calls below
// accept that index as "nothing", giving NaN as the value and 0 as the size.
TEST_F(ParserTest, EmptyText)
{
    TExpressionParser parser;
    EXPECT_EQ(parser.AddExpression(""), -1);
    EXPECT_EQ(parser.AddExpression("   "), -1);
    EXPECT_TRUE(std::isnan(parser.GetResults(-1)));
    EXPECT_TRUE(std::isnan(parser.Evaluate("")));
    EXPECT_EQ(parser.GetExprSize(-1), 0);
    EXPECT_EQ(parser.Evaluate("1 + 1"), 2);
}

// GetExprSize counts the operations left to carry out at evaluation. A constant expression or a
// bare variable needs none. In "x * (2 + 3)" the bracket folds to 5 and one multiplication
// remains, while "sin(x) * 2 + 1" keeps all three steps because each depends on x. "random" has no
// arguments, yet remains a call.
TEST_F(ParserTest, ConstantsAreFoldedAndVariablesAreNot)
{
    double x = 1;
    TExpressionParser parser;
    parser.DefineVariable("x", &x);
    EXPECT_EQ(parser.GetExprSize(parser.AddExpression("2 * 3 + 1")), 0);
    EXPECT_EQ(parser.GetExprSize(parser.AddExpression("x")), 0);
    EXPECT_EQ(parser.GetExprSize(parser.AddExpression("x * (2 + 3)")), 1);
    EXPECT_EQ(parser.GetExprSize(parser.AddExpression("sin(x) * 2 + 1")), 3);
    EXPECT_EQ(parser.GetExprSize(parser.AddExpression("random")), 1);
    parser.FOptimize = false;
    // The text differs from the one above on purpose: "x * (2 + 3)" is already stored in folded
    // form and would come back with size 1.
    EXPECT_EQ(parser.GetExprSize(parser.AddExpression("x * (2 + 4)")), 2);
}

TEST_F(ParserTest, RandomIsNeverFolded)
{
    TExpressionParser parser;
    const int index = parser.AddExpression("random");
    // The bounds start the wrong way round so that the first draw replaces both. If "random" had
    // been folded to a constant, all draws would be equal and low would end up equal to high.
    double low = 1, high = 0;
    for (int i = 0; i < 200; ++i) {
        const double r = parser.GetResults(index);
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
        low = std::min(low, r);
        high = std::max(high, r);
    }
    EXPECT_LT(low, high);
}

// Twenty draws of random and randg from a fresh parser.
std::vector<double> RandomDraws()
{
    TExpressionParser parser;
    const int uniform = parser.AddExpression("random");
    const int normal = parser.AddExpression("randg(10, 2)");
    std::vector<double> draws;
    // The two kinds of draw alternate, so comparing two lists also covers the order in which both
    // functions take numbers from the shared generator.
    for (int i = 0; i < 10; ++i) {
        draws.push_back(parser.GetResults(uniform));
        draws.push_back(parser.GetResults(normal));
    }
    return draws;
}

// The seed is set before RandomDraws creates its parser and still takes effect, so the generator
// is not part of the parser. Seed 43 guards against a seed that is ignored: equal lists for 42
// alone would not show that.
TEST_F(ParserTest, RandomRepeatsForTheSameSeed)
{
    ExprMath::SeedRandom(42);
    const std::vector<double> first = RandomDraws();
    ExprMath::SeedRandom(42);
    EXPECT_EQ(RandomDraws(), first);
    ExprMath::SeedRandom(43);
    EXPECT_NE(RandomDraws(), first);
}

TEST_F(ParserTest, RandomSeedComesFromTheEnvironment)
{
    // The variable seeds a thread's first draw, so each run is a new thread.
    auto drawsOnNewThread = [] {
        std::vector<double> draws;
        std::thread([&] { draws = RandomDraws(); }).join();
        return draws;
    };
    // The variable must stay set until both threads have drawn. Each one is joined before the next
    // step, so the environment never changes while another thread of this test reads it.
    qputenv("TEVRIN_RANDOM_SEED", "12345");
    const std::vector<double> first = drawsOnNewThread();
    const std::vector<double> second = drawsOnNewThread();
    qunsetenv("TEVRIN_RANDOM_SEED");
    EXPECT_EQ(second, first);
    // Seeding this thread by hand with the same number must give the same draws, which ties the
    // environment variable to SeedRandom.
    ExprMath::SeedRandom(12345);
    EXPECT_EQ(RandomDraws(), first);
}

// Defined as "X" and used as "x", since names ignore letter case. Assignment, ++ and -- write
// through the pointer into the local variable, so the order of these lines matters: x is set to 4,
// raised to 5, then lowered to 4 again before being doubled to 8.
TEST_F(ParserTest, HostVariablesAreReadAndWrittenInPlace)
{
    double x = 2;
    TExpressionParser parser;
    parser.DefineVariable("X", &x);
    const int times = parser.AddExpression("x * 3");
    EXPECT_EQ(parser.GetResults(times), 6);
    x = 5;
    EXPECT_EQ(parser.GetResults(times), 15);
    EXPECT_EQ(parser.GetResults(parser.AddExpression("x := 4")), 4);
    EXPECT_EQ(x, 4);
    EXPECT_EQ(parser.GetResults(parser.AddExpression("++x")), 5);
    EXPECT_EQ(parser.GetResults(parser.AddExpression("--x * 2")), 8);
    EXPECT_EQ(x, 4);
}

// Until y is defined, the parser supplies its own variable with the value NaN and lists it as
// generated. DefineVariable then points the compiled expression at the host's storage, so the old
// index gives 2 + 1 = 3 without compiling again, and the generated variable disappears from the
// list.
TEST_F(ParserTest, DefiningAMetNameRepointsCompiledExpressions)
{
    TExpressionParser parser;
    const int index = parser.AddExpression("y + 1");
    EXPECT_TRUE(std::isnan(parser.GetResults(index)));
    std::vector<TGeneratedVariable *> generated;
    parser.GetGeneratedVars(generated);
    ASSERT_EQ(generated.size(), 1u);
    EXPECT_EQ(generated[0]->Name(), "y");
    double y = 2;
    parser.DefineVariable("y", &y);
    EXPECT_EQ(parser.GetResults(index), 3);
    parser.GetGeneratedVars(generated);
    EXPECT_TRUE(generated.empty());
}

TEST_F(ParserTest, StringVariables)
{
    // The value carries its own quotes and still equals the literal 'abc'. Further down the values
    // have none and work too, so a host may store either form.
    QString s = "'abc'";
    TExpressionParser parser;
    parser.DefineStringVariable("s", &s);
    const int index = parser.AddExpression("s = 'abc'");
    EXPECT_TRUE(parser.GetAsBoolean(index));
    s = "xyz";
    EXPECT_FALSE(parser.GetAsBoolean(index));
    s = "b";
    EXPECT_EQ(parser.GetResults(parser.AddExpression("pos(s, 'abc')")), 2);
    EXPECT_TRUE(TestSupport::Raises<EParserException>(
        [&] { parser.AddExpression("s + 1"); }, "Error in math expression: The string s has no numeric value"));
    // A name read as a number cannot become a string; one never read can.
    const int numeric = parser.AddExpression("n * 2");
    EXPECT_TRUE(TestSupport::Raises([&] { parser.DefineStringVariable("n", &s); },
        "Error in math expression: Cannot replace n by a word without a numeric value"));
    // The refused definition must leave the compiled expression usable, still with the NaN of an
    // unknown n.
    EXPECT_TRUE(std::isnan(parser.GetResults(numeric)));
    EXPECT_THROW(parser.AddExpression("m m"), EParserException);
    EXPECT_NO_THROW(parser.DefineStringVariable("m", &s));
    // Redefining keeps compiled string comparisons pointing at live storage.
    QString t = "xyz";
    parser.DefineStringVariable("s", &t);
    // Same text as the first expression, so this evaluates the one compiled before s was
    // redefined. It reads t now, not the old string.
    EXPECT_TRUE(parser.GetAsBoolean(parser.AddExpression("s = 'abc'")) == false);
    t = "abc";
    EXPECT_TRUE(parser.GetAsBoolean(index));
}

// A host function receives its arguments as pointers to their current values and leaves its result
// in Res. It must read no more entries of Args than the count given to DefineFunction.
void Twice(TExpressionRec *aRec)
{
    aRec->Res = *aRec->Args[0] * 2;
}
void Thrice(TExpressionRec *aRec)
{
    aRec->Res = *aRec->Args[0] * 3;
}
void Sum3(TExpressionRec *aRec)
{
    aRec->Res = *aRec->Args[0] + *aRec->Args[1] + *aRec->Args[2];
}
// The prefix comes first and the text to search second, as in pos; 1 and 0 stand for true and
// false.
double StartsWith(QStringView a, QStringView b)
{
    return b.startsWith(a) ? 1 : 0;
}

TEST_F(ParserTest, HostFunctions)
{
    TExpressionParser parser;
    parser.DefineFunction("twice", "doubles its argument", 1, Twice);
    parser.DefineFunction("sum3", "", 3, Sum3);
    parser.DefineStringFunction("starts", "prefix test", StartsWith);
    double x = 4;
    parser.DefineVariable("x", &x);
    // twice(4) + (1 + 2 + 3) = 8 + 6 = 14.
    const int index = parser.AddExpression("twice(x) + sum3(1, 2, 3)");
    EXPECT_EQ(parser.GetResults(index), 14);
    EXPECT_EQ(parser.GetResults(parser.AddExpression("starts('ab', 'abc')")), 1);
    EXPECT_EQ(parser.GetResults(parser.AddExpression("starts('b', 'abc')")), 0);
    EXPECT_EQ(parser.GetFunctionDescription("twice(x)"), "doubles its argument");
    EXPECT_EQ(parser.GetFunctionDescription("nothing"), "");

    // Redefining a function with the same number of arguments also changes expressions already
    // compiled: the old index now gives 12 + 6 = 18. With another number of arguments their calls
    // would no longer fit, so that is refused and the function in place stays.
    parser.DefineFunction("twice", "triples now", 1, Thrice);
    EXPECT_EQ(parser.GetResults(index), 18);
    EXPECT_TRUE(TestSupport::Raises([&] { parser.DefineFunction("twice", "", 2, Sum3); },
        "Error in math expression: Cannot replace variable/function NFuntionArg doesn't match"));
    EXPECT_EQ(parser.GetResults(index), 18);
    EXPECT_TRUE(TestSupport::Raises<EParserException>(
        [&] { parser.DefineFunction("seven", "", 7, Sum3); }, "Too many arguments"));
}

// Each name is listed with the brackets and separators of a call, so "max(,)" shows two arguments
// and "if(,,)" three, while the constant pi stands bare. Names appear in lower case. Operators and
// "random" are left out of the list, although expressions can use them.
TEST_F(ParserTest, FunctionNamesList)
{
    TExpressionParser parser;
    QStringList names;
    parser.GetFunctionNames(names);
    EXPECT_TRUE(names.contains("max(,)"));
    EXPECT_TRUE(names.contains("if(,,)"));
    EXPECT_TRUE(names.contains("sin()"));
    EXPECT_TRUE(names.contains("pi"));
    EXPECT_TRUE(names.contains("logn(,)"));
    EXPECT_FALSE(names.contains("random"));
    EXPECT_FALSE(names.contains("+(,)"));
    EXPECT_EQ(parser.GetFunctionDescription("pi"), "pi = 3.1415926535897932385");
    EXPECT_EQ(parser.GetFunctionDescription("cosh("), "hyperbolic sine of an angle in rad");
}

// pi is an ordinary variable that an expression may overwrite. The new value lasts within that
// parser but must not reach another one, which would happen if the storage were shared.
TEST_F(ParserTest, ParsersDoNotShareTheirConstants)
{
    TExpressionParser first;
    EXPECT_EQ(first.GetResults(first.AddExpression("pi := 4")), 4);
    EXPECT_EQ(first.GetResults(first.AddExpression("pi")), 4);
    TExpressionParser second;
    EXPECT_EQ(second.GetResults(second.AddExpression("pi")), cPi);
}

TEST_F(ParserTest, Separators)
{
    TFormatSettings::Current().DecimalSeparator = '.';
    {
        TExpressionParser parser;
        EXPECT_EQ(parser.FDecimSeparator, '.');
        EXPECT_EQ(parser.FArgSeparator, ',');
        // The comma was the argument separator until now, and the two may never be the same, so
        // the argument separator moves to the semicolon. "max(1,5; 2)" therefore compares 1.5 with
        // 2.
        parser.SetDecimSeparator(',');
        EXPECT_EQ(parser.FArgSeparator, ';');
        EXPECT_EQ(parser.GetResults(parser.AddExpression("max(1,5; 2)")), 2);
        EXPECT_EQ(parser.GetResults(parser.AddExpression("max(1,5; 1)")), 1.5);
        QStringList names;
        parser.GetFunctionNames(names);
        EXPECT_TRUE(names.contains("max(;)"));
        // The same rule the other way round: taking the comma for arguments pushes the decimal
        // separator back to the point, and taking the point below pushes it to the comma.
        parser.SetArgSeparator(',');
        EXPECT_EQ(parser.FDecimSeparator, '.');
        EXPECT_EQ(parser.GetResults(parser.AddExpression("max(1.5, 1)")), 1.5);
        parser.SetArgSeparator('.');
        EXPECT_EQ(parser.FDecimSeparator, ',');
        EXPECT_TRUE(TestSupport::Raises(
            [&] { parser.SetArgSeparator('+'); }, "Error in math expression: + cannot be the argument separator"));
        // The refused "+" leaves the separator as it was.
        EXPECT_EQ(parser.FArgSeparator, '.');
    }
    // A definition file set the comma: the parser takes it and moves the list separator aside.
    TFormatSettings::Current().DecimalSeparator = ',';
    TExpressionParser parser;
    EXPECT_EQ(parser.FDecimSeparator, ',');
    EXPECT_EQ(parser.FArgSeparator, ';');
    EXPECT_EQ(parser.GetResults(parser.AddExpression("2,5 * 2")), 5);
    // The parser adjusts only its own separators and leaves the global setting alone.
    EXPECT_EQ(TFormatSettings::Current().DecimalSeparator, ',');
}

} // namespace
