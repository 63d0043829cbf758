/*
 * Drives the value log through its public calls and compares the resulting file byte for byte. The
 * fixture gives each test a temporary folder, a fresh TValueLog singleton and a clock that the
 * test moves by hand. Parameterised tests then vary what the file holds before a write and what
 * others do to it between two writes. The tail scan, which finds the last header from the end of a
 * file, is checked alone against a table and against a simple full split. At the end, real writer
 * processes share one file, and one of them is killed while it writes.
 */
#include "ValueLogRows.h"

#include "engine/ValueLog.h"
#include "foundation/Format.h"
#include "foundation/Msg.h"

#include "RaisesCheck.h"
#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <random>
#include <thread>
#include <unistd.h>

using TestSupport::ReadFile;
using TestSupport::WriteFile;

namespace {

// The start time the expected rows are built on: with the default format it is written as
// "2026-03-05 10:00:00".
const QDateTime kMorning(QDate(2026, 3, 5), QTime(10, 0, 0));

class ValueLogTest : public ::testing::Test
{
protected:
    // The current format settings are shared by the whole process, so they are saved before two of
    // them are pinned. The expected durations, such as "00:01:23", rely on this time format and
    // separator, not on the machine's locale.
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fSavedSettings = TFormatSettings::Current();
        TFormatSettings::Current().LongTimeFormat = QStringLiteral("hh:nn:ss");
        TFormatSettings::Current().TimeSeparator = QLatin1Char(':');
        fNow = kMorning;
        Reload();
    }
    void TearDown() override
    {
        // Releasing the log writes rows still queued, so it happens while the pinned settings and
        // the temporary folder still exist. It also drops the clock, which points into this
        // fixture.
        TValueLog::InstanceRelease();
        TFormatSettings::Current() = fSavedSettings;
    }

    // A fresh instance, as the next loaded definition gets it.
    TValueLog *Reload()
    {
        TValueLog::InstanceRelease();
        // The clock reads fNow at the moment of the call, so a test moves time by assigning fNow.
        // The lambda holds this fixture's address, hence the release in TearDown.
        TValueLog::Instance()->SetClock([this] { return fNow; });
        return TValueLog::Instance();
    }
    TValueLog *Log() { return TValueLog::Instance(); }
    QString Path(const QString &aName) const { return fDir.filePath(aName); }

    QTemporaryDir fDir;
    QDateTime fNow;
    TFormatSettings fSavedSettings;
};

// The message of what aCall raises, or "no error".
template <class TCall> QString RaisedMessage(TCall aCall)
{
    // The text is returned instead of checked here, so a caller can compare it whole or, as one
    // test does, just require that it is not "no error".
    try {
        aCall();
    } catch (const Exception &e) {
        return e.Message();
    }
    return QStringLiteral("no error");
}

// 83 seconds are written as 00:01:23. The second run sets no values, and its row shows a blank in
// both columns: SN1 and 4.93 do not carry over past SetStart. An empty operator is recorded as
// "Empty String".
TEST_F(ValueLogTest, FirstRunWritesTheHeaderAndLaterRunsOnlyRows)
{
    Log()->Init(Path("log.csv"), QString());
    EXPECT_TRUE(Log()->Append("Serial"));
    EXPECT_TRUE(Log()->Append("Voltage"));
    Log()->SetStart();
    fNow = kMorning.addSecs(83);
    Log()->SetValue("Serial", "SN1");
    // The column was registered as "Voltage"; lookup ignores case, and the header keeps the
    // spelling given to Append.
    Log()->SetValue("VOLTAGE", "4.93");
    Log()->Write(true, "Anna");

    fNow = QDateTime(QDate(2026, 3, 5), QTime(10, 5, 0));
    Log()->SetStart();
    fNow = fNow.addSecs(10);
    Log()->Write(false, QString());

    EXPECT_EQ(ReadFile(Path("log.csv")),
        QByteArray("Start;Duration;Serial;Voltage;Result;Operator\r\n"
                   "2026-03-05 10:00:00;00:01:23;SN1;4.93;Passed;Anna\r\n"
                   "2026-03-05 10:05:00;00:00:10; ; ;Failed;Empty String\r\n"));
}

// A header is written when the last one in the file differs from the log's own. Run c matches the
// header of run b and adds a row alone; run d needs a new header although the same one stands at
// the top of the file, because rows belong to the nearest header above them.
TEST_F(ValueLogTest, AnotherSetOfColumnsGetsItsOwnHeader)
{
    const QString file = Path("log.csv");
    const auto run = [&](const QStringList &aColumns, const QString &aOperator) {
        // Columns stay registered for the life of an instance, so each run needs a new one to
        // begin without those of the run before.
        TValueLog *log = Reload();
        log->Init(file, QString());
        for (const QString &column : aColumns)
            log->Append(column);
        log->Write(true, aOperator);
    };
    run({ "Serial", "Voltage" }, "a");
    run({ "Serial" }, "b");
    run({ "Serial" }, "c");
    run({ "Serial", "Voltage" }, "d");
    EXPECT_EQ(ReadFile(file),
        QByteArray("Start;Duration;Serial;Voltage;Result;Operator\r\n"
                   "-;-;;;Passed;a\r\n"
                   "Start;Duration;Serial;Result;Operator\r\n"
                   "-;-;;Passed;b\r\n"
                   "-;-;;Passed;c\r\n"
                   "Start;Duration;Serial;Voltage;Result;Operator\r\n"
                   "-;-;;;Passed;d\r\n"));
}

// A semicolon or line break inside a value would shift or split the row, so they are replaced on
// recording. The replacement is per character: CR LF turns into two question marks. An empty value
// becomes "Empty String", whereas a single blank stays as it is.
TEST_F(ValueLogTest, RecordedValuesCannotBreakTheRow)
{
    const struct {
        const char *fsName;
        QString fsValue;
        QString fsRecorded;
    } rows[] = {
        { "Semicolon", "a;b;c", "a,b,c" },
        { "LineBreak", "l1\r\nl2", "l1??l2" },
        { "Tab", "a\tb", "a?b" },
        { "Empty", "", "Empty String" },
        { "Blank", " ", " " },
        { "NonAscii", "M\u00fcller", "M\u00fcller" },
    };
    Log()->Append("Value");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        Log()->SetValue("Value", row.fsValue);
        EXPECT_EQ(Log()->Value("value"), row.fsRecorded);
    }
}

// The duration is a time of day, not a count of hours: 25 hours and 5 seconds come out as
// 01:00:05. A clock set back by 10 seconds gives zero and no negative time. Without SetStart both
// columns hold a dash.
TEST_F(ValueLogTest, StartAndDurationColumns)
{
    const struct {
        const char *fsName;
        bool fbStarted;
        qint64 fiSeconds; // from the start to the Write
        const char *fsExpected;
    } rows[] = {
        { "NoStart", false, 0, "-;-" },
        { "Minutes", true, 83, "2026-03-05 10:00:00;00:01:23" },
        { "WrapsAfterADay", true, 25 * 3600 + 5, "2026-03-05 10:00:00;01:00:05" },
        { "ClockWentBack", true, -10, "2026-03-05 10:00:00;00:00:00" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        // A file for each row of the table, so that the header is expected every time.
        const QString file = Path(QString::fromLatin1(row.fsName));
        Reload()->Init(file, QString());
        // The row before has moved the clock, and SetStart must read kMorning again for the
        // expected start to hold.
        fNow = kMorning;
        if (row.fbStarted)
            Log()->SetStart();
        fNow = kMorning.addSecs(row.fiSeconds);
        Log()->Write(true, "op");
        EXPECT_EQ(ReadFile(file), QByteArray("Start;Duration;Result;Operator\r\n") + row.fsExpected + ";Passed;op\r\n");
    }
}

// Both rows are timed from their own SetStart: the first runs from 0 to 120 seconds, the second
// from 120 to 210, which gives 00:01:30 and a start of 10:02:00. The serial number of the first
// part is blank in the second.
TEST_F(ValueLogTest, WriteInMidRunRestartsTheTiming)
{
    Log()->Init(Path("log.csv"), QString());
    Log()->Append("Serial");
    Log()->SetStart();
    Log()->SetValue("Serial", "SN7");
    fNow = kMorning.addSecs(120);
    Log()->Write(true, "op"); // WriteValueLog
    Log()->SetStart();
    fNow = kMorning.addSecs(210);
    Log()->Write(false, "op"); // end of the run
    EXPECT_EQ(ReadFile(Path("log.csv")),
        QByteArray("Start;Duration;Serial;Result;Operator\r\n"
                   "2026-03-05 10:00:00;00:02:00;SN7;Passed;op\r\n"
                   "2026-03-05 10:02:00;00:01:30; ;Failed;op\r\n"));
}

// Without a date format the placeholder becomes two digits each for year, month and day, so 5
// March 2026 gives 260305. The date comes from the injected clock, and all occurrences in the name
// are replaced.
TEST_F(ValueLogTest, DatePlaceholderNamesTheFile)
{
    const struct {
        const char *fsName;
        QString fsPattern;
        QString fsDateFormat;
        QString fsFile;
    } rows[] = {
        { "SixDigitDefault", "log_%DATE.csv", "", "log_260305.csv" },
        { "OwnFormatEveryOccurrence", "v%DATE_%DATE.csv", "yyyy-mm-dd", "v2026-03-05_2026-03-05.csv" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        Reload()->Init(Path(row.fsPattern), row.fsDateFormat);
        EXPECT_EQ(Log()->FileName(), Path(row.fsFile));
        Log()->Write(true, "op");
        EXPECT_TRUE(QFileInfo::exists(Path(row.fsFile)));
    }
}

// Init refuses a date format with an unclosed quote and a path whose folder is missing; it creates
// no folder itself. The message quotes the path as it was given, backslashes included.
TEST_F(ValueLogTest, InitErrors)
{
    const struct {
        const char *fsName;
        QString fsFile;
        QString fsDateFormat;
        QString fsText;
    } rows[] = {
        { "BadDateFormat", Path("log_%DATE.csv"), "yy'mm",
            "Invalid value log file date format: Invalid date-time format \"yy'mm\"" },
        { "MissingFolder", Path("nowhere/log.csv"), "",
            "Value log file directory does not exist: " + Path("nowhere/log.csv") },
        { "DriveLetter", "C:\\logs\\log.csv", "", "Value log file directory does not exist: C:\\logs\\log.csv" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        EXPECT_TRUE(
            TestSupport::RaisesMsg([&] { Reload()->Init(row.fsFile, row.fsDateFormat); }, 0x090100, 0, row.fsText));
        // A failed Init leaves no file name behind, so the log is in the same state as before any
        // Init.
        EXPECT_EQ(Log()->FileName(), QString());
    }
}

// The second format has an unclosed quote and is refused, after which the first is still in force
// for the row. Only the start column follows this format; the duration keeps its own.
TEST_F(ValueLogTest, StartFormatIsCheckedBeforeItIsKept)
{
    Log()->Init(Path("log.csv"), QString());
    Log()->UpdateStartDateTimeFormat("dd.mm.yyyy hh:nn");
    EXPECT_TRUE(TestSupport::RaisesMsg([&] { Log()->UpdateStartDateTimeFormat("yyyy 'x"); }, 0x090300, 0,
        "Invalid value log start date time format: Invalid date-time format \"yyyy 'x\""));
    EXPECT_EQ(Log()->DateTimeFormat(), "dd.mm.yyyy hh:nn");
    Log()->SetStart();
    Log()->Write(true, "op");
    EXPECT_EQ(ReadFile(Path("log.csv")),
        QByteArray("Start;Duration;Result;Operator\r\n"
                   "05.03.2026 10:00;00:00:00;Passed;op\r\n"));
}

// A log without Init is a valid state: Write raises nothing and creates no file, and the recorded
// value can still be read afterwards. Headers leaves out Result and Operator, which appear in the
// written header line.
TEST_F(ValueLogTest, WithoutAFileRowsAreDiscardedButColumnsWork)
{
    EXPECT_TRUE(Log()->Append("Serial"));
    Log()->SetValue("Serial", "SN1");
    Log()->Write(true, "op");
    EXPECT_EQ(Log()->Value("Serial"), "SN1");
    EXPECT_EQ(Log()->Headers(), "Start;Duration;Serial");
    EXPECT_TRUE(QDir(fDir.path()).isEmpty());
}

// The fixed names have to be compared even while no column is registered yet, which is the case
// this test adds to the next one.
TEST_F(ValueLogTest, AFirstColumnNamedLikeAFixedOneIsRefused)
{
    for (const char *name : { "start", "DURATION" }) {
        SCOPED_TRACE(name);
        Reload();
        EXPECT_FALSE(Log()->Append(name));
        EXPECT_EQ(Log()->Headers(), "Start;Duration");
    }
}

TEST_F(ValueLogTest, ColumnNamesAreUniqueIgnoringCase)
{
    EXPECT_TRUE(Log()->Append("Serial"));
    EXPECT_FALSE(Log()->Append("SERIAL"));
    EXPECT_FALSE(Log()->Append("start"));
    EXPECT_TRUE(Log()->Append("Voltage"));
    EXPECT_EQ(Log()->Headers(), "Start;Duration;Serial;Voltage");
}

// A value with an unknown name registers its column at the end, before Result and Operator, while
// an empty name is dropped. Serial is empty here and not a blank, because no SetStart came before
// the Write.
TEST_F(ValueLogTest, AValueForAnUnregisteredColumnGetsAHeaderColumn)
{
    Log()->Init(Path("log.csv"), QString());
    Log()->Append("Serial");
    Log()->SetValue("", "ignored");
    Log()->SetValue("Late", "7");
    Log()->Write(true, "op");
    EXPECT_EQ(ReadFile(Path("log.csv")),
        QByteArray("Start;Duration;Serial;Late;Result;Operator\r\n"
                   "-;-;;7;Passed;op\r\n"));
}

// Gives the text as UTF-16LE without a byte order mark; the tables put "\xFF\xFE" in front
// themselves where a file begins.
QByteArray Utf16Le(const QString &aText)
{
    TValueLogEncoding encoding;
    encoding.fKind = TValueLogEncoding::vekUtf16LE;
    return encoding.Encode(aText);
}

struct TAppendRow {
    const char *fsName;
    std::optional<QByteArray> fsExisting; // none: no file yet
    QByteArray fsAppended;
};

// GoogleTest finds this overload by the argument's type and prints the row's name in a failure,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const TAppendRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

// ValueLogTest is no parameterised fixture, so the parameter interface is mixed in beside it;
// TestWithParam would bring in a second Test base.
class AppendToFileTest : public ValueLogTest, public ::testing::WithParamInterface<TAppendRow>
{
};

// The operator name has characters outside ASCII, so each row also shows the
// encoding the appended bytes were given.
TEST_P(AppendToFileTest, AppendsInTheFilesOwnLayout)
{
    const TAppendRow &row = GetParam();
    const QString file = Path("log.csv");
    // Without a value the file is left missing, which is a different case from one that exists
    // with no bytes in it.
    if (row.fsExisting) {
        ASSERT_TRUE(WriteFile(file, *row.fsExisting));
    }
    Log()->Init(file, QString());
    Log()->Write(true, QString::fromUtf8("M\u00fcller \u20ac"));
    // The old content is part of the expectation, so a write that changed or cut existing bytes
    // would fail as well as one that appended the wrong ones.
    EXPECT_EQ(ReadFile(file), row.fsExisting.value_or(QByteArray()) + row.fsAppended);
}

const QByteArray kHeader = "Start;Duration;Result;Operator\r\n";
// In Windows-1252 the u with diaeresis is the byte FC and the euro sign 80, one byte each; in
// UTF-8 they take two and three.
const QByteArray kRow1252 = "-;-;Passed;M\xFCller \x80\r\n";

// What is appended depends on how the file ends. A torn row is closed with CR LF and needs no new
// header, but "Start;Dur" counts as the last header, differs from the log's own and so is followed
// by a full one. A file ending in CR gets just the LF. In the last UTF-16 row the stray "x" is
// half a unit: a zero byte completes it, and without that every later character would be read
// shifted by one byte.
INSTANTIATE_TEST_SUITE_P(Rows, AppendToFileTest,
    ::testing::Values(TAppendRow { "NewFileInCodePage", std::nullopt, kHeader + kRow1252 },
        TAppendRow { "EmptyFileInCodePage", QByteArray(), kHeader + kRow1252 },
        TAppendRow { "SameHeaderNotRepeated", kHeader + "-;-;Passed;x\r\n", kRow1252 },
        TAppendRow { "LineFeedOnlyFile", "Start;Duration;Result;Operator\n-;-;Passed;x\n", kRow1252 },
        TAppendRow { "OtherHeaderLast", kHeader + "Start;Duration;Serial;Result;Operator\r\n", kHeader + kRow1252 },
        TAppendRow { "TornRowIsEnded", kHeader + "-;-;Passed;x\r\n2026-03-05 09:00:00;00:0", "\r\n" + kRow1252 },
        TAppendRow { "TornHeaderIsEnded", kHeader + "Start;Dur", "\r\n" + kHeader + kRow1252 },
        TAppendRow { "TornInsideTheLineEnd", kHeader + "-;-;Passed;x\r", "\n" + kRow1252 },
        TAppendRow { "CarriageReturnOnlyFile", "Start;Duration;Result;Operator\r-;-;Passed;x\r", "\n" + kRow1252 },
        TAppendRow { "Utf8BomKept", "\xEF\xBB\xBF" + kHeader, "-;-;Passed;M\xC3\xBCller \xE2\x82\xAC\r\n" },
        TAppendRow { "Utf16BomKept", "\xFF\xFE" + Utf16Le(kHeader),
            Utf16Le(QString::fromUtf8("-;-;Passed;M\u00fcller \u20ac\r\n")) },
        TAppendRow { "Utf16TornUnitRealigned", "\xFF\xFE" + Utf16Le(kHeader) + "x",
            QByteArray(1, '\0') + Utf16Le(QString::fromUtf8("\r\n-;-;Passed;M\u00fcller \u20ac\r\n")) }),
    [](const ::testing::TestParamInfo<TAppendRow> &aInfo) { return std::string(aInfo.param.fsName); });

// The log's own header from its first write is no longer the last one when the other station has
// appended. Remembering "header already written" would put row c under the wrong columns.
TEST_F(ValueLogTest, HeaderIsCheckedAfreshAtEveryWrite)
{
    const QString file = Path("log.csv");
    Log()->Init(file, QString());
    Log()->Write(true, "a");
    // Meanwhile another station shares the file with other columns.
    const QByteArray other = "Start;Duration;Other;Result;Operator\r\n-;-;z;Passed;b\r\n";
    QFile peer(file);
    ASSERT_TRUE(peer.open(QIODevice::Append));
    peer.write(other);
    peer.close();
    Log()->Write(true, "c");
    EXPECT_EQ(ReadFile(file), kHeader + "-;-;Passed;a\r\n" + other + kHeader + "-;-;Passed;c\r\n");
}

// Makes rows that fit kHeader. A row takes 53 bytes plus the digits of its number, so 20000 rows
// come to 1,148,890 bytes. The tag letter tells whose rows they are.
QByteArray Rows(int iCount, char cTag)
{
    QByteArray rows;
    for (int i = 0; i < iCount; ++i)
        rows += "-;-;Passed;" + QByteArray(40, cTag) + QByteArray::number(i) + "\r\n";
    return rows;
}

// A long log is read back to its last header once; after that a write reads
// what other writers appended since, not what this one already saw.
TEST_F(ValueLogTest, AWriteReadsOnlyWhatWasAppendedSinceItLastLooked)
{
    const QString file = Path("log.csv");
    const QByteArray history = kHeader + Rows(20000, 'h'); // about 1 MB
    ASSERT_TRUE(WriteFile(file, history));
    Log()->Init(file, QString());
    Log()->Write(true, "a");
    // The only header stands at the very top, so the first write has to go back through all the
    // rows to find it.
    EXPECT_GE(Log()->BytesReadByLastWrite(), history.size() - kHeader.size());

    Log()->Write(true, "b");
    // The allowance of 256 bytes covers a short look at the end of the file, yet stays far below
    // the megabyte a second full scan would read.
    EXPECT_LE(Log()->BytesReadByLastWrite(), 256);

    const QByteArray peer = Rows(4000, 'p'); // another station, same columns
    QFile other(file);
    ASSERT_TRUE(other.open(QIODevice::Append));
    other.write(peer);
    other.close();
    Log()->Write(true, "c");
    // The lower bound matters too: the 226,890 new bytes may contain another header, so skipping
    // them would be wrong even though in this case they hold none.
    EXPECT_GE(Log()->BytesReadByLastWrite(), peer.size());
    EXPECT_LE(Log()->BytesReadByLastWrite(), peer.size() + 256);
    EXPECT_EQ(ReadFile(file), history + "-;-;Passed;a\r\n-;-;Passed;b\r\n" + peer + "-;-;Passed;c\r\n");
}

// What others did to the file between two writes of this one.
struct TPeerRow {
    const char *fsName;
    // Called with the log's path after the first write and before the second.
    std::function<void(const QString &)> fChange;
    QByteArray fsExpected; // the file after both writes
};

// Names the row in failure output; the struct holds a function, whose bytes would say nothing to a
// reader.
void PrintTo(const TPeerRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class PeerChangeTest : public ValueLogTest, public ::testing::WithParamInterface<TPeerRow>
{
};

// Whatever another writer or a person did in between, the second row goes
// under a header of its own columns and on a line of its own.
TEST_P(PeerChangeTest, TheNextWriteSeesWhatChanged)
{
    const TPeerRow &row = GetParam();
    const QString file = Path("log.csv");
    ASSERT_TRUE(WriteFile(file, kHeader + Rows(50, 'h')));
    Log()->Init(file, QString());
    // The first write makes the log remember how far it has looked. Without it the second would
    // scan the file from scratch, and the table would not test what happens to outdated knowledge.
    Log()->Write(true, "a");
    row.fChange(file);
    Log()->Write(true, "b");
    EXPECT_EQ(ReadFile(file), row.fsExpected);
}

// The file is closed when the function returns, so the bytes are in place before the log writes
// again. It returns void because ASSERT_TRUE needs that.
void AppendBytes(const QString &aFile, const QByteArray &aBytes)
{
    QFile file(aFile);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(aBytes);
}

const QByteArray kOtherHeader = "Start;Duration;Other;Result;Operator\r\n";
// The extra field makes the rows fit the five columns of kOtherHeader; the rows from Rows have
// four.
const QByteArray kOtherRows = Rows(60, 'o').replace("-;-;", "-;-;x;");

// The last cases cannot be told by size alone. After the first write the file has 2786 bytes, and
// the replacement has 6858, so it looks as if it had merely grown. Reading on from byte 2786 would
// meet rows but no header, and row b would land under the other columns.
INSTANTIATE_TEST_SUITE_P(Rows, PeerChangeTest,
    ::testing::Values(
        TPeerRow { "Nothing", [](const QString &) {}, kHeader + Rows(50, 'h') + "-;-;Passed;a\r\n-;-;Passed;b\r\n" },
        TPeerRow { "OtherColumnsAppended", [](const QString &f) { AppendBytes(f, kOtherHeader + kOtherRows); },
            kHeader + Rows(50, 'h') + "-;-;Passed;a\r\n" + kOtherHeader + kOtherRows + kHeader + "-;-;Passed;b\r\n" },
        TPeerRow { "TornLineAppended", [](const QString &f) { AppendBytes(f, "-;-;Pass"); },
            kHeader + Rows(50, 'h') + "-;-;Passed;a\r\n-;-;Pass\r\n-;-;Passed;b\r\n" },
        TPeerRow { "ReplacedByANewFile",
            [](const QString &f) {
                // Removing and creating gives a new file under the old name, unlike the last case,
                // which keeps the same file and changes its content.
                ASSERT_TRUE(QFile::remove(f));
                ASSERT_TRUE(WriteFile(f, kOtherHeader + kOtherRows + kOtherRows));
            },
            kOtherHeader + kOtherRows + kOtherRows + kHeader + "-;-;Passed;b\r\n" },
        TPeerRow {
            "CutShort", [](const QString &f) { ASSERT_TRUE(QFile::resize(f, 0)); }, kHeader + "-;-;Passed;b\r\n" },
        TPeerRow { "CutAndWrittenLongerInPlace",
            [](const QString &f) {
                // Here the file keeps its identity and ends up longer than before, so neither a
                // changed file nor a smaller size gives the cut away.
                ASSERT_TRUE(QFile::resize(f, 0));
                AppendBytes(f, kOtherHeader + kOtherRows + kOtherRows);
            },
            kOtherHeader + kOtherRows + kOtherRows + kHeader + "-;-;Passed;b\r\n" }),
    [](const ::testing::TestParamInfo<TPeerRow> &aInfo) { return std::string(aInfo.param.fsName); });

// The row is kept as it was at the failed Write, with its own start and duration, and goes out
// ahead of the next one. The second run starts at 5 seconds and ends at 7, hence 00:00:02. Both
// rows share one header, since the failed attempt wrote nothing.
TEST_F(ValueLogTest, FailedWriteKeepsTheRowForTheNextWrite)
{
    const QString file = Path("log.csv");
    Log()->Init(file, QString());
    Log()->Append("Serial");
    // Opening a folder for writing fails with EISDIR even for root, which a test based on file
    // permissions could not rely on.
    ASSERT_TRUE(QDir().mkdir(file)); // the name is taken by a folder
    Log()->SetStart();
    Log()->SetValue("Serial", "first");
    fNow = kMorning.addSecs(5);
    EXPECT_EQ(RaisedMessage([&] { Log()->Write(true, "op"); }),
        QStringLiteral("Cannot open file \"%1\". %2").arg(file, QString::fromLocal8Bit(strerror(EISDIR))));
    EXPECT_EQ(Log()->PendingRowCount(), 1);

    ASSERT_TRUE(QDir().rmdir(file));
    Log()->SetStart();
    Log()->SetValue("Serial", "second");
    fNow = kMorning.addSecs(7);
    Log()->Write(false, "op");
    EXPECT_EQ(Log()->PendingRowCount(), 0);
    EXPECT_EQ(ReadFile(file),
        QByteArray("Start;Duration;Serial;Result;Operator\r\n"
                   "2026-03-05 10:00:00;00:00:05;first;Passed;op\r\n"
                   "2026-03-05 10:00:05;00:00:02;second;Failed;op\r\n"));
}

// Linux offers /dev/full as a device that can be opened but fails each write with ENOSPC, so this
// reaches the write error and not the open error of the test before.
TEST_F(ValueLogTest, FullDiskIsReportedWithTheSystemsText)
{
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    Log()->Init("/dev/full", QString());
    EXPECT_EQ(RaisedMessage([&] { Log()->Write(true, "op"); }),
        QStringLiteral("Cannot write file \"/dev/full\". %1").arg(QString::fromLocal8Bit(strerror(ENOSPC))));
    // The row is still queued after the failure, and a later Init with another file does not drop
    // it.
    EXPECT_EQ(Log()->PendingRowCount(), 1);
    // The queued row follows the log to a file that can be written.
    Log()->Init(Path("log.csv"), QString());
    Log()->Write(false, "op");
    EXPECT_EQ(ReadFile(Path("log.csv")), kHeader + "-;-;Passed;op\r\n-;-;Failed;op\r\n");
}

TEST_F(ValueLogTest, QueuedRowsAreWrittenWhenTheLogIsReleased)
{
    const QString file = Path("log.csv");
    Log()->Init(file, QString());
    ASSERT_TRUE(QDir().mkdir(file));
    EXPECT_NE(RaisedMessage([&] { Log()->Write(true, "op"); }), "no error");
    ASSERT_TRUE(QDir().rmdir(file));
    // There is no further Write after the failure, so the release is the last chance to store the
    // row. The folder is removed first so that the file can be opened.
    TValueLog::InstanceRelease();
    EXPECT_EQ(ReadFile(file), kHeader + "-;-;Passed;op\r\n");
}

// The lock is an open file description lock. It belongs to this one open call, so it blocks the
// log although both are in the same process; a classic POSIX record lock is owned by the process
// and would not.
TEST_F(ValueLogTest, WriteWaitsForAnotherWritersLock)
{
    const QString file = Path("log.csv");
    ASSERT_TRUE(WriteFile(file, kHeader));
    const int peer = ::open(QFile::encodeName(file).constData(), O_RDWR);
    ASSERT_GE(peer, 0);
    // Zeroing matters: a length of 0 covers the file to its end however far it grows, and l_pid
    // must be 0 for this kind of lock.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(peer, F_OFD_SETLK, &lock), 0);
    std::atomic<bool> released { false };
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Set before the close that frees the lock. In the other order the write could finish
        // before the flag was set and seem not to have waited.
        released = true;
        ::close(peer);
    });
    Log()->Init(file, QString());
    Log()->Write(true, "op");
    // Read before the join, because afterwards the flag is true whether or not the write waited.
    const bool waited = released;
    holder.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(ReadFile(file), kHeader + "-;-;Passed;op\r\n");
}

// Unlike the test before, nobody frees the lock during the first write, so it gives up at the
// lowered limit with the text for EAGAIN and leaves the file untouched. Once the lock is gone, the
// next write stores rows a and b in that order.
TEST_F(ValueLogTest, AHeldLockFailsTheWriteAfterTheLimitAndKeepsTheRow)
{
    const QString file = Path("log.csv");
    ASSERT_TRUE(WriteFile(file, kHeader));
    const int peer = ::open(QFile::encodeName(file).constData(), O_RDWR);
    ASSERT_GE(peer, 0);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(peer, F_OFD_SETLK, &lock), 0);
    Log()->Init(file, QString());
    Log()->SetLockWaitLimit(50);
    EXPECT_EQ(RaisedMessage([&] { Log()->Write(true, "a"); }),
        QStringLiteral("Cannot lock file \"%1\". %2").arg(file, QString::fromLocal8Bit(strerror(EAGAIN))));
    EXPECT_EQ(ReadFile(file), kHeader);
    ::close(peer);
    Log()->Write(true, "b");
    EXPECT_EQ(ReadFile(file), kHeader + "-;-;Passed;a\r\n-;-;Passed;b\r\n");
}

// ---------------------------------------------------------------------------
// The tail scan

struct TTailRow {
    const char *fsName;
    TValueLogEncoding::EKind fKind;
    QByteArray fsBytes;
    bool fbEndsWithLineEnd;
    // The header's raw bytes in the file's encoding, without its line end; no value means that the
    // scan must find none.
    std::optional<QByteArray> fsHeader;
    // Bytes left over at the end that do not fill a UTF-16 unit: 1 for a file with an odd length.
    int fiTornUnitBytes = 0;
    bool fbEndsWithCarriageReturn = false;
};

void PrintTo(const TTailRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class TailScanTest : public ::testing::TestWithParam<TTailRow>
{
};

// Every row runs with chunk sizes that put chunk borders everywhere.
TEST_P(TailScanTest, FindsTheLastHeaderAndTheLastLineEnd)
{
    const TTailRow &row = GetParam();
    TValueLogEncoding encoding;
    encoding.fKind = row.fKind;
    // Stands in for reading a file at an offset; mid cuts the length at the end of the data, as a
    // file read would.
    const auto read = [&](qint64 aOffset, qint64 aLength) { return row.fsBytes.mid(aOffset, aLength); };
    // Chunks of 1, 3 and 5 bytes also split UTF-16 units and CR LF pairs, while 65536 takes each
    // sample in one piece. The result must not depend on the size.
    for (qint64 chunk : { 1, 2, 3, 5, 8, 65536 }) {
        SCOPED_TRACE(chunk);
        const TValueLogTail tail = ScanValueLogTail(read, row.fsBytes.size(), encoding, chunk);
        EXPECT_EQ(tail.fbEndsWithLineEnd, row.fbEndsWithLineEnd);
        EXPECT_EQ(tail.fiTornUnitBytes, row.fiTornUnitBytes);
        EXPECT_EQ(tail.fbEndsWithCarriageReturn, row.fbEndsWithCarriageReturn);
        EXPECT_EQ(tail.fbHasHeader, row.fsHeader.has_value());
        EXPECT_EQ(tail.fsLastHeader, row.fsHeader.value_or(QByteArray()));
    }
}

constexpr auto kCp = TValueLogEncoding::vekCodePage;

// An empty file counts as ending with a line end, so nothing is put in front of its first header.
// A line is a header if it begins with "Start" in exactly this case, even when torn or without a
// semicolon, as the UTF-16 row shows where a lone CR ends the line. "x;Start;A" is none, since the
// word must open the line. A byte order mark is not part of the first line.
INSTANTIATE_TEST_SUITE_P(Rows, TailScanTest,
    ::testing::Values(TTailRow { "Empty", kCp, "", true, std::nullopt },
        TTailRow { "HeaderAndRow", kCp, "Start;A\r\nx;1\r\n", true, "Start;A" },
        TTailRow { "LastOfTwoHeaders", kCp, "Start;A\r\nx\r\nStart;B\r\ny\r\nz\r\n", true, "Start;B" },
        TTailRow { "HeaderFarBack", kCp, "Start;A\r\n" + QByteArray("row;1\r\n").repeated(40), true, "Start;A" },
        TTailRow { "LineFeedsOnly", kCp, "Start;A\nx\nStart;B\ny\n", true, "Start;B" },
        TTailRow { "CarriageReturnsOnly", kCp, "Start;A\rx\rStart;B\ry\r", true, "Start;B", 0, true },
        TTailRow { "TornLastLine", kCp, "Start;A\r\nx;1\r\n2026-0", false, "Start;A" },
        TTailRow { "HeaderIsTornLastLine", kCp, "x\r\nStart;Du", false, "Start;Du" },
        TTailRow { "StartInsideALine", kCp, "x;Start;A\r\nyStart\r\n", true, std::nullopt },
        TTailRow { "NoHeader", kCp, "a\r\nb", false, std::nullopt },
        TTailRow { "CaseMatters", kCp, "start;A\r\n", true, std::nullopt },
        TTailRow { "Utf8BomBeforeHeader", TValueLogEncoding::vekUtf8, "\xEF\xBB\xBFStart;\xC3\xBC\r\n", true,
            "Start;\xC3\xBC" },
        TTailRow { "Utf16Header", TValueLogEncoding::vekUtf16LE, "\xFF\xFE" + Utf16Le("Start;A\r\nStart\rx\r\n"), true,
            Utf16Le("Start") },
        TTailRow { "Utf16TornUnit", TValueLogEncoding::vekUtf16LE, "\xFF\xFE" + Utf16Le("Start;A\r\n") + "x", false,
            Utf16Le("Start;A"), 1 }),
    [](const ::testing::TestParamInfo<TTailRow> &aInfo) { return std::string(aInfo.param.fsName); });

// The plain reading of a file: split it into lines, take the last header.
TValueLogTail NaiveTail(const QByteArray &aBytes)
{
    TValueLogTail tail;
    tail.fbEndsWithLineEnd = aBytes.isEmpty() || aBytes.endsWith('\r') || aBytes.endsWith('\n');
    tail.fbEndsWithCarriageReturn = aBytes.endsWith('\r');
    QByteArray line;
    // CR LF calls this twice, the second time with an empty line, which is no header and changes
    // nothing. That is why CR, LF and CR LF need no separate handling.
    const auto finish = [&] {
        if (line.startsWith("Start")) {
            tail.fbHasHeader = true;
            tail.fsLastHeader = line;
        }
        line.clear();
    };
    for (char ch : aBytes) {
        if (ch == '\r' || ch == '\n')
            finish();
        else
            line += ch;
    }
    // The last line may have no line end and can still be a header, as in "x\r\nStart;Du".
    finish();
    return tail;
}

// Compares the backward scan in chunks with the simple forward split on 400 random files. ASSERT
// stops at the first difference, and the trace then shows the bytes and the chunk size needed to
// repeat it.
TEST(TailScan, AgreesWithAPlainSplitOnGeneratedFiles)
{
    // The seed is fixed and the generator's sequence is set by the C++ standard, so every run
    // tests the same files.
    std::mt19937 random(20261218);
    // "St" and "art" can join into a header start, and separate CR and LF pieces can meet as a
    // pair, which whole lines would not produce.
    const char *pieces[] = { "Start", "Start;A", "x", ";", "\r", "\n", "\r\n", "St", "art" };
    // The inner lambda refers to the bytes without copying them, so the array must outlive the
    // scan; it does, as both belong to the same pass of the loop.
    const auto read = [](const QByteArray &aBytes) {
        return [&aBytes](qint64 aOffset, qint64 aLength) { return aBytes.mid(aOffset, aLength); };
    };
    for (int sample = 0; sample < 400; ++sample) {
        QByteArray bytes;
        const int count = int(random() % 30);
        for (int i = 0; i < count; ++i)
            bytes += pieces[random() % std::size(pieces)];
        // Sizes from 1 to 9 lie around the five letters of "Start", so chunk borders often fall
        // inside the word.
        const qint64 chunk = 1 + qint64(random() % 9);
        SCOPED_TRACE(bytes.toStdString() + " chunk " + std::to_string(chunk));
        const TValueLogTail expected = NaiveTail(bytes);
        const TValueLogTail tail = ScanValueLogTail(read(bytes), bytes.size(), TValueLogEncoding(), chunk);
        ASSERT_EQ(tail.fbEndsWithLineEnd, expected.fbEndsWithLineEnd);
        ASSERT_EQ(tail.fbEndsWithCarriageReturn, expected.fbEndsWithCarriageReturn);
        ASSERT_EQ(tail.fbHasHeader, expected.fbHasHeader);
        ASSERT_EQ(tail.fsLastHeader, expected.fsLastHeader);
    }
}

// ---------------------------------------------------------------------------
// Several writing processes

struct TParsedLog {
    // Counts and not a plain set, so that a row written twice is noticed as well as a missing one.
    std::map<std::pair<QString, int>, int> fRows; // (tag, seq) -> times present
    QStringList fMalformed;
};

// Splits the file at CR LF and checks every data line against the header
// above it; lines that are no whole row are collected, not counted.
TParsedLog ParseLog(const QByteArray &aBytes, int aPayloadSize)
{
    TParsedLog parsed;
    // Latin-1 maps each byte to one character, so torn bytes survive the conversion. A file ending
    // in CR LF leaves an empty last part, which is removed below.
    QStringList lines = QString::fromLatin1(aBytes).split(QStringLiteral("\r\n"));
    EXPECT_TRUE(lines.isEmpty() || lines.last().isEmpty()) << "the file must end with a line end";
    if (!lines.isEmpty())
        lines.removeLast();
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    QString header;
    for (const QString &line : lines) {
        // A damaged header goes to the malformed lines and leaves the current header as it was, so
        // later rows are still checked against the last whole one.
        if (line.startsWith(QLatin1String("Start"))) {
            if (line == ValueLogRows::Header("A") || line == ValueLogRows::Header("B"))
                header = line;
            else
                parsed.fMalformed.append(line);
            continue;
        }
        const QStringList fields = line.split(QLatin1Char(';'));
        const QString tag = fields.size() > 2 ? fields[2] : QString();
        bool isNumber = false;
        const int seq = fields.size() > 3 ? fields[3].toInt(&isNumber) : -1;
        // The row is rebuilt from its own tag and number and compared in full. Start and duration
        // are copied from the line, as they vary from run to run; the start is checked for its
        // form below.
        const QStringList expected = QStringList { fields.value(0), fields.value(1) }
            + ValueLogRows::Values(tag, seq, aPayloadSize)
            + QStringList { QStringLiteral("Passed"), QStringLiteral("op") };
        // A short line has no number and is rejected here before anything else is compared. A row
        // cut in its payload fails because the rebuilt payload has the full length.
        if (!isNumber || fields != expected || !stamp.match(fields[0]).hasMatch()) {
            parsed.fMalformed.append(line);
            continue;
        }
        // A whole row under the other tag's header is also a failure: it means that another writer
        // got in between the header and the row.
        EXPECT_EQ(header, ValueLogRows::Header(tag)) << "row " << seq << " of " << tag.toStdString();
        ++parsed.fRows[{ tag, seq }];
    }
    return parsed;
}

// Runs the writer program and gathers the sequence numbers it reports, one "row N" line on its
// standard output for each. Call Start first, then Finish for a normal end or Kill for a sudden
// one; both collect the remaining output, so Reported is complete afterwards.
class TWriterProcess
{
public:
    void Start(const QString &aFile, const QString &aTag, int aFirst, int aCount, int aPayloadSize)
    {
        // Taking the output as it arrives lets the test see progress while the writer is still
        // running.
        QObject::connect(&fProcess, &QProcess::readyReadStandardOutput, [this] { Collect(); });
        fProcess.start(QStringLiteral(VALUELOG_WRITER),
            { aFile, aTag, QString::number(aFirst), QString::number(aCount), QString::number(aPayloadSize) });
    }
    bool Finish()
    {
        const bool finished = fProcess.waitForFinished(120000);
        Collect();
        // A crash, a timeout and an exit code other than 0 all count as failure; the caller then
        // shows Errors.
        return finished && fProcess.exitStatus() == QProcess::NormalExit && fProcess.exitCode() == 0;
    }
    void Kill()
    {
        ::kill(pid_t(fProcess.processId()), SIGKILL);
        // SIGKILL cannot be caught, so the writer has no chance to finish its row. Waiting for its
        // end makes sure that the file no longer changes when the test goes on.
        fProcess.waitForFinished(30000);
        Collect();
    }
    QString Errors() { return QString::fromLocal8Bit(fProcess.readAllStandardError()); }
    const std::vector<int> &Reported() const { return fReported; }

private:
    void Collect()
    {
        fBuffer += fProcess.readAllStandardOutput();
        qsizetype end;
        // Output can arrive in pieces: "row 1" and then "2\n" must give 12, so an unfinished line
        // stays in the buffer until its line end comes.
        while ((end = fBuffer.indexOf('\n')) >= 0) {
            const QByteArray line = fBuffer.left(end);
            fBuffer.remove(0, end + 1);
            if (line.startsWith("row "))
                fReported.push_back(line.mid(4).toInt());
        }
    }

    QProcess fProcess;
    QByteArray fBuffer;
    std::vector<int> fReported;
};

// The two tags have different columns, so the writers force new headers on each other. Each of the
// 300 rows must be there once, whole and under its own header, which fails if checking the header
// and appending are not done under one lock.
TEST_F(ValueLogTest, TwoProcessesAppendingAtOnceLoseNothing)
{
    const QString file = Path("shared.csv");
    const int count = 150;
    const int payload = 3000;
    TWriterProcess a;
    TWriterProcess b;
    // Both are started before either is waited for, so that their writes can overlap.
    a.Start(file, "A", 0, count, payload);
    b.Start(file, "B", 0, count, payload);
    ASSERT_TRUE(a.Finish()) << a.Errors().toStdString();
    ASSERT_TRUE(b.Finish()) << b.Errors().toStdString();

    const TParsedLog parsed = ParseLog(ReadFile(file), payload);
    EXPECT_TRUE(parsed.fMalformed.isEmpty()) << parsed.fMalformed.join("\n").left(300).toStdString();
    EXPECT_EQ(parsed.fRows.size(), size_t(2 * count));
    for (const QString tag : { "A", "B" })
        for (int seq = 0; seq < count; ++seq)
            EXPECT_EQ((parsed.fRows.count({ tag, seq }) ? parsed.fRows.at({ tag, seq }) : 0), 1)
                << tag.toStdString() << seq;
}

TEST_F(ValueLogTest, KilledWriterLeavesEveryCompletedRowOnce)
{
    const QString file = Path("killed.csv");
    const int payload = 9000; // rows span pages, so a kill can tear one
    TWriterProcess victim;
    // The count of 0 goes with a writer that has to run on until it is killed; the wait below
    // needs 40 reported rows.
    victim.Start(file, "A", 0, 0, payload);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return victim.Reported().size() >= 40; }, std::chrono::seconds(60)))
        << victim.Errors().toStdString();
    victim.Kill();
    const std::vector<int> completed = victim.Reported();
    ASSERT_FALSE(completed.empty());
    // Rows are numbered in sequence, so the one after the last report is the one the kill may have
    // hit. It may also be complete in the file but unreported, which the size check below allows
    // for.
    const int inFlight = completed.back() + 1;

    TWriterProcess next;
    // Numbers from 100000 keep these rows apart from the victim's. Their success also shows that
    // the killed process left no lock behind.
    next.Start(file, "A", 100000, 5, payload);
    ASSERT_TRUE(next.Finish()) << next.Errors().toStdString();

    const TParsedLog parsed = ParseLog(ReadFile(file), payload);
    for (int seq : completed)
        EXPECT_EQ(parsed.fRows.count({ "A", seq }) ? parsed.fRows.at({ "A", seq }) : 0, 1) << seq;
    for (int seq = 100000; seq < 100005; ++seq)
        EXPECT_EQ(parsed.fRows.count({ "A", seq }) ? parsed.fRows.at({ "A", seq }) : 0, 1) << seq;
    // Only the row being written at the kill may be missing or torn; a torn
    // one is a line of its own, never merged with the next row.
    EXPECT_EQ(parsed.fRows.size(), completed.size() + 5 + parsed.fRows.count({ "A", inFlight }));
    ASSERT_LE(parsed.fMalformed.size(), 1);
    for (const QString &line : parsed.fMalformed) {
        // The row in flight without its start and duration, which the test cannot know.
        const QString row
            = QStringLiteral("A;%1;%2;Passed;op").arg(inFlight).arg(ValueLogRows::Payload("A", inFlight, payload));
        // Start and duration take 29 characters with their semicolons: 19 + 1 + 8 + 1. A torn line
        // up to that length cannot be compared further; the rest of a longer one must be the
        // beginning of the expected row, so bytes of the next row on the same line would fail.
        const bool tornRow = line.size() <= 29 || row.startsWith(line.mid(29));
        const bool tornHeader = ValueLogRows::Header("A").startsWith(line);
        EXPECT_TRUE(tornRow || tornHeader) << line.left(120).toStdString();
    }
}

} // namespace
