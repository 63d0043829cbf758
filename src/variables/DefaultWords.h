#pragma once

// The default words every parser starts with and the arithmetic they share.

#include "variables/ExpressionParser.h"

#include <cstdint>
#include <vector>

namespace ExprMath {

// Nearest integer, halves to the even neighbour. A NaN or a value outside
// the 64-bit range raises EMathError.
std::int64_t Round(double aValue);
// a to the power n by squaring; a negative n gives the reciprocal.
double IntPower(double aBase, std::int64_t aExponent);
// 1 for n <= 1; +Inf once the result leaves the double range (n > 170).
double Factorial(std::int64_t aN);
// Restarts the draws of "random" and "randg" on the calling thread, so the
// same seed gives the same sequence. Without it the environment variable
// TEVRIN_RANDOM_SEED, when set, seeds each thread's first draw; otherwise
// the system's random device does.
void SeedRandom(std::uint64_t aSeed);

} // namespace ExprMath

// Built once per process, sorted by name, never changed afterwards: every
// parser copies the pointers and owns none of these words. The words with
// storage of their own ("pi") and the argument separator are not in it.
const std::vector<TExprWord *> &SharedDefaultWords();
