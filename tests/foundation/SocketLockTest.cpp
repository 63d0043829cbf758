#include "foundation/SocketLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Each test gets its own runtime folder through XDG_RUNTIME_DIR.
class SocketLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fRuntime.isValid());
        fsSaved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", fRuntime.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", fsSaved); }

    QString LockFile(int iSocket) const
    {
        return fRuntime.path() + QStringLiteral("/tevrin/socket-%1.lock").arg(iSocket);
    }

    QTemporaryDir fRuntime;
    QByteArray fsSaved;
};

// The lock is on the open file, so a second object of this same process is
// refused as another process would be.
TEST_F(SocketLockTest, ASecondHolderOfTheSameSocketIsRefusedWithTheFirstsProcess)
{
    TSocketLock first;
    ASSERT_EQ(first.Take(2), QString());
    TSocketLock second;
    EXPECT_EQ(second.Take(2),
        QStringLiteral("Socket 2 is in use by process %1 on this station (lock file %2)")
            .arg(getpid())
            .arg(LockFile(2)));
    EXPECT_EQ(QFileInfo(fRuntime.path() + QStringLiteral("/tevrin")).permissions() & QFileDevice::ReadOther,
        QFileDevice::Permissions());
}

TEST_F(SocketLockTest, OtherSocketsAreFree)
{
    TSocketLock first;
    ASSERT_EQ(first.Take(0), QString());
    TSocketLock second;
    EXPECT_EQ(second.Take(1), QString());
}

TEST_F(SocketLockTest, TheSocketIsFreeAgainOnceItsHolderIsGone)
{
    {
        TSocketLock first;
        ASSERT_EQ(first.Take(3), QString());
    }
    TSocketLock again;
    EXPECT_EQ(again.Take(3), QString());
    QFile file(LockFile(3));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray::number(qint64(getpid())) + '\n');
}

TEST_F(SocketLockTest, AFolderThatCannotBeMadeIsNamed)
{
    const QString blocked = fRuntime.path() + QStringLiteral("/file");
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    qputenv("XDG_RUNTIME_DIR", blocked.toLocal8Bit());
    TSocketLock lock;
    EXPECT_EQ(lock.Take(0),
        QStringLiteral("Cannot make the folder \"%1/tevrin\" for the socket's lock file: Not a directory")
            .arg(blocked));
}

TEST_F(SocketLockTest, WithoutARuntimeFolderTheTemporaryFolderHoldsOneOfTheUsersOwn)
{
    const bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", fRuntime.path().toLocal8Bit());
    qunsetenv("XDG_RUNTIME_DIR");
    TSocketLock lock;
    EXPECT_EQ(lock.Take(4), QString());
    EXPECT_TRUE(QFile::exists(fRuntime.path() + QStringLiteral("/tevrin-%1/socket-4.lock").arg(getuid())));
    if (hadTmp)
        qputenv("TMPDIR", savedTmp);
    else
        qunsetenv("TMPDIR");
}

TEST_F(SocketLockTest, AFolderOthersCanWriteIsRefused)
{
    ASSERT_TRUE(QDir(fRuntime.path()).mkdir(QStringLiteral("tevrin")));
    ASSERT_TRUE(QFile::setPermissions(fRuntime.path() + QStringLiteral("/tevrin"),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::WriteOther
            | QFileDevice::ExeOther));
    TSocketLock lock;
    EXPECT_EQ(lock.Take(0),
        QStringLiteral("The folder \"%1/tevrin\" for the socket's lock file is not this user's alone")
            .arg(fRuntime.path()));
}

} // namespace
