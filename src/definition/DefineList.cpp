#include "DefineList.h"

#include "foundation/Msg.h"
#include "foundation/StringUtils.h"

namespace {

unsigned PairHash(QChar a, QChar b)
{
    return ((unsigned(a.unicode()) << 5) ^ unsigned(b.unicode())) & 4095u;
}

} // namespace

bool TDefineList::Set(const QString &aName, const QString &aValue)
{
    const QString value = Trim(aValue);
    const auto found = FIndex.constFind(aName);
    if (found != FIndex.constEnd()) {
        FList[*found].Value = value;
        return true;
    }
    FIndex.insert(aName, int(FList.size()));
    FList.push_back({aName, value, TCharPairs::KeyOf(aName)});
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
}

QString TDefineList::Substitute(const QString &aText, qsizetype aLimit) const
{
    QString text = aText;
    TCharPairs pairs(text);
    for (const TDefine &define : FList) {
        if (define.Value.isEmpty() || define.Name.isEmpty() || !pairs.MayContain(define))
            continue;
        qsizetype from = 0;
        bool changed = false;
        qsizetype at;
        while ((at = text.indexOf(define.Name, from)) >= 0) {
            text.replace(at, define.Name.size(), define.Value);
            from = at + define.Value.size();
            changed = true;
            if (text.size() > aLimit)
                throw Exception("Line longer than %d characters after define substitution!", {qlonglong(aLimit)});
        }
        if (changed)
            pairs.Build(text);
    }
    return text;
}

void TDefineList::TCharPairs::Build(const QString &aText)
{
    FPairs.reset();
    FSingles.reset();
    const QChar *d = aText.constData();
    const qsizetype n = aText.size();
    for (qsizetype i = 0; i < n; ++i) {
        FSingles.set(d[i].unicode() & 255u);
        if (i + 1 < n)
            FPairs.set(PairHash(d[i], d[i + 1]));
    }
}

bool TDefineList::TCharPairs::MayContain(const TDefine &aDefine) const
{
    if (aDefine.Name.size() == 1)
        return FSingles.test(aDefine.Key);
    return FPairs.test(aDefine.Key);
}

unsigned TDefineList::TCharPairs::KeyOf(const QString &aName)
{
    if (aName.size() == 1)
        return aName[0].unicode() & 255u;
    if (aName.size() >= 2)
        return PairHash(aName[0], aName[1]);
    return 0;
}
