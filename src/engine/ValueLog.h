#pragma once

// The value log: one semicolon-separated row per finished run, appended to a
// text file that several stations may share.
//
// A row is never lost: it is appended under an exclusive lock after a fresh
// look at the file's last header line, and flushed to the disk before the
// lock is released. A row that could not be written stays queued and goes
// out, in order, with the next Write. The fresh look reads what was appended
// since this instance last wrote, as long as what it saw then is still in
// place; otherwise it reads back to the last header.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct TValueLogEncoding;
struct TValueLogTail;

class TValueLog
{
public:
    static TValueLog *Instance();
    // Frees the instance; rows still queued get a last attempt first.
    static void InstanceRelease();

    TValueLog();
    ~TValueLog();
    TValueLog(const TValueLog &) = delete;
    TValueLog &operator=(const TValueLog &) = delete;

    // Raises EMsg 090100 for a bad "%DATE" format or a missing folder.
    void Init(const QString &aFileName, const QString &aDateFormat);
    // Raises EMsg 090300 and keeps the previous format when invalid.
    void UpdateStartDateTimeFormat(const QString &aStartDateTimeFormat);
    // False when a column of that name (any letter case) exists already.
    bool Append(const QString &aValueName);
    void SetValue(const QString &Name, const QString &aValue);
    void SetStart();
    // Raises Exception with the OS's error text when the file cannot be
    // written; the row then stays queued for the next Write.
    void Write(bool aSuccess, const QString &aOperator);
    // Told of every write that failed, with its error text, also of the last
    // attempt when the instance is freed: a front end that must say so
    // outside its protocol (tevrin-cli, on standard error) listens here.
    static inline std::function<void(const QString &sError)> OnWriteError;

    QString FileName() const { return fsFileName; }
    QString DateTimeFormat() const { return fsDateTimeFormat; }
    QString Headers() const { return fsHeaders; }
    // The recorded value of a column; empty for an unknown one.
    QString Value(const QString &aName) const;
    int PendingRowCount() const { return int(fPending.size()); }
    // The bytes the last write read from the file.
    qint64 BytesReadByLastWrite() const { return fiBytesRead; }

    // Tests fix the clock; the default is the current local time.
    void SetClock(std::function<QDateTime()> aClock);
    // How long Write waits for another writer's lock before it gives up.
    void SetLockWaitLimit(int aMSecs) { fiLockWaitMSecs = aMSecs; }

private:
    struct TEntry {
        QString fsName;
        QString fsValue;
    };
    struct TPendingRow {
        QString fsHeaders;
        QString fsRow;
    };

    TEntry *Find(const QString &aName);
    const TEntry *Find(const QString &aName) const;
    void EnsureStartColumns();
    void ClearRow();
    QString RowText() const;
    void AppendPendingToFile();

    // What this instance knew of the file right after its last write.
    struct TKnownEnd {
        std::uint64_t fiDevice = 0;
        std::uint64_t fiInode = 0;
        int fiEncoding = -1; // none known
        qint64 fiSize = 0;
        qint64 fiHeaderAt = 0;
        QByteArray fsHeader; // the last header line, line end excluded
        QByteArray fsLastBytes; // the bytes just before fiSize
    };
    using TRead = std::function<QByteArray(qint64, qint64)>;
    TValueLogTail ScanTail(std::uint64_t iDevice, std::uint64_t iInode, qint64 iSize,
        const TValueLogEncoding &aEncoding, const TRead &aRead) const;
    TKnownEnd FKnown;
    qint64 fiBytesRead = 0;

    std::vector<TEntry> fslBuffer;
    std::vector<TPendingRow> fPending;
    QString fsFileName;
    QString fsDateTimeFormat = QStringLiteral("yyyy-mm-dd hh:nn:ss");
    QString fsHeaders;
    QDateTime fdtStartTime; // invalid while no start is set
    int fiLockWaitMSecs = 10000; // a station holding the lock longer is taken to be hung
    std::function<QDateTime()> fClock;
};

// How the bytes of an existing log file are laid out, so that appended lines
// match them: the byte-order mark decides the encoding, none means the
// system code page.
struct TValueLogEncoding {
    enum EKind { vekCodePage, vekUtf8, vekUtf16LE, vekUtf16BE };
    EKind fKind = vekCodePage;

    static TValueLogEncoding FromLeadingBytes(const QByteArray &aBytes);
    int BomSize() const;
    int UnitSize() const;
    QByteArray Encode(const QString &aText) const;
};

// What a writer must know of the end of a log file: whether its last line is
// complete and the raw bytes (line end excluded) of its last header line.
struct TValueLogTail {
    bool fbEndsWithLineEnd = true;
    // The last line end is a lone CR: a CR LF may have been cut after its CR.
    bool fbEndsWithCarriageReturn = false;
    int fiTornUnitBytes = 0; // bytes of a two-byte unit cut off at the end
    bool fbHasHeader = false;
    QByteArray fsLastHeader;
    qint64 fiHeaderAt = -1; // where the last header line begins
};

// Scans backwards from the end in chunks of aChunkSize bytes; aRead(offset,
// length) returns the file's bytes there. A header line begins with "Start"
// at the start of a line; CR, LF and CR LF all end a line. With aFrom, a
// position where a line begins, only the bytes from there on are looked at.
TValueLogTail ScanValueLogTail(const std::function<QByteArray(qint64, qint64)> &aRead, qint64 aSize,
    const TValueLogEncoding &aEncoding, qint64 aChunkSize = 65536, qint64 aFrom = 0);
