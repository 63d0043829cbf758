// Serial-number ID files: ranges, the next number in normal and sorted mode,
// registration with its duplicate check, the load-time checks, and stations
// sharing one file (two processes at once, a process killed mid-write).

#include "SysTestSupport.h"
#include "TestSupport.h"

#include "devices/system/DeviceSys.h"
#include "devices/system/IdFile.h"
#include "devices/system/IdFileStore.h"
#include "engine/ValueLog.h"
#include "variables/VariableManager.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// --- TRange ---------------------------------------------------------------------------

struct TRangeRow {
    const char *fsName;
    const char *fsText;
    // Number of ranges accepted; items that are not ranges do not count.
    int fiCount;
    // Each range is written as number, colon, bounds and "; ", so the text ends with a blank.
    const char *fsInfo;
};

// Semicolons and blanks both separate items. That is why "1000 .. 1999" falls into three pieces,
// none of them a range, and gives 0. Rejected items do not use up a number: in "a..b; 5..7; 9" the
// one range kept is number 1. The dollar sign marks hexadecimal, so $10..$1F is 16..31.
const TRangeRow kRanges[] = {
    { "SemicolonAndBlank", "1000..1999; 3000..3999", 2, "1:1000..1999; 2:3000..3999; " },
    { "BlanksOnly", " 1..5   7..9 ", 2, "1:1..5; 2:7..9; " },
    { "BlanksAroundDots", "1000 .. 1999", 0, "" },
    { "WordsSkipped", "a..b; 5..7; 9", 1, "1:5..7; " },
    { "HexAndNegative", "$10..$1F;-5..-1", 2, "1:16..31; 2:-5..-1; " },
    { "QuotedItem", "\"1..2\" 3..4", 2, "1:1..2; 2:3..4; " },
    { "Empty", "", 0, "" },
};

class RangeInitTest : public ::testing::TestWithParam<TRangeRow>
{
};

TEST_P(RangeInitTest, ParsesItems)
{
    TRange range;
    // Init returns the same number that Count gives afterwards.
    EXPECT_EQ(range.Init(QString::fromUtf8(GetParam().fsText)), GetParam().fiCount);
    EXPECT_EQ(range.Count(), GetParam().fiCount);
    EXPECT_EQ(range.BoundaryInfo(), QString::fromUtf8(GetParam().fsInfo));
}

INSTANTIATE_TEST_SUITE_P(Rows, RangeInitTest, ::testing::ValuesIn(kRanges),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

TEST(RangeTest, NextValueMovesIntoTheNextRangeAndEndsAfterTheLast)
{
    TRange range;
    ASSERT_EQ(range.Init("1000..1999; 3000..3999"), 2);
    struct {
        std::int64_t fiFrom;
        bool fbFound;
        // The value left in the variable, also when no next number was found.
        std::int64_t fiNext;
    } rows[] = { { 0, true, 1000 }, { 1000, true, 1001 }, { 1999, true, 3000 }, { 2500, true, 3000 },
        { 3998, true, 3999 }, { 3999, false, 4000 } };
    // The step is added first and the result then fitted to the ranges: 1999 becomes 2000, which
    // lies in the gap, so it moves up to 3000. After the last range 3999 becomes 4000 and the call
    // returns false, with 4000 left in the variable. A caller therefore has to look at the result
    // before using the value.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fiFrom);
        std::int64_t value = row.fiFrom;
        EXPECT_EQ(range.GetNextValue(value, 1), row.fbFound);
        EXPECT_EQ(value, row.fiNext);
    }
    EXPECT_TRUE(range.ValueInRange(3000));
    EXPECT_FALSE(range.ValueInRange(2000));
}

TEST(RangeTest, NextValueAtTheLargestNumberDoesNotWrap)
{
    TRange range;
    ASSERT_EQ(range.Init("1..9223372036854775807"), 1);
    // Adding 1 here would overflow a signed 64-bit number, which C++ leaves undefined. The call
    // has to refuse before adding, so the value stays as it was, unlike at the end of an ordinary
    // range.
    std::int64_t value = std::numeric_limits<std::int64_t>::max();
    EXPECT_FALSE(range.GetNextValue(value, 1));
    EXPECT_EQ(value, std::numeric_limits<std::int64_t>::max());
}

// --- GetNextID and RegisterID in a definition ----------------------------------------------

class IdFileTest : public ::testing::Test
{
protected:
    QString File() const { return fStation.Path("ids.txt"); }
    void WriteIds(const QByteArray &aContent) { ASSERT_TRUE(TestSupport::WriteFile(File(), aContent)); }
    // Raw bytes, so the tests also see which line ends were written.
    QByteArray Ids() const { return TestSupport::ReadFile(File()); }

    // Runs aSteps in one test case with "Continue on failure".
    bool Run(const QStringList &aSteps)
    {
        // Declares an integer and a string variable, since GetNextID accepts integers alone while
        // RegisterID takes both.
        const QStringList lines = QStringList { "Device.Create(SystemControl; Sys)", "Set(Integer; Serial)",
            "Set(String; Text)", "Test.Case(\"Main\")", "{", "Sys.Process(\"Mode\"; ContinueOnFailure)" }
            + aSteps + QStringList { "}" };
        return fStation.Load(lines) && fStation.Run();
    }
    // The number goes into Serial, from where Register takes it by default.
    QString Next(const QString &aLabel = QStringLiteral("Next"))
    {
        return QStringLiteral("Sys.GetNextID(\"%1\"; %2; Serial)").arg(aLabel, File());
    }
    // Passes the name of the variable, not its value, so the step registers what the variable
    // holds when it runs.
    QString Register(const QString &aVariable = QStringLiteral("Serial"), const QString &aLabel = QStringLiteral("Reg"))
    {
        return QStringLiteral("Sys.RegisterID(\"%1\"; %2; %3)").arg(aLabel, File(), aVariable);
    }

    // Declared before the station, so it exists while the station is built and torn down.
    TMsgCatcher fMsgs;
    TStation fStation;
};

struct TNextRow {
    const char *fsName;
    const char *fsContent;
    long long fiNext; // when fsError is empty
    const char *fsError; // "@" stands for the file name
    const char *fsAfter; // the file afterwards; null: unchanged
};

// The next number is the last body line plus one, moved on past numbers already present: after 7,
// 0008 and 6 it is 9, since 0008 counts as 8. An empty body starts at 1 or at the first range.
// Ranges that cannot be read are ignored, and the last #ranges line counts. Sorted mode first
// orders the body, by value if it is numeric, so 10 follows 9, and writes it back with CR LF and
// without empty lines. That rewrite stays even if reading the number then fails, as with A9 and
// B7.
const TNextRow kNext[] = {
    { "RangesStartAtTheFirst", "#ranges 1000..1999; 3000..3999\r\n#start\r\n", 1000, "", nullptr },
    { "RangesJumpToTheNext", "#Ranges 1000..1999; 3000..3999\r\n#START\r\n1999\r\n", 3000, "", nullptr },
    { "RangesExhausted", "#ranges 1000..1999; 3000..3999\r\n#start\r\n3999\r\n", 0, "ID range(s) exhausted!", nullptr },
    { "LastLinePlusOne", "#start\r\n40\r\n41\r\n", 42, "", nullptr },
    { "EmptyBodyLineCountsAsHeader", "#start\r\n\r\n", 1, "", nullptr },
    { "AnyLineEnd", "#start\n7\r8\n\n", 9, "", nullptr },
    { "SkipsRegisteredNumbers", "#start\r\n7\r\n0008\r\n6\r\n", 9, "", nullptr },
    { "LastLineNotANumber", "#start\r\n12\r\nabc\r\n", 0, "Can not read last number from @", nullptr },
    { "LargestNumberExhausts", "#start\r\n9223372036854775807\r\n", 0, "ID range(s) exhausted!", nullptr },
    { "InvalidRangeNumbersOn", "#ranges 1000 .. 1999\r\n#start\r\n5\r\n", 6, "", nullptr },
    { "LastRangesLineWins", "#ranges 1..5\r\n#ranges 10..20\r\n#start\r\n", 10, "", nullptr },
    { "SortedNumerically", "#sorted\r\n#start\r\n9\r\n10\r\n8\r\n", 11, "", "#sorted\r\n#start\r\n8\r\n9\r\n10\r\n" },
    { "SortedEqualWidth", " #Sorted \n#start\n09\n10\n\n08\n", 11, "", "#Sorted\r\n#start\r\n08\r\n09\r\n10\r\n" },
    { "SortedText", "#sorted\r\n#start\r\nB7\r\nA9\r\n", 0, "Can not read last number from @",
        "#sorted\r\n#start\r\nA9\r\nB7\r\n" },
    { "SortedEmptyBody", "#sorted\r\n#start\r\n", 1, "", nullptr },
    { "SortedWithRanges", "#sorted\r\n#ranges 100..199\r\n#start\r\n150\r\n120\r\n", 151, "",
        "#sorted\r\n#ranges 100..199\r\n#start\r\n120\r\n150\r\n" },
};

void PrintTo(const TNextRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class IdNextTest : public IdFileTest, public ::testing::WithParamInterface<TNextRow>
{
};

TEST_P(IdNextTest, GivesTheNextNumber)
{
    const TNextRow &row = GetParam();
    // The file must exist before the definition is loaded, because loading checks it.
    WriteIds(row.fsContent);
    // No row expects -1, so finding it afterwards proves that a failed step left the variable
    // alone.
    ASSERT_TRUE(Run({ "Sys.AssignVariable(\"Preset\"; -1; Serial)", Next() }));
    const QString error = QString::fromUtf8(row.fsError).replace("@", File());
    if (error.isEmpty()) {
        EXPECT_EQ(fStation.Image("Next"), siDone);
        EXPECT_EQ(TVariableManager::Instance()->GetAsInt("Serial"), row.fiNext);
        EXPECT_TRUE(fMsgs.Has(eTrace, QStringLiteral("New ID stored in Serial=%1").arg(row.fiNext)));
    } else {
        EXPECT_EQ(fStation.Image("Next"), siFailed);
        EXPECT_EQ(fStation.ErrorText("Next"), error);
        EXPECT_TRUE(fMsgs.Has(eError, error));
        EXPECT_EQ(TVariableManager::Instance()->GetAsInt("Serial"), -1);
    }
    // In normal mode asking for a number must not change a byte. Sorted rows that reorder the body
    // name the new content instead.
    EXPECT_EQ(Ids(), QByteArray(row.fsAfter ? row.fsAfter : row.fsContent));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, IdNextTest, ::testing::ValuesIn(kNext), [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

TEST_F(IdFileTest, LoadLogsTheFileAndItsRanges)
{
    WriteIds("#ranges 1000..1999; 3000..3999\r\n#start\r\n");
    ASSERT_TRUE(Run({ Next() }));
    EXPECT_TRUE(fMsgs.Has(eInfo, QStringLiteral("Load ID file \"%1\"").arg(File())));
    // The text is the one BoundaryInfo builds, including the blank at its end.
    EXPECT_TRUE(fMsgs.Has(eInfo, "Initialized serial number ranges: 1:1000..1999; 2:3000..3999; "));
}

TEST_F(IdFileTest, NextTwiceWithoutRegisterGivesTheSameNumber)
{
    WriteIds("#start\r\n41\r\n");
    // The first number is copied to Text before the second step overwrites Serial. Both are 42,
    // because asking for a number reserves nothing; it is taken once it is registered.
    ASSERT_TRUE(Run({ Next("First"), "Sys.AssignVariable(\"Keep\"; %Serial; Text)", Next("Second") }));
    EXPECT_EQ(fStation.Image("Second"), siDone);
    EXPECT_EQ(TVariableManager::Instance()->GetAsStr("Text"), "42");
    EXPECT_EQ(TVariableManager::Instance()->GetAsInt("Serial"), 42);
}

TEST_F(IdFileTest, RangesWalkUpToTheEndThenTheStepFails)
{
    WriteIds("#ranges 1..2; 5..5\r\n#start\r\n");
    QStringList steps;
    // Four pairs of steps for three free numbers: 1, 2 and, after the gap, 5. The fourth request
    // finds nothing.
    for (int i = 1; i <= 4; ++i)
        steps << Next(QStringLiteral("N%1").arg(i)) << Register(QStringLiteral("Serial"), QStringLiteral("R%1").arg(i));
    ASSERT_TRUE(Run(steps));
    EXPECT_EQ(Ids(), "#ranges 1..2; 5..5\r\n#start\r\n1\r\n2\r\n5\r\n");
    EXPECT_EQ(fStation.Image("N4"), siFailed);
    EXPECT_EQ(fStation.ErrorText("N4"), "ID range(s) exhausted!");
    // The variable kept 5, which is registered now.
    EXPECT_EQ(fStation.ErrorText("R4"), "Duplicate \"5\" at line 4!");
}

struct TRegisterRow {
    const char *fsName;
    const char *fsContent;
    const char *fsValue;
    const char *fsError;
    const char *fsAfter; // null: unchanged
};

const TRegisterRow kRegister[] = {
    { "Appends", "#start\r\n41\r\n", "42", "", "#start\r\n41\r\n42\r\n" },
    { "AddsTheMissingLineEnd", "#start\r\n41", "42", "", "#start\r\n41\r\n42\r\n" },
    { "WritesCrLfAfterLf", "#start\n41\n", " 42 ", "", "#start\n41\n42\r\n" },
    { "DuplicateInOtherCase", "#start\r\nab\r\nCD\r\n\r\n", "cd", "Duplicate \"cd\" at line 2!", nullptr },
    { "DuplicateTrimmed", "#start\r\n  42 \r\n", "42", "Duplicate \"42\" at line 1!", nullptr },
    { "HeaderTextIsNoDuplicate", "AB\r\n#start\r\n", "ab", "", "AB\r\n#start\r\nab\r\n" },
    { "EmptyValue", "#start\r\n", "", "Empty value!", nullptr },
    { "BlankValue", "#start\r\n", "   ", "Empty value!", nullptr },
};

void PrintTo(const TRegisterRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class IdRegisterTest : public IdFileTest, public ::testing::WithParamInterface<TRegisterRow>
{
};

TEST_P(IdRegisterTest, AppendsOrRefuses)
{
    const TRegisterRow &row = GetParam();
    WriteIds(row.fsContent);
    // The quotes keep the blanks of a value such as " 42 ", so trimming is left to the
    // registration.
    ASSERT_TRUE(Run({ QStringLiteral("Sys.AssignVariable(\"Set\"; \"%1\"; Text)").arg(row.fsValue),
        Register(QStringLiteral("Text")) }));
    const QString error = QString::fromUtf8(row.fsError);
    EXPECT_EQ(fStation.Image("Reg"), error.isEmpty() ? siDone : siFailed);
    EXPECT_EQ(fStation.ErrorText("Reg"), error);
    if (!error.isEmpty()) {
        EXPECT_TRUE(fMsgs.Has(eError, error));
    }
    // A refused value must leave the file byte for byte as it was.
    EXPECT_EQ(Ids(), QByteArray(row.fsAfter ? row.fsAfter : row.fsContent));
}

INSTANTIATE_TEST_SUITE_P(Rows, IdRegisterTest, ::testing::ValuesIn(kRegister),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

TEST_F(IdFileTest, RegisterRecordsTheValueInItsLogColumn)
{
    WriteIds("#start\r\n");
    // The name after the section sign, behind the label, is the log column that receives the
    // registered value as text.
    ASSERT_TRUE(Run({ "Sys.AssignVariable(\"Set\"; 77; Serial)",
        QStringLiteral("Sys.RegisterID(\"Reg\" \u00A7SerialNo; %1; Serial)").arg(File()) }));
    EXPECT_EQ(fStation.Image("Reg"), siDone);
    EXPECT_EQ(TValueLog::Instance()->Value("SerialNo"), "77");
}

TEST(IdFileStoreTest, ValueWithLineBreakIsRefused)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("ids.txt");
    ASSERT_TRUE(TestSupport::WriteFile(file, "#start\r\n"));
    try {
        // Written as it is, this value would become two lines, the second looking like a start
        // directive. The message shows the control characters as \0D and \0A.
        IdFile::Register(file, "12\r\n#start");
        FAIL() << "no error";
    } catch (const EMsg &e) {
        EXPECT_EQ(e.Text(), "Invalid value \"12\\0D\\0A#start\"!");
    }
    EXPECT_EQ(TestSupport::ReadFile(file), "#start\r\n");
}

TEST(IdFileStoreTest, ValueTheCodePageCannotHoldIsRefused)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("ids.txt");
    ASSERT_TRUE(TestSupport::WriteFile(file, "#start\r\n"));
    try {
        // The Greek letter has no byte in the file's code page. The value is refused as a whole
        // rather than written with a substitute character.
        IdFile::Register(file, QStringLiteral("SN\u03A9"));
        FAIL() << "no error";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Value \"SN\u03A9\" cannot be written in the code page of the ID file!"));
    }
    EXPECT_EQ(TestSupport::ReadFile(file), "#start\r\n");
    // A character of the code page is written as its byte.
    IdFile::Register(file, QStringLiteral("SN\u20AC"));
    EXPECT_EQ(TestSupport::ReadFile(file), "#start\r\nSN\x80\r\n");
}

TEST(IdFileStoreTest, SortedRewriteKeepsNoTemporaryFileAndTheFileMode)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("ids.txt");
    ASSERT_TRUE(TestSupport::WriteFile(file, "#sorted\r\n#start\r\n3\r\n1\r\n"));
    // Sets a chosen mode with group read access, so a rewrite that gave the file default
    // permissions would be noticed.
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    const QFileDevice::Permissions before = QFile::permissions(file);
    // Sorting 3 and 1 forces a rewrite, and the number after 3 is 4.
    EXPECT_EQ(IdFile::NextId(file, true, TRange()), 4);
    EXPECT_EQ(TestSupport::ReadFile(file), "#sorted\r\n#start\r\n1\r\n3\r\n");
    // The hidden filter also lists names starting with a dot, so a leftover temporary file of that
    // kind would show up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "ids.txt" });
    EXPECT_EQ(QFile::permissions(file), before);
}

TEST(IdFileStoreTest, StationHoldingTheFileTooLongFailsTheStepInsteadOfHanging)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("ids.txt");
    ASSERT_TRUE(TestSupport::WriteFile(file, "#start\r\n"));
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Zeroed first: a length of 0 locks up to the end of the file, and this kind of lock requires
    // a process id of 0.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // The lock belongs to the open file description and not to the process. It therefore also
    // blocks the calls below, although they run in the same process, where ordinary record locks
    // would not conflict.
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
    // Both operations that write are tried, the sorted request and the registration, each with a
    // short time limit instead of the default.
    for (const bool sorted : { false, true }) {
        SCOPED_TRACE(sorted);
        try {
            if (sorted)
                IdFile::NextId(file, true, TRange(), 50);
            else
                IdFile::Register(file, "1", 50);
            // Does not leave the test, so the second mode is still tried and the descriptor still
            // gets closed.
            ADD_FAILURE() << "no error";
        } catch (const Exception &e) {
            EXPECT_EQ(
                e.Message(), QStringLiteral("Cannot lock file \"%1\". Resource temporarily unavailable").arg(file));
        }
    }
    ::close(fd);
    EXPECT_EQ(TestSupport::ReadFile(file), "#start\r\n");
    // Closing the descriptor released the lock, so the same call now succeeds with the same short
    // limit.
    IdFile::Register(file, "1", 50);
    EXPECT_EQ(TestSupport::ReadFile(file), "#start\r\n1\r\n");
}

// --- load-time checks -----------------------------------------------------------------------

struct TIdInitRow {
    const char *fsName;
    // Used both to look up the command and as the name passed to Init.
    const char *fsFunction;
    const char *fsParameter; // "@" stands for the folder
    const char *fsText;
    // 0 means that a plain Exception without a message code is expected.
    unsigned fiCode;
};

// GetNextID needs a declared integer variable, RegisterID any declared one. With two fields the
// indexes end at 1, so reading the variable at index 2 fails with a list count of 2.
const TIdInitRow kIdInit[] = {
    { "NextMissingFile", "GetNextID", "\"n\"; @/gone.txt; Serial", "File not found: \"@/gone.txt\"", 0x02010A },
    { "NextWithoutStart", "GetNextID", "\"n\"; @/nostart.txt; Serial",
        "Directive \"#Start\" missed in ID file: @/nostart.txt", 0x11A20A },
    { "NextStringVariable", "GetNextID", "\"n\"; @/ids.txt; Text",
        "Variable \"Text\" is not defined or not an integer!", 0x11A60A },
    { "NextUndeclared", "GetNextID", "\"n\"; @/ids.txt; Nobody",
        "Variable \"Nobody\" is not defined or not an integer!", 0x11A60A },
    { "NextTooFew", "GetNextID", "\"n\"; @/ids.txt", "Invalid csv index 2 to list count 2!", 0 },
    { "RegisterUndeclared", "RegisterID", "\"r\"; @/ids.txt; Nobody", "Variable \"Nobody\" is not defined!", 0x11A70A },
    { "RegisterMissingFile", "RegisterID", "\"r\"; @/gone.txt; Text", "File not found: \"@/gone.txt\"", 0x02010A },
    { "RegisterTooFew", "RegisterID", "\"r\"; @/ids.txt", "Invalid csv index 2 to list count 2!", 0 },
};

void PrintTo(const TIdInitRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class IdInitTest : public ::testing::TestWithParam<TIdInitRow>
{
protected:
    void SetUp() override
    {
        // The type of the first value makes Serial an integer and Text a string, which the row
        // with the wrong variable type relies on.
        TVariableManager::Instance()->SetValue("Serial", 0);
        TVariableManager::Instance()->SetValue("Text", "");
    }
    void TearDown() override
    {
        // Releases the shared variables and log values so that the next test starts without them.
        TValueLog::InstanceRelease();
        TVariableManager::InstanceRelease();
    }
    TDeviceSys fDevice;
};

TEST_P(IdInitTest, LineFailsWithItsText)
{
    QTemporaryDir dir;
    const QString folder = QDir::cleanPath(dir.path());
    ASSERT_TRUE(TestSupport::WriteFile(folder + "/ids.txt", "#start\r\n"));
    // Has a directive and a number but no #start, so it is the missing start line that fails the
    // load.
    ASSERT_TRUE(TestSupport::WriteFile(folder + "/nostart.txt", "#sorted\r\n1\r\n"));
    const TIdInitRow &row = GetParam();
    const QString text = QString::fromUtf8(row.fsText).replace("@", folder);
    const int owned = fDevice.OwnedCommandCount();
    try {
        fDevice.Command(row.fsFunction)->Init(row.fsFunction, QString::fromUtf8(row.fsParameter).replace("@", folder));
        FAIL() << "no error";
    } catch (const EMsg &e) {
        EXPECT_EQ(e.Text(), text);
        EXPECT_EQ(e.Id().Code(), row.fiCode);
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), text);
        EXPECT_EQ(row.fiCode, 0u);
    }
    // The rejected command must not stay with the device.
    EXPECT_EQ(fDevice.OwnedCommandCount(), owned);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, IdInitTest, ::testing::ValuesIn(kIdInit), [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

// --- stations sharing one file ----------------------------------------------------------------

// The numbers of the body; fails the test on a line that is not a number or
// on a number present twice.
QList<long long> BodyNumbers(const QByteArray &aContent, const QByteArray &aHeader)
{
    // The header has to be intact at the very front, because its length is cut off below without
    // another look.
    EXPECT_TRUE(aContent.startsWith(aHeader)) << aContent.left(80).toStdString();
    QList<long long> numbers;
    QSet<long long> seen;
    for (const QByteArray &line : aContent.mid(aHeader.size()).split('\n')) {
        // Removes the CR left by splitting at LF; the empty piece after the last line end is
        // skipped.
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        bool ok = false;
        const long long n = trimmed.toLongLong(&ok);
        EXPECT_TRUE(ok) << "line \"" << trimmed.toStdString() << "\"";
        EXPECT_FALSE(seen.contains(n)) << "registered twice: " << n;
        seen.insert(n);
        numbers << n;
    }
    return numbers;
}

QSet<long long> Printed(QProcess &aProcess)
{
    QSet<long long> numbers;
    // Reading empties the process buffer, so a second call would not see these numbers again. The
    // helper prints a number after registering it, so every one found here must also be in the
    // file.
    for (const QByteArray &line : aProcess.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            numbers.insert(line.trimmed().toLongLong());
    return numbers;
}

void StartStress(QProcess &aProcess, const QString &aFile, int iCount, bool bSorted)
{
    aProcess.start(IDFILE_STRESS, { aFile, QString::number(iCount), bSorted ? "1" : "0" });
    // On failure this returns from the helper alone, not from the calling test.
    ASSERT_TRUE(aProcess.waitForStarted());
}

class IdSharedTest : public ::testing::TestWithParam<bool>
{
protected:
    // The parameter selects sorted mode. The header must agree with the flag given to the helper
    // process, since that flag and not the file tells it to sort.
    QByteArray Header() const { return GetParam() ? "#sorted\r\n#start\r\n" : "#start\r\n"; }
    QTemporaryDir fDir;
};

TEST_P(IdSharedTest, TwoStationsNeverRegisterANumberTwice)
{
    const QString file = fDir.filePath("ids.txt");
    ASSERT_TRUE(TestSupport::WriteFile(file, Header()));
    // Getting a number and registering it are two separate steps, so both processes may be given
    // the same one. The slower gets a duplicate error and asks again, until each has registered
    // 150.
    constexpr int ciEach = 150;
    QProcess a, b;
    StartStress(a, file, ciEach, GetParam());
    StartStress(b, file, ciEach, GetParam());
    // Waiting for the first does not hold up the second; both have been running since their start.
    ASSERT_TRUE(a.waitForFinished(120000));
    ASSERT_TRUE(b.waitForFinished(120000));
    EXPECT_EQ(a.exitCode(), 0) << a.readAllStandardError().toStdString();
    EXPECT_EQ(b.exitCode(), 0) << b.readAllStandardError().toStdString();
    const QSet<long long> printedA = Printed(a);
    const QSet<long long> printedB = Printed(b);
    EXPECT_EQ(printedA.size(), ciEach);
    EXPECT_EQ(printedB.size(), ciEach);
    EXPECT_FALSE(printedA.intersects(printedB));
    const QList<long long> body = BodyNumbers(TestSupport::ReadFile(file), Header());
    // The file holds exactly what the two reported, with nothing lost and nothing extra.
    EXPECT_EQ(QSet<long long>(body.begin(), body.end()), printedA + printedB);
    // Nothing was skipped: the numbers run 1..2n.
    EXPECT_EQ(*std::max_element(body.begin(), body.end()), 2 * ciEach);
}

TEST_P(IdSharedTest, KilledStationLeavesAParsableFileWithEveryRegistration)
{
    const QString file = fDir.filePath("ids.txt");
    ASSERT_TRUE(TestSupport::WriteFile(file, Header()));
    // Collects over all rounds, as each round goes on with the file the killed process left
    // behind.
    QSet<long long> completed;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        QProcess station;
        // The count is far more than a round allows, so that the kill finds the process still at
        // work.
        StartStress(station, file, 100000, GetParam());
        // Waits 20 to 169 ms, so the kill lands at a different point of the work in each round.
        QThread::msleep(20 + QRandomGenerator::global()->bounded(150));
        ::kill(pid_t(station.processId()), SIGKILL);
        ASSERT_TRUE(station.waitForFinished(10000));
        completed += Printed(station);
        const QList<long long> body = BodyNumbers(TestSupport::ReadFile(file), Header());
        const QSet<long long> present(body.begin(), body.end());
        EXPECT_TRUE(present.contains(completed)) << "a completed registration is missing";
        // At most the one registration in flight may be in the file unreported.
        EXPECT_LE(present.size() - completed.size(), round + 1);
    }
    // Without this the test would also pass if each process had died before its first
    // registration.
    EXPECT_GT(completed.size(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, IdSharedTest, ::testing::Values(false, true),
    [](const auto &aInfo) { return aInfo.param ? std::string("Sorted") : std::string("Normal"); });

} // namespace
