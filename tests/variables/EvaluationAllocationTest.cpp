/*
 * Proves that evaluating compiled expressions takes nothing from the heap. The global operator new
 * and delete of the program are replaced by malloc and free with a counter, and AllocationsWhile
 * switches that counter on around one piece of work. Expressions are compiled before the counting
 * starts, because compiling does allocate.
 */
#include "variables/ExpressionParser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Counts every allocation of this test program while switched on.
namespace {
std::atomic<bool> gCounting { false };
std::atomic<long> gAllocations { 0 };
} // namespace

void *operator new(std::size_t aSize)
{
    if (gCounting)
        ++gAllocations;
    // malloc(0) may return null, which would look like a failed allocation, so an empty request
    // asks for one byte.
    if (void *p = std::malloc(aSize == 0 ? 1 : aSize))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *aPtr) noexcept
{
    std::free(aPtr);
}
void operator delete(void *aPtr, std::size_t) noexcept
{
    std::free(aPtr);
}

namespace {

long AllocationsWhile(const std::function<void()> &aWork)
{
    // Starting from zero keeps the count of an earlier call out of this one.
    gAllocations = 0;
    gCounting = true;
    aWork();
    gCounting = false;
    return gAllocations;
}

TEST(EvaluationAllocation, CompiledChainsEvaluateWithoutAllocating)
{
    double a = 4.93, b = 4.75;
    QString s = "ok";
    TExpressionParser parser;
    parser.DefineVariable("a", &a);
    parser.DefineVariable("b", &b);
    parser.DefineStringVariable("s", &s);
    const char *texts[] = { "(a - b) * 2 < 0.5 and 3 = 3", "if(a > b, sqrt(a), -b) + max(a, b)!", "s in 'fail,ok'",
        "pos(s, 'look')", "a div 2 + a mod 3 + (not (a = b))" };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        const int index = parser.AddExpression(text);
        double sink = 0;
        EXPECT_EQ(AllocationsWhile([&] {
            for (int i = 0; i < 100; ++i)
                sink += parser.GetResults(index);
        }),
            0);
        EXPECT_FALSE(std::isnan(sink));
    }
    // The counter itself works: compiling allocates.
    EXPECT_GT(AllocationsWhile([&] { parser.AddExpression("a + b + 1"); }), 0);
}

} // namespace
