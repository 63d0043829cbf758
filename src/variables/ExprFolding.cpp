/*
 * Replaces constant subtrees by their value and turns the step tree into the linear chain that is
 * run. Fold uses the same Flatten and Link as a full compilation would, running the small chain at
 * once. Flatten wires operands by address, so words and records must outlive the chain.
 */
#include "ExprCompiler.h"

using ExprCompile::Fail;

bool TExprCompiler::CanVary(const TStep &aStep)
{
    if (aStep.fWord->GetCanVary())
        return true;
    for (int i = 0; i < aStep.fiArgs; ++i)
        if (CanVary(*aStep.fArgs[i]))
            return true;
    return false;
}

void TExprCompiler::Fold(std::unique_ptr<TStep> &aStep)
{
    if (aStep->fWord->IsVariable())
        return;
    // Something below varies, so this step stays, but its constant arguments can still shrink: in
    // x + 2 * 3 the product becomes 6.
    if (CanVary(*aStep)) {
        for (int i = 0; i < aStep->fiArgs; ++i)
            Fold(aStep->fArgs[i]);
        return;
    }
    std::vector<std::unique_ptr<TExpressionRec>> chain;
    Flatten(*aStep, chain);
    // Read before aStep is replaced, so a folded comparison remains boolean.
    const bool boolean = aStep->fWord->GetVarType() == vtBoolean;
    const double value = TCustomExpressionParser::RunChain(Link(chain).get());
    TExprWord *word = boolean ? static_cast<TExprWord *>(new TBooleanConstant(QString(), value))
                              : new TDoubleConstant(QString(), value);
    P.ConstantsList.Insert(word);
    aStep = std::make_unique<TStep>();
    aStep->fWord = word;
}

double *TExprCompiler::Storage(TExprWord *aWord)
{
    double *storage = aWord->AsPointer();
    if (storage == nullptr)
        Fail(QStringLiteral("The string %1 has no numeric value").arg(aWord->Name()));
    return storage;
}

// Post order: every step comes after the steps whose results it reads.
TExpressionRec *TExprCompiler::Flatten(TStep &aStep, std::vector<std::unique_ptr<TExpressionRec>> &aChain)
{
    auto rec = std::make_unique<TExpressionRec>();
    rec->Oper = aStep.fWord->DoubleFunc();
    rec->ExprWord = aStep.fWord;
    for (int i = 0; i < aStep.fiArgs; ++i) {
        TStep &arg = *aStep.fArgs[i];
        if (arg.fWord->IsVariable())
            rec->Args[i] = Storage(arg.fWord);
        else
            rec->Args[i] = &Flatten(arg, aChain)->Res;
    }
    aChain.push_back(std::move(rec));
    return aChain.back().get();
}

TChainPtr TExprCompiler::Link(std::vector<std::unique_ptr<TExpressionRec>> &aChain)
{
    for (size_t i = 0; i + 1 < aChain.size(); ++i)
        aChain[i]->Next = aChain[i + 1].get();
    // The head takes over the chain; releasing the vector's pointers prevents a second delete.
    TChainPtr first(aChain.empty() ? nullptr : aChain.front().get());
    for (auto &rec : aChain)
        (void)rec.release();
    aChain.clear();
    return first;
}
