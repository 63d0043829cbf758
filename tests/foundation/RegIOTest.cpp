/*
 * Checks how the settings singleton reads and writes its INI store: defaults, damaged or missing
 * values, refused files, port names, file names as keys, and the groups of single sockets. Tests
 * write a store by hand or save one, load it through TRegIO and often read the raw file again with
 * QSettings. The fixture redirects the settings folder to a temporary one before the singleton is
 * created, and releases singletons so that values can come only from the store. Warnings are
 * collected from the message sink, because a load reports a bad value there and still succeeds.
 */
#include "foundation/RegIO.h"
#include "foundation/Msg.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each test gets its own settings folder through XDG_CONFIG_HOME.
class RegIOTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fTmp.isValid());
        fsSaved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", fTmp.path().toLocal8Bit());
        // An instance made earlier may be tied to the former folder, so it is released once the
        // variable points to the temporary one.
        TRegIO::InstanceRelease();
        TMsgClass::Instance()->OnNewMsg = [this](void *, TMsgId aId, const QString &aText) {
            if (aId.TypeNo() == eWarning)
                fWarnings << aText;
        };
    }
    void TearDown() override
    {
        // The handler writes into fWarnings of this fixture, so the sink is released before the
        // fixture is destroyed.
        TMsgClass::ReleaseSingleton();
        TRegIO::InstanceRelease();
        qputenv("XDG_CONFIG_HOME", fsSaved);
    }

    // The path is spelled out instead of being taken from FileName(), so the place of the store is
    // itself under test.
    QString StoreFile() const { return fTmp.path() + "/Orv Software Design/Tevrin2.conf"; }

    QTemporaryDir fTmp;
    QByteArray fsSaved;
    QStringList fWarnings;
};

TEST_F(RegIOTest, FirstRunKeepsDefaults)
{
    TRegIO *reg = TRegIO::Instance();
    // False tells that there was no store to load, which is no failure: the members simply keep
    // their defaults.
    EXPECT_FALSE(reg->CurrentUserLoad());
    EXPECT_EQ(reg->Position, TRect());
    EXPECT_TRUE(reg->ShowToolbarTips);
    EXPECT_TRUE(reg->ShowErrorReportDlg);
    EXPECT_TRUE(reg->EndOnFailure);
    EXPECT_FALSE(reg->OptionsSkipErrors);
    EXPECT_TRUE(reg->LastFile.isEmpty());
}

TEST_F(RegIOTest, SaveThenLoadRoundTripsEveryValue)
{
    TRegIO *reg = TRegIO::Instance();
    // The flags whose defaults the first-run test pins are all turned round here, so one that was
    // not stored would come back wrong.
    reg->Position = { 10, 20, 810, 620 };
    reg->SplitterPosH = 250;
    reg->SplitterPosV = 120;
    reg->LastFile = "/stations/a/Main Test.tvd";
    reg->RecentFileList = "/a.tvd\r\n/b.tvd";
    reg->ViewMsgTrace = true;
    reg->ShowToolbarTips = false;
    reg->ShowToolbarCaption = true;
    reg->ShowTreeButtonAndLines = true;
    reg->ShowCmdLineInTreeView = true;
    reg->OptionsSkipErrors = true;
    reg->ShowErrorReportDlg = false;
    reg->EndOnFailure = false;
    reg->TextScale = 175;
    ASSERT_TRUE(reg->CurrentUserSave()) << reg->LastError.toStdString();
    EXPECT_EQ(reg->FileName(), StoreFile());

    // Only a new instance proves that the values went through the file; the old one would still
    // hold them in memory.
    TRegIO::InstanceRelease();
    TRegIO *again = TRegIO::Instance();
    ASSERT_TRUE(again->CurrentUserLoad());
    EXPECT_EQ(again->Position, (TRect { 10, 20, 810, 620 }));
    EXPECT_EQ(again->SplitterPosH, 250);
    EXPECT_EQ(again->SplitterPosV, 120);
    EXPECT_EQ(again->LastFile, QStringLiteral("/stations/a/Main Test.tvd"));
    EXPECT_EQ(again->RecentFileList, QStringLiteral("/a.tvd\r\n/b.tvd"));
    EXPECT_TRUE(again->ViewMsgTrace);
    EXPECT_FALSE(again->ShowToolbarTips);
    EXPECT_TRUE(again->ShowToolbarCaption);
    EXPECT_TRUE(again->ShowTreeButtonAndLines);
    EXPECT_TRUE(again->ShowCmdLineInTreeView);
    EXPECT_TRUE(again->OptionsSkipErrors);
    EXPECT_FALSE(again->ShowErrorReportDlg);
    EXPECT_FALSE(again->EndOnFailure);
    EXPECT_EQ(again->TextScale, 175);
    EXPECT_TRUE(fWarnings.isEmpty()) << fWarnings.join('\n').toStdString();

    // Reading the raw store fixes the key names and the form of the values: a false flag is stored
    // as 0, and the right edge 810 under "pr".
    QSettings raw(StoreFile(), QSettings::IniFormat);
    EXPECT_EQ(raw.value("eof").toInt(), 0);
    EXPECT_EQ(raw.value("pr").toInt(), 810);
}

TEST_F(RegIOTest, OlderStoreWithoutReportAndFailureFlagsLoadsBothOn)
{
    {
        // QSettings may write only when it is destroyed, so the enclosing braces make sure that
        // the file is complete before the load.
        QSettings raw(StoreFile(), QSettings::IniFormat);
        for (const char *key : { "pl", "pt", "pr", "pb", "ph", "pv", "vmt", "stt", "stc", "stb", "scl", "ose" })
            raw.setValue(key, 0);
        raw.setValue("lf", "");
        raw.setValue("rf", "");
    }
    TRegIO *reg = TRegIO::Instance();
    // Both flags are switched off first, so the load has to set them on actively and cannot pass
    // by leaving them alone.
    reg->ShowErrorReportDlg = false;
    reg->EndOnFailure = false;
    ASSERT_TRUE(reg->CurrentUserLoad());
    EXPECT_TRUE(reg->ShowErrorReportDlg);
    EXPECT_TRUE(reg->EndOnFailure);
    EXPECT_FALSE(reg->ShowToolbarTips);
    EXPECT_EQ(reg->TextScale, 100);
    // Keys that an older store cannot have, among them the text scale, take their defaults
    // silently, unlike a missing "pt" in the next test.
    EXPECT_TRUE(fWarnings.isEmpty());
}

TEST_F(RegIOTest, DamagedValuesKeepDefaultsWithAWarning)
{
    // A good value stands between the bad ones and an unreadable line follows: each setting is
    // judged by itself, so "ph" is still taken and the load as a whole succeeds.
    ASSERT_TRUE(TestSupport::WriteFile(StoreFile(), "[General]\npl=abc\nph=300\nstt=maybe\n\x01\x02garbage line\n"));
    TRegIO *reg = TRegIO::Instance();
    ASSERT_TRUE(reg->CurrentUserLoad());
    EXPECT_EQ(reg->Position.Left, 0);
    EXPECT_EQ(reg->SplitterPosH, 300);
    EXPECT_TRUE(reg->ShowToolbarTips);
    EXPECT_TRUE(fWarnings.contains(QStringLiteral("Setting \"pl\" is not a number, the default is used")))
        << fWarnings.join('\n').toStdString();
    EXPECT_TRUE(fWarnings.contains(QStringLiteral("Setting \"stt\" is not a number, the default is used")));
    EXPECT_TRUE(fWarnings.contains(QStringLiteral("Setting \"pt\" is missing, the default is used")));
}

TEST_F(RegIOTest, TextScaleOutsideItsRangeKeepsTheDefault)
{
    const struct {
        const char *fsName;
        const char *fsStored;
        int iExpected;
        bool bWarned;
    } rows[] = {
        { "Smallest", "50", 50, false },
        { "Largest", "400", 400, false },
        { "TooSmall", "49", 100, true },
        { "TooLarge", "401", 100, true },
        { "NoNumber", "big", 100, true },
    };
    for (const auto &row : rows) {
        fWarnings.clear();
        ASSERT_TRUE(TestSupport::WriteFile(StoreFile(), QByteArray("[General]\nlf=\ntsz=") + row.fsStored + "\n"));
        TRegIO::InstanceRelease();
        TRegIO *reg = TRegIO::Instance();
        // A value that is neither stored nor the default shows that a refused one leads to 100 and
        // not to what was set before.
        reg->TextScale = 250;
        ASSERT_TRUE(reg->CurrentUserLoad()) << row.fsName;
        EXPECT_EQ(reg->TextScale, row.iExpected) << row.fsName;
        // These short stores lack other keys and cause warnings for them too, so only those naming
        // "tsz" are counted.
        EXPECT_EQ(!fWarnings.filter(QStringLiteral("\"tsz\"")).isEmpty(), row.bWarned) << row.fsName;
    }
}

// A settings file is a few kilobytes: one of megabytes is not read at all,
// with the warning of an unreadable one, and not written over.
TEST_F(RegIOTest, AnOversizedStoreIsRefusedLikeAnUnreadableOne)
{
    // The two megabytes of padding come last, after valid settings. A reader that only stopped at
    // a limit would still have found those, so the empty results below show that nothing was taken
    // from the file.
    const QByteArray text = "[General]\nlf=/a.tvd\nHomePage=https://example.invalid/\nResultsFile=/r.jsonl\n"
                            "[Ports]\nCOM3=/dev/ttyUSB0\n[Pad]\npad="
        + QByteArray(2 << 20, 'x') + "\n";
    ASSERT_TRUE(TestSupport::WriteFile(StoreFile(), text));
    TRegIO *reg = TRegIO::Instance();
    EXPECT_FALSE(reg->CurrentUserLoad());
    EXPECT_EQ(fWarnings,
        QStringList { QStringLiteral("Settings file \"%1\" cannot be read, the defaults are used").arg(StoreFile()) });
    EXPECT_TRUE(reg->LastFile.isEmpty());
    EXPECT_TRUE(reg->PortMap.isEmpty());
    EXPECT_EQ(reg->HomePage(), QString());
    EXPECT_EQ(reg->ResultsFile(), QString());
    EXPECT_EQ(reg->StationValue(QStringLiteral("Ports"), QStringLiteral("COM3")), QString());
    EXPECT_EQ(reg->FileName(), StoreFile());
    // Saving is refused as well, since writing the defaults would destroy a store that was not
    // understood; the file must stay the same byte for byte.
    EXPECT_FALSE(reg->CurrentUserSave());
    EXPECT_EQ(reg->LastError, QStringLiteral("No permission to write in the user registry file!"));
    EXPECT_EQ(TestSupport::ReadFile(StoreFile()), text);
}

TEST_F(RegIOTest, UnwritableLocationReportsNoPermission)
{
    // A plain file where the settings folder should be cannot be written by
    // anyone, root included.
    ASSERT_TRUE(TestSupport::WriteFile(fTmp.path() + "/Orv Software Design", "not a folder"));
    TRegIO *reg = TRegIO::Instance();
    EXPECT_FALSE(reg->CurrentUserSave());
    EXPECT_EQ(reg->LastError, QStringLiteral("No permission to write in the user registry file!"));
}

TEST_F(RegIOTest, HeadlessSaveLeavesTheLayoutAlone)
{
    TRegIO *reg = TRegIO::Instance();
    reg->Position = { 1, 2, 3, 4 };
    ASSERT_TRUE(reg->CurrentUserSave());
    // Both values change in memory, but the save with false writes only LastFile, so the layout of
    // the first save is what comes back.
    reg->Position = { 9, 9, 9, 9 };
    reg->LastFile = "/x.tvd";
    ASSERT_TRUE(reg->CurrentUserSave(false));
    TRegIO::InstanceRelease();
    ASSERT_TRUE(TRegIO::Instance()->CurrentUserLoad());
    EXPECT_EQ(TRegIO::Instance()->Position, (TRect { 1, 2, 3, 4 }));
    EXPECT_EQ(TRegIO::Instance()->LastFile, QStringLiteral("/x.tvd"));
}

} // namespace

namespace {

TEST_F(RegIOTest, PortNamesMapToDevicePaths)
{
    // One key is in lower case on purpose: port 7 has to be found under "com7" too.
    ASSERT_TRUE(TestSupport::WriteFile(StoreFile(), "[General]\nlf=\n[Ports]\nCOM3=/dev/ttyUSB0\ncom7=/dev/pts/4\n"));
    TRegIO *reg = TRegIO::Instance();
    ASSERT_TRUE(reg->CurrentUserLoad());
    EXPECT_EQ(reg->PortDevicePath(3), QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(reg->PortDevicePath(7), QStringLiteral("/dev/pts/4"));
    // A port without an entry falls back to the serial device numbered one lower, so COM1 is
    // ttyS0.
    EXPECT_EQ(reg->PortDevicePath(1), QStringLiteral("/dev/ttyS0"));
    reg->LastFile = "/x.tvd";
    // Saving the other settings must not drop the hand-written port entries.
    ASSERT_TRUE(reg->CurrentUserSave());
    QSettings raw(StoreFile(), QSettings::IniFormat);
    EXPECT_EQ(raw.value("Ports/COM3").toString(), QStringLiteral("/dev/ttyUSB0"));
}

} // namespace

namespace {

TEST_F(RegIOTest, HomePageIsReadFromTheStoreAndNeverWritten)
{
    TRegIO *reg = TRegIO::Instance();
    EXPECT_EQ(reg->HomePage(), QString());
    ASSERT_TRUE(TestSupport::WriteFile(StoreFile(), "[General]\nHomePage=  https://example.invalid/  \n"));
    // No load took place since the empty answer above, so the value is read from the store at the
    // time of the call, with the blanks around it removed.
    EXPECT_EQ(reg->HomePage(), QStringLiteral("https://example.invalid/"));
    // The save leaves the entry in place although it has no member of its own to write back.
    ASSERT_TRUE(reg->CurrentUserSave());
    QSettings raw(StoreFile(), QSettings::IniFormat);
    EXPECT_EQ(raw.value("HomePage").toString().trimmed(), QStringLiteral("https://example.invalid/"));
}

} // namespace

namespace {

// File names as keys: the store itself would read "\\server\share\x.txt"
// as a path of groups and find no value under it.
TEST_F(RegIOTest, AGroupOfFileNamesIsReadAsWrittenAndAfterTheStoreRewroteIt)
{
    // The group holds what a person may write: a comment line, a line without a pair and a quoted
    // value. The first two are skipped and the quotes are removed. The bytes C3 84 are the UTF-8
    // form of U+00C4, and the group ends where "Ports" begins.
    ASSERT_TRUE(TestSupport::WriteFile(StoreFile(),
        "[General]\nlf=\n[FleetIds]\n; the line's ID files\n\\\\server\\share\\boards.txt = boards\n"
        "/mnt/ids/Other.TXT=other\n\\\\srv\\Share\\with space \xC3\x84.txt=\"sp\"\nno pair "
        "here\n[Ports]\nCOM3=/dev/x\n"));
    TRegIO *reg = TRegIO::Instance();
    const TRegIO::TLiteralGroup written { { "\\\\server\\share\\boards.txt", "boards" },
        { "/mnt/ids/Other.TXT", "other" }, { "\\\\srv\\Share\\with space \u00C4.txt", "sp" } };
    EXPECT_EQ(reg->LiteralGroup("FleetIds"), written);
    EXPECT_TRUE(reg->LiteralGroup("Nothing").empty());
    ASSERT_TRUE(reg->CurrentUserLoad());
    ASSERT_TRUE(reg->CurrentUserSave());
    // QSettings sorts the keys when it rewrites the store and writes a slash in a key as a
    // backslash. So /mnt/ids/Other.TXT returns as \mnt\ids\Other.TXT and moves to the end; neither
    // the order nor the kind of slash survives a save.
    const TRegIO::TLiteralGroup rewritten { { "\\\\server\\share\\boards.txt", "boards" },
        { "\\\\srv\\Share\\with space \u00C4.txt", "sp" }, { "\\mnt\\ids\\Other.TXT", "other" } };
    EXPECT_EQ(reg->LiteralGroup("FleetIds"), rewritten) << TestSupport::ReadFile(StoreFile()).toStdString();
}

// A station with a fixture for several units: the group of the process's
// socket maps ports over "Ports", adds defines and names the station.
const char kSocketStore[] = "[General]\nlf=\nStation=Line 4\n"
                            "[Ports]\nCOM3=/dev/ttyUSB0\nCOM4=/dev/ttyUSB1\n"
                            "[Socket2]\nPorts/COM3=/dev/ttyUSB5\nPorts\\com9=/dev/ttyUSB7\n"
                            "Defines/FIXTURE=2\nDefines/ADAPTER=SN:FT2,B\nStation=Line 4 right\n";

TEST_F(RegIOTest, TheSocketsGroupOverridesPortsAddsDefinesAndNamesTheStation)
{
    ASSERT_TRUE(TestSupport::WriteFile(StoreFile(), kSocketStore));
    TRegIO *reg = TRegIO::Instance();
    // The socket is chosen before the load, so that the load can lay that socket's group over the
    // general settings.
    reg->ChooseSocket(2);
    ASSERT_TRUE(reg->CurrentUserLoad());
    // COM3 stands in both groups and the socket's entry wins, COM4 falls through to "Ports", and
    // port 9 exists only for the socket, written with a backslash and in lower case.
    EXPECT_EQ(reg->PortDevicePath(3), QStringLiteral("/dev/ttyUSB5"));
    EXPECT_EQ(reg->PortDevicePath(4), QStringLiteral("/dev/ttyUSB1"));
    EXPECT_EQ(reg->PortDevicePath(9), QStringLiteral("/dev/ttyUSB7"));
    // The defines come in the order of their names, not of their lines. The comma in "SN:FT2,B"
    // must stay part of the value, although QSettings reads an unquoted comma as dividing a list.
    const TPresetDefines expected { { "ADAPTER", "SN:FT2,B" }, { "FIXTURE", "2" } };
    EXPECT_EQ(reg->SocketDefines, expected);
    EXPECT_EQ(reg->Station(), QStringLiteral("Line 4 right"));
    EXPECT_EQ(reg->Socket(), 2);
    EXPECT_TRUE(reg->SocketNamed());
}

TEST_F(RegIOTest, AnotherSocketKeepsTheStationsPortsAndName)
{
    ASSERT_TRUE(TestSupport::WriteFile(StoreFile(), kSocketStore));
    TRegIO *reg = TRegIO::Instance();
    // The store has no group for socket 1, so the general ports and station name hold and no
    // defines are added.
    reg->ChooseSocket(1);
    ASSERT_TRUE(reg->CurrentUserLoad());
    EXPECT_EQ(reg->PortDevicePath(3), QStringLiteral("/dev/ttyUSB0"));
    EXPECT_TRUE(reg->SocketDefines.empty());
    EXPECT_EQ(reg->Station(), QStringLiteral("Line 4"));
}

// fbNamed tells a socket that was really chosen from the 0 that is merely used when there is none.
struct TSocketSettingRow {
    const char *fsName;
    const char *fsStore;
    int fiSocket;
    bool fbNamed;
    bool fbWarning;
};

// A text that is no number and a negative number are treated alike: socket 0 is used, it does not
// count as named, and a warning is given. A missing setting ends the same way but without a
// warning.
const TSocketSettingRow kSocketSettings[] = {
    { "Unset", "[General]\nlf=\n", 0, false, false },
    { "Set", "[General]\nSocket=2\n[Socket2]\nDefines/FIXTURE=2\n", 2, true, false },
    { "NoNumber", "[General]\nSocket=left\n", 0, false, true },
    { "Negative", "[General]\nSocket=-1\n", 0, false, true },
};

// The base fixture already derives from the GoogleTest class, so the parameter is added through
// WithParamInterface; TestWithParam would bring in that base a second time.
class RegIOSocketSettingTest : public RegIOTest, public ::testing::WithParamInterface<TSocketSettingRow>
{
};

TEST_P(RegIOSocketSettingTest, TheSettingChoosesTheSocketWithoutTheCommandLine)
{
    const TSocketSettingRow &row = GetParam();
    ASSERT_TRUE(TestSupport::WriteFile(StoreFile(), row.fsStore));
    TRegIO *reg = TRegIO::Instance();
    reg->CurrentUserLoad();
    EXPECT_EQ(reg->Socket(), row.fiSocket);
    EXPECT_EQ(reg->SocketNamed(), row.fbNamed);
    // Only the row that sets socket 2 also has a group for it, so defines are expected just where
    // the socket is not 0.
    EXPECT_EQ(reg->SocketDefines.empty(), row.fiSocket == 0);
    EXPECT_EQ(
        fWarnings.contains(QStringLiteral("Setting \"Socket\" is not a number of 0 or more, 0 is used")), row.fbWarning)
        << fWarnings.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rows, RegIOSocketSettingTest, ::testing::ValuesIn(kSocketSettings),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

TEST_F(RegIOTest, TheCommandLinesSocketBeatsTheSetting)
{
    ASSERT_TRUE(TestSupport::WriteFile(StoreFile(), "[General]\nSocket=2\n"));
    TRegIO *reg = TRegIO::Instance();
    // Zero is a valid choice and not the same as choosing nothing: it beats the stored 2, and the
    // socket counts as named.
    reg->ChooseSocket(0);
    EXPECT_EQ(reg->Socket(), 0);
    EXPECT_TRUE(reg->SocketNamed());
}

} // namespace
