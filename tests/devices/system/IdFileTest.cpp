// Serial-number ID files: ranges, the next number in normal and sorted mode,
// registration with its duplicate check, the load-time checks, and stations
// sharing one file (two processes at once, a process killed mid-write).

#include "RaisesCheck.h"
#include "SysTestSupport.h"
#include "TestSupport.h"

#include "FleetTestSupport.h"
#include "devices/system/DeviceSys.h"
#include "devices/system/IdFile.h"
#include "devices/system/IdFileStore.h"
#include "devices/system/IdLeases.h"
#include "engine/IdPools.h"
#include "engine/ValueLog.h"
#include "fleet/FleetIdPools.h"
#include "fleet/FleetIdService.h"
#include "fleet/FleetSchema.h"
#include "fleet/Pg.h"
#include "foundation/CodePage.h"
#include "foundation/FileNames.h"
#include "foundation/RegIO.h"
#include "foundation/StringUtils.h"
#include "variables/VariableManager.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <tuple>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// --- TRange ---------------------------------------------------------------------------

struct TRangeRow {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold nothing
    // but letters, digits and underscores, or GoogleTest rejects the suite.
    const char *fsName;
    const char *fsText;
    // Checked twice, against what Init returns and against what Count gives afterwards.
    int fiCount;
    // BoundaryInfo numbers the ranges from 1 and puts "; " after the last one too, so an empty
    // range list gives an empty text.
    const char *fsInfo;
};

// Blanks separate items just as semicolons do. "1000 .. 1999" therefore falls apart into three
// items, none of them a range, and the count is 0. Items that are no range are dropped without an
// error: "a..b; 5..7; 9" leaves 5..7 as range 1. "$10..$1F" is read as hexadecimal and reported as
// 16..31.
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
    EXPECT_EQ(range.Init(QString::fromUtf8(GetParam().fsText)), GetParam().fiCount);
    EXPECT_EQ(range.Count(), GetParam().fiCount);
    EXPECT_EQ(range.BoundaryInfo(), QString::fromUtf8(GetParam().fsInfo));
}

INSTANTIATE_TEST_SUITE_P(Rows, RangeInitTest, ::testing::ValuesIn(kRanges),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

// With a step of 1, 1999 becomes 2000, which lies in the gap, so the value moves on to 3000; 2500
// lands there the same way, and 0, below the first range, goes to 1000. After the last range the
// result is false, yet the value has still moved: 3999 comes back as 4000. A caller has to look at
// the result, not at the value.
TEST(RangeTest, NextValueMovesIntoTheNextRangeAndEndsAfterTheLast)
{
    TRange range;
    ASSERT_EQ(range.Init("1000..1999; 3000..3999"), 2);
    struct {
        std::int64_t fiFrom;
        bool fbFound;
        std::int64_t fiNext;
    } rows[] = { { 0, true, 1000 }, { 1000, true, 1001 }, { 1999, true, 3000 }, { 2500, true, 3000 },
        { 3998, true, 3999 }, { 3999, false, 4000 } };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fiFrom);
        std::int64_t value = row.fiFrom;
        EXPECT_EQ(range.GetNextValue(value, 1), row.fbFound);
        EXPECT_EQ(value, row.fiNext);
    }
    EXPECT_TRUE(range.ValueInRange(3000));
    EXPECT_FALSE(range.ValueInRange(2000));
}

// The range ends at the largest 64-bit number, so adding 1 would overflow, which is undefined for
// a signed type. Here the value must stay as it was, unlike 3999 in the test before, which moves
// to 4000 although no range follows.
TEST(RangeTest, NextValueAtTheLargestNumberDoesNotWrap)
{
    TRange range;
    ASSERT_EQ(range.Init("1..9223372036854775807"), 1);
    std::int64_t value = std::numeric_limits<std::int64_t>::max();
    EXPECT_FALSE(range.GetNextValue(value, 1));
    EXPECT_EQ(value, std::numeric_limits<std::int64_t>::max());
}

// --- GetNextID and RegisterID in a definition ----------------------------------------------

// --- the stores ---------------------------------------------------------------------

// "FleetIds" with one line, sFile=sPool, in the settings file as a station
// writes it by hand; without sFile, none.
void MapIdFile(const QString &sFile, const QString &sPool = QString())
{
    // The settings file is edited as text: the lines of the old group are left out, the others are
    // kept in their order, and the new group goes to the end. Calling this again replaces the
    // mapping instead of adding a second one.
    const QString settings = TRegIO::Instance()->FileName();
    QStringList kept;
    bool inGroup = false;
    for (const QString &line : TextLines(QString::fromUtf8(TestSupport::ReadFile(settings)))) {
        // Each group heading switches the skipping on or off before the line itself is judged, so
        // the "[FleetIds]" heading goes together with its entries and the next heading is kept.
        if (line.startsWith(QLatin1Char('[')))
            inGroup = line == QLatin1String("[FleetIds]");
        if (!inGroup)
            kept << line;
    }
    if (!sFile.isEmpty())
        kept << QStringLiteral("[FleetIds]") << sFile + QLatin1Char('=') + sPool;
    // The settings folder need not exist yet when a test maps its file before anything has been
    // saved.
    QDir().mkpath(QFileInfo(settings).absolutePath());
    // A failed assertion leaves this function only; the caller carries on, with the failure
    // recorded.
    ASSERT_TRUE(TestSupport::WriteFile(settings, (kept.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()));
}

// The pool "ids" in a database of its own on the test run's server, the
// test's ID file mapped to it, and the service the steps ask installed.
class TPoolStore
{
public:
    // The members are built in the order of their declaration, and the connection and the service
    // both take their connection string from the database, which must therefore come first.
    explicit TPoolStore(const QString &sFile)
        : fDatabase(std::make_unique<FleetTest::TScratchDatabase>())
        , fConn(std::make_unique<TPgConnection>(fDatabase->Connection()))
        , fService(std::make_unique<TFleetIdService>(fDatabase->Connection(), QString(), 0))
    {
        // The schema has to be there before the service is installed and the file is mapped,
        // because from then on a step that names the file goes to the pool tables.
        MigrateFleet(*fConn, FleetSqlFolder());
        TIdPoolService::Install(fService.get());
        MapIdFile(sFile, QStringLiteral("ids"));
    }
    // The service was installed as a plain pointer, so it is withdrawn here while it still exists;
    // the members are destroyed after this body. Dropping the mapping lets later tests find their
    // ID files on disk again.
    ~TPoolStore()
    {
        TIdPoolService::Install(nullptr);
        MapIdFile(QString());
    }
    TPoolStore(const TPoolStore &) = delete;
    TPoolStore &operator=(const TPoolStore &) = delete;

    // The pool anew, with the content of the file aContent.
    void Fill(const QByteArray &aContent, const QString &sFile)
    {
        // A first call finds no pool and deletes nothing, which is no error in SQL; a later call
        // starts again from an empty pool instead of importing over the old one. The bytes are
        // decoded with the code page and split into lines before the import, so a test can give
        // both stores the same literal.
        fConn->Exec("DELETE FROM id_pools WHERE name = 'ids'");
        ImportIdPool(
            *fConn, QStringLiteral("ids"), IdFile::PoolContent(TextLines(CodePage::ToUnicode(aContent)), sFile));
    }
    QByteArray Contents() const { return IdFile::PoolFile(ExportIdPool(*fConn, QStringLiteral("ids"))); }
    TPgConnection &Connection() { return *fConn; }
    QString ConnectionString() const { return fDatabase->Connection(); }

private:
    // Destruction runs in reverse order: the service and the connection are gone before the
    // database they use. Reordering these members would break that and the initialisation as well.
    std::unique_ptr<FleetTest::TScratchDatabase> fDatabase;
    std::unique_ptr<TPgConnection> fConn;
    std::unique_ptr<TFleetIdService> fService;
};

// Where a test's ID file is kept: in the file itself, or in a pool of the
// fleet database (the test run's server) that "FleetIds" maps the file to,
// filled from what the test wrote. The same steps must give the same.
enum EIdStore { isFile, isPool };

std::string StoreName(EIdStore aStore)
{
    return aStore == isPool ? "Pool" : "File";
}

class IdFileTest : public ::testing::Test
{
protected:
    // The store of the test; a test of both takes it from its parameter.
    virtual EIdStore Store() const { return isFile; }

    // Runs before the test body and decides the store. fPool stays null for a file test, and the
    // helpers below take that as the sign to work on the file. After a skip or a failure here
    // GoogleTest does not run the body, so no pool test goes on without its pool.
    void SetUp() override
    {
        if (Store() != isPool)
            return;
        // Without a server a developer's run skips the pool tests, but a CI run fails, so that a
        // server that did not start cannot pass for a green result.
        if (FleetTest::ServerConnection().isEmpty()) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                FAIL() << "TEVRIN_TEST_FLEET is not set: scripts/test did not start the PostgreSQL server";
            GTEST_SKIP() << "TEVRIN_TEST_FLEET is not set; run the tests through scripts/test for a PostgreSQL server";
        }
        fPool = std::make_unique<TPoolStore>(File());
    }

    QString File() const { return fStation.Path("ids.txt"); }
    // The file is written for a pool test too, and then imported. From there the two go separate
    // ways: steps change the pool, and the file on disk keeps what was written here.
    void WriteIds(const QByteArray &aContent)
    {
        ASSERT_TRUE(TestSupport::WriteFile(File(), aContent));
        if (fPool)
            fPool->Fill(aContent, File());
    }
    // What the store holds, as a file.
    QByteArray Ids() const { return fPool ? fPool->Contents() : TestSupport::ReadFile(File()); }
    // What a store holding the file aContent holds, as a file: a pool
    // writes the file its own way (CR LF, trimmed, a sorted one sorted).
    QByteArray AsStored(const QByteArray &aContent) const
    {
        if (!fPool)
            return aContent;
        // The expected content takes the same way through PoolContent and PoolFile that Fill and
        // Contents take, so one row of a table can serve both stores.
        return IdFile::PoolFile(IdFile::PoolContent(TextLines(CodePage::ToUnicode(aContent)), File()));
    }

    // Runs aSteps in one test case with "Continue on failure".
    bool Run(const QStringList &aSteps)
    {
        // Builds a whole definition around the steps: the device, an integer and a string
        // variable, and one test case. ContinueOnFailure lets the steps after a failed one run, so
        // the result says that the definition loaded and ran, not that its steps passed. A test
        // has to look at Image and ErrorText for that.
        const QStringList lines = QStringList { "Device.Create(SystemControl; Sys)", "Set(Integer; Serial)",
            "Set(String; Text)", "Test.Case(\"Main\")", "{", "Sys.Process(\"Mode\"; ContinueOnFailure)" }
            + aSteps + QStringList { "}" };
        return fStation.Load(lines) && fStation.Run();
    }
    // The label is what Image and ErrorText are later asked for, so a test with several of these
    // steps in one run gives each its own.
    QString Next(const QString &aLabel = QStringLiteral("Next"))
    {
        return QStringLiteral("Sys.GetNextID(\"%1\"; %2; Serial)").arg(aLabel, File());
    }
    QString Register(const QString &aVariable = QStringLiteral("Serial"), const QString &aLabel = QStringLiteral("Reg"))
    {
        return QStringLiteral("Sys.RegisterID(\"%1\"; %2; %3)").arg(aLabel, File(), aVariable);
    }

    // The pool is declared last and so destroyed first, which lets its destructor unmap the file
    // while the station and the message catcher are still there.
    TMsgCatcher fMsgs;
    TStation fStation;
    std::unique_ptr<TPoolStore> fPool;
};

// A test of both stores.
class IdStoreTest : public IdFileTest, public ::testing::WithParamInterface<EIdStore>
{
protected:
    // SetUp asks for the store once the object is complete, so this override is the one that is
    // called; the same call in a constructor of the base would get the file store.
    EIdStore Store() const override { return GetParam(); }
};

struct TNextRow {
    const char *fsName;
    // Written byte for byte, so the line ends in the literal matter to a file test.
    const char *fsContent;
    long long fiNext; // when fsError is empty
    // Empty when the step must succeed. Otherwise the full error text, and fiNext is not looked
    // at.
    const char *fsError; // "@" stands for the file name
    const char *fsAfter; // the file afterwards; null: unchanged
};

// The next number is the last line plus one, moved past registered numbers: after 7, 0008 and 6 it
// tries 7, then 8, and gives 9, leading zeros not counting. Ranges that cannot be read count as no
// ranges, so 5 gives 6. A sorted file is sorted and written back before the last line is read: 9,
// 10, 8 becomes 8, 9, 10 and gives 11, and "SortedText" is left rewritten although its step fails.
// Sorting also drops blank lines and turns line ends into CR LF.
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

// GoogleTest finds this overload by the type of the argument and names the row in its output;
// without it the raw bytes of the struct would be printed.
void PrintTo(const TNextRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class IdNextTest : public IdFileTest, public ::testing::WithParamInterface<std::tuple<TNextRow, EIdStore>>
{
protected:
    // The second half of the parameter picks the store, so every row runs once against a file and
    // once against a pool.
    EIdStore Store() const override { return std::get<1>(GetParam()); }
};

TEST_P(IdNextTest, GivesTheNextNumber)
{
    const TNextRow &row = std::get<0>(GetParam());
    WriteIds(row.fsContent);
    // The preset of -1 is a value no row expects, so a failing step that still wrote to the
    // variable would show.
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
    // Compared after failures as well: asking for a number registers nothing, and the rows that
    // expect a changed file are those where sorting rewrites it.
    EXPECT_EQ(Ids(), AsStored(row.fsAfter ? row.fsAfter : row.fsContent));
}

// A row's name, and for a pool "_Pool" after it.
template <class TRow> std::string RowName(const ::testing::TestParamInfo<std::tuple<TRow, EIdStore>> &aInfo)
{
    // GoogleTest wants unique names within a suite, and each row occurs twice here, hence the
    // suffix for the pool.
    const auto &[row, store] = aInfo.param;
    return std::string(row.fsName) + (store == isPool ? "_Pool" : "");
}

INSTANTIATE_TEST_SUITE_P(Rows, IdNextTest,
    ::testing::Combine(::testing::ValuesIn(kNext), ::testing::Values(isFile, isPool)), RowName<TNextRow>);

TEST_F(IdFileTest, LoadLogsTheFileAndItsRanges)
{
    WriteIds("#ranges 1000..1999; 3000..3999\r\n#start\r\n");
    ASSERT_TRUE(Run({ Next() }));
    EXPECT_TRUE(fMsgs.Has(eInfo, QStringLiteral("Load ID file \"%1\"").arg(File())));
    EXPECT_TRUE(fMsgs.Has(eInfo, "Initialized serial number ranges: 1:1000..1999; 2:3000..3999; "));
}

// Getting a number does not use it up. The file ends with 41, the first call gives 42, and as 42
// is not registered the second call gives it again. Text keeps the first answer, since both steps
// write to Serial.
TEST_P(IdStoreTest, NextTwiceWithoutRegisterGivesTheSameNumber)
{
    WriteIds("#start\r\n41\r\n");
    ASSERT_TRUE(Run({ Next("First"), "Sys.AssignVariable(\"Keep\"; %Serial; Text)", Next("Second") }));
    EXPECT_EQ(fStation.Image("Second"), siDone);
    EXPECT_EQ(TVariableManager::Instance()->GetAsStr("Text"), "42");
    EXPECT_EQ(TVariableManager::Instance()->GetAsInt("Serial"), 42);
}

TEST_P(IdStoreTest, RangesWalkUpToTheEndThenTheStepFails)
{
    WriteIds("#ranges 1..2; 5..5\r\n#start\r\n");
    QStringList steps;
    for (int i = 1; i <= 4; ++i)
        steps << Next(QStringLiteral("N%1").arg(i)) << Register(QStringLiteral("Serial"), QStringLiteral("R%1").arg(i));
    ASSERT_TRUE(Run(steps));
    EXPECT_EQ(Ids(), AsStored("#ranges 1..2; 5..5\r\n#start\r\n1\r\n2\r\n5\r\n"));
    EXPECT_EQ(fStation.Image("N4"), siFailed);
    EXPECT_EQ(fStation.ErrorText("N4"), "ID range(s) exhausted!");
    // The variable kept 5, which is registered now.
    EXPECT_EQ(fStation.ErrorText("R4"), "Duplicate \"5\" at line 4!");
}

struct TRegisterRow {
    const char *fsName;
    const char *fsContent;
    // Put between quotes in the step that sets the variable, so that blanks around the value get
    // as far as RegisterID.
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

class IdRegisterTest : public IdFileTest, public ::testing::WithParamInterface<std::tuple<TRegisterRow, EIdStore>>
{
protected:
    EIdStore Store() const override { return std::get<1>(GetParam()); }
};

TEST_P(IdRegisterTest, AppendsOrRefuses)
{
    const TRegisterRow &row = std::get<0>(GetParam());
    WriteIds(row.fsContent);
    // RegisterID takes the name of a variable, not a value, so the text goes through a string
    // variable first.
    ASSERT_TRUE(Run({ QStringLiteral("Sys.AssignVariable(\"Set\"; \"%1\"; Text)").arg(row.fsValue),
        Register(QStringLiteral("Text")) }));
    const QString error = QString::fromUtf8(row.fsError);
    EXPECT_EQ(fStation.Image("Reg"), error.isEmpty() ? siDone : siFailed);
    EXPECT_EQ(fStation.ErrorText("Reg"), error);
    if (!error.isEmpty()) {
        EXPECT_TRUE(fMsgs.Has(eError, error));
    }
    // A refused value must leave the content untouched.
    EXPECT_EQ(Ids(), AsStored(row.fsAfter ? row.fsAfter : row.fsContent));
}

INSTANTIATE_TEST_SUITE_P(Rows, IdRegisterTest,
    ::testing::Combine(::testing::ValuesIn(kRegister), ::testing::Values(isFile, isPool)), RowName<TRegisterRow>);

// The name after the section sign is the log column under which the registered value is found
// afterwards. The number 77 was not handed out before and is not the next one either, which
// registering does not ask for.
TEST_P(IdStoreTest, RegisterRecordsTheValueInItsLogColumn)
{
    WriteIds("#start\r\n");
    ASSERT_TRUE(Run({ "Sys.AssignVariable(\"Set\"; 77; Serial)",
        QStringLiteral("Sys.RegisterID(\"Reg\" \u00A7SerialNo; %1; Serial)").arg(File()) }));
    EXPECT_EQ(fStation.Image("Reg"), siDone);
    EXPECT_EQ(TValueLog::Instance()->Value("SerialNo"), "77");
}

INSTANTIATE_TEST_SUITE_P(Stores, IdStoreTest, ::testing::Values(isFile, isPool),
    [](const ::testing::TestParamInfo<EIdStore> &aInfo) { return StoreName(aInfo.param); });

// --- ID files served by a pool of the fleet database ------------------------------------

class IdPoolFileTest : public IdFileTest
{
protected:
    EIdStore Store() const override { return isPool; }
};

// The mapping is written with slashes in one mixture of cases, and the two steps use backslashes
// in two others, so the lookup has to ignore both differences. Nothing exists under that name, so
// the load-time check for the file must not apply to a mapped one. The pool was filled under the
// fixture's own file name; the second mapping just points another name to it.
TEST_F(IdPoolFileTest, AFileMappedByAnyOfItsNamesNeedNotBeThere)
{
    WriteIds("#start\r\n41\r\n");
    MapIdFile(QStringLiteral("//Server/Share/Boards.TXT"), QStringLiteral("ids"));
    const QString named = QStringLiteral("\\\\SERVER\\share\\boards.txt");
    ASSERT_TRUE(Run({ QStringLiteral("Sys.GetNextID(\"Next\"; %1; Serial)").arg(named),
        QStringLiteral("Sys.RegisterID(\"Reg\"; \\\\server\\SHARE\\Boards.txt; Serial)") }))
        << fMsgs.Texts(eError).join("\n").toStdString();
    EXPECT_EQ(fStation.Image("Next"), siDone) << fStation.ErrorText("Next").toStdString();
    EXPECT_EQ(fStation.Image("Reg"), siDone) << fStation.ErrorText("Reg").toStdString();
    EXPECT_EQ(TVariableManager::Instance()->GetAsInt("Serial"), 42);
    EXPECT_EQ(Ids(), "#start\r\n41\r\n42\r\n");
    EXPECT_TRUE(fMsgs.Has(eInfo,
        QStringLiteral("ID file \"%1\" is served by the fleet database's ID pool \"ids\"")
            .arg(ResolveFileName(named, false))));
}

// The lease row in the database must carry the station, the loaded definition and the hours from
// the settings.
TEST_F(IdPoolFileTest, TheNumberIsLeasedToThisSocketForTheHoursSet)
{
    QSettings store(TRegIO::Instance()->FileName(), QSettings::IniFormat);
    store.setValue("IdLeaseHours", "3");
    // Writes the setting to the file at once, so that whoever reads the settings file next finds
    // it.
    store.sync();
    WriteIds("#start\r\n");
    ASSERT_TRUE(Run({ Next() }));
    EXPECT_EQ(fStation.Image("Next"), siDone) << fStation.ErrorText("Next").toStdString();
    // The server compares the expiry with its own clock, so a difference to the clock of this
    // process does not matter. Three hours are 180 minutes; the lower limit of 179 leaves one
    // minute for the run.
    const TPgResult lease
        = fPool->Connection().Exec("SELECT number, holder, definition, expires_at > now() + interval '179 minutes', "
                                   "expires_at <= now() + interval '3 hours' FROM id_leases");
    ASSERT_EQ(lease.Rows(), 1);
    EXPECT_EQ(lease.Int(0, 0), 1);
    EXPECT_EQ(lease.Text(0, 1), IdFile::StationHolder());
    EXPECT_EQ(lease.Text(0, 2), TRegIO::Instance()->LastFile);
    EXPECT_EQ(lease.Text(0, 3), "t");
    EXPECT_EQ(lease.Text(0, 4), "t");
    // Keeps the three hours from reaching a later test that uses the same settings file.
    store.remove("IdLeaseHours");
}

// A mapped file whose pool cannot be asked is an error, with no falling back to the disk. The file
// does exist there with a valid header, so a fallback would show as a step that succeeds.
TEST_F(IdPoolFileTest, APoolThatCannotBeAskedFailsTheStepNamingIt)
{
    WriteIds("#start\r\n");
    TIdPoolService::Install(nullptr);
    ASSERT_TRUE(Run({ "Sys.AssignVariable(\"Preset\"; -1; Serial)", Next(), Register() }));
    EXPECT_EQ(fStation.Image("Next"), siFailed);
    EXPECT_EQ(fStation.ErrorText("Next"),
        "ID pool \"ids\": no fleet database is set (\"FleetDatabase\"), and \"FleetIds\" maps this ID file to one of "
        "its pools");
    EXPECT_EQ(fStation.ErrorText("Reg"), fStation.ErrorText("Next"));
    // The host is a folder, which libpq takes as the place of a Unix socket. No server listens
    // there, so the connection fails at once instead of waiting for a network timeout.
    TFleetIdService away(QStringLiteral("host=%1 port=5 dbname=none").arg(fStation.Path("")), QString(), 0);
    TIdPoolService::Install(&away);
    ASSERT_TRUE(Run({ "Sys.AssignVariable(\"Preset\"; -1; Serial)", Next() }));
    EXPECT_EQ(fStation.Image("Next"), siFailed);
    EXPECT_TRUE(fStation.ErrorText("Next").startsWith("ID pool \"ids\": the fleet database cannot be reached ("))
        << fStation.ErrorText("Next").toStdString();
    EXPECT_EQ(TVariableManager::Instance()->GetAsInt("Serial"), -1);
    // The service is a local variable, so it must be withdrawn before this function ends and
    // leaves a dangling pointer behind.
    TIdPoolService::Install(nullptr);
}

// Written as it is, the value would become two lines, the second of them a directive. The message
// shows the line break as \0D\0A, so the text stays on one line.
TEST(IdFileStoreTest, ValueWithLineBreakIsRefused)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("ids.txt");
    ASSERT_TRUE(TestSupport::WriteFile(file, "#start\r\n"));
    ASSERT_TRUE(TestSupport::RaisesMsg(
        [&] { IdFile::Register(file, "12\r\n#start"); }, 0x11A71E, "Invalid value \"12\\0D\\0A#start\"!"));
    EXPECT_EQ(TestSupport::ReadFile(file), "#start\r\n");
}

// A Greek capital omega has no place in the code page and is refused instead of being replaced by
// another character, which would register a different number. The euro sign has one, byte 0x80 as
// in Windows-1252.
TEST(IdFileStoreTest, ValueTheCodePageCannotHoldIsRefused)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("ids.txt");
    ASSERT_TRUE(TestSupport::WriteFile(file, "#start\r\n"));
    ASSERT_TRUE(TestSupport::Raises([&] { IdFile::Register(file, QStringLiteral("SN\u03A9")); },
        QStringLiteral("Value \"SN\u03A9\" cannot be written in the code page of the ID file!")));
    EXPECT_EQ(TestSupport::ReadFile(file), "#start\r\n");
    // A character of the code page is written as its byte.
    IdFile::Register(file, QStringLiteral("SN\u20AC"));
    EXPECT_EQ(TestSupport::ReadFile(file), "#start\r\nSN\x80\r\n");
}

// Sorting 3 and 1 makes NextId rewrite the file, and the result must look like the same file: same
// mode, no leftovers. The lease file made along the way takes over the mode, so whoever can use
// the one can use the other.
TEST(IdFileStoreTest, RewritesKeepNoTemporaryFileAndTheFileMode)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("ids.txt");
    ASSERT_TRUE(TestSupport::WriteFile(file, "#sorted\r\n#start\r\n3\r\n1\r\n"));
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    // Read back instead of using the flags just set, because Qt also reports the rights of the
    // current user, which were not among them.
    const QFileDevice::Permissions before = QFile::permissions(file);
    EXPECT_EQ(IdFile::NextId(file, true, TRange()), 4);
    EXPECT_EQ(TestSupport::ReadFile(file), "#sorted\r\n#start\r\n1\r\n3\r\n");
    // Hidden files are listed too, since a temporary file with a leading dot would otherwise go
    // unnoticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList { "ids.txt", "ids.txt.leases" }));
    EXPECT_EQ(QFile::permissions(file), before);
    EXPECT_EQ(QFile::permissions(IdFile::LeaseFileName(file)), before);
}

TEST(IdFileStoreTest, StationHoldingTheFileTooLongFailsTheStepInsteadOfHanging)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("ids.txt");
    ASSERT_TRUE(TestSupport::WriteFile(file, "#start\r\n"));
    // A descriptor of its own plays the other station. It stays open, and the lock with it, until
    // the loop below is done.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR);
    ASSERT_GE(fd, 0);
    // All zero apart from the type and the origin: start 0 with length 0 covers the whole file to
    // its end, and a lock on an open file description requires l_pid to be 0.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // This kind of lock belongs to the open file description, so it stands against another open of
    // the file in the same process. An ordinary F_SETLK lock belongs to the process and would not
    // hold up the calls below.
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
    // The two ways that write the ID file are tried in turn, each with a wait of 50 milliseconds:
    // registering, and getting a number in sorted mode.
    for (const bool sorted : { false, true }) {
        SCOPED_TRACE(sorted);
        EXPECT_TRUE(TestSupport::Raises(
            [&] {
                if (sorted)
                    IdFile::NextId(file, true, TRange(), 50);
                else
                    IdFile::Register(file, "1", 50);
            },
            QStringLiteral("Cannot lock file \"%1\". Resource temporarily unavailable").arg(file)));
    }
    ::close(fd);
    // The refused calls wrote nothing. With the descriptor closed the lock is gone, and the same
    // registration goes through.
    EXPECT_EQ(TestSupport::ReadFile(file), "#start\r\n");
    IdFile::Register(file, "1", 50);
    EXPECT_EQ(TestSupport::ReadFile(file), "#start\r\n1\r\n");
}

// --- leases of numbers handed out ---------------------------------------------------------------

struct TLeaseLineRow {
    const char *fsName;
    const char *fsLine;
    // Whether the line gives a lease at all; if not, the fields after it are not looked at.
    bool fbLease;
    long long fiNumber;
    const char *fsHolder;
    const char *fsExpires; // UTC
};

// The number ends at the first semicolon and the expiry begins after the last one, so what lies
// between is the holder even with a semicolon in it: "41;a;b:0;..." gives "a;b:0". An expiry in
// another zone is the same moment: 02:00 at +02:00 is 00:00 UTC. A line lacking one of the three
// parts gives no lease.
const TLeaseLineRow kLeaseLines[] = {
    { "Plain", "41;st1:0;2030-01-01T00:00:00Z", true, 41, "st1:0", "2030-01-01T00:00:00Z" },
    { "Blanks", "  41 ; st1:0 ; 2030-01-01T00:00:00Z ", true, 41, "st1:0", "2030-01-01T00:00:00Z" },
    { "HolderWithSemicolon", "41;a;b:0;2030-01-01T00:00:00Z", true, 41, "a;b:0", "2030-01-01T00:00:00Z" },
    { "OtherZone", "41;st1:0;2030-01-01T02:00:00+02:00", true, 41, "st1:0", "2030-01-01T00:00:00Z" },
    { "Comment", "# 41;st1:0;2030-01-01T00:00:00Z", false, 0, "", "" },
    { "NumberMissing", ";st1:0;2030-01-01T00:00:00Z", false, 0, "", "" },
    { "NotANumber", "4x;st1:0;2030-01-01T00:00:00Z", false, 0, "", "" },
    { "HolderMissing", "41; ;2030-01-01T00:00:00Z", false, 0, "", "" },
    { "ExpiryMissing", "41;st1:0", false, 0, "", "" },
    { "ExpiryNotADate", "41;st1:0;tomorrow", false, 0, "", "" },
};

void PrintTo(const TLeaseLineRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class LeaseLineTest : public ::testing::TestWithParam<TLeaseLineRow>
{
};

TEST_P(LeaseLineTest, ReadsTheLeaseOrSkipsTheLine)
{
    // The three lines end in CR LF, in LF and in nothing, so the parser meets each line end on the
    // way.
    const TLeaseLineRow &row = GetParam();
    // The line between two good ones: a bad line costs its own lease only.
    const IdFile::TLeases leases = IdFile::ParseLeases(
        QByteArray("1;a:0;2030-01-01T00:00:00Z\r\n") + row.fsLine + "\n2;b:0;2030-01-01T00:00:00Z");
    ASSERT_EQ(leases.size(), row.fbLease ? 3u : 2u);
    EXPECT_EQ(leases.front().fiNumber, 1);
    EXPECT_EQ(leases.back().fiNumber, 2);
    if (!row.fbLease)
        return;
    const IdFile::TLease &lease = leases[1];
    EXPECT_EQ(lease.fiNumber, row.fiNumber);
    EXPECT_EQ(lease.fsHolder, QString::fromUtf8(row.fsHolder));
    // Two QDateTime values are equal when they mean the same moment, whatever zone they were
    // written in.
    EXPECT_EQ(lease.fExpires, QDateTime::fromString(row.fsExpires, Qt::ISODate));
    // What is written reads back the same.
    EXPECT_EQ(IdFile::ParseLeases(IdFile::EncodeLeases(leases)), leases);
}

INSTANTIATE_TEST_SUITE_P(Rows, LeaseLineTest, ::testing::ValuesIn(kLeaseLines),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

// GetNextID and RegisterID of stations sharing a file, called the way the
// steps call them; the leases as the lease file holds them.
class IdLeaseTest : public ::testing::Test
{
protected:
    void SetUp() override { fsFile = fDir.filePath("ids.txt"); }
    void WriteIds(const QByteArray &aContent) { ASSERT_TRUE(TestSupport::WriteFile(fsFile, aContent)); }
    void WriteLeases(const IdFile::TLeases &aLeases)
    {
        // Sets up the leases of other stations directly, without a call of NextId in their name.
        ASSERT_TRUE(TestSupport::WriteFile(IdFile::LeaseFileName(fsFile), IdFile::EncodeLeases(aLeases)));
    }
    IdFile::TLeases Leases() const { return IdFile::ParseLeases(TestSupport::ReadFile(IdFile::LeaseFileName(fsFile))); }
    // The holder is passed in, so one process can play several stations one after the other.
    std::int64_t Next(const QString &aHolder, int iHours = 24)
    {
        return IdFile::NextId(fsFile, false, TRange(), IdFile::ciLockWaitMSecs, { aHolder, iHours });
    }
    // Negative hours give a moment in the past, for a lease that has run out.
    static QDateTime InHours(int iHours)
    {
        return QDateTime::currentDateTimeUtc().addSecs(iHours * 3600).addMSecs(-500);
    }
    // The one lease there is, which must be aHolder's on aNumber.
    ::testing::AssertionResult OnlyLease(std::int64_t aNumber, const QString &aHolder) const
    {
        // The size is checked first, so the first element is not touched when there is none. On
        // failure the content of the lease file goes into the message.
        const IdFile::TLeases leases = Leases();
        if (leases.size() != 1 || leases[0].fiNumber != aNumber || leases[0].fsHolder != aHolder)
            return ::testing::AssertionFailure() << TestSupport::ReadFile(IdFile::LeaseFileName(fsFile)).toStdString();
        return ::testing::AssertionSuccess();
    }

    QTemporaryDir fDir;
    QString fsFile;
};

TEST_F(IdLeaseTest, ANumberAnotherStationHoldsIsSkipped)
{
    // The last number is 5, so 6 would be next, but it is leased for another hour. The lease on 6
    // stays, one on 7 is added, and the ID file does not change, as nothing is registered yet.
    WriteIds("#start\r\n5\r\n");
    WriteLeases({ { 6, "other:0", InHours(1) } });
    EXPECT_EQ(Next("me:0"), 7);
    const IdFile::TLeases leases = Leases();
    ASSERT_EQ(leases.size(), 2u);
    EXPECT_EQ(leases[0].fiNumber, 6);
    EXPECT_EQ(leases[0].fsHolder, "other:0");
    EXPECT_EQ(leases[1].fiNumber, 7);
    EXPECT_EQ(leases[1].fsHolder, "me:0");
    EXPECT_EQ(TestSupport::ReadFile(fsFile), "#start\r\n5\r\n");
}

// A fixture for several units runs a process per socket: each is a holder
// of its own, so two sockets never program the same number.
TEST_F(IdLeaseTest, EachSocketOfTheStationIsAHolderOfItsOwn)
{
    // Socket 0 gets 6. Socket 3 finds 6 leased to another holder and gets 7, then 7 again, as that
    // lease is its own. The numbers come from calls without terms, where the holder is
    // StationHolder.
    WriteIds("#start\r\n5\r\n");
    std::vector<std::int64_t> numbers;
    for (int socket : { 0, 3, 3 }) {
        // The socket is chosen on a fresh instance each time, as in a process just started; the
        // release after the loop keeps socket 3 from staying chosen for later tests.
        TRegIO::InstanceRelease();
        TRegIO::Instance()->ChooseSocket(socket);
        EXPECT_EQ(IdFile::StationHolder(), QSysInfo::machineHostName() + ":" + QString::number(socket));
        numbers.push_back(IdFile::NextId(fsFile, false, TRange()));
    }
    TRegIO::InstanceRelease();
    EXPECT_EQ(numbers, (std::vector<std::int64_t> { 6, 7, 7 }));
}

TEST_F(IdLeaseTest, AnExpiredLeaseHoldsNothingAndGoes)
{
    WriteIds("#start\r\n5\r\n");
    // Ended an hour ago, so 6 is free again. The old entry must also be gone from the lease file,
    // or 6 would have two holders.
    WriteLeases({ { 6, "other:0", InHours(-1) } });
    EXPECT_EQ(Next("me:0"), 6);
    EXPECT_TRUE(OnlyLease(6, "me:0"));
}

TEST_F(IdLeaseTest, TheSameStationGetsItsNumberAgain)
{
    // A station's own lease does not make it skip the number: both calls give 6, and the second
    // does not add a second entry.
    WriteIds("#start\r\n5\r\n");
    EXPECT_EQ(Next("me:0"), 6);
    EXPECT_EQ(Next("me:0"), 6);
    EXPECT_TRUE(OnlyLease(6, "me:0"));
}

TEST_F(IdLeaseTest, RegisteringTheNumberEndsItsLease)
{
    // The entry is removed on registration. The other station then gets 7 because 6 stands in the
    // ID file, not because it is leased.
    WriteIds("#start\r\n5\r\n");
    EXPECT_EQ(Next("me:0"), 6);
    IdFile::Register(fsFile, "6");
    EXPECT_TRUE(Leases().empty());
    EXPECT_EQ(Next("other:0"), 7);
}

// A station that knows nothing of leases registers the number first.
TEST_F(IdLeaseTest, TakingAnotherNumberEndsTheEarlierLease)
{
    // Writing the file directly adds 6 without touching the lease file, so the lease on 6 is still
    // there when the next number is taken. It has to go then: a station holds one number at a
    // time, and leftovers would pile up.
    WriteIds("#start\r\n5\r\n");
    EXPECT_EQ(Next("me:0"), 6);
    WriteIds("#start\r\n5\r\n6\r\n");
    EXPECT_EQ(Next("me:0"), 7);
    EXPECT_TRUE(OnlyLease(7, "me:0"));
}

TEST_F(IdLeaseTest, ALeaseLastsTheHoursOfItsTerms)
{
    WriteIds("#start\r\n");
    // The clock is read before and after the call, so the expiry has to lie between the two
    // readings plus three hours, however long the call took. The lower limit gives way by 999
    // milliseconds for the fraction lost in writing.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(Next("me:0", 3), 1);
    const QDateTime after = QDateTime::currentDateTimeUtc();
    const IdFile::TLeases leases = Leases();
    ASSERT_EQ(leases.size(), 1u);
    // Written to the second.
    EXPECT_GE(leases[0].fExpires, before.addSecs(3 * 3600).addMSecs(-999));
    EXPECT_LE(leases[0].fExpires, after.addSecs(3 * 3600));
}

TEST_F(IdLeaseTest, ALeaseFileThatCannotBeWrittenFailsGetNextIdOnly)
{
    WriteIds("#start\r\n5\r\n");
    // A folder under the name of the lease file makes reading it fail, whatever rights the user
    // running the test has.
    ASSERT_TRUE(QDir().mkdir(IdFile::LeaseFileName(fsFile)));
    const QString failure = QStringLiteral("Cannot read file \"%1\". Is a directory");
    // Without a lease the number could go to two stations, so none is handed out.
    EXPECT_TRUE(TestSupport::Raises([&] { Next("me:0"); }, failure.arg(IdFile::LeaseFileName(fsFile))));
    // The registration stands; the lease it would end is the warning's.
    TMsgCatcher msgs;
    // By the time the lease is to be ended the number is already in the ID file. An error now
    // would make the caller believe that it is not, so a warning is all there is.
    IdFile::Register(fsFile, "6");
    EXPECT_EQ(TestSupport::ReadFile(fsFile), "#start\r\n5\r\n6\r\n");
    EXPECT_TRUE(msgs.Has(eWarning, failure.arg(IdFile::LeaseFileName(fsFile))));
}

TEST_F(IdFileTest, GetNextIdHoldsTheNumberForThisStationForTheHoursSet)
{
    QSettings store(TRegIO::Instance()->FileName(), QSettings::IniFormat);
    // A text that is no number and a zero both fall back to 24 hours, with a warning that is
    // looked for once after the loop.
    for (const auto &[setting, hours] : { std::pair<const char *, int> { "3", 3 }, { "soon", 24 }, { "0", 24 } }) {
        SCOPED_TRACE(setting);
        store.setValue("IdLeaseHours", setting);
        store.sync();
        // The lease file of the round before is still there. The holder is the same and 1 is not
        // registered, so the number comes again and its lease is replaced, which keeps the count
        // at one.
        WriteIds("#start\r\n");
        const QDateTime before = QDateTime::currentDateTimeUtc();
        ASSERT_TRUE(Run({ Next() }));
        EXPECT_EQ(fStation.Image("Next"), siDone);
        const IdFile::TLeases leases = IdFile::ParseLeases(TestSupport::ReadFile(IdFile::LeaseFileName(File())));
        ASSERT_EQ(leases.size(), 1u);
        EXPECT_EQ(leases[0].fiNumber, 1);
        EXPECT_EQ(leases[0].fsHolder, QSysInfo::machineHostName() + ":0");
        EXPECT_GE(leases[0].fExpires, before.addSecs(hours * 3600).addMSecs(-999));
        EXPECT_LE(leases[0].fExpires, QDateTime::currentDateTimeUtc().addSecs(hours * 3600));
    }
    EXPECT_TRUE(fMsgs.Has(eWarning, "Setting \"IdLeaseHours\" is not a positive number, the default is used"));
    store.remove("IdLeaseHours");
}

// --- load-time checks -----------------------------------------------------------------------

struct TIdInitRow {
    const char *fsName;
    const char *fsFunction;
    // The parameters as they stand in a definition, separated by semicolons.
    const char *fsParameter; // "@" stands for the folder
    const char *fsText;
    unsigned fiCode;
};

// The same missing third parameter is reported as index 2 of 2, since the index starts at 0. A
// variable is checked for its type by GetNextID, which stores a number in it, while RegisterID
// asks just that it exists.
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
        // The type of a variable comes from its first value here: Serial is an integer and Text a
        // string, which the row with the string variable depends on. "Nobody" is left undefined on
        // purpose.
        TVariableManager::Instance()->SetValue("Serial", 0);
        TVariableManager::Instance()->SetValue("Text", "");
    }
    void TearDown() override
    {
        // Both are shared by the whole process, so they are released for the next row to start
        // without variables or log values.
        TValueLog::InstanceRelease();
        TVariableManager::InstanceRelease();
    }
    TDeviceSys fDevice;
};

TEST_P(IdInitTest, LineFailsWithItsText)
{
    QTemporaryDir dir;
    // Brings the folder into its plain form, so that it matches the names in the expected
    // messages.
    const QString folder = QDir::cleanPath(dir.path());
    ASSERT_TRUE(TestSupport::WriteFile(folder + "/ids.txt", "#start\r\n"));
    // Has a directive and a body line but no "#start", which is what the row about the missing
    // directive needs.
    ASSERT_TRUE(TestSupport::WriteFile(folder + "/nostart.txt", "#sorted\r\n1\r\n"));
    const TIdInitRow &row = GetParam();
    const QString text = QString::fromUtf8(row.fsText).replace("@", folder);
    // Counted before the command is created, to show below that a command whose Init fails does
    // not stay with the device.
    const int owned = fDevice.OwnedCommandCount();
    ASSERT_TRUE(TestSupport::RaisesMsg(
        [&] {
            fDevice.Command(row.fsFunction)
                ->Init(row.fsFunction, QString::fromUtf8(row.fsParameter).replace("@", folder));
        },
        row.fiCode, text));
    EXPECT_EQ(fDevice.OwnedCommandCount(), owned);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, IdInitTest, ::testing::ValuesIn(kIdInit), [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

// --- stations sharing one file ----------------------------------------------------------------

// The numbers of the body; fails the test on a line that is not a number or
// on a number present twice.
QList<long long> BodyNumbers(const QByteArray &aContent, const QByteArray &aHeader)
{
    // The checks here do not stop the function, because GoogleTest's stopping ones need a function
    // returning nothing.
    EXPECT_TRUE(aContent.startsWith(aHeader)) << aContent.left(80).toStdString();
    QList<long long> numbers;
    QSet<long long> seen;
    // Splitting at LF leaves a CR at the end of a line, which the trimming removes. Blank lines
    // are passed over; a line cut off in the middle of a number can show as a duplicate or as a
    // number nobody registered.
    for (const QByteArray &line : aContent.mid(aHeader.size()).split('\n')) {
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

// What a station process printed: the numbers handed to it, the numbers it
// registered and the ones refused as duplicates.
struct TStationLog {
    // Sets, so a number handed to the same station twice counts once.
    QSet<long long> fNext;
    QSet<long long> fRegistered;
    QSet<long long> fDuplicates;
};

TStationLog ReadLog(QProcess &aProcess)
{
    // Reads what the process has printed and takes it out of QProcess, so a second call for the
    // same process finds nothing. The station flushes after each line, so what it reported before
    // a kill is in the pipe and can still be read.
    TStationLog log;
    const std::pair<const char *, QSet<long long> TStationLog::*> kinds[] = { { "next ", &TStationLog::fNext },
        { "registered ", &TStationLog::fRegistered }, { "duplicate ", &TStationLog::fDuplicates } };
    for (const QByteArray &line : aProcess.readAllStandardOutput().split('\n'))
        for (const auto &[prefix, numbers] : kinds)
            if (line.startsWith(prefix))
                (log.*numbers).insert(line.mid(qstrlen(prefix)).toLongLong());
    return log;
}

QSet<long long> Printed(QProcess &aProcess)
{
    // Uses up the whole output, so the numbers handed out and refused cannot be asked for
    // afterwards.
    return ReadLog(aProcess).fRegistered;
}

void StartStress(QProcess &aProcess, const QString &aFile, int iCount, bool bSorted, const QString &aHolder = {})
{
    // Without a holder the process runs as this host, and several such processes count as one and
    // the same station.
    QStringList arguments { aFile, QString::number(iCount), bSorted ? "1" : "0" };
    if (!aHolder.isEmpty())
        arguments << aHolder;
    aProcess.start(IDFILE_STRESS, arguments);
    ASSERT_TRUE(aProcess.waitForStarted());
}

class IdSharedTest : public ::testing::TestWithParam<bool>
{
protected:
    // The parameter is the sorted mode, and the header has to agree with what is passed to the
    // stations.
    QByteArray Header() const { return GetParam() ? "#sorted\r\n#start\r\n" : "#start\r\n"; }
    QTemporaryDir fDir;
};

TEST_P(IdSharedTest, TwoStationsNeverRegisterANumberTwice)
{
    const QString file = fDir.filePath("ids.txt");
    ASSERT_TRUE(TestSupport::WriteFile(file, Header()));
    // Both processes run without a holder name and so share one holder: leases do not keep them
    // apart, and both may be given the same number. The duplicate check under the lock decides,
    // and the slower one gets a new number. Each still ends with 150 registrations, the largest
    // number being 300.
    constexpr int ciEach = 150;
    QProcess a, b;
    StartStress(a, file, ciEach, GetParam());
    StartStress(b, file, ciEach, GetParam());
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
    // Equal in both directions: no reported registration is missing, and no number is in the file
    // that neither station reported.
    EXPECT_EQ(QSet<long long>(body.begin(), body.end()), printedA + printedB);
    // Nothing was skipped: the numbers run 1..2n.
    EXPECT_EQ(*std::max_element(body.begin(), body.end()), 2 * ciEach);
}

TEST_P(IdSharedTest, KilledStationLeavesAParsableFileWithEveryRegistration)
{
    const QString file = fDir.filePath("ids.txt");
    ASSERT_TRUE(TestSupport::WriteFile(file, Header()));
    QSet<long long> completed;
    // The file is kept from round to round, so each new process starts on what the killed one left
    // behind.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        QProcess station;
        // Far more numbers than it can register before the kill, so that it is still at work then.
        StartStress(station, file, 100000, GetParam());
        QThread::msleep(20 + QRandomGenerator::global()->bounded(150));
        ::kill(pid_t(station.processId()), SIGKILL);
        ASSERT_TRUE(station.waitForFinished(10000));
        // Read after the process has ended, when no more output can come.
        completed += Printed(station);
        const QList<long long> body = BodyNumbers(TestSupport::ReadFile(file), Header());
        const QSet<long long> present(body.begin(), body.end());
        EXPECT_TRUE(present.contains(completed)) << "a completed registration is missing";
        // At most the one registration in flight may be in the file unreported.
        EXPECT_LE(present.size() - completed.size(), round + 1);
    }
    // If each kill had come before the first registration, the checks above would have passed
    // without testing anything.
    EXPECT_GT(completed.size(), 0);
}

// Four stations of their own, one of them killed at a random moment again
// and again and started anew as another station. A number goes to one
// station only, so no registration is refused; the only numbers held back
// are those of stations killed while they held them.
TEST_P(IdSharedTest, StationsKilledAtRandomNeverShareANumber)
{
    const QString file = fDir.filePath("ids.txt");
    ASSERT_TRUE(TestSupport::WriteFile(file, Header()));
    constexpr int ciStations = 4;
    constexpr int ciKills = 12;
    std::array<std::unique_ptr<QProcess>, ciStations> stations;
    std::array<QString, ciStations> holders;
    std::map<QString, TStationLog> logs;
    int started = 0;
    // The counter goes up with each start, so a restarted process gets a new holder name and
    // cannot take over the lease of the one killed in its place.
    const auto start = [&](int i) {
        holders[i] = QStringLiteral("station%1:0").arg(++started);
        stations[i] = std::make_unique<QProcess>();
        StartStress(*stations[i], file, 1000000, GetParam(), holders[i]);
    };
    // Waits for the end before reading the log. The exit status tells a process that was killed
    // from one that had already stopped by itself on an error.
    const auto kill = [&](int i) {
        ::kill(pid_t(stations[i]->processId()), SIGKILL);
        ASSERT_TRUE(stations[i]->waitForFinished(10000));
        EXPECT_EQ(stations[i]->exitStatus(), QProcess::CrashExit) << stations[i]->readAllStandardError().toStdString();
        logs[holders[i]] = ReadLog(*stations[i]);
    };
    for (int i = 0; i < ciStations; ++i)
        start(i);
    for (int round = 0; round < ciKills; ++round) {
        QThread::msleep(20 + QRandomGenerator::global()->bounded(130));
        const int i = int(QRandomGenerator::global()->bounded(ciStations));
        kill(i);
        start(i);
    }
    // Gives the processes started last some time to work before they are all stopped.
    QThread::msleep(100);
    for (int i = 0; i < ciStations; ++i)
        kill(i);

    std::map<long long, QString> handedTo;
    QStringList shared;
    QSet<long long> registered;
    int duplicates = 0;
    for (const auto &[holder, log] : logs) {
        duplicates += int(log.fDuplicates.size());
        registered += log.fRegistered;
        // Each log belongs to one holder and lists a number once, so a number found a second time
        // here was given to two stations. In that case emplace leaves the first holder in place,
        // and the message can name both.
        for (const long long n : log.fNext) {
            const auto [at, fresh] = handedTo.emplace(n, holder);
            if (!fresh)
                shared << QStringLiteral("%1 to %2 and %3").arg(n).arg(at->second, holder);
        }
    }
    // Holders differ here, unlike in the test with two unnamed stations, so the leases alone must
    // prevent a number from being offered twice.
    EXPECT_EQ(duplicates, 0);
    EXPECT_TRUE(shared.isEmpty()) << shared.size() << " numbers handed out twice, first "
                                  << shared.value(0).toStdString();
    // Stops the test when nothing was registered; the largest number of an empty body, needed
    // below, does not exist.
    ASSERT_GT(registered.size(), 0);
    const QList<long long> body = BodyNumbers(TestSupport::ReadFile(file), Header());
    const QSet<long long> present(body.begin(), body.end());
    EXPECT_TRUE(present.contains(registered)) << "a completed registration is missing";
    QSet<long long> leased;
    QSet<QString> leaseHolders;
    // A station has one lease at most, so a holder found twice means that an earlier lease was not
    // ended.
    for (const IdFile::TLease &lease : IdFile::ParseLeases(TestSupport::ReadFile(IdFile::LeaseFileName(file)))) {
        leased.insert(lease.fiNumber);
        EXPECT_FALSE(leaseHolders.contains(lease.fsHolder)) << "two leases of " << lease.fsHolder.toStdString();
        leaseHolders.insert(lease.fsHolder);
    }
    QList<long long> heldBackByNobody;
    // A gap below the largest number is fine when a lease explains it: a station killed between
    // getting 7 and registering it leaves 7 leased while the others go on to 8. A gap without a
    // lease is a number lost.
    for (long long n = 1; n <= *std::max_element(body.begin(), body.end()); ++n)
        if (!present.contains(n) && !leased.contains(n))
            heldBackByNobody << n;
    EXPECT_TRUE(heldBackByNobody.isEmpty())
        << heldBackByNobody.size() << " numbers skipped, first " << heldBackByNobody.value(0);
}

// The flag becomes the name of the mode, so a failure shows which kind of file it happened with.
INSTANTIATE_TEST_SUITE_P(Modes, IdSharedTest, ::testing::Values(false, true),
    [](const auto &aInfo) { return aInfo.param ? std::string("Sorted") : std::string("Normal"); });

} // namespace
