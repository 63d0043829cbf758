#pragma once

// Backslash tags in definition texts ("\STX", "\0D", "\\") turned into the
// characters they stand for. Texts are 8-bit data widened to QString, one
// character per byte (codes 0-255).

#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <vector>

// A tag that captures the text after it up to an end character; its
// substitute is what GetData makes of the captured text.
class TTagFunction
{
public:
    TTagFunction(const QString &aStartTag, char aEndChr);
    virtual ~TTagFunction() = default;

    // Collects aText from the 1-based aStartPos up to the end character into
    // Data; returns the 1-based position of the end character, 0 if absent.
    int Parse(const QString &aText, int aStartPos);
    virtual QString GetData();

    QString Tag() const { return FsTag; }
    QString Data() const { return fsData; }

protected:
    QString FsTag;
    char fcEnd;
    QString fsData;
};

class TEscTaggedString
{
public:
    static TEscTaggedString *Instance();
    static void InstanceRelease();

    // Processes sData with the single instance; raises Exception "Unknown tag
    // in string \"%s\"!" naming the text from the offending backslash on.
    static QString Transform(const QString &sData);
    // Replaces only the hex tags of value byHexTag; all other text stays.
    static QString ReplaceHexTag(const QString &sText, unsigned char byHexTag);

    QString Process(const QString &aText);
    void Add(const QString &aTag, const QString &aSubstitute);
    void Add(std::unique_ptr<TTagFunction> aTagFunction);
    void ClearTags();
    bool HasTag(const QString &aTag) const;
    int TagCount() const { return int(fTagList.size()); }

private:
    struct TTagEntry {
        QString fsTag;
        std::unique_ptr<TTagFunction> fFunction;
    };

    // The length of the tag at the start of aRest, below 2 when there is none.
    int RecogniseTag(QStringView aRest);
    const TTagEntry *FindTag(QStringView aCandidate) const;

    QChar FTagMark = QLatin1Char('\\');
    std::vector<TTagEntry> fTagList;
    QStringList fSubstituteList; // parallel to fTagList, empty for functions
    int fiLongestTag = 0;
    QString fsTarget;
    QString fsSubstitute;
};

// The eight tags every front end registers at start-up, in their order;
// a tag already registered is not added twice.
void RegisterStandardEscapeTags();
