/*
 * Lets a step wait for a named file to appear in one folder, or remove such a file. The device
 * checks its folder when it is set up and watches it; a change there reaches, through FireResult,
 * the handler that a waiting command has put in the device's OnResult. A wait under way ends when
 * the file is seen, when the timer fires or on Cancel, and each of these stops the timer and takes
 * the handler away.
 */
#include "DeviceFlagFile.h"

#include "engine/ProcessRunner.h"
#include "foundation/CommaSeparatedValue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>

// Module number 70 is the skeleton's: a family copied from it takes the next
// free one.

TDeviceFlagFile::TDeviceFlagFile()
{
    (new DeviceFlagFile::TCmdCreateCmd(this))->RegisterAll();
}

TDeviceFlagFile::~TDeviceFlagFile() = default;

void TDeviceFlagFile::Info(QString &sName, QString &sVersion) const
{
    sName = QStringLiteral("Flag File");
    sVersion = QStringLiteral("V2.20.01");
}

void TDeviceFlagFile::Init(const QString &sDefinition)
{
    TMsg::Debug(QStringLiteral("TDeviceFlagFile.Init: ") + sDefinition);
    const TCommaSeparatedValue csv = TCommaSeparatedValue::WithLast(sDefinition);
    // In "FlagFile;Flag;/tmp/x" field 0 is the type, field 1 the name and field 2 the folder.
    const QString folder = csv.GetStringTrimmed(2);
    // False for a missing path and for a plain file alike, so both get this text. The check comes
    // before the members are set.
    if (!QFileInfo(folder).isDir())
        throw EMsg(QStringLiteral("Folder \"%s\" not found!"), { folder }, 0x70010A, 0);
    fsFolder = folder;
    FWatcher = std::make_unique<QFileSystemWatcher>(QStringList { folder });
    // The watcher is also the context object, so the connection goes with it when the device drops
    // it.
    QObject::connect(FWatcher.get(), &QFileSystemWatcher::directoryChanged, FWatcher.get(), [this] { FireResult(); });
}

QString TDeviceFlagFile::FilePath(const QString &sFile) const
{
    return QDir(fsFolder).filePath(sFile);
}

DeviceFlagFile::TCmdCreateCmd::TCmdCreateCmd(TDevice *AOwner)
    : TCmdFactory(AOwner, QStringLiteral("FlagFile TCmdCreateCmd.Init: %s %s"), 0x700263, 0x70030A)
{
    Add<TCmdClearFlag>(QStringLiteral("Clear"));
    Add<TCmdWaitFlag>(QStringLiteral("Wait"));
}

QString DeviceFlagFile::FileName(const QString &sText)
{
    // Trimmed before the checks, so " done " passes as "done" and blanks alone count as empty.
    const QString name = sText.trimmed();
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")
        || name.contains(QLatin1Char('/')))
        throw EMsg(QStringLiteral("Invalid flag file name \"%s\"!"), { name }, 0x70040A, 0);
    return name;
}

// --- Clear ------------------------------------------------------------------

void TCmdClearFlag::Init(const QString &sDefinition)
{
    const TCommaSeparatedValue csv = TCommaSeparatedValue::WithLast(sDefinition);
    fsFile = DeviceFlagFile::FileName(csv.GetString(1));
}

void TCmdClearFlag::Execute(const QString &sParameter)
{
    (void)sParameter;
    QFile file(static_cast<TDeviceFlagFile *>(Owner())->FilePath(fsFile));
    if (!file.exists() || file.remove()) {
        Conclude(crDone);
        return;
    }
    SetErrorTextFmt(QStringLiteral("Cannot remove \"%s\": %s!"), { fsFile, file.errorString() });
    TMsg::Error(ErrorText());
    Conclude(crFailed);
}

// --- Wait -------------------------------------------------------------------

TCmdWaitFlag::TCmdWaitFlag(TDevice *AOwner)
    : TCommand(AOwner)
{
    // A wait that decides a step never ends early: the timer checks the
    // steady clock before it fires.
    QObject::connect(&FTimer, &TWaitTimer::timeout, &FTimer, [this] { TimedOut(); });
}

void TCmdWaitFlag::Init(const QString &sDefinition)
{
    const TCommaSeparatedValue csv = TCommaSeparatedValue::WithLast(sDefinition);
    fsFile = DeviceFlagFile::FileName(csv.GetString(1));
    fiTimeoutMs = csv.GetInteger(2);
}

void TCmdWaitFlag::Execute(const QString &sParameter)
{
    (void)sParameter;
    SetErrorText(QString());
    // The watcher reports changes only: a file already there would fire nothing and the wait would
    // run out.
    if (Present()) {
        Finish(crOk);
        return;
    }
    if (fiTimeoutMs <= 0) {
        TimedOut();
        return;
    }
    // The watcher's events are queued: one that comes before this returns
    // finds the handler set.
    Owner()->OnResult = [this](void *) {
        // The event does not say which file changed, so the handler looks again.
        if (Present())
            Finish(crOk);
    };
    FTimer.start(fiTimeoutMs);
    TProcessRunner::AnnounceWaitOfStep(fiTimeoutMs);
}

void TCmdWaitFlag::Cancel()
{
    // Both go before the base cancels, so neither can conclude the command afterwards.
    FTimer.stop();
    Owner()->OnResult = nullptr;
    TCommand::Cancel();
}

bool TCmdWaitFlag::Present() const
{
    return QFileInfo::exists(static_cast<TDeviceFlagFile *>(Owner())->FilePath(fsFile));
}

void TCmdWaitFlag::TimedOut()
{
    SetErrorTextFmt(QStringLiteral("No file \"%s\" after %d ms!"), { fsFile, fiTimeoutMs });
    TMsg::Error(ErrorText());
    Finish(crFailed);
}

void TCmdWaitFlag::Finish(ECmdResult aResult)
{
    FTimer.stop();
    // Cleared before Conclude, so a handler set while that runs is not wiped here.
    Owner()->OnResult = nullptr;
    Conclude(aResult);
}
