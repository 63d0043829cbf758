// The store as stations use it: several writer processes at once, writers
// killed at random moments, a disk that fills up and a folder that turns
// read-only. Each writer is a process of its own (results_store_writer).

#include "SyntheticRun.h"

#include "TestSupport.h"
#include "results/ResultsStore.h"
#include "results/Sqlite.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int ciSteps = 5;
constexpr int ciMeasurements = 2;

QProcess *StartWriter(const QString &sStore, int iRuns, QObject *aParent)
{
    auto *writer = new QProcess(aParent);
    writer->start(QStringLiteral(STORE_WRITER_PATH),
        { sStore, QString::number(iRuns), QString::number(ciSteps), QString::number(ciMeasurements) });
    return writer;
}

QSet<QString> StoredIds(const QByteArray &aOutput)
{
    QSet<QString> ids;
    for (const QByteArray &line : aOutput.split('\n'))
        if (line.startsWith("stored "))
            ids.insert(QString::fromLatin1(line.mid(7)));
    return ids;
}

// Every run in the store is whole: its case, its iSteps steps, their values
// and iMeasurements measurements each; the file itself is sound.
void ExpectWholeRuns(const QString &sStore, int iSteps, int iMeasurements, std::int64_t &iRuns)
{
    TSqliteDb db(sStore, false);
    EXPECT_EQ(db.QueryText("PRAGMA integrity_check"), QStringLiteral("ok"));
    iRuns = db.QueryInt("SELECT count(*) FROM runs");
    const QByteArray partial
        = QStringLiteral("SELECT count(*) FROM runs r WHERE "
                         "(SELECT count(*) FROM nodes n WHERE n.run_id = r.run_id) <> %1 "
                         "OR (SELECT count(*) FROM node_values v WHERE v.run_id = r.run_id) <> %1 "
                         "OR (SELECT count(*) FROM measurements m WHERE m.run_id = r.run_id) <> %2")
              .arg(1 + iSteps)
              .arg(iSteps * iMeasurements)
              .toUtf8();
    EXPECT_EQ(db.QueryInt(partial.constData()), 0);
}

class ResultsStoreProcessTest : public ::testing::Test
{
protected:
    QString File() const { return fDir.filePath(QStringLiteral("results.sqlite")); }
    // The folder a small disk of its own is mounted on where one can be.
    QString DiskFolder() const
    {
        const QString folder = fDir.filePath(QStringLiteral("disk"));
        EXPECT_TRUE(QDir().mkpath(folder));
        return folder;
    }
    // The unit's history holds the run stored before the refused one, alone.
    static void ExpectOnlyTheEarlierRun(const QString &sStore, const TSyntheticRun &aEarlier)
    {
        const std::vector<TStoredRun> runs = TResultsStore(sStore).UnitHistory(QStringLiteral("SN-1"));
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].RunUuid, aEarlier.Summary().RunUuid);
    }
    QTemporaryDir fDir;
};

} // namespace

TEST_F(ResultsStoreProcessTest, FourWritersAtOnceLoseNothingAndNeverFindTheStoreLocked)
{
    constexpr int writers = 4;
    constexpr int runs = 250;
    std::vector<QProcess *> processes;
    for (int i = 0; i < writers; ++i)
        processes.push_back(StartWriter(File(), runs, nullptr));
    QSet<QString> reported;
    for (QProcess *p : processes) {
        EXPECT_TRUE(p->waitForFinished(120000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().constData();
        reported += StoredIds(p->readAllStandardOutput());
        delete p;
    }
    EXPECT_EQ(reported.size(), writers * runs);
    std::int64_t stored = 0;
    ExpectWholeRuns(File(), ciSteps, ciMeasurements, stored);
    EXPECT_EQ(stored, writers * runs);
    TSqliteDb db(File(), false);
    EXPECT_EQ(db.QueryInt("SELECT count(DISTINCT run_uuid) FROM runs"), writers * runs);
}

// Killed at any moment, a writer leaves every committed run whole and no
// part of the one it was writing.
TEST_F(ResultsStoreProcessTest, AWriterKilledAtRandomMomentsLeavesOnlyWholeRuns)
{
    constexpr int kills = 20;
    QSet<QString> reported;
    for (int i = 0; i < kills; ++i) {
        QProcess writer;
        writer.start(QStringLiteral(STORE_WRITER_PATH),
            { File(), QStringLiteral("0"), QString::number(ciSteps), QString::number(ciMeasurements) });
        ASSERT_TRUE(writer.waitForStarted());
        // Every other kill comes while the store may still be made or
        // migrated; the rest once runs are going in, however slow the start.
        QByteArray early;
        if (i % 2 == 1) {
            ASSERT_TRUE(writer.waitForReadyRead(30000));
            early = writer.readAllStandardOutput();
        }
        QThread::msleep(QRandomGenerator::global()->bounded(i % 2 == 1 ? 0 : 10, i % 2 == 1 ? 30 : 120));
        ::kill(pid_t(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(10000));
        EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit);
        reported += StoredIds(early + writer.readAllStandardOutput());
    }
    std::int64_t stored = 0;
    ExpectWholeRuns(File(), ciSteps, ciMeasurements, stored);
    // A run is printed only after its commit: each printed one is there, and
    // at most the one per kill that was committed but not yet printed beside.
    TSqliteDb db(File(), false);
    TSqliteStatement select(db, "SELECT run_uuid FROM runs");
    QSet<QString> inStore;
    while (select.Step())
        inStore.insert(select.Text(0));
    EXPECT_TRUE(inStore.contains(reported));
    EXPECT_LE(stored, reported.size() + kills);
    EXPECT_GT(stored, 0);
}

// --- a full disk and a read-only folder ----------------------------------------

namespace {

// A small tmpfs of its own where the process may mount one (root, as in
// CI); unmounted again with the object.
class TSmallDisk
{
public:
    explicit TSmallDisk(const QString &sFolder)
        : FsFolder(sFolder)
    {
        fbMounted = geteuid() == 0
            && mount("tevrin-test", QFile::encodeName(sFolder).constData(), "tmpfs", 0, "size=512k") == 0;
    }
    ~TSmallDisk()
    {
        if (fbMounted)
            umount2(QFile::encodeName(FsFolder).constData(), MNT_DETACH);
    }
    bool Mounted() const { return fbMounted; }
    bool SetReadOnly(bool bReadOnly)
    {
        const unsigned long flags = MS_REMOUNT | (bReadOnly ? MS_RDONLY : 0);
        return mount("tevrin-test", QFile::encodeName(FsFolder).constData(), "tmpfs", flags, "size=512k") == 0;
    }

private:
    QString FsFolder;
    bool fbMounted = false;
};

// Fills the disk that holds sFolder to the last byte.
void FillDisk(const QString &sFolder)
{
    QFile filler(sFolder + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) { }
}

// In a child whose files may not grow beyond iLimit bytes (RLIMIT_FSIZE):
// the same full disk without a file system of its own. The child's exit
// status is 0 when it saw the store refuse the run, its message on stderr.
int StoreWithFileSizeLimit(const QString &sStore, rlim_t iLimit, int iSteps, QString &aMessage)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit { iLimit, iLimit };
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            TResultsStore store(sStore);
            store.Store(TSyntheticRun(iSteps, 10));
        } catch (const Exception &e) {
            const QByteArray text = e.Message().toUtf8();
            (void)!write(pipeFds[1], text.constData(), size_t(text.size()));
            _exit(0);
        }
        _exit(1);
    }
    close(pipeFds[1]);
    QByteArray text;
    char buffer[512];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    aMessage = QString::fromUtf8(text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST_F(ResultsStoreProcessTest, AFullDiskRefusesTheRunClearlyAndKeepsTheEarlierOnes)
{
    const QString folder = DiskFolder();
    const QString store = folder + QStringLiteral("/results.sqlite");
    TSmallDisk disk(folder);
    const TSyntheticRun earlier(3, 1, QStringLiteral("SN-1"));
    TResultsStore(store).Store(earlier);
    QString message;
    if (disk.Mounted()) {
        FillDisk(folder);
        try {
            TResultsStore(store).Store(TSyntheticRun(400, 10));
            FAIL() << "stored on a full disk";
        } catch (const Exception &e) {
            message = e.Message();
        }
    } else {
        const qint64 size = QFileInfo(store).size() + QFileInfo(store + QStringLiteral("-wal")).size();
        ASSERT_EQ(StoreWithFileSizeLimit(store, rlim_t(size + 8192), 400, message), 0);
    }
    EXPECT_TRUE(message.startsWith(QStringLiteral("Results store \"%1\": ").arg(store))) << message.toStdString();
    // On the tmpfs with the system's reason; beyond the file size limit
    // SQLite may see only a short write.
    if (disk.Mounted())
        EXPECT_TRUE(message.endsWith(QStringLiteral(" (No space left on device)"))) << message.toStdString();
    else
        EXPECT_TRUE(
            message.contains(QStringLiteral("disk I/O error")) || message.contains(QStringLiteral("disk is full")))
            << message.toStdString();
    QFile::remove(folder + QStringLiteral("/filler"));
    ExpectOnlyTheEarlierRun(store, earlier);
    std::int64_t stored = 0;
    ExpectWholeRuns(store, 3, 1, stored);
    EXPECT_EQ(stored, 1);
}

TEST_F(ResultsStoreProcessTest, AReadOnlyFolderRefusesTheRunClearlyAndKeepsTheEarlierOnes)
{
    const QString folder = DiskFolder();
    const QString store = folder + QStringLiteral("/results.sqlite");
    TSmallDisk disk(folder);
    const TSyntheticRun earlier(3, 1, QStringLiteral("SN-1"));
    TResultsStore(store).Store(earlier);
    // Root writes through any mode bits: a read-only mount is what stops it.
    if (disk.Mounted())
        ASSERT_TRUE(disk.SetReadOnly(true));
    else
        ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner)
            && QFile::setPermissions(store, QFileDevice::ReadOwner));
    QString message;
    try {
        TResultsStore(store).Store(TSyntheticRun(1, 1));
        FAIL() << "stored in a read-only folder";
    } catch (const Exception &e) {
        message = e.Message();
    }
    EXPECT_TRUE(message.startsWith(QStringLiteral("Results store \"%1\": ").arg(store))) << message.toStdString();
    const QString reason
        = disk.Mounted() ? QStringLiteral("Read-only file system") : QStringLiteral("Permission denied");
    EXPECT_EQ(message,
        QStringLiteral("Results store \"%1\": cannot write in the folder \"%2\" (%3)").arg(store, folder, reason));
    if (disk.Mounted())
        ASSERT_TRUE(disk.SetReadOnly(false));
    else
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(store, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ExpectOnlyTheEarlierRun(store, earlier);
}
