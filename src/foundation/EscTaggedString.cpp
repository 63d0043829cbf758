#include "EscTaggedString.h"

#include "Msg.h"

namespace {

std::unique_ptr<TEscTaggedString> &SingleInstance()
{
    static std::unique_ptr<TEscTaggedString> instance;
    return instance;
}

// ASCII only: a Unicode digit in a definition text is not a hex digit.
int HexDigitValue(QChar aCh)
{
    const char16_t c = aCh.unicode();
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// The value of the hex tag at aText[aIndex], or -1 when there is none.
int HexTagValue(QStringView aText, qsizetype aIndex)
{
    // All three characters must be present. The result is 0 to 255, so -1 cannot be mistaken for a
    // value.
    if (aIndex + 2 >= aText.size() || aText[aIndex] != QLatin1Char('\\'))
        return -1;
    const int high = HexDigitValue(aText[aIndex + 1]);
    const int low = HexDigitValue(aText[aIndex + 2]);
    return (high < 0 || low < 0) ? -1 : high * 16 + low;
}

} // namespace

TTagFunction::TTagFunction(const QString &aStartTag, char aEndChr)
    : FsTag(aStartTag)
    , fcEnd(aEndChr)
{
}

// Positions count from 1. For \X(ab) with tag \X( and end character ), aStartPos is 4, the data is
// ab and the result 6, which is also the number of characters used. 0 means the end character is
// absent.
int TTagFunction::Parse(const QString &aText, int aStartPos)
{
    fsData.clear();
    // char may be signed; the cast keeps end characters from 0x80 upwards in the range 0x80 to
    // 0xFF.
    const QChar endChr(static_cast<unsigned char>(fcEnd));
    const qsizetype from = qMax(aStartPos, 1) - 1;
    const qsizetype end = aText.indexOf(endChr, from);
    if (end < 0)
        return 0;
    fsData = aText.mid(from, end - from);
    return int(end + 1);
}

QString TTagFunction::GetData()
{
    return fsData;
}

TEscTaggedString *TEscTaggedString::Instance()
{
    auto &instance = SingleInstance();
    if (!instance)
        instance = std::make_unique<TEscTaggedString>();
    return instance.get();
}

void TEscTaggedString::InstanceRelease()
{
    SingleInstance().reset();
}

QString TEscTaggedString::Transform(const QString &sData)
{
    return Instance()->Process(sData);
}

QString TEscTaggedString::ReplaceHexTag(const QString &sText, unsigned char byHexTag)
{
    QString result;
    result.reserve(sText.size());
    qsizetype i = 0;
    while (i < sText.size()) {
        // Only tags with the requested value are replaced: for 0x0D, \0D\0A becomes a carriage
        // return followed by the unchanged text \0A.
        if (HexTagValue(sText, i) == byHexTag) {
            result += QChar(byHexTag);
            i += 3;
        } else {
            result += sText[i];
            ++i;
        }
    }
    return result;
}

QString TEscTaggedString::Process(const QString &aText)
{
    fsTarget.clear();
    const qsizetype length = aText.size();
    qsizetype pos = 0;
    for (;;) {
        const qsizetype mark = aText.indexOf(FTagMark, pos);
        // A trailing backslash is kept as it is.
        if (mark < 0 || mark == length - 1)
            break;
        if (aText[mark + 1] == FTagMark) {
            fsTarget += QStringView(aText).mid(pos, mark - pos + 1);
            pos = mark + 2;
            continue;
        }
        fsTarget += QStringView(aText).mid(pos, mark - pos);
        pos = mark;
        const int recognised = RecogniseTag(QStringView(aText).mid(mark));
        if (recognised < 2)
            throw Exception("Unknown tag in string \"%s\"!", { aText.mid(mark) });
        pos += recognised;
        fsTarget += fsSubstitute;
    }
    fsTarget += QStringView(aText).mid(pos);
    return fsTarget;
}

// Tries ever longer beginnings of aRest, so the shortest registered tag wins. Up to three
// characters a registered tag comes before the hex code, but a longer one such as \ABC is never
// reached, because \AB is already a hex tag.
int TEscTaggedString::RecogniseTag(QStringView aRest)
{
    for (qsizetype length = 1; length <= aRest.size(); ++length) {
        if (aRest[length - 1] == QLatin1Char(' '))
            return -1;
        const QStringView candidate = aRest.left(length);
        if (const TTagEntry *entry = FindTag(candidate)) {
            if (entry->fFunction) {
                const int end = entry->fFunction->Parse(aRest.toString(), int(length) + 1);
                fsSubstitute = entry->fFunction->GetData();
                return end;
            }
            // fSubstituteList runs parallel to fTagList, so the entry's position selects its
            // substitute.
            fsSubstitute = fSubstituteList[entry - fTagList.data()];
            return int(length);
        }
        if (length == 3) {
            const int value = HexTagValue(aRest, 0);
            if (value >= 0) {
                fsSubstitute = QString(QChar(value));
                return 3;
            }
        }
        // No longer candidate can match; the answer would be "unknown" anyway.
        if (length >= 3 && length >= fiLongestTag)
            return 0;
    }
    return 0;
}

const TEscTaggedString::TTagEntry *TEscTaggedString::FindTag(QStringView aCandidate) const
{
    // The comparison respects letter case and the first match wins, so adding an existing tag
    // again does not change its substitute.
    for (const TTagEntry &entry : fTagList)
        if (entry.fsTag == aCandidate)
            return &entry;
    return nullptr;
}

bool TEscTaggedString::HasTag(const QString &aTag) const
{
    return FindTag(aTag) != nullptr;
}

void TEscTaggedString::Add(const QString &aTag, const QString &aSubstitute)
{
    fTagList.push_back({ aTag, nullptr });
    fSubstituteList.append(aSubstitute);
    fiLongestTag = qMax(fiLongestTag, int(aTag.size()));
}

void TEscTaggedString::Add(std::unique_ptr<TTagFunction> aTagFunction)
{
    if (!aTagFunction)
        return;
    const QString tag = aTagFunction->Tag();
    fTagList.push_back({ tag, std::move(aTagFunction) });
    fSubstituteList.append(QString());
    fiLongestTag = qMax(fiLongestTag, int(tag.size()));
}

void TEscTaggedString::ClearTags()
{
    fTagList.clear();
    fSubstituteList.clear();
    fiLongestTag = 0;
}

void RegisterStandardEscapeTags()
{
    static const struct {
        const char *fsTag;
        char16_t fcSubstitute;
    } standardTags[] = {
        { "\\STX", 0x02 },
        { "\\ETX", 0x03 },
        { "\\EOT", 0x04 },
        { "\\ENQ", 0x05 },
        { "\\AKN", 0x06 },
        { "\\NAK", 0x15 },
        { "\\r", 0x0D },
        { "\\n", 0x0A },
    };
    TEscTaggedString *tags = TEscTaggedString::Instance();
    for (const auto &tag : standardTags) {
        const QString name = QString::fromLatin1(tag.fsTag);
        // Registering twice must not grow the list.
        if (!tags->HasTag(name))
            tags->Add(name, QString(QChar(tag.fcSubstitute)));
    }
}
