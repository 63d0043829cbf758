#pragma once

// The textual defines of one load, in the order of definition.

#include <QHash>
#include <QString>

#include <bitset>
#include <vector>

class TDefineList
{
public:
    // Adds the define at the end, or replaces the value of an existing one
    // in place (keeping its position); true when the name existed.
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
    QString Substitute(const QString &aText, qsizetype aLimit) const;

private:
    struct TDefine {
        QString Name;
        QString Value;
        unsigned Key = 0; // first character pair, see TCharPairs
    };

    // Which character pairs occur in a text: a define whose first pair is
    // absent cannot occur, which spares most substring searches.
    class TCharPairs
    {
    public:
        explicit TCharPairs(const QString &aText) { Build(aText); }
        void Build(const QString &aText);
        bool MayContain(const TDefine &aDefine) const;
        static unsigned KeyOf(const QString &aName);

    private:
        std::bitset<4096> FPairs;
        std::bitset<256> FSingles;
    };

    std::vector<TDefine> FList;
    QHash<QString, int> FIndex;
};
