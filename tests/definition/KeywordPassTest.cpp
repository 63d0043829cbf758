// The keyword pass over a key list the test fills.

#include "DefinitionFixture.h"
#include "RaisesCheck.h"

#include "definition/KeyBase.h"

namespace {

// Consumes lines that start with its prefix and records them; raises for
// lines that contain its failure mark.
class TPrefixKey : public TKeyBase
{
public:
    // The list is borrowed, not owned, so it has to outlive the key.
    TPrefixKey(TInterpreterBase *aOwner, QString aPrefix, QStringList *aSeen)
        : TKeyBase(aOwner)
        , FsPrefix(std::move(aPrefix))
        , FSeen(aSeen)
    {
    }
    // Returning false leaves the line to the next key. The prefix is tested first, so a key raises
    // only for lines it would have taken. An empty prefix matches every line.
    bool Process(const QString &sFileName, const QString &aLine) override
    {
        if (!aLine.startsWith(FsPrefix))
            return false;
        if (aLine.contains("coded"))
            throw EMsg("Coded failure in \"%s\"", { aLine }, 0x06040A, 3);
        if (aLine.contains("plain"))
            throw Exception("Plain failure");
        // The prefix in the middle tells which key took the line: "main.tvd||B2" came from the key
        // with the empty prefix.
        FSeen->append(QFileInfo(sFileName).fileName() + "|" + FsPrefix + "|" + aLine);
        return true;
    }

private:
    QString FsPrefix;
    QStringList *FSeen;
};

class KeywordPassTest : public TDefinitionTest
{
protected:
    void SetUp() override
    {
        TDefinitionTest::SetUp();
        FInterpreter.OnInitKeys = [this](TTestInterpreter &aOwner) {
            ++FiInits;
            // Has to be added before the key with the empty prefix, which would otherwise take
            // every line.
            aOwner.AddKey("TKeyA", std::make_unique<TPrefixKey>(&aOwner, "A", &FSeen));
            aOwner.AddKey("TKeyAny", std::make_unique<TPrefixKey>(&aOwner, "", &FSeen));
        };
    }
    QStringList FSeen;
    int FiInits = 0;
};

// X1 reaches the keys as A1, so the keyword pass works on the lines the directive pass has left.
TEST_F(KeywordPassTest, OffersEachLineToTheKeysInOrder)
{
    Write("inc.tvd", "\nAinc\n");
    Load("#define X A\nX1\n#include \"inc.tvd\"\nB2\n");
    FInterpreter.ProcessDirectives();
    EXPECT_TRUE(FInterpreter.ProcessKeywords());
    EXPECT_EQ(FSeen, QStringList({ "main.tvd|A|A1", "inc.tvd|A|Ainc", "main.tvd||B2" }));
    EXPECT_TRUE(FInterpreter.LastErrors().isEmpty());
    EXPECT_EQ(FInterpreter.KeyCount(), 2);
    EXPECT_EQ(FInterpreter.KeyName(0), QStringLiteral("TKeyA"));
}

// A line whose key raises is not offered to the next key: "A coded" is missing from the record
// although the second key would match it. EMsg adds its code and number to the text, a plain
// Exception does not.
TEST_F(KeywordPassTest, GathersErrorsWithPositionsAndGoesOn)
{
    Write("inc.tvd", "\n\nA plain\n");
    Load("A1\nA coded\n#include \"inc.tvd\"\nB2\n");
    EXPECT_FALSE(FInterpreter.ProcessKeywords());
    EXPECT_EQ(FSeen, QStringList({ "main.tvd|A|A1", "main.tvd||B2" }));
    EXPECT_EQ(FInterpreter.LastErrors(),
        InDir("\r\nError: @main.tvd, 2: Coded failure in \"A coded\" (06040A:3)"
              "\r\nError: @inc.tvd, 3: Plain failure"));
}

// The second pass sees the line again, so a pass does not use up the lines.
TEST_F(KeywordPassTest, KeyListIsBuiltOnceForRepeatedPasses)
{
    Load("A1\n");
    FInterpreter.ProcessKeywords();
    FInterpreter.ProcessKeywords();
    EXPECT_EQ(FiInits, 1);
    EXPECT_EQ(FSeen.size(), 2);
}

// No key is set up, so each line that is not empty is an error. The include splits main.tvd in
// two, giving chunks 0, 1 and 2, which show as the last digits of the codes 030100 to 030102; the
// number after the colon is the line in its own file.
TEST(KeywordPassWithoutKeys, UnknownKeywordCarriesChunkIndexAndLine)
{
    QTemporaryDir dir;
    TestSupport::WriteFile(dir.filePath("inc.tvd"), "x\n");
    TestSupport::WriteFile(dir.filePath("main.tvd"), "first\n#include \"inc.tvd\"\n\n\nlast\n");
    TTestInterpreter interpreter;
    interpreter.FileLoad(dir.filePath("main.tvd"));
    EXPECT_FALSE(interpreter.ProcessKeywords());
    EXPECT_EQ(interpreter.LastErrors(),
        QStringLiteral("\r\nError: %1, 1: Unkown keyword in: \"first\" (030100:1)"
                       "\r\nError: %2, 1: Unkown keyword in: \"x\" (030101:1)"
                       "\r\nError: %1, 5: Unkown keyword in: \"last\" (030102:5)")
            .arg(dir.filePath("main.tvd"), dir.filePath("inc.tvd")));
}

TEST(TKeyBase, RefusesAMissingOwner)
{
    QStringList seen;
    ASSERT_TRUE(TestSupport::RaisesMsg([&] { TPrefixKey key(nullptr, "A", &seen); }, 0x050100, 0));
}

} // namespace
