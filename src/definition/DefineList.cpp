/*
 * Replaces define names in a text without searching it for each define. Set files a new define
 * under a piece of its name; Substitute collects the defines whose pieces occur in the text,
 * applies the lowest index first and then looks again only around what it inserted. Indexes into
 * FList are the order of definition and are what the buckets and candidate lists hold, so entries
 * must not move while they are filed.
 */
#include "DefineList.h"

#include "foundation/Msg.h"
#include "foundation/StringUtils.h"

#include <algorithm>
#include <string_view>

TDefineList::TDefineList() = default;

bool TDefineList::Set(const QString &aName, const QString &aValue)
{
    const QString value = Trim(aValue);
    const auto found = FIndex.constFind(aName);
    if (found != FIndex.constEnd()) {
        // The define stays filed as it is, since its bucket depends on the name alone.
        FList[*found].Value = value;
        return true;
    }
    const int index = int(FList.size());
    FIndex.insert(aName, index);
    FList.push_back({ aName, value });
    File(index);
    return false;
}

QString TDefineList::Value(const QString &aName) const
{
    const auto found = FIndex.constFind(aName);
    return found == FIndex.constEnd() ? QString() : FList[*found].Value;
}

void TDefineList::Clear()
{
    FList.clear();
    FIndex.clear();
    // The buckets are made again with the first define.
    FBuckets.clear();
    // Slots and use counts must go together: File takes an empty FTripleUse as the sign to
    // allocate both.
    for (int kind = 0; kind < pkKinds; ++kind) {
        FSlots[kind].clear();
        FbAnyOfKind[kind] = false;
    }
    FTripleUse.clear();
    FiLongestName = 0;
}

void TDefineList::File(int aIndex)
{
    const QString &name = FList[aIndex].Name;
    // An empty name stays in the list but is not filed, so it never becomes a candidate.
    if (name.isEmpty())
        return;
    if (FTripleUse.empty()) {
        for (int k = 0; k < pkKinds; ++k)
            FSlots[k].assign(BucketCount, 0);
        FTripleUse.assign(BucketCount, 0u);
    }
    const TPieceKind kind = name.size() == 1 ? pkSingle : name.size() == 2 ? pkPair : pkTriple;
    unsigned best = PieceKey(kind, name.constData());
    if (kind == pkTriple) {
        // Takes the triple with the lowest use count, the earliest on a tie. After "ABCD" is filed
        // under "ABC", "ABCX" finds that count at 1 and "BCX" at 0, so it goes under "BCX" with
        // PieceOffset 1.
        for (qsizetype i = 1; i + 2 < name.size(); ++i) {
            const unsigned key = PieceKey(pkTriple, name.constData() + i);
            if (FTripleUse[key] < FTripleUse[best]) {
                best = key;
                FList[aIndex].PieceOffset = i;
            }
        }
        // Counted only after the choice, so that a name's own triples do not weigh against it. All
        // its triples count, not just the chosen one.
        for (qsizetype i = 0; i + 2 < name.size(); ++i)
            ++FTripleUse[PieceKey(pkTriple, name.constData() + i)];
    }
    int &slot = FSlots[kind][best];
    if (slot == 0) {
        FBuckets.emplace_back();
        slot = int(FBuckets.size());
    }
    FBuckets[slot - 1].push_back(aIndex);
    FbAnyOfKind[kind] = true;
    FiLongestName = std::max(FiLongestName, name.size());
}

// Confirms a candidate in full, because different pieces can share a bucket. aAt may be negative:
// a piece at offset 2 in its name but found at position 0 of the text gives -2.
bool TDefineList::OccursAt(const QString &aText, const TDefine &aDefine, qsizetype aAt)
{
    const qsizetype length = aDefine.Name.size();
    return aAt >= 0 && aAt + length <= aText.size()
        && std::char_traits<char16_t>::compare(reinterpret_cast<const char16_t *>(aText.constData()) + aAt,
               reinterpret_cast<const char16_t *>(aDefine.Name.constData()), std::size_t(length))
        == 0;
}

void TDefineList::AddCandidates(
    const QString &aText, int aFrom, qsizetype aBegin, qsizetype aEnd, std::vector<int> &aFound) const
{
    const QChar *d = aText.constData();
    const qsizetype n = aText.size();
    for (int kind = 0; kind < pkKinds; ++kind) {
        if (!FbAnyOfKind[kind])
            continue;
        const int *keySlots = FSlots[kind].data();
        // A piece of this kind takes kind + 1 characters, so the last start is n - kind - 1 and
        // PieceKey stays within the text.
        const qsizetype end = std::min(aEnd, n - kind);
        for (qsizetype i = std::max<qsizetype>(aBegin, 0); i < end; ++i) {
            const int slot = keySlots[PieceKey(kind, d + i)];
            if (slot == 0)
                continue;
            // The check against the last entry drops only repeats in a row; callers sort and
            // remove the others.
            for (int index : FBuckets[slot - 1])
                if (index >= aFrom && (aFound.empty() || aFound.back() != index)
                    && OccursAt(aText, FList[index], i - FList[index].PieceOffset))
                    aFound.push_back(index);
        }
    }
}

namespace {

// Plain substring search; on the short lines of a definition this beats
// the general search, whose set-up dominates there.
qsizetype FindName(const QString &aText, const QString &aName, qsizetype aFrom)
{
    const std::u16string_view text(reinterpret_cast<const char16_t *>(aText.utf16()), std::size_t(aText.size()));
    const std::u16string_view name(reinterpret_cast<const char16_t *>(aName.utf16()), std::size_t(aName.size()));
    const std::size_t at = text.find(name, std::size_t(aFrom));
    return at == std::u16string_view::npos ? -1 : qsizetype(at);
}

void SortUnique(std::vector<int> &aList)
{
    if (aList.size() < 2)
        return;
    std::sort(aList.begin(), aList.end());
    aList.erase(std::unique(aList.begin(), aList.end()), aList.end());
}

[[noreturn]] void RaiseTooLong(qsizetype aLimit)
{
    throw Exception("Line longer than %d characters after define substitution!", { qlonglong(aLimit) });
}

} // namespace

// Windows that overlap are merged, so a line holding a name many times is
// looked at once, not once per occurrence.
void TDefineList::AddCandidatesAround(const QString &aText, int aFrom, const std::vector<qsizetype> &aInserted,
    qsizetype aLength, std::vector<int> &aFound) const
{
    // Relies on aInserted being in ascending order. With a longest name of 4 and values of length
    // 2 inserted at 10 and 15, the windows 6 to 16 and 11 to 21 become one from 6 to 21. A window
    // reaching before the text leaves begin at 0.
    qsizetype begin = 0;
    qsizetype end = -1;
    for (qsizetype start : aInserted) {
        const qsizetype windowBegin = start - FiLongestName;
        const qsizetype windowEnd = start + aLength + FiLongestName;
        if (windowBegin > end) {
            if (end >= 0)
                AddCandidates(aText, aFrom, begin, end, aFound);
            begin = windowBegin;
        }
        end = windowEnd;
    }
    if (end >= 0)
        AddCandidates(aText, aFrom, begin, end, aFound);
}

// Builds the new text in one pass: replacing in place would move the rest
// of a long line once per occurrence. aInserted gets where each value went.
bool TDefineList::ReplaceAll(
    QString &aText, const TDefine &aDefine, qsizetype aLimit, std::vector<qsizetype> &aInserted)
{
    aInserted.clear();
    qsizetype at = FindName(aText, aDefine.Name, 0);
    if (at < 0)
        return false;
    // Most lines hold a name once: that one is replaced in place.
    if (FindName(aText, aDefine.Name, at + aDefine.Name.size()) < 0) {
        if (aText.size() - aDefine.Name.size() + aDefine.Value.size() > aLimit)
            RaiseTooLong(aLimit);
        aText.replace(at, aDefine.Name.size(), aDefine.Value);
        aInserted.push_back(at);
        return true;
    }
    QString result;
    qsizetype from = 0;
    for (; at >= 0; at = FindName(aText, aDefine.Name, from)) {
        result += QStringView(aText).mid(from, at - from);
        // Positions refer to the new text: replacing "A" by "BB" in "A+A" gives "BB+BB" with 0 and
        // 3 recorded.
        aInserted.push_back(result.size());
        result += aDefine.Value;
        from = at + aDefine.Name.size();
        // Measures the new text so far plus the untouched rest, so a text that grows too far
        // raises before it is built to the end.
        if (result.size() + aText.size() - from > aLimit)
            RaiseTooLong(aLimit);
    }
    result += QStringView(aText).mid(from);
    aText = std::move(result);
    return true;
}

QString TDefineList::Substitute(const QString &aText, qsizetype aLimit, bool *aChanged) const
{
    QString text = aText;
    bool anyChange = false;
    // These lists are members shared by all calls, so although this method is const, two threads
    // must not run it on one list at once.
    std::vector<int> &candidates = FCandidates;
    std::vector<int> &later = FLater;
    std::vector<qsizetype> &inserted = FInserted;
    candidates.clear();
    AddCandidates(text, 0, 0, text.size(), candidates);
    SortUnique(candidates);
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const int index = candidates[k];
        const TDefine &define = FList[index];
        // A define with an empty value leaves its name standing in the text.
        if (define.Value.isEmpty())
            continue;
        // An earlier replacement may have removed the occurrence that made this define a
        // candidate.
        if (!ReplaceAll(text, define, aLimit, inserted))
            continue;
        anyChange = true;
        // A later define may now occur across or inside the inserted text,
        // with its piece anywhere in the name: look at every piece that
        // starts within one name length of it.
        later.assign(candidates.begin() + qsizetype(k) + 1, candidates.end());
        // Only defines after this one are looked for, so each restart works on higher indexes and
        // the loop ends. With A = "B1" defined before B = "x", "A" becomes "B1" and then "x1";
        // with B defined first it stays "B1".
        AddCandidatesAround(text, index + 1, inserted, define.Value.size(), later);
        SortUnique(later);
        candidates.swap(later);
        // The loop's increment wraps this to 0, which starts on the new candidate list.
        k = std::size_t(-1);
    }
    if (aChanged != nullptr)
        *aChanged = anyChange;
    return text;
}
