/*
 * Supplies the arithmetic behind the parser's built-in words and the one shared list of those
 * words. Each word function reads its operands through the pointers in a TExpressionRec and leaves
 * its result in Res, where a later step can point to it. The table cWords ties names to functions,
 * MakeWord turns its rows into word objects, and TSharedWords builds and sorts them on the first
 * call of SharedDefaultWords. The random words draw from an engine that each thread has for
 * itself, which SeedRandom restarts for the calling thread alone.
 */
#include "DefaultWords.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <utility>

namespace ExprMath {

std::int64_t Round(double aValue)
{
    // 2^63 is exact in a double; the range check rejects NaN as well.
    constexpr double cLimit = 9223372036854775808.0;
    // The check must come before the cast, since converting an out-of-range double to an integer
    // is undefined. -2^63 itself fits and is let in; +2^63 does not and is refused.
    if (!(aValue >= -cLimit && aValue < cLimit))
        throw EMathError(QStringLiteral("Error in math expression: Invalid floating point operation"));
    // nearbyint follows the current rounding mode; in the default one 2.5 gives 2 and 3.5 gives 4.
    return static_cast<std::int64_t>(std::nearbyint(aValue));
}

double IntPower(double aBase, std::int64_t aExponent)
{
    // Negating in unsigned arithmetic is defined for the most negative exponent too, whose
    // magnitude 2^63 has no signed counterpart.
    std::uint64_t n = aExponent < 0 ? std::uint64_t(0) - std::uint64_t(aExponent) : std::uint64_t(aExponent);
    double result = 1.0;
    double base = aBase;
    // Walks the exponent's bits from the lowest. For 3 to the power 5 (binary 101): result 3, base
    // 9, then base 81 with the bit clear, then result 3 * 81 = 243. An exponent of 0 skips the
    // loop and gives 1 for any base.
    while (n != 0) {
        if (n & 1u)
            result *= base;
        n >>= 1;
        if (n != 0)
            base *= base;
    }
    return aExponent < 0 ? 1.0 / result : result;
}

double Factorial(std::int64_t aN)
{
    if (aN <= 1)
        return 1.0;
    if (aN > 170)
        return HUGE_VAL;
    // The product is kept in long double and rounded to double once at the end, which helps where
    // long double is the wider type.
    long double result = 1.0L;
    for (std::int64_t i = 2; i <= aN; ++i)
        result *= static_cast<long double>(i);
    return static_cast<double>(result);
}

} // namespace ExprMath

namespace {

using ExprMath::Round;

// A run that must repeat its draws (a test, a fuzzer's finding) names the
// seed in TEVRIN_RANDOM_SEED; stations draw from the device.
std::uint64_t InitialRandomSeed()
{
    // Base 0 lets the variable be written in decimal or, with a 0x prefix, in hexadecimal. Unset
    // or unreadable text leaves ok false, and two draws of the device are combined into 64 bits.
    bool ok = false;
    const std::uint64_t seed = qEnvironmentVariable("TEVRIN_RANDOM_SEED").toULongLong(&ok, 0);
    return ok ? seed : (std::uint64_t(std::random_device {}()) << 32) ^ std::random_device {}();
}

std::mt19937_64 &RandomEngine()
{
    // Being thread_local, the engine needs no lock and is seeded at a thread's first use. With the
    // environment seed set, every thread therefore starts the same sequence.
    thread_local std::mt19937_64 engine { InitialRandomSeed() };
    return engine;
}

// Uniform in [0, 1).
double Uniform()
{
    // The shift keeps 53 of the 64 bits, as many as a double's significand holds. The largest
    // result is (2^53 - 1) / 2^53, still below 1.
    return double(RandomEngine()() >> 11) * 0x1.0p-53;
}

// These stand for the operands' storage itself, not copies, so assigning to A changes the variable
// behind it. They need a parameter named aRec.
#define A (*aRec->Args[0])
#define B (*aRec->Args[1])
#define C (*aRec->Args[2])
#define R (aRec->Res)

void FRandom(TExpressionRec *aRec)
{
    R = Uniform();
}
void FRandG(TExpressionRec *aRec)
{
    // Box-Muller; 1 - u lies in (0, 1], so the logarithm stays finite.
    const double u1 = 1.0 - Uniform();
    // Each call takes two draws, so a randg moves the thread's sequence on by two where random
    // moves it by one.
    const double u2 = Uniform();
    R = A + B * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}
void FIncrement(TExpressionRec *aRec)
{
    // The new value goes back into the operand's storage and is also the result.
    R = (A += 1.0);
}
void FDecrement(TExpressionRec *aRec)
{
    R = (A -= 1.0);
}
void FFactorial(TExpressionRec *aRec)
{
    // The operand is rounded first: 2.5 becomes 2 and gives 2.
    R = ExprMath::Factorial(Round(A));
}
void FPercent(TExpressionRec *aRec)
{
    R = A * 0.01;
}
void FNegate(TExpressionRec *aRec)
{
    R = -A;
}
void FIdentity(TExpressionRec *aRec)
{
    R = A;
}
void FPower(TExpressionRec *aRec)
{
    R = std::pow(A, B);
}
void FIntPower(TExpressionRec *aRec)
{
    R = ExprMath::IntPower(A, Round(B));
}
void FMultiply(TExpressionRec *aRec)
{
    R = A * B;
}
void FDivide(TExpressionRec *aRec)
{
    R = A / B;
}
// Both operands rounded to 64-bit integers; there is no quotient by zero.
std::pair<std::int64_t, std::int64_t> IntegerDivision(const TExpressionRec *aRec)
{
    // Zero is tested after rounding, so a divisor of 0.4 raises the error too, and 7.5 div 2
    // computes 8 / 2 = 4.
    const std::int64_t a = Round(A);
    const std::int64_t b = Round(B);
    if (b == 0)
        throw EMathError(QStringLiteral("Error in math expression: Division by zero"));
    return { a, b };
}
void FDiv(TExpressionRec *aRec)
{
    const auto [a, b] = IntegerDivision(aRec);
    // -2^63 / -1 is the one quotient that does not fit in 64 bits. Other quotients are cut toward
    // zero: -7 div 2 gives -3.
    if (b == -1 && a == std::numeric_limits<std::int64_t>::min())
        throw EMathError(QStringLiteral("Error in math expression: Integer overflow"));
    R = double(a / b);
}
void FMod(TExpressionRec *aRec)
{
    // The remainder takes the sign of the dividend: -7 mod 2 gives -1.
    const auto [a, b] = IntegerDivision(aRec);
    // The remainder of any number divided by -1 is 0; the C++ operator
    // would overflow for the most negative number.
    R = b == -1 ? 0.0 : double(a % b);
}
void FAdd(TExpressionRec *aRec)
{
    R = A + B;
}
void FSubtract(TExpressionRec *aRec)
{
    R = A - B;
}
void FGreater(TExpressionRec *aRec)
{
    R = A > B ? 1.0 : 0.0;
}
void FGreaterEqual(TExpressionRec *aRec)
{
    // The tolerance only matters next to zero. Added to 1.0 it vanishes in rounding, and the
    // comparison is then exact.
    R = B <= A + 1E-30 ? 1.0 : 0.0;
}
void FLessEqual(TExpressionRec *aRec)
{
    R = A <= B + 1E-30 ? 1.0 : 0.0;
}
void FLess(TExpressionRec *aRec)
{
    R = A < B ? 1.0 : 0.0;
}
void FNotEqual(TExpressionRec *aRec)
{
    R = std::fabs(A - B) > 1E-30 ? 1.0 : 0.0;
}
void FEqual(TExpressionRec *aRec)
{
    // A NaN operand makes this comparison and the one in FNotEqual both answer 0.
    R = std::fabs(A - B) < 1E-30 ? 1.0 : 0.0;
}
void FNot(TExpressionRec *aRec)
{
    // Keeps the low byte and flips its lowest bit: 0 becomes 1, 1 becomes 0, 6 becomes 7.
    R = double((Round(A) & 0xFF) ^ 1);
}
void FOr(TExpressionRec *aRec)
{
    // Works on bits, as FAnd and FXor do: 0 and 1 behave as truth values, while 6 or 1 gives 7.
    R = double(Round(A) | Round(B));
}
void FAnd(TExpressionRec *aRec)
{
    R = double(Round(A) & Round(B));
}
void FXor(TExpressionRec *aRec)
{
    R = double(Round(A) ^ Round(B));
}
void FAssign(TExpressionRec *aRec)
{
    // Writes through the left operand's pointer, then passes the value on as the result.
    R = (A = B);
}

void FExp(TExpressionRec *aRec)
{
    R = std::exp(A);
}
void FIf(TExpressionRec *aRec)
{
    // Only the low byte of the rounded condition counts, so 0.4 and 256 both choose C. The
    // function merely picks between two values already in storage.
    R = (Round(A) & 0xFF) != 0 ? B : C;
}
void FSqr(TExpressionRec *aRec)
{
    R = A * A;
}
void FSqrt(TExpressionRec *aRec)
{
    R = std::sqrt(A);
}
void FAbs(TExpressionRec *aRec)
{
    R = std::fabs(A);
}
void FRound(TExpressionRec *aRec)
{
    R = double(Round(A));
}
void FTrunc(TExpressionRec *aRec)
{
    // Stays in double, so unlike FRound it raises no error for values beyond 64 bits.
    R = std::trunc(A);
}
void FLn(TExpressionRec *aRec)
{
    R = std::log(A);
}
void FLog10(TExpressionRec *aRec)
{
    R = std::log10(A);
}
void FLogN(TExpressionRec *aRec)
{
    // The base is the first operand: A = 2 and B = 8 give 3.
    R = std::log(B) / std::log(A);
}
void FMax(TExpressionRec *aRec)
{
    R = B > A ? B : A;
}
void FMin(TExpressionRec *aRec)
{
    R = A > B ? B : A;
}
void FSin(TExpressionRec *aRec)
{
    R = std::sin(A);
}
void FCos(TExpressionRec *aRec)
{
    R = std::cos(A);
}
void FTan(TExpressionRec *aRec)
{
    R = std::tan(A);
}
void FArcSin(TExpressionRec *aRec)
{
    R = std::asin(A);
}
void FArcCos(TExpressionRec *aRec)
{
    R = std::acos(A);
}
void FArcTan2(TExpressionRec *aRec)
{
    // The first operand is the numerator and the signs of both choose the quadrant: 1 and 0 give
    // pi / 2.
    R = std::atan2(A, B);
}
void FArcTan(TExpressionRec *aRec)
{
    R = std::atan(A);
}
void FSinh(TExpressionRec *aRec)
{
    R = std::sinh(A);
}
void FCosh(TExpressionRec *aRec)
{
    R = std::cosh(A);
}
void FTanh(TExpressionRec *aRec)
{
    R = std::tanh(A);
}
void FArcSinh(TExpressionRec *aRec)
{
    R = std::asinh(A);
}
void FArcCosh(TExpressionRec *aRec)
{
    R = std::acosh(A);
}
void FArcTanh(TExpressionRec *aRec)
{
    R = std::atanh(A);
}
void FDegToRad(TExpressionRec *aRec)
{
    R = A * 0.017453292519943295769;
}
void FRadToDeg(TExpressionRec *aRec)
{
    R = A * 57.295779513082320877;
}

#undef A
#undef B
#undef C
#undef R

double SPos(QStringView aSub, QStringView aText)
{
    // indexOf finds an empty text at index 0, which would count as position 1; here it counts as
    // not found.
    if (aSub.isEmpty())
        return 0.0;
    // Positions start at 1, and indexOf's -1 for no match becomes 0: "b" in "abc" gives 2.
    return double(aText.indexOf(aSub) + 1);
}

// Selects the class MakeWord creates for a row.
enum EWordKind { wkOper, wkBoolOper, wkFunc, wkVarying };

// fiPrec reaches the word only for the two operator kinds; the other rows hold 0 there.
struct TWordRow {
    const char *fsName;
    EWordKind fKind;
    int fiArgs;
    unsigned fiPrec;
    TExprFunc fFunc;
    const char *fsDescription;
};

// The precedence numbers rise from power (20) through multiplication (30), addition (40) and
// comparison (50) to assignment (200). The names "-@", "+@" and "^@" are looked up by the
// compiler's checking stage when it replaces a sign or a "^", so renaming them here means changing
// them there.
const TWordRow cWords[] = {
    { "random", wkVarying, 0, 0, FRandom, "" },
    { "++", wkOper, 1, 5, FIncrement, "" },
    { "--", wkOper, 1, 5, FDecrement, "" },
    { "!", wkOper, 1, 10, FFactorial, "" },
    { "%", wkOper, 1, 10, FPercent, "" },
    { "-@", wkOper, 1, 10, FNegate, "" },
    { "+@", wkOper, 1, 10, FIdentity, "" },
    { "^", wkOper, 2, 20, FPower, "" },
    { "^@", wkOper, 2, 20, FIntPower, "" },
    { "*", wkOper, 2, 30, FMultiply, "" },
    { "/", wkOper, 2, 30, FDivide, "" },
    { "div", wkOper, 2, 30, FDiv, "" },
    { "mod", wkOper, 2, 30, FMod, "" },
    { "+", wkOper, 2, 40, FAdd, "" },
    { "-", wkOper, 2, 40, FSubtract, "" },
    { ">", wkBoolOper, 2, 50, FGreater, "" },
    { ">=", wkBoolOper, 2, 50, FGreaterEqual, "" },
    { "<=", wkBoolOper, 2, 50, FLessEqual, "" },
    { "<", wkBoolOper, 2, 50, FLess, "" },
    { "<>", wkBoolOper, 2, 50, FNotEqual, "" },
    { "=", wkBoolOper, 2, 50, FEqual, "" },
    { "in", wkBoolOper, 2, 10, FEqual, "" },
    { "not", wkBoolOper, 1, 60, FNot, "" },
    { "or", wkBoolOper, 2, 70, FOr, "" },
    { "and", wkBoolOper, 2, 70, FAnd, "" },
    { "xor", wkBoolOper, 2, 70, FXor, "" },
    { ":=", wkOper, 2, 200, FAssign, "" },
    { "exp", wkFunc, 1, 0, FExp, "the value of e raised to the power of x" },
    { "if", wkFunc, 3, 0, FIf, "if x=True(or 1) then y else z" },
    { "randg", wkVarying, 2, 0, FRandG, "draw from normal distrib. (mean=x, sd =y)" },
    { "sqr", wkFunc, 1, 0, FSqr, "the square of a number (x*x)" },
    { "sqrt", wkFunc, 1, 0, FSqrt, "the square root of a number" },
    { "abs", wkFunc, 1, 0, FAbs, "absolute value" },
    { "round", wkFunc, 1, 0, FRound, "round to the nearest integer" },
    { "trunc", wkFunc, 1, 0, FTrunc, "truncates a real number to an integer" },
    { "ln", wkFunc, 1, 0, FLn, "natural logarithm of x" },
    { "log10", wkFunc, 1, 0, FLog10, "logarithm base 10 of x" },
    { "logN", wkFunc, 2, 0, FLogN, "logarithm base x of y" },
    { "power", wkFunc, 2, 0, FPower, "power: x^y" },
    { "pow", wkFunc, 2, 0, FPower, "power: x^y" },
    { "intpower", wkFunc, 2, 0, FIntPower, "integer power: x^y" },
    { "max", wkFunc, 2, 0, FMax, "the maximum of both arguments" },
    { "min", wkFunc, 2, 0, FMin, "the minimum of both arguments" },
    { "sin", wkFunc, 1, 0, FSin, "sine of an angle in rad" },
    { "cos", wkFunc, 1, 0, FCos, "cosine of an angle in rad" },
    { "tan", wkFunc, 1, 0, FTan, "tangent of an angle in rad" },
    { "arcsin", wkFunc, 1, 0, FArcSin, "inverse sine in rad" },
    { "arccos", wkFunc, 1, 0, FArcCos, "inverse cosine in rad" },
    { "arctan2", wkFunc, 2, 0, FArcTan2, "inverse tangent (x/y) in rad" },
    { "arctan", wkFunc, 1, 0, FArcTan, "inverse tangent (x/y) in rad" },
    { "sinh", wkFunc, 1, 0, FSinh, "hyperbolic sine of an angle in rad" },
    { "cosh", wkFunc, 1, 0, FCosh, "hyperbolic sine of an angle in rad" },
    { "tanh", wkFunc, 1, 0, FTanh, "hyperbolic tangent of an angle in rad" },
    { "arcsinh", wkFunc, 1, 0, FArcSinh, "inverse sine in rad" },
    { "arccosh", wkFunc, 1, 0, FArcCosh, "inverse hyperbolic cosine in rad" },
    { "arctanh", wkFunc, 1, 0, FArcTanh, "inverse hyperbolic tangent in rad" },
    { "degtorad", wkFunc, 1, 0, FDegToRad, "conversion of degrees to radians" },
    { "radtodeg", wkFunc, 1, 0, FRadToDeg, "conversion of rad to degrees" },
};

// The caller owns the returned word. wkFunc leaves the switch for the final return, so every path
// yields a word.
TExprWord *MakeWord(const TWordRow &aRow)
{
    const QString name = QString::fromLatin1(aRow.fsName);
    const QString description = QString::fromLatin1(aRow.fsDescription);
    switch (aRow.fKind) {
    case wkOper:
        return new TFunction(name, description, aRow.fFunc, aRow.fiArgs, true, aRow.fiPrec);
    case wkBoolOper:
        return new TBooleanFunction(name, description, aRow.fFunc, aRow.fiArgs, true, aRow.fiPrec);
    case wkVarying:
        return new TVaryingFunction(name, description, aRow.fFunc, aRow.fiArgs);
    case wkFunc:
        break;
    }
    return new TFunction(name, description, aRow.fFunc, aRow.fiArgs);
}

// fOwned keeps the words alive; fSorted only borrows them.
struct TSharedWords {
    std::vector<std::unique_ptr<TExprWord>> fOwned;
    std::vector<TExprWord *> fSorted;

    TSharedWords()
    {
        fOwned.emplace_back(new TLeftBracket(QStringLiteral("(")));
        fOwned.emplace_back(new TRightBracket(QStringLiteral(")")));
        for (const TWordRow &row : cWords)
            fOwned.emplace_back(MakeWord(row));
        fOwned.emplace_back(new TSimpleStringFunction(
            QStringLiteral("pos"), QStringLiteral("Position in of substring in string"), SPos, nullptr, nullptr));
        // Every word has to be in fOwned by now, or it would be neither marked as shared nor
        // listed.
        for (auto &word : fOwned) {
            word->fbShared = true;
            fSorted.push_back(word.get());
        }
        // Case is ignored in the order, so "logN" stands between "log10" and "max".
        std::sort(fSorted.begin(), fSorted.end(), [](const TExprWord *a, const TExprWord *b) {
            return a->Name().compare(b->Name(), Qt::CaseInsensitive) < 0;
        });
    }
};

} // namespace

const std::vector<TExprWord *> &SharedDefaultWords()
{
    // A local static is built once even if several threads arrive together, and the pointers stay
    // valid until the process ends.
    static const TSharedWords words;
    return words.fSorted;
}

void ExprMath::SeedRandom(std::uint64_t aSeed)
{
    // On a thread's first use the engine is built with its initial seed and then reseeded at once,
    // so earlier draws never matter.
    RandomEngine().seed(aSeed);
}
