// The trace lines of evaluated conditions.

#include "DefinitionFixture.h"

namespace {

using TraceTest = TDefinitionTest;

TEST_F(TraceTest, EachEvaluatedConditionIsTracedWithItsPosition)
{
    Load(
        "#define ON\n#define SEL 2\n#ifdef ON\n#endif\n#ifndef ON\n#elif SEL = 2\n#endif\n#if false\n#if true\n#endif\n"
        "#endif\n");
    // Accepts just "2 = 2", so the "#elif" holds only if SEL was replaced first.
    FInterpreter.Condition().TermEvaluator = [](const QString &aTerm) { return aTerm == "2 = 2"; };
    EXPECT_EQ(RunDirectives(), QString());
    EXPECT_EQ(Messages(eTrace),
        QStringList({ InDir("@main.tvd, 3: Condition TRUE for: «#ifdef ON»"),
            InDir("@main.tvd, 5: Condition FALSE for: «#ifndef ON»"),
            InDir("@main.tvd, 6: Condition TRUE for: «#elif SEL = 2» resolved «#elif 2 = 2»"),
            InDir("@main.tvd, 8: Condition FALSE for: «#if false»") }));
}

} // namespace
