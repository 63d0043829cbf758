#pragma once

// The textual defines of one load, in the order of definition.

#include <QHash>
#include <QString>

#include <vector>

class TDefineList
{
public:
    // Adds the define at the end, or replaces the value of an existing one
    // in place (keeping its position); true when the name existed.
    TDefineList();

    bool Set(const QString &aName, const QString &aValue);
    bool Contains(const QString &aName) const { return FIndex.contains(aName); }
    QString Value(const QString &aName) const;
    int Count() const { return int(FList.size()); }
    QString Name(int i) const { return FList[i].Name; }
    QString ValueAt(int i) const { return FList[i].Value; }
    void Clear();

    // Replaces, define by define in definition order, every occurrence of
    // the name (plain substring, case-sensitive) by the trimmed value.
    // Text inserted by a define is not searched again for that same define,
    // so a value holding its own name cannot make this loop. Raises when the
    // text grows beyond aLimit characters.
    QString Substitute(const QString &aText, qsizetype aLimit, bool *aChanged = nullptr) const;

private:
    struct TDefine {
        QString Name;
        QString Value;
        // Where in the name the piece it is filed under starts.
        qsizetype PieceOffset = 0;
    };

    // Candidate defines of a text. Every define is filed under one short
    // piece of its name: its character for a one-character name, its pair
    // for a two-character name, else the rarest of its character triples
    // among the names filed so far. A text can only hold the defines filed
    // under the pieces it contains, which spares nearly all substring
    // searches. Pieces are hashed into a fixed number of buckets.
    static constexpr unsigned BucketCount = 16384;
    enum TPieceKind { pkSingle, pkPair, pkTriple, pkKinds };
    static unsigned PieceKey(int aKind, const QChar *aAt)
    {
        unsigned key = aAt[0].unicode();
        for (int i = 1; i <= aKind; ++i)
            key = key * 131u + aAt[i].unicode();
        return key & (BucketCount - 1);
    }
    void File(int aIndex);
    static bool OccursAt(const QString &aText, const TDefine &aDefine, qsizetype aAt);
    // Every occurrence of the name replaced by the value, scanning on past
    // each; false when there was none.
    static bool ReplaceAll(QString &aText, const TDefine &aDefine, qsizetype aLimit, std::vector<qsizetype> &aInserted);
    // Appends the defines from aFrom on that occur in the text with their
    // piece starting in [aBegin, aEnd).
    void AddCandidates(
        const QString &aText, int aFrom, qsizetype aBegin, qsizetype aEnd, std::vector<int> &aFound) const;
    // The same for the pieces within one name length of each inserted value.
    void AddCandidatesAround(const QString &aText, int aFrom, const std::vector<qsizetype> &aInserted,
        qsizetype aLength, std::vector<int> &aFound) const;

    std::vector<TDefine> FList;
    QHash<QString, int> FIndex;
    // Per kind and piece key: 0 for no define, else 1 + index into FBuckets.
    std::vector<int> FSlots[pkKinds];
    std::vector<std::vector<int>> FBuckets;
    bool FbAnyOfKind[pkKinds] = {};
    std::vector<unsigned> FTripleUse;
    // Longest name filed: how far around inserted text a name can reach.
    qsizetype FiLongestName = 0;
    // Reused between calls; Substitute runs for every line.
    mutable std::vector<int> FCandidates;
    mutable std::vector<int> FLater;
    mutable std::vector<qsizetype> FInserted;
};
