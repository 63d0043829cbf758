#pragma once

// The stack of open conditional blocks of the directive pass and the truth
// of condition terms.

#include <QString>

#include <array>
#include <cstdint>
#include <functional>

enum TConditionLevelTypes : std::uint8_t {
    eclNone = 0, // outside any block, or the block's "#else" was seen
    eclIf = 1, // a branch of the block was taken
    eclElse = 2, // no branch of the block taken yet
};

// Evaluates a term that is neither "true" nor "false"; raises on a term it
// rejects. The default compiles the term with the expression compiler.
using TTermEvaluator = std::function<bool(const QString &aTerm)>;

class TLoadCondition
{
public:
    // Index 0 stands for "outside any block", so 15 blocks can be open.
    static constexpr int MaxIndex = 15;

    // Raises "To many load conditions!" when 15 blocks are open already.
    void Push(TConditionLevelTypes aType);
    // Raises "To many load condition terminators!" when no block is open.
    void Pop();
    // The innermost level (eclNone outside any block); bReset clears it.
    TConditionLevelTypes Read(bool bReset);
    void Write(TConditionLevelTypes aType);
    int Index() const { return FiIndex; }

    // "true" / "false" in any letter case short-cut the evaluator; any error
    // of the evaluator becomes "Invalid condition term \"%s\": %s".
    bool IsTermTrue(const QString &aTerm) const;

    // Empty: the expression compiler. Tests put their own in.
    TTermEvaluator TermEvaluator;

private:
    std::array<TConditionLevelTypes, MaxIndex + 1> FLevels {};
    int FiIndex = 0;
};

// The default evaluator: one fresh TExpressionParser, one expression, its
// value as a Boolean. The words true and false (what "__PrinterInstalled("
// leaves) count as 1 and 0, also after "not" or "!".
bool ExpressionTermIsTrue(const QString &aTerm);
