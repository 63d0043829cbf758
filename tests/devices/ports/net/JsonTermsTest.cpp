/*
 * Checks the functions behind the JSON steps on plain strings and documents, with no port
 * involved. LoadJsonTerms turns the terms text into key and value pairs, ParseJsonResponse turns a
 * reply into a document, FindJsonValue follows a key as a path into it, and CheckJsonTerm judges
 * one pair against the document. Load and check cases are table rows that also pin the logged
 * messages, so a change of wording in a message breaks them. The fixture sets escape tags and
 * decimal separator first, because both affect the expected texts.
 */
#include "devices/ports/JsonTerms.h"

#include "MsgCatcher.h"
#include "NetTestSupport.h"
#include "RaisesCheck.h"
#include "foundation/EscTaggedString.h"
#include "foundation/Format.h"
#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

namespace {

class JsonTermsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The row with \0D needs the escape tags, and texts such as 22.5 need the point as decimal
        // separator whatever the system locale says.
        RegisterStandardEscapeTags();
        TFormatSettings::Current().DecimalSeparator = QLatin1Char('.');
    }
};

struct TLoadRow {
    const char *Name;
    const char *Text;
    std::vector<TJsonTerm> Terms;
};

class JsonTermsLoad : public JsonTermsTest, public testing::WithParamInterface<TLoadRow>
{
};

// Loading logs one debug message per term, numbered from 0. The row without terms expects no
// message at all, so the first one is only compared when there is a term to index.
TEST_P(JsonTermsLoad, SplitsTermsIntoPathAndValue)
{
    TMsgCatcher log;
    EXPECT_EQ(LoadJsonTerms(QString::fromUtf8(GetParam().Text)), GetParam().Terms);
    ASSERT_EQ(log.Texts(eDebug).size(), qsizetype(GetParam().Terms.size()));
    if (!GetParam().Terms.empty()) {
        EXPECT_EQ(log.Texts(eDebug).first(),
            Format("DevicePortBase TCmdDataSendJson.LoadExpectedValues 0: [%s] [%s]",
                { GetParam().Terms[0].Key, GetParam().Terms[0].Value }));
    }
}

// The first colon or equals sign ends the key and later ones belong to the value: time:12:30 gives
// 12:30, and a:b=c gives b=c. Quotes protect commas and blanks. Blanks around a term and before a
// value are dropped, but one before the separator stays in the key, so " a = 1 " gives the key "a
// " with the value "1".
INSTANTIATE_TEST_SUITE_P(Rows, JsonTermsLoad,
    testing::Values(TLoadRow { "ColonAndEquals", "status:OK,temp=InRange(20..25)",
                        { { "status", "OK" }, { "temp", "InRange(20..25)" } } },
        TLoadRow { "ColonInValueAfterColon", "time:12:30", { { "time", "12:30" } } },
        TLoadRow { "ColonInValueAfterEquals", "time=12:30", { { "time", "12:30" } } },
        TLoadRow { "EqualsInValue", "a:b=c", { { "a", "b=c" } } },
        TLoadRow { "QuotedTermHoldsComma", "\"msg:a,b\",x=1", { { "msg", "a,b" }, { "x", "1" } } },
        TLoadRow { "QuotedValueKeepsBlanks", "name= \"  spaced \" ", { { "name", "  spaced " } } },
        TLoadRow { "BlanksAroundTerms", " a = 1 , b:2", { { "a ", "1" }, { "b", "2" } } },
        TLoadRow { "EscapeTagInValue", "cr=x\\0Dy", { { "cr", "x\ry" } } },
        TLoadRow { "ArrayPath", "list[1].id=7", { { "list[1].id", "7" } } }, TLoadRow { "NoTerms", "", {} }),
    [](const testing::TestParamInfo<TLoadRow> &aInfo) { return std::string(aInfo.param.Name); });

TEST_F(JsonTermsTest, TermWithoutValueIsRefused)
{
    // The message quotes the offending term, not the whole text. In "a=1," the trailing comma
    // opens a second, empty term, hence the empty quotes. A value of "" in quotes counts as no
    // value too.
    const struct {
        const char *Text;
        const char *Message;
    } rows[] = { { "status", "Invalid key value term: «status»!" }, { "a=1,", "Invalid key value term: «»!" },
        { "a=1,b=", "Invalid key value term: «b=»!" }, { "k=\"\"", "Invalid key value term: «k=\"\"»!" } };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Text);
        EXPECT_TRUE(
            TestSupport::Raises([&] { LoadJsonTerms(QString::fromUtf8(row.Text)); }, QString::fromUtf8(row.Message)));
    }
}

TEST_F(JsonTermsTest, PathLookup)
{
    const auto doc = nlohmann::json::parse(R"({"a":{"b":[10,{"c":"x"}]},"d.e":1,"top":true})");
    const struct {
        // Indexes start at 0, so a.b[2] is past the end of the two elements. A name that contains
        // a dot needs the bracket form: plain d.e looks for e inside d. An index on an object, a
        // member of a boolean and malformed brackets all give nullptr, not an exception.
        const char *Path;
        const char *Found; // JSON text of the value, or nullptr
    } rows[] = { { "a.b[0]", "10" }, { "a.b[1].c", "\"x\"" }, { "[\"d.e\"]", "1" }, { "top", "true" },
        { "a.b[2]", nullptr }, { "a.z", nullptr }, { "a[0]", nullptr }, { "top.x", nullptr }, { "a.b[x]", nullptr },
        { "a.b[0", nullptr }, { "d.e", nullptr } };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Path);
        const nlohmann::json *found = FindJsonValue(doc, QString::fromUtf8(row.Path));
        if (row.Found == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            // dump() gives JSON text, so a found string is compared with its quotes.
            EXPECT_EQ(found->dump(), row.Found);
        }
    }
}

TEST_F(JsonTermsTest, ResponseParsing)
{
    nlohmann::json doc;
    EXPECT_TRUE(ParseJsonResponse(QStringLiteral(R"( {"a": [1, 2]} )"), doc));
    EXPECT_EQ(doc["a"][1], 2);
    EXPECT_TRUE(ParseJsonResponse(QStringLiteral("9223372036854775807"), doc));
    // The largest 64-bit integer must come back exactly; a detour through double would round it to
    // 2^63.
    EXPECT_EQ(doc.get<std::int64_t>(), INT64_MAX);
    EXPECT_FALSE(ParseJsonResponse(QStringLiteral(R"({"a": 1)"), doc)); // first piece of a split reply
    // Text after a complete value makes the whole reply invalid, just like a cut-off or an empty
    // one.
    EXPECT_FALSE(ParseJsonResponse(QStringLiteral(R"({"a": 1} x)"), doc));
    EXPECT_FALSE(ParseJsonResponse(QString(), doc));
    // "°C" from a device that writes the system code page, and in UTF-8.
    ASSERT_TRUE(ParseJsonResponse(AnsiToText(QByteArray("{\"unit\":\"\xB0"
                                                        "C\"}")),
        doc));
    // A lone B0 byte is not valid UTF-8 while C2 B0 is, yet both replies must give the same degree
    // sign. The literals are split before the C because it is a hex digit and would otherwise be
    // taken into the \x escape.
    EXPECT_EQ(doc["unit"], "\u00B0C");
    ASSERT_TRUE(ParseJsonResponse(AnsiToText(QByteArray("{\"unit\":\"\xC2\xB0"
                                                        "C\"}")),
        doc));
    EXPECT_EQ(doc["unit"], "\u00B0C");
}

// One term and everything its check reports. ErrorText is what the result carries and LogText what
// is logged; the two are often worded differently, so both are compared.
struct TCheckRow {
    const char *Name;
    const char *Key;
    const char *Value;
    bool Passed;
    const char *LastValue; // nullptr: no value found
    const char *ErrorText;
    TMsgTypeId LogType;
    const char *LogText;
};

class JsonTermsCheck : public JsonTermsTest, public testing::WithParamInterface<TCheckRow>
{
};

TEST_P(JsonTermsCheck, ChecksOneTerm)
{
    const TCheckRow &row = GetParam();
    // The numbers sit on or next to the limits used in the rows: 25 and 25.01 around an upper
    // bound of 25, and 9007199254740993, which is 2^53 + 1 and has no exact double.
    const auto doc = nlohmann::json::parse(R"({"status":"OK","temp":22.5,"n":25,"over":25.01,"v":3.3,"h":3.5,
        "big":9007199254740993,"s":"12","t":"12:30","obj":{},"list":[{"id":7}]})");
    TMsgCatcher log;
    const TJsonTermCheck check = CheckJsonTerm(doc, { QString::fromUtf8(row.Key), QString::fromUtf8(row.Value) });
    EXPECT_EQ(check.Passed, row.Passed);
    EXPECT_EQ(check.Found, row.LastValue != nullptr);
    EXPECT_EQ(check.LastValue, QString::fromUtf8(row.LastValue ? row.LastValue : ""));
    EXPECT_EQ(check.ErrorText, QString::fromUtf8(row.ErrorText));
    // A check logs exactly one message, passed or failed; the assertion also guards the index 0
    // below.
    ASSERT_EQ(log.fCaught.size(), 1u);
    EXPECT_EQ(log.fCaught[0].fType, row.LogType);
    EXPECT_EQ(log.fCaught[0].fsText, QString::fromUtf8(row.LogText));
}

// Both bounds belong to the range: 25 passes InRange(20..25) and 25.01 fails. The big integer must
// fail against a bound one lower, although as a double it would round to that bound and pass; the
// message shows it shortened. Numbers are also compared as text, and the string "12" counts as a
// number in a range. An object has no text, so even * does not match it. A range on text or on a
// missing path reports an invalid number and no value, whereas a broken range definition still
// returns the value found, 25.
INSTANTIATE_TEST_SUITE_P(Rows, JsonTermsCheck,
    testing::Values(TCheckRow { "TextPasses", "status", "OK", true, "OK", "", eInfo,
                        "Response \"status\" passed: Expected= \"OK\" = \"OK\"" },
        TCheckRow { "TextFails", "status", "ERR", false, "OK", "status: \"ERR\"<>\"OK\"", eError,
            "Response \"status\" failed: Expected= \"ERR\" <> \"OK\"!" },
        TCheckRow { "Wildcard", "status", "O?", true, "OK", "", eInfo,
            "Response \"status\" passed: Expected= \"O?\" = \"OK\"" },
        TCheckRow { "TimeWithColon", "t", "12:30", true, "12:30", "", eInfo,
            "Response \"t\" passed: Expected= \"12:30\" = \"12:30\"" },
        TCheckRow {
            "NumberAsText", "n", "25", true, "25", "", eInfo, "Response \"n\" passed: Expected= \"25\" = \"25\"" },
        TCheckRow { "ArrayElement", "list[0].id", "7", true, "7", "", eInfo,
            "Response \"list[0].id\" passed: Expected= \"7\" = \"7\"" },
        TCheckRow { "TextMissing", "missing", "OK", false, nullptr, "Response \"missing\" no found!", eError,
            "Response \"missing\" no found!" },
        TCheckRow { "TextOfObject", "obj", "*", false, nullptr, "Response \"obj\" no found!", eError,
            "Response \"obj\" no found!" },
        TCheckRow { "RangeFloat", "temp", "InRange(20..25)", true, "22.5", "", eInfo,
            "Response \"temp\" passed: 20 <= 22.5 <= 25" },
        TCheckRow { "RangeIntegerAtBound", "n", "InRange(20..25)", true, "25", "", eInfo,
            "Response \"n\" passed: 20 <= 25 <= 25" },
        TCheckRow { "RangeJustAbove", "over", "InRange(20..25)", false, "25.01", "over: 20 <= 25.01 <= 25", eError,
            "Response \"over\" failed: 20 <= 25.01 <= 25!" },
        TCheckRow { "BoundInDoublePrecision", "v", "InRange(0..3.3)", true, "3.3", "", eInfo,
            "Response \"v\" passed: 0 <= 3.3 <= 3.3" },
        TCheckRow {
            "ExactBound", "h", "InRange(0..3.5)", true, "3.5", "", eInfo, "Response \"h\" passed: 0 <= 3.5 <= 3.5" },
        TCheckRow { "IntegerAtFullPrecision", "big", "InRange(0..9007199254740992)", false, "9007199254740993",
            "big: 0 <= 9.007E15 <= 9.00719925474099E15", eError,
            "Response \"big\" failed: 0 <= 9.007E15 <= 9.00719925474099E15!" },
        TCheckRow {
            "NumericString", "s", "InRange(10..12)", true, "12", "", eInfo, "Response \"s\" passed: 10 <= 12 <= 12" },
        TCheckRow { "RangeOfText", "status", "InRange(0..1)", false, nullptr, "Invalid number in \"status\"", eError,
            "Response \"status\" failed: Invalid number!" },
        TCheckRow { "RangeMissing", "missing", "InRange(0..1)", false, nullptr, "Invalid number in \"missing\"", eError,
            "Response \"missing\" failed: Invalid number!" },
        TCheckRow { "RangeWithoutClose", "n", "InRange(0..30", false, "25",
            "Invalid range definition: \"InRange(0..30\"", eError,
            "Invalid range definition: \"InRange(0..30\" - '' is not a valid floating point value!" }),
    [](const testing::TestParamInfo<TCheckRow> &aInfo) { return std::string(aInfo.param.Name); });

} // namespace
