/*
 * Checks how a file name written in a definition becomes a full path: which base folder a prefix
 * selects, how quotes, backslashes and dot segments are folded, and when a miss raises. The
 * fixture tests share a small temporary tree and two process-wide values, the program folder and
 * the LastFile of the settings singleton, whose folder is the base for TVD: names. Both are set
 * before a test resolves anything and reset after it. The CombinePath rules work on text alone and
 * need no tree.
 */
#include "foundation/FileNames.h"
#include "foundation/Msg.h"
#include "foundation/RegIO.h"

#include "RaisesCheck.h"
#include "TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A definition folder and a program folder side by side in a temporary tree.
class FileNamesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fTmp.isValid());
        fsTvd = fTmp.filePath("T");
        fsProgram = fTmp.filePath("prog");
        // The same relative name exists under both folders, so the returned path tells which base
        // was chosen.
        ASSERT_TRUE(TestSupport::WriteFile(fsTvd + "/sub/x.htm", "x"));
        ASSERT_TRUE(TestSupport::WriteFile(fsTvd + "/main.tvd", "m"));
        ASSERT_TRUE(TestSupport::WriteFile(fsProgram + "/sub/x.htm", "p"));
        ASSERT_TRUE(TestSupport::WriteFile(fsTvd + "/Inc/Common.TVD", "c"));
        SetProgramFolder(fsProgram);
        TRegIO::Instance()->LastFile = fsTvd + "/main.tvd";
    }
    void TearDown() override
    {
        SetProgramFolder(QString());
        TRegIO::InstanceRelease();
    }

    QTemporaryDir fTmp;
    QString fsTvd;
    QString fsProgram;
};

TEST_F(FileNamesTest, PrefixesChooseTheBaseFolder)
{
    EXPECT_EQ(ResolveFileName("\"TVD:sub\\x.htm\"", true), fsTvd + "/sub/x.htm");
    EXPECT_EQ(ResolveFileName("\"sub\\x.htm\"", true), fsProgram + "/sub/x.htm");
    EXPECT_EQ(ResolveFileName("Tevrin:sub/x.htm", true), fsProgram + "/sub/x.htm");
    EXPECT_EQ(ResolveFileName("TVD:sub/../main.tvd", true), fsTvd + "/main.tvd");
    // An absolute name keeps its own folder and is only tidied: "/./" drops out.
    EXPECT_EQ(ResolveFileName(fsTvd + "/./sub/x.htm", true), fsTvd + "/sub/x.htm");
}

TEST_F(FileNamesTest, MissingFileRaisesWhenDemanded)
{
    // With false the missing name still comes back as the full path that was tried; with true the
    // same miss raises 02010A and quotes that path.
    EXPECT_EQ(ResolveFileName("TVD:none.htm", false), fsTvd + "/none.htm");
    ASSERT_TRUE(TestSupport::RaisesMsg(
        [&] { ResolveFileName("TVD:none.htm", true); }, 0x02010A, "File not found: \"" + fsTvd + "/none.htm\""));
}

TEST_F(FileNamesTest, DriveLettersHaveNoMeaningHere)
{
    // A drive letter maps to no folder, so the result is empty rather than a guess. When the file
    // is demanded, the message shows the name as written, backslashes kept and only the outer
    // quotes removed.
    EXPECT_EQ(ResolveFileName("C:\\T\\main.tvd", false), QString());
    ASSERT_TRUE(TestSupport::RaisesMsg([&] { ResolveFileName("\"C:\\T\\main.tvd\"", true); }, 0x02010A,
        QStringLiteral("File not found: \"C:\\T\\main.tvd\"")));
}

TEST_F(FileNamesTest, NamesMatchWithoutRegardToCaseWhenUnique)
{
    EXPECT_EQ(ResolveFileName("TVD:inc\\common.tvd", true), fsTvd + "/Inc/Common.TVD");
    // Now two files differ only in case and "inc/common.tvd" equals neither exactly, which needs a
    // file system that tells case apart.
    ASSERT_TRUE(TestSupport::WriteFile(fsTvd + "/Inc/COMMON.tvd", "d"));
    QString error;
    const QString asked = fsTvd + "/inc/common.tvd";
    EXPECT_EQ(MatchFileNameCase(asked, &error), asked);
    EXPECT_TRUE(error.startsWith("File name \"" + asked + "\" is ambiguous: ")) << error.toStdString();
    EXPECT_TRUE(error.contains("Common.TVD") && error.contains("COMMON.tvd")) << error.toStdString();
    try {
        ResolveFileName("TVD:inc\\common.tvd", true);
        ADD_FAILURE() << "no error";
    } catch (const EMsg &e) {
        EXPECT_EQ(e.Id().Code(), 0x02010Au);
        EXPECT_TRUE(e.Text().contains("is ambiguous")) << e.Text().toStdString();
    }
    // An exact match never counts as ambiguous.
    EXPECT_EQ(MatchFileNameCase(fsTvd + "/Inc/COMMON.tvd", &error), fsTvd + "/Inc/COMMON.tvd");
    // The string still held the ambiguity text from the earlier call, so this also shows that a
    // good match clears it.
    EXPECT_TRUE(error.isEmpty());
}

TEST(CombinePathTest, Rules)
{
    EXPECT_EQ(CombinePath("/a/b", "c\\d"), QStringLiteral("/a/b/c/d"));
    EXPECT_EQ(CombinePath("/a/b", "..\\c"), QStringLiteral("/a/c"));
    EXPECT_EQ(CombinePath("/a/b", "/abs/x"), QStringLiteral("/abs/x"));
    // Empty means that no path can be formed: here for the drive letter, below for a relative name
    // without a base folder.
    EXPECT_EQ(CombinePath("/a/b", "D:x"), QString());
    EXPECT_EQ(CombinePath("", "rel"), QString());
    EXPECT_EQ(CombinePath("/a", "odd name;\"q\".tvd"), QStringLiteral("/a/odd name;\"q\".tvd"));
    EXPECT_TRUE(HasDriveLetter("c:\\"));
    // Only a single letter before the colon counts as a drive, so a prefix such as TVD: is not
    // taken for one.
    EXPECT_FALSE(HasDriveLetter("TVD:x"));
}

} // namespace
