// Define documents: the query handed to the front end and its answers.

#include "DefinitionFixture.h"

#include "foundation/FileNames.h"
#include "foundation/RegIO.h"

namespace {

// Answers every query with a fixed text and remembers what it was asked.
class TFixtureQuery : public TDefineDocQuery
{
public:
    // The question and the answer share one object, so the question has to be saved before it is
    // overwritten.
    void OnDefineQuery(TSimpleString &aDocument) override
    {
        Asked << aDocument.Value;
        aDocument.Value = Answer;
    }
    QString Answer;
    QStringList Asked;
};

class DefineDocTest : public TDefinitionTest
{
protected:
    void SetUp() override
    {
        TDefinitionTest::SetUp();
        Write("docs/Choose.html", "<html></html>");
        // The program folder is set outside the fixture's own objects, so TearDown clears it
        // again; otherwise later tests would look in a folder that has been deleted.
        SetProgramFolder(FDir.path());
        FInterpreter.SetDefineQuery(&FQuery);
    }
    void TearDown() override
    {
        SetProgramFolder(QString());
        TDefinitionTest::TearDown();
    }
    TFixtureQuery FQuery;
};

// Expected and Messages are compared only when the pass ends without an error, so the rows with an
// error leave them empty.
struct TAnswerRow {
    const char *Name;
    const char *Answer;
    QStringList Expected; // lines left
    const char *Messages; // gathered, "@" for the folder
    const char *Error; // the pass's error, empty when none
    bool Cancelled;
};

class DefineDocAnswerTest : public DefineDocTest, public ::testing::WithParamInterface<TAnswerRow>
{
};

TEST_P(DefineDocAnswerTest, AppliesTheAnswer)
{
    const TAnswerRow &row = GetParam();
    FQuery.Answer = row.Answer;
    Load("#define MODE old\n#showdefinedoc docs\\Choose.html?board=A7\nMODE VARIANT SERIAL\n");
    bool cancelled = false;
    QString error;
    try {
        FInterpreter.ProcessDirectives();
    } catch (const ELoadCancelled &e) {
        // Cancelling is told apart by the type of the exception, so this handler stands before the
        // general one.
        cancelled = true;
        error = e.Message();
    } catch (const Exception &e) {
        error = e.Message();
    }
    // The backslash of the directive has become a slash and the name a full path, while the part
    // from "?" on is passed through unchanged.
    EXPECT_EQ(FQuery.Asked, QStringList({ Path("docs/Choose.html") + "?board=A7" }));
    EXPECT_EQ(cancelled, row.Cancelled);
    EXPECT_EQ(error, InDir(row.Error));
    if (error.isEmpty()) {
        EXPECT_EQ(Lines(), row.Expected);
        EXPECT_EQ(FInterpreter.LastErrors(), InDir(row.Messages));
    }
}

// Items are separated by "&" and trimmed. In "&=5&VARIANT=1&" the empty items are dropped
// silently, "=5" is ignored with a message because it has no name, and VARIANT=1 takes effect. The
// word before the colon is case-sensitive: "parameter:X" is an error, as is an empty answer.
INSTANTIATE_TEST_SUITE_P(Rows, DefineDocAnswerTest,
    ::testing::Values(
        TAnswerRow { "parameters", "Parameter: VARIANT=B2 & SERIAL", { "main.tvd:3 old B2 SERIAL" }, "", "", false },
        TAnswerRow { "parameter_redefines", "Parameter:MODE = new&VARIANT=x", { "main.tvd:3 new x SERIAL" },
            "\r\n@main.tvd, 2: Doc define redefinition: MODE = new", "", false },
        TAnswerRow { "empty_items_and_names", "Parameter:&=5&VARIANT=1&", { "main.tvd:3 old 1 SERIAL" },
            "\r\n@main.tvd, 2: Invalid definition ignored: =5", "", false },
        TAnswerRow { "cancelled", "Cancelled by operator", {}, "", "Loading file cancelled!", true },
        TAnswerRow { "abandon", "Abandon", {}, "", "Loading file abandoned!", true },
        TAnswerRow { "garbage", "parameter:X", {}, "",
            "@main.tvd, 2: Invalid parameter from definition doc: parameter:X", false },
        TAnswerRow { "empty_answer", "", {}, "", "@main.tvd, 2: Invalid parameter from definition doc: ", false }),
    [](const auto &aInfo) { return std::string(aInfo.param.Name); });

// PAGE is replaced before the directive is carried out, and the front end is asked for the file as
// it is spelled on disk, not as the definition spells it. An answer with nothing after
// "Parameter:" is accepted and defines nothing.
TEST_F(DefineDocTest, DocumentNameMatchesWithoutRegardToCaseAndTakesDefines)
{
    FQuery.Answer = "Parameter:";
    Load("#define PAGE DOCS\\choose.HTML\n#ShowDefineDoc PAGE\n");
    EXPECT_EQ(RunDirectives(), QString());
    EXPECT_EQ(FQuery.Asked, QStringList({ Path("docs/Choose.html") }));
}

TEST_F(DefineDocTest, TvdPrefixNamesTheDefinitionsFolder)
{
    Write("defs/local.html", "x");
    Write("defs/main.tvd", "#showdefinedoc TVD:local.html\n");
    // LastFile belongs to a singleton that outlives this test, so it is cleared again below.
    TRegIO::Instance()->LastFile = Path("defs/main.tvd");
    FQuery.Answer = "Parameter:A";
    FInterpreter.FileLoad(Path("defs/main.tvd"));
    EXPECT_EQ(RunDirectives(), QString());
    TRegIO::Instance()->LastFile.clear();
    EXPECT_EQ(FQuery.Asked, QStringList({ Path("defs/local.html") }));
    // An item without "=" becomes a define without a value.
    EXPECT_TRUE(FInterpreter.Defines().Contains("A"));
}

struct TDocErrorRow {
    const char *Name;
    QByteArray Source;
    const char *Error;
};

class DefineDocErrorTest : public DefineDocTest, public ::testing::WithParamInterface<TDocErrorRow>
{
};

TEST_P(DefineDocErrorTest, NamesThePosition)
{
    // Two names that differ only in case, which needs a case-sensitive file system. "a.Html"
    // equals neither and matches both when case is ignored, hence the ambiguity.
    Write("docs/a.html", "");
    Write("docs/A.HTML", "");
    Load(GetParam().Source);
    EXPECT_EQ(RunDirectives(), InDir(GetParam().Error));
    // These errors are raised before the front end is asked anything.
    EXPECT_TRUE(FQuery.Asked.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rows, DefineDocErrorTest,
    ::testing::Values(TDocErrorRow { "no_blank", "x\n#showdefinedoc\n",
                          "@main.tvd, 2: Invalid \"#ShowDefineDoc\" definition: #showdefinedoc" },
        TDocErrorRow {
            "missing_file", "#showdefinedoc nothere.html?x=1\n", "@main.tvd, 1: File not found: @nothere.html" },
        TDocErrorRow { "two_candidates", "#showdefinedoc docs/a.Html\n",
            "@main.tvd, 1: File name \"@docs/a.Html\" is ambiguous: \"@docs/a.html\" and \"@docs/A.HTML\"" }),
    [](const auto &aInfo) { return std::string(aInfo.param.Name); });

} // namespace

namespace {

using DefineDocWithoutQueryTest = TDefinitionTest;

// With no query set, the directive is neither carried out nor removed, and the document that does
// not exist raises no error.
TEST_F(DefineDocWithoutQueryTest, LineStaysForTheKeywordPass)
{
    Load("#showdefinedoc docs/x.html\n");
    EXPECT_EQ(RunDirectives(), QString());
    EXPECT_EQ(Lines(), QStringList({ "main.tvd:1 #showdefinedoc docs/x.html" }));
}

} // namespace
