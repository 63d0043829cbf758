/*
 * Tracks nested conditional blocks in a fixed array, where Push and Pop move FiIndex and Read and
 * Write work on the level it points at. IsTermTrue does not touch that stack.
 */
#include "LoadCondition.h"

#include "foundation/Msg.h"
#include "foundation/StringUtils.h"

void TLoadCondition::Push(TConditionLevelTypes aType)
{
    if (FiIndex >= MaxIndex)
        throw Exception("To many load conditions!");
    // Incremented first, so the first block lands at index 1 and slot 0 keeps eclNone.
    FLevels[++FiIndex] = aType;
}

void TLoadCondition::Pop()
{
    if (FiIndex <= 0)
        throw Exception("To many load condition terminators!");
    FLevels[FiIndex--] = eclNone;
}

TConditionLevelTypes TLoadCondition::Read(bool bReset)
{
    const TConditionLevelTypes level = FLevels[FiIndex];
    if (bReset)
        FLevels[FiIndex] = eclNone;
    return level;
}

void TLoadCondition::Write(TConditionLevelTypes aType)
{
    // Index 0 is the state outside any block and stays eclNone.
    if (FiIndex > 0)
        FLevels[FiIndex] = aType;
}

bool TLoadCondition::IsTermTrue(const QString &aTerm) const
{
    const QString term = Trim(aTerm);
    if (term.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (term.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    // Both exception families are rewrapped, so the message names the trimmed term whichever
    // evaluator failed.
    try {
        return TermEvaluator ? TermEvaluator(term) : ExpressionTermIsTrue(term);
    } catch (const Exception &e) {
        throw Exception("Invalid condition term \"%s\": %s", { term, e.Message() });
    } catch (const std::exception &e) {
        throw Exception("Invalid condition term \"%s\": %s", { term, QString::fromLocal8Bit(e.what()) });
    }
}
