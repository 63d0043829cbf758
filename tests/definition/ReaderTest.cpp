// Reading a definition with its includes into chunks.

#include "DefinitionFixture.h"
#include "RaisesCheck.h"

#include "definition/SourceText.h"
#include "foundation/FileNames.h"

namespace {

using ReaderTest = TDefinitionTest;

TEST_F(ReaderTest, ChunksKeepTrueLineNumbersAfterLeadingEmptyLinesAndComments)
{
    Load("\r\n// header\r\n/* block\r\n   still */\r\nfirst\r\n\r\nsecond /* a\r\nb\r\nc */\r\nthird\r\n");
    ASSERT_EQ(FInterpreter.ChunkCount(), 1);
    // Four lines before the first one with text are left out; the offset makes up for them, so the
    // first entry is 4 + 1 = 5.
    EXPECT_EQ(FInterpreter.Chunk(0).LineOffset, 4);
    EXPECT_EQ(Lines(), QStringList({ "main.tvd:5 first", "main.tvd:7 second", "main.tvd:10 third" }));
    EXPECT_EQ(FInterpreter.FileName(), Path("main.tvd"));
}

TEST_F(ReaderTest, WalkingReportsLineInFileAcrossChunks)
{
    Write("inc.tvd", "\n\ninc1\ninc2\n");
    Load("a\n#include \"inc.tvd\"\n\nb\n");
    // Position describes the line read last, so it is asked for after GetNextLine.
    QStringList seen;
    while (!FInterpreter.EndOfFile()) {
        const QString line = FInterpreter.GetNextLine();
        seen << InDir(FInterpreter.Position()).remove(FDir.path() + "/") + " " + line;
    }
    EXPECT_EQ(
        seen, QStringList({ "main.tvd, 1 a", "main.tvd, 2 ", "inc.tvd, 3 inc1", "inc.tvd, 4 inc2", "main.tvd, 4 b" }));
    // Reading past the end gives an empty string and does not move on.
    EXPECT_TRUE(FInterpreter.GetNextLine().isEmpty());
    EXPECT_TRUE(FInterpreter.EndOfFile());
}

TEST_F(ReaderTest, EmptyDefinitionHasNoChunks)
{
    Load("\r\n  \r\n// nothing\r\n");
    EXPECT_EQ(FInterpreter.ChunkCount(), 0);
    EXPECT_TRUE(FInterpreter.EndOfFile());
    EXPECT_TRUE(FInterpreter.GetNextLine().isEmpty());
    EXPECT_FALSE(FInterpreter.ProcessDirectives());
    EXPECT_TRUE(FInterpreter.ProcessKeywords());
}

TEST_F(ReaderTest, MissingMainFileRaises030400WithNameLength)
{
    const QString name = Path("absent.tvd");
    // The second number of the message is the length of the file name, which depends on the test
    // folder and so is computed here.
    ASSERT_TRUE(TestSupport::RaisesMsg([&] { FInterpreter.FileLoad(name); }, 0x030400, int(name.size())));
}

TEST_F(ReaderTest, IncludesResolveAgainstTheMainFilesFolderWithBackslashes)
{
    // This file lies in "sub" and still writes "sub\" for its neighbour: names start from the main
    // file's folder, not from the including file's. Otherwise sub/sub/second.tvd would be looked
    // for.
    Write("sub/first.tvd", "first\n#include \"sub\\second.tvd\"\n");
    Write("sub/second.tvd", "second\n");
    Load("main\n#INCLUDE \"sub\\first.tvd\"\nafter\n");
    EXPECT_EQ(Lines(),
        QStringList({ "main.tvd:1 main", "sub/first.tvd:1 first", "sub/second.tvd:1 second", "main.tvd:3 after" }));
}

TEST_F(ReaderTest, IncludeWithoutQuotedNameIsAnOrdinaryLine)
{
    // A name without both quotes is no include. The line is kept as text and no error is raised.
    Load("#include common.tvd\n#include \"unterminated\n");
    EXPECT_EQ(Lines(), QStringList({ "main.tvd:1 #include common.tvd", "main.tvd:2 #include \"unterminated" }));
}

TEST_F(ReaderTest, UnknownIncludeRaises030214NamingBothFiles)
{
    // The length in the message is that of the file holding the include, not of the file that was
    // not found.
    ASSERT_TRUE(TestSupport::RaisesMsg([&] { Load("x\n#include \"nope.tvd\"\n"); }, 0x030214,
        int(Path("main.tvd").size()), InDir("Unknown include file \"@nope.tvd\" defined in \"@main.tvd\"!")));
}

TEST_F(ReaderTest, IncludeWithDriveLetterIsUnknown)
{
    // A name with a drive letter is reported just as written, not joined to the main file's
    // folder.
    ASSERT_TRUE(TestSupport::RaisesMsg([&] { Load("#include \"C:\\tests\\x.tvd\"\n"); }, 0x030214,
        InDir("Unknown include file \"C:\\tests\\x.tvd\" defined in \"@main.tvd\"!")));
}

// Each level includes the next one; level 1 is the main file.
void WriteChain(int aLevels, const std::function<void(const QString &, const QByteArray &)> &aWrite)
{
    // Starts at 2, as the caller writes level 1 through Load. The last level gets no include line,
    // so aLevels files form a chain of exactly that depth.
    for (int level = 2; level <= aLevels; ++level) {
        QByteArray text = "level" + QByteArray::number(level) + "\n";
        if (level < aLevels)
            text += "#include \"l" + QByteArray::number(level + 1) + ".tvd\"\n";
        aWrite(QStringLiteral("l%1.tvd").arg(level), text);
    }
}

TEST_F(ReaderTest, TwentyNestedLevelsLoad)
{
    WriteChain(20, [this](const QString &n, const QByteArray &b) { Write(n, b); });
    Load("level1\n#include \"l2.tvd\"\n");
    // Each level adds one line of text, so 20 lines mean that every level was read.
    EXPECT_EQ(Lines().size(), 20);
    EXPECT_EQ(Lines().last(), QStringLiteral("l20.tvd:1 level20"));
}

TEST_F(ReaderTest, TwentyOneNestedLevelsRaise03020A)
{
    WriteChain(21, [this](const QString &n, const QByteArray &b) { Write(n, b); });
    // The number 21 in the message is the depth that was refused.
    ASSERT_TRUE(TestSupport::RaisesMsg([&] { Load("level1\n#include \"l2.tvd\"\n"); }, 0x03020A, 21,
        QStringLiteral("To much include file recursions!")));
}

TEST_F(ReaderTest, SelfIncludeEndsAtTheDepthLimit)
{
    // A file that includes itself ends in the same error as a chain that is too long.
    ASSERT_TRUE(TestSupport::RaisesMsg([&] { Load("x\n#include \"main.tvd\"\n"); }, 0x03020A, 21));
}

TEST_F(ReaderTest, SiblingIncludesDoNotAddUpDepth)
{
    QByteArray main;
    // Thirty includes exceed the limit of 20 only if they are summed up. The depth must fall back
    // after each include, since it measures nesting.
    for (int i = 0; i < 30; ++i) {
        Write(QStringLiteral("s%1.tvd").arg(i), "s" + QByteArray::number(i) + "\n");
        main += "#include \"s" + QByteArray::number(i) + ".tvd\"\n";
    }
    Load(main);
    EXPECT_EQ(Lines().size(), 30);
}

struct TCaseRow {
    const char *Name;
    QStringList Files; // created on disk
    const char *Include; // as written in the definition
    const char *Expected; // chunk file relative to the folder, or the error with "@" for the folder
};

// One test body serves good and failing rows, because Expected holds either the file found or the
// error text.
class IncludeCaseTest : public TDefinitionTest, public ::testing::WithParamInterface<TCaseRow>
{
};

TEST_P(IncludeCaseTest, WindowsNamesMatchWithoutRegardToCase)
{
    for (const QString &file : GetParam().Files)
        Write(file, "from " + file.toUtf8() + "\n");
    try {
        Load("#include \"" + QByteArray(GetParam().Include) + "\"\n");
        // The emptied include line of the main file is chunk 0, so the included file is chunk 1.
        ASSERT_EQ(FInterpreter.ChunkCount(), 2);
        // The chunk carries the name as it is spelled on disk, not as the definition spells it.
        EXPECT_EQ(QDir(FDir.path()).relativeFilePath(FInterpreter.ChunkFileName(1)), GetParam().Expected);
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), InDir(GetParam().Expected));
    }
}

// An exact match wins even when another name differs only in case. Without one, a single match is
// taken, in folder names too. Two matches are an error naming both, so neither is picked by
// chance.
INSTANTIATE_TEST_SUITE_P(Rows, IncludeCaseTest,
    ::testing::Values(TCaseRow { "exact", { "Common.tvd", "common.tvd" }, "Common.tvd", "Common.tvd" },
        TCaseRow { "file_case", { "COMMON.TVD" }, "common.tvd", "COMMON.TVD" },
        TCaseRow { "folder_case", { "Sub/Deep/x.tvd" }, "sub\\DEEP\\X.tvd", "Sub/Deep/x.tvd" },
        TCaseRow { "two_candidates", { "Common.tvd", "COMMON.tvd" }, "common.tvd",
            "@main.tvd, 1: File name \"@common.tvd\" is ambiguous: \"@Common.tvd\" and \"@COMMON.tvd\"" }),
    [](const auto &aInfo) { return std::string(aInfo.param.Name); });

TEST_F(ReaderTest, MainFileNameMatchesWithoutRegardToCase)
{
    Write("Board.TVD", "x\n");
    FInterpreter.FileLoad(Path("board.tvd"));
    EXPECT_EQ(FInterpreter.FileName(), Path("Board.TVD"));
}

TEST_F(ReaderTest, LoadingAgainForgetsThePreviousDefinition)
{
    Load("#define A 1\nA\n");
    FInterpreter.ProcessDirectives();
    // The second definition does not define A. Had the first one's define survived, the line would
    // read "1" and the count would not be 0.
    Load("A\n");
    FInterpreter.ProcessDirectives();
    EXPECT_EQ(Lines(), QStringList({ "main.tvd:1 A" }));
    EXPECT_EQ(FInterpreter.Defines().Count(), 0);
}

TEST_F(ReaderTest, DefinitionOverTheSizeLimitIsNotRead)
{
    // A sparse file: the limit is checked while reading, not by the size.
    Write("huge.tvd", "");
    QFile huge(Path("huge.tvd"));
    // One byte more than the limit is enough, and growing the file this way writes no data.
    ASSERT_TRUE(huge.resize(TInterpreterBase::MaxDefinitionSize + 1));
    ASSERT_TRUE(TestSupport::Raises([&] { Load("x\n#include \"huge.tvd\"\n"); },
        InDir("@main.tvd, 2: Definition larger than 256 MiB, file \"@huge.tvd\" not read!")));
    // The part of the main file read before the failing include stays as a chunk.
    EXPECT_EQ(FInterpreter.ChunkCount(), 1);
}

TEST_F(ReaderTest, OverlongLineNamesFileAndLine)
{
    // The long line is the second one of the included file, so the message must name that file and
    // line, not the include in the main file.
    Write("inc.tvd", "ok\n" + QByteArray(MaxDefinitionLine + 1, 'x') + "\n");
    ASSERT_TRUE(
        TestSupport::Raises([&] { Load("#include \"inc.tvd\"\n"); }, InDir("@inc.tvd, 2: Line longer than 1 MiB!")));
}

TEST_F(ReaderTest, SavingIsNotOffered)
{
    ASSERT_TRUE(TestSupport::RaisesMsg([&] { FInterpreter.FileSaveAs(Path("x.tvd")); }, 0x04010A, 0));
}

TEST(TData, ReplacingBeforeTheFirstReadRaises030600)
{
    TData data;
    data.Add("a");
    data.Add("b");
    // Before the first read there is no current line to replace.
    ASSERT_TRUE(TestSupport::RaisesMsg([&] { data.ReplaceCurrentLine("x"); }, 0x030602, 0));
    data.LineOffset = 9;
    EXPECT_EQ(data.GetNextLine(), QStringLiteral("a"));
    EXPECT_EQ(data.LineInFile(), 10);
    // An emptied line keeps its entry. Removing it would shift the numbers of all the lines behind
    // it.
    data.ReplaceCurrentLine(QString());
    EXPECT_EQ(data.Text, QStringList({ "", "b" }));
    EXPECT_EQ(data.GetNextLine(), QStringLiteral("b"));
    EXPECT_TRUE(data.EndOfFile());
    EXPECT_TRUE(data.GetNextLine().isEmpty());
    // The read past the end did not count: two lines were read, and 9 + 2 = 11.
    EXPECT_EQ(data.LineInFile(), 11);
}

} // namespace

namespace {

// Empty lines take no entry: the gaps they leave keep the numbers true, as
// read and after the lines before were dropped.
TEST(TData, GapsOfEmptyLinesKeepTheLineNumbers)
{
    TData data;
    data.LineOffset = 2;
    // The second argument of Add is the number of empty lines in front of the entry. Entries 1, 4,
    // 7 and so on have four each.
    for (int i = 0; i < 600; ++i)
        data.Add(QString::number(i), i % 3 == 1 ? 4 : 0);
    EXPECT_EQ(data.LineNumberOf(0), 3);
    EXPECT_EQ(data.LineNumberOf(1), 8);
    EXPECT_EQ(data.LineNumberOf(2), 9);
    // Entry 4 has offset 2, five entries up to and including itself and two gaps of four: 2 + 5 +
    // 8 = 15.
    EXPECT_EQ(data.LineNumberOf(4), 15);
    for (int i = 0; i < 600; ++i) {
        ASSERT_EQ(data.GetNextLine(), QString::number(i));
        // (i + 2) / 3 in whole numbers counts the gaps up to entry i: 0 for i = 0, 1 for 1 to 3, 2
        // from 4 on.
        ASSERT_EQ(data.LineInFile(), 3 + i + 4 * ((i + 2) / 3));
        data.ReleaseReadLines();
    }
    EXPECT_GT(data.DroppedLines(), 0);
    EXPECT_EQ(data.LineNumberOf(599), 3 + 599 + 4 * 200);
}

// A file of blank lines and comments with a few lines between: the chunk
// holds those few, each at its line.
TEST_F(ReaderTest, BlankLinesAndCommentsTakeNoEntry)
{
    QByteArray text = "first\n";
    for (int i = 0; i < 1000; ++i)
        text += i % 2 ? "\r\n" : "  // note\r\n";
    text += "second\n/* a\nb */\n\nthird\n";
    Load(text);
    ASSERT_EQ(FInterpreter.ChunkCount(), 1);
    EXPECT_EQ(FInterpreter.Chunk(0).Text.size(), 3);
    EXPECT_EQ(Lines(), QStringList({ "main.tvd:1 first", "main.tvd:1002 second", "main.tvd:1006 third" }));
}

TEST(TData, ReleasingReadLinesDropsThemAndKeepsTheLineNumbers)
{
    constexpr int cLines = 5000;
    TData data;
    data.LineOffset = 3;
    for (int i = 0; i < cLines; ++i)
        data.Add(QString::number(i));
    // Removes spare capacity from filling the list, so the check at the end measures what
    // releasing gave back.
    data.Text.squeeze();
    for (int i = 0; i < cLines; ++i) {
        ASSERT_EQ(data.GetNextLine(), QString::number(i));
        ASSERT_EQ(data.LineInFile(), 3 + i + 1);
        data.ReleaseReadLines();
        // The line read last stays in the list, emptied, so it may be replaced.
        ASSERT_LT(data.DroppedLines(), data.LineCounter);
        // The count includes the dropped lines, so it stays the same while Text shrinks.
        ASSERT_EQ(data.LineCount(), cLines);
        if (i == cLines / 2) {
            data.ReplaceCurrentLine(QStringLiteral("x"));
            // Text begins at the first line still held, so the number of dropped lines must be
            // subtracted to find the current line.
            EXPECT_EQ(data.Text[data.LineCounter - 1 - data.DroppedLines()], QStringLiteral("x"));
        }
    }
    EXPECT_TRUE(data.EndOfFile());
    // Lines need not be dropped one by one: up to 511 may still be held at the end, and the memory
    // must have shrunk to match.
    EXPECT_GT(data.DroppedLines(), cLines - 512);
    EXPECT_LE(data.Text.capacity(), 512);
    // Read again, every line is empty, and the count still reaches the end.
    data.LineCounter = 0;
    int lines = 0;
    while (!data.EndOfFile()) {
        EXPECT_TRUE(data.GetNextLine().isEmpty());
        ++lines;
    }
    EXPECT_EQ(lines, cLines);
    // Makes the first line current again, though its text is long gone. Emptying it changes
    // nothing and is accepted; giving it a text raises an error, as there is no entry left to hold
    // it.
    data.LineCounter = 1;
    data.ReplaceCurrentLine(QString());
    EXPECT_THROW(data.ReplaceCurrentLine(QStringLiteral("y")), EMsg);
}

} // namespace
