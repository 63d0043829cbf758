/*
 * Turns a list of expected terms into pairs of path and pattern, parses a response, and judges it
 * against one term at a time. LoadJsonTerms prepares the terms, ParseJsonResponse fills the
 * document, and CheckJsonTerm looks up the term's path in it and compares the value as a number
 * within bounds or as text with wildcards. A bad term raises while loading, whereas a problem
 * during a check comes back as a failed result with an error text. Nothing is remembered between
 * calls.
 */
#include "devices/ports/JsonTerms.h"

#include "foundation/CodePage.h"
#include "foundation/EscTaggedString.h"
#include "foundation/Format.h"
#include "foundation/Msg.h"
#include "foundation/StringUtils.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// The string list's strict delimited-text reading: a field that begins with
// a quote is a quoted string ("" inside stands for one quote); the text after
// its closing quote starts the next field.
QStringList SplitDelimited(const QString &aText, QChar aDelimiter)
{
    // The text a=1,"b=""x,y""",c=2 gives three fields: a=1, then b="x,y" and c=2. The doubled
    // quotes become single ones and the comma between them does not split.
    QStringList fields;
    const qsizetype n = aText.size();
    qsizetype i = 0;
    while (i < n) {
        QString field;
        if (aText[i] == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (aText[i] == QLatin1Char('"')) {
                    if (i + 1 < n && aText[i + 1] == QLatin1Char('"')) {
                        field += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += aText[i++];
            }
        } else {
            // Quotes protect a comma only when they open the field: a="x,y" is split into a="x and
            // y".
            while (i < n && aText[i] != aDelimiter)
                field += aText[i++];
        }
        fields.append(field);
        if (i < n && aText[i] == aDelimiter) {
            ++i;
            // A delimiter at the very end stands for one more, empty field: "a=1," gives "a=1" and
            // an empty text, which LoadJsonTerms then refuses.
            if (i == n)
                fields.append(QString());
        }
    }
    return fields;
}

// Whichever of "=" and ":" comes first divides the term, so "t=10:30" has the value "10:30" and
// "t:a=b" the value "a=b". A path can therefore contain neither sign, not even inside brackets.
// The result is -1 when both are missing.
qsizetype TermSeparator(const QString &aTerm)
{
    const qsizetype equals = aTerm.indexOf(QLatin1Char('='));
    const qsizetype colon = aTerm.indexOf(QLatin1Char(':'));
    if (equals < 0)
        return colon;
    if (colon < 0)
        return equals;
    return std::min(equals, colon);
}

} // namespace

std::vector<TJsonTerm> LoadJsonTerms(const QString &aText)
{
    std::vector<TJsonTerm> terms;
    const QStringList fields = SplitDelimited(aText, QLatin1Char(','));
    for (const QString &field : fields) {
        const QString term = Trim(field);
        const qsizetype separator = TermSeparator(term);
        TJsonTerm entry;
        entry.Key = separator < 0 ? term : term.left(separator);
        QString value = separator < 0 ? QString() : Trim(term.mid(separator + 1));
        value = TEscTaggedString::Transform(value);
        // A leading quote is dropped together with everything from the closing one on; a missing
        // closing quote is accepted. Both "ab"c and "ab give ab.
        if (value.startsWith(QLatin1Char('"'))) {
            const qsizetype close = value.indexOf(QLatin1Char('"'), 1);
            value = close < 0 ? value.mid(1) : value.mid(1, close - 1);
        }
        // A path alone is refused, and so is a value of two quotes with nothing between them: a
        // term cannot ask for an empty text.
        if (value.isEmpty())
            throw Exception(QStringLiteral("Invalid key value term: «%1»!").arg(term));
        entry.Value = value;
        TMsg::Debug("DevicePortBase TCmdDataSendJson.LoadExpectedValues %d: [%s] [%s]",
            { int(terms.size()), entry.Key, entry.Value });
        terms.push_back(entry);
    }
    return terms;
}

// Walks from the root one step at a time: a.b[2]["x y"] visits member a, member b, element 2 and
// member "x y". The result points into aDocument and is valid only while that lives unchanged. It
// is null as soon as a step finds nothing; an empty path gives the document itself.
const nlohmann::json *FindJsonValue(const nlohmann::json &aDocument, const QString &aPath)
{
    const nlohmann::json *current = &aDocument;
    const qsizetype n = aPath.size();
    qsizetype i = 0;
    // Moves current only on success. Arrays and plain values have no members, so a name applied to
    // them fails the whole path.
    auto member = [&current](const QString &aName) -> bool {
        if (!current->is_object())
            return false;
        const auto it = current->find(aName.toStdString());
        if (it == current->end())
            return false;
        current = &*it;
        return true;
    };
    while (i < n) {
        // Dots are merely skipped, so ".a..b" reads like "a.b".
        if (aPath[i] == QLatin1Char('.')) {
            ++i;
            continue;
        }
        if (aPath[i] == QLatin1Char('[')) {
            const qsizetype close = aPath.indexOf(QLatin1Char(']'), i + 1);
            if (close < 0)
                return nullptr;
            const QString inner = aPath.mid(i + 1, close - i - 1).trimmed();
            i = close + 1;
            // A quoted name may hold dots, as in ["a.b"], but no "]", because the first one ends
            // the bracket. The size check keeps a lone quote from counting as both the opening and
            // the closing one.
            if (inner.size() >= 2 && (inner.front() == QLatin1Char('"') || inner.front() == QLatin1Char('\''))
                && inner.back() == inner.front()) {
                if (!member(inner.mid(1, inner.size() - 2)))
                    return nullptr;
                continue;
            }
            bool ok = false;
            const qulonglong index = inner.toULongLong(&ok);
            // An array of three elements admits 0 to 2. The bound is tested here because
            // operator[] on a constant document does not test it.
            if (!ok || !current->is_array() || index >= current->size())
                return nullptr;
            current = &(*current)[std::size_t(index)];
            continue;
        }
        // The character at i is neither a dot nor an opening bracket here, so the name has at
        // least one character and the outer loop advances.
        qsizetype end = i;
        while (end < n && aPath[end] != QLatin1Char('.') && aPath[end] != QLatin1Char('['))
            ++end;
        if (!member(aPath.mid(i, end - i)))
            return nullptr;
        i = end;
    }
    return current;
}

bool ParseJsonResponse(const QString &aResponse, nlohmann::json &aDocument)
{
    const QByteArray bytes = TextToAnsi(aResponse);
    // The last argument switches exceptions off: a syntax error leaves a discarded document, which
    // the next line tests.
    aDocument = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!aDocument.is_discarded())
        return true;
    // Devices written for Windows stations send their texts in the system
    // code page ("°C" as one byte), which is not UTF-8: read them as such.
    if (std::none_of(bytes.cbegin(), bytes.cend(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return false;
    // Reached only when some byte is 0x80 or above; plain ASCII would read the same a second time
    // and fail again.
    const QByteArray utf8 = CodePage::ToUnicode(bytes).toUtf8();
    aDocument = nlohmann::json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    return !aDocument.is_discarded();
}

namespace {

// Keeps integers apart from floating-point values, so that they can be printed without rounding:
// as a double, 9007199254740993 would become 9007199254740992. Exact serves the comparison and
// Approx the display; how much more Exact can hold depends on the platform's long double.
struct TJsonNumber {
    bool fbInteger = false;
    std::int64_t fiValue = 0;
    double frValue = 0;
    long double Exact() const { return fbInteger ? static_cast<long double>(fiValue) : frValue; }
    double Approx() const { return fbInteger ? double(fiValue) : frValue; }
};

// Integers first, then floating point; a string holding a plain decimal
// number counts as that number.
std::optional<TJsonNumber> ToNumber(const nlohmann::json &aValue)
{
    TJsonNumber number;
    // The library calls unsigned numbers integers as well, so they are excluded here and get their
    // own range check below.
    if (aValue.is_number_integer() && !aValue.is_number_unsigned()) {
        number.fbInteger = true;
        number.fiValue = aValue.get<std::int64_t>();
        return number;
    }
    if (aValue.is_number_unsigned()) {
        const auto value = aValue.get<std::uint64_t>();
        // Up to 9223372036854775807 the value fits the signed field; anything larger continues as
        // a rounded double.
        if (value <= std::uint64_t(INT64_MAX)) {
            number.fbInteger = true;
            number.fiValue = std::int64_t(value);
        } else {
            number.frValue = double(value);
        }
        return number;
    }
    if (aValue.is_number_float()) {
        number.frValue = aValue.get<double>();
        return number;
    }
    if (aValue.is_string()) {
        const QString text = QString::fromStdString(aValue.get<std::string>()).trimmed();
        bool ok = false;
        number.fiValue = text.toLongLong(&ok);
        if (ok) {
            number.fbInteger = true;
            return number;
        }
        number.frValue = text.toDouble(&ok);
        if (ok && std::isfinite(number.frValue) && !text.isEmpty())
            return number;
    }
    // Booleans, null, arrays and objects end here, and the range check reports them as an invalid
    // number.
    return std::nullopt;
}

// Strings come without their JSON quotes; numbers, booleans and null come in JSON notation, so
// true can be compared with the pattern "true". Objects and arrays give nothing, which CheckText
// treats like a missing value.
std::optional<QString> ToText(const nlohmann::json &aValue)
{
    if (aValue.is_string())
        return QString::fromStdString(aValue.get<std::string>());
    if (aValue.is_object() || aValue.is_array() || aValue.is_discarded())
        return std::nullopt;
    return QString::fromStdString(aValue.dump());
}

// Expects an opening parenthesis in the text, which the "InRange(" test in CheckJsonTerm ensures.
// Nested pairs are counted, so "InRange((1)..5)" gives "(1)..5"; without the closing one the
// result is empty.
QString RangeText(const QString &aExpected)
{
    const qsizetype open = aExpected.indexOf(QLatin1Char('('));
    int depth = 0;
    for (qsizetype i = open; i < aExpected.size(); ++i) {
        if (aExpected[i] == QLatin1Char('('))
            ++depth;
        else if (aExpected[i] == QLatin1Char(')') && --depth == 0)
            return aExpected.mid(open + 1, i - open - 1);
    }
    return QString();
}

TJsonTermCheck CheckRange(const nlohmann::json &aDocument, const TJsonTerm &aTerm)
{
    TJsonTermCheck check;
    const nlohmann::json *found = FindJsonValue(aDocument, aTerm.Key);
    const std::optional<TJsonNumber> number = found ? ToNumber(*found) : std::nullopt;
    if (!number) {
        check.ErrorText = Format("Invalid number in \"%s\"", { aTerm.Key });
        TMsg::Error("Response \"%s\" failed: Invalid number!", { aTerm.Key });
        return check;
    }
    // Set before the bounds are read, so that a bad range definition fails the term but still
    // hands the value to the caller.
    check.Found = true;
    check.LastValue = number->fbInteger ? QString::number(number->fiValue) : Format("%g", { number->frValue });
    // Bounds in double precision: a bound of 3.3 must admit the value 3.3.
    double low = 0;
    double high = 0;
    try {
        const QString range = RangeText(aTerm.Value);
        // In "3.3..5" the first ".." stands at 3: the three characters before it give 3.3 and the
        // text from position 5 on gives 5. The single decimal point does not split.
        const qsizetype dots = range.indexOf(QLatin1String(".."));
        low = StrToFloat(dots < 0 ? range : range.left(dots));
        high = StrToFloat(dots < 0 ? QString() : range.mid(dots + 2));
    } catch (const Exception &e) {
        TMsg::Error("Invalid range definition: \"%s\" - %s!", { aTerm.Value, e.Message() });
        check.ErrorText = Format("Invalid range definition: \"%s\"", { aTerm.Value });
        return check;
    }
    const long double value = number->Exact();
    check.Measurement
        = TMeasurement::Range(check.LastValue, number->Approx(), low, high, low <= value && value <= high);
    // Both bounds belong to the range: InRange(1..5) passes for 1 and for 5.
    if (low <= value && value <= high) {
        TMsg::Info("Response \"%s\" passed: %g <= %.4g <= %g", { aTerm.Key, low, number->Approx(), high });
        check.Passed = true;
        return check;
    }
    // The text shows the comparison that did not hold, such as "u: 3 <= 5.2 <= 5". The value is
    // rounded to four digits for display only.
    check.ErrorText = Format("%s: %g <= %.4g <= %g", { aTerm.Key, low, number->Approx(), high });
    TMsg::Error("Response \"%s\" failed: %g <= %.4g <= %g!", { aTerm.Key, low, number->Approx(), high });
    return check;
}

TJsonTermCheck CheckText(const nlohmann::json &aDocument, const TJsonTerm &aTerm)
{
    TJsonTermCheck check;
    const nlohmann::json *found = FindJsonValue(aDocument, aTerm.Key);
    const std::optional<QString> text = found ? ToText(*found) : std::nullopt;
    if (!text) {
        const QString message = Format("Response \"%s\" no found!", { aTerm.Key });
        TMsg::Error(message);
        check.ErrorText = message;
        return check;
    }
    check.Found = true;
    check.LastValue = *text;
    // The comparison is made once and stored with the measurement, whose Passed then decides the
    // result, so the two cannot differ. A mismatch is recorded as well.
    check.Measurement = TMeasurement::Match(*text, aTerm.Value, MatchWildcard(*text, aTerm.Value));
    if (check.Measurement->Passed) {
        TMsg::Info("Response \"%s\" passed: Expected= \"%s\" = \"%s\"", { aTerm.Key, aTerm.Value, *text });
        check.Passed = true;
        return check;
    }
    check.ErrorText = Format("%s: \"%s\"<>\"%s\"", { aTerm.Key, aTerm.Value, *text });
    TMsg::Error("Response \"%s\" failed: Expected= \"%s\" <> \"%s\"!", { aTerm.Key, aTerm.Value, *text });
    return check;
}

} // namespace

TJsonTermCheck CheckJsonTerm(const nlohmann::json &aDocument, const TJsonTerm &aTerm)
{
    try {
        // Case counts: "inrange(1..5)" is taken as a text pattern. Exceptions from either check
        // become a failed result below, so the caller can still conclude its step.
        if (aTerm.Value.startsWith(QLatin1String("InRange(")))
            return CheckRange(aDocument, aTerm);
        return CheckText(aDocument, aTerm);
    } catch (const std::exception &e) {
        TJsonTermCheck check;
        const QString message = Format("Response \"%s\" failed: %s!", { aTerm.Key, QString::fromUtf8(e.what()) });
        TMsg::Error(message);
        check.ErrorText = message;
        return check;
    }
}
