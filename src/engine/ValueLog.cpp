/*
 * Collects named values into a row and appends finished rows to a semicolon-separated text file.
 * Init sets the file, SetStart begins a row, SetValue fills it, and Write queues the row with its
 * header and hands the queue to AppendPendingToFile. That method locks the file, detects its
 * encoding, scans its end for the last header and for torn lines, and writes a header where it
 * differs from the one before. Rows that fail to reach the disk stay queued for the next Write or
 * the destructor. FKnown remembers the end of the last successful write, so the next scan can be
 * short.
 */
#include "ValueLog.h"

#include "foundation/CodePage.h"
#include "foundation/FileNames.h"
#include "foundation/Format.h"
#include "foundation/LockedFile.h"
#include "foundation/Msg.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr qint64 kMSecsPerDay = 24 * 60 * 60 * 1000;

// The pointer lives in a function-local static, so it is made on first use, and resetting it
// destroys the log.
std::unique_ptr<TValueLog> &SingleInstance()
{
    static std::unique_ptr<TValueLog> instance;
    return instance;
}

// A recorded text must not break the row: no control characters, no
// separator, and an empty text must stay visible.
QString SanitizedValue(const QString &aValue)
{
    if (aValue.isEmpty())
        return QStringLiteral("Empty String");
    QString value = aValue;
    // Replaces one character by one, so "a;b" with a trailing line feed becomes "a,b?" and the
    // length stays the same.
    for (QChar &ch : value) {
        if (ch.unicode() < 32)
            ch = QLatin1Char('?');
        else if (ch == QLatin1Char(';'))
            ch = QLatin1Char(',');
    }
    return value;
}

// Reads at an absolute offset and retries when a signal interrupts. The result can be shorter than
// aLength if the file ends early, so a caller that needs all the bytes must check the size.
QByteArray ReadAt(int aFd, qint64 aOffset, qint64 aLength, const QString &aFileName)
{
    QByteArray bytes(aLength, '\0');
    qint64 done = 0;
    while (done < aLength) {
        const ssize_t got = ::pread(aFd, bytes.data() + done, size_t(aLength - done), off_t(aOffset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            RaiseFileError("Cannot read file \"%s\". %s", aFileName, errno);
        if (got == 0)
            break; // shorter than fstat said: treat what is there as the file
        done += got;
    }
    bytes.truncate(done);
    return bytes;
}

} // namespace

// ---------------------------------------------------------------------------
// Encoding and tail scan

TValueLogEncoding TValueLogEncoding::FromLeadingBytes(const QByteArray &aBytes)
{
    // Without a byte order mark the encoding keeps its default kind; that is also the case for a
    // new, empty file.
    TValueLogEncoding encoding;
    if (aBytes.startsWith("\xEF\xBB\xBF"))
        encoding.fKind = vekUtf8;
    else if (aBytes.startsWith("\xFF\xFE"))
        encoding.fKind = vekUtf16LE;
    else if (aBytes.startsWith("\xFE\xFF"))
        encoding.fKind = vekUtf16BE;
    return encoding;
}

int TValueLogEncoding::BomSize() const
{
    switch (fKind) {
    case vekUtf8:
        return 3;
    case vekUtf16LE:
    case vekUtf16BE:
        return 2;
    case vekCodePage:
        break;
    }
    return 0;
}

int TValueLogEncoding::UnitSize() const
{
    return (fKind == vekUtf16LE || fKind == vekUtf16BE) ? 2 : 1;
}

QByteArray TValueLogEncoding::Encode(const QString &aText) const
{
    switch (fKind) {
    case vekCodePage:
        return CodePage::FromUnicode(aText);
    case vekUtf8:
        return aText.toUtf8();
    case vekUtf16LE:
    case vekUtf16BE:
        break;
    }
    // UTF-16 is put together byte by byte, so the order does not depend on the machine: 'S' gives
    // 53 00 in little endian and 00 53 in big endian. No byte order mark is added.
    QByteArray bytes;
    bytes.reserve(aText.size() * 2);
    for (QChar ch : aText) {
        const char low = char(ch.unicode() & 0xFF);
        const char high = char(ch.unicode() >> 8);
        bytes.append(fKind == vekUtf16LE ? low : high);
        bytes.append(fKind == vekUtf16LE ? high : low);
    }
    return bytes;
}

namespace {

// Finds line ends and headers in raw bytes by comparing them with patterns encoded once in the
// file's own encoding, so the log need not be decoded. Indexes passed in must lie on a unit
// boundary with a whole unit behind them.
class TTailScanner
{
public:
    explicit TTailScanner(const TValueLogEncoding &aEncoding)
        : fiUnit(aEncoding.UnitSize())
        , fsCr(aEncoding.Encode(QStringLiteral("\r")))
        , fsLf(aEncoding.Encode(QStringLiteral("\n")))
        , fsStart(aEncoding.Encode(QStringLiteral("Start")))
    {
    }

    int Unit() const { return fiUnit; }

    // CR and LF each count as a line end. A CR LF pair therefore encloses an empty line, which is
    // too short to pass as a header.
    bool IsLineEnd(const QByteArray &aBytes, qint64 aIndex) const
    {
        const char *unit = aBytes.constData() + aIndex;
        // Every byte of a long log passes here when it is first read.
        if (fiUnit == 1)
            return *unit == fsCr[0] || *unit == fsLf[0];
        return std::memcmp(unit, fsCr.constData(), 2) == 0 || std::memcmp(unit, fsLf.constData(), 2) == 0;
    }

    bool IsCarriageReturn(const QByteArray &aBytes, qint64 aIndex) const
    {
        return QByteArrayView(aBytes.constData() + aIndex, fiUnit) == fsCr;
    }

    // A header is any line that begins with "Start", the first column EnsureStartColumns puts into
    // each header.
    bool IsHeader(const QByteArray &aBytes, qint64 aFrom, qint64 aTo) const
    {
        return aTo - aFrom >= fsStart.size() && QByteArrayView(aBytes.constData() + aFrom, fsStart.size()) == fsStart;
    }

private:
    int fiUnit;
    QByteArray fsCr;
    QByteArray fsLf;
    QByteArray fsStart;
};

} // namespace

// Reads backwards in chunks until it meets the last header, and also tells how the file ends.
// aFrom limits how far back it goes and must be the start of a line on a unit boundary.
TValueLogTail ScanValueLogTail(const std::function<QByteArray(qint64, qint64)> &aRead, qint64 aSize,
    const TValueLogEncoding &aEncoding, qint64 aChunkSize, qint64 aFrom)
{
    const TTailScanner scanner(aEncoding);
    const int unit = scanner.Unit();
    const qint64 bom = qMin<qint64>(aEncoding.BomSize(), aSize);
    // Leaves out a half unit at the end: 13 bytes of UTF-16 with a 2-byte mark give 2 + 10 = 12,
    // and one torn byte.
    const qint64 alignedEnd = bom + ((aSize - bom) / unit) * unit;
    // Chunks are whole units, at least one, or a character could be split between two blocks:
    // 65535 becomes 65534 for UTF-16.
    const qint64 chunk = qMax<qint64>(unit, aChunkSize - aChunkSize % unit);
    const qint64 floor = qBound(bom, aFrom, alignedEnd);

    TValueLogTail tail;
    tail.fiTornUnitBytes = int(aSize - alignedEnd);
    if (tail.fiTornUnitBytes > 0)
        tail.fbEndsWithLineEnd = false;
    else if (alignedEnd > bom) {
        const QByteArray last = aRead(alignedEnd - unit, unit);
        tail.fbEndsWithLineEnd = scanner.IsLineEnd(last, 0);
        tail.fbEndsWithCarriageReturn = scanner.IsCarriageReturn(last, 0);
    }

    // carry: the start of the region already scanned, up to its first line end.
    QByteArray carry;
    qint64 pos = alignedEnd;
    while (pos > floor) {
        const qint64 from = qMax(floor, pos - chunk);
        const QByteArray block = aRead(from, pos - from);
        if (block.size() != pos - from)
            throw Exception("Value log file changed while it was read");
        // A line may span blocks, so the part already read is joined on. With "Start;D" cut after
        // "Star", the first pass carries "t;D" and the next one sees the whole line.
        const QByteArray combined = block + carry;
        qint64 lineEnd = combined.size();
        // Starts at the block's last unit, because the carried part holds no line end. lineEnd is
        // the end of the line that begins after i.
        for (qint64 i = block.size() - unit; i >= 0; i -= unit) {
            if (!scanner.IsLineEnd(combined, i))
                continue;
            if (scanner.IsHeader(combined, i + unit, lineEnd)) {
                tail.fbHasHeader = true;
                tail.fsLastHeader = combined.mid(i + unit, lineEnd - i - unit);
                tail.fiHeaderAt = from + i + unit;
                return tail;
            }
            lineEnd = i;
        }
        carry = combined.left(lineEnd);
        pos = from;
    }
    // The first line of the region has no line end before it, so the loop cannot test it.
    if (scanner.IsHeader(carry, 0, carry.size())) {
        tail.fbHasHeader = true;
        tail.fsLastHeader = carry;
        tail.fiHeaderAt = floor;
    }
    return tail;
}

// ---------------------------------------------------------------------------
// TValueLog

TValueLog *TValueLog::Instance()
{
    auto &instance = SingleInstance();
    if (!instance)
        instance = std::make_unique<TValueLog>();
    return instance.get();
}

// Destroying the instance makes a last attempt at queued rows. Pointers from Instance() dangle
// afterwards; the next call makes a new log.
void TValueLog::InstanceRelease()
{
    SingleInstance().reset();
}

TValueLog::TValueLog()
    : fClock([] { return QDateTime::currentDateTime(); })
{
}

// Tries once more to write what is queued. A failure is reported but not passed on, since an
// exception leaving a destructor would end the program.
TValueLog::~TValueLog()
{
    if (fPending.empty() || fsFileName.isEmpty())
        return;
    const int count = int(fPending.size());
    try {
        AppendPendingToFile();
    } catch (const Exception &e) {
        TMsg::Error("Value log: %d row(s) could not be written to \"%s\": %s", { count, fsFileName, e.Message() });
        if (OnWriteError)
            OnWriteError(e.Message());
    }
}

void TValueLog::SetClock(std::function<QDateTime()> aClock)
{
    fClock = std::move(aClock);
}

// Works out the file name once, so %DATE keeps the date of this call however long the log runs.
// Members change after the checks have passed, so a failed call leaves the former file in use.
// Rows still queued go to the new file.
void TValueLog::Init(const QString &aFileName, const QString &aDateFormat)
{
    QString name = aFileName;
    if (name.contains(QStringLiteral("%DATE"))) {
        QString stamp;
        try {
            stamp = FormatDateTime(aDateFormat.isEmpty() ? QStringLiteral("YYMMDD") : aDateFormat, fClock());
        } catch (const Exception &e) {
            throw EMsg(QStringLiteral("Invalid value log file date format: ") + e.Message(), 0x090100, 0);
        }
        name.replace(QStringLiteral("%DATE"), stamp);
    }
    const QString fullName = ResolveFileName(name, false);
    if (fullName.isEmpty() || !QFileInfo(fullName).absoluteDir().exists())
        throw EMsg(QStringLiteral("Value log file directory does not exist: ") + (fullName.isEmpty() ? name : fullName),
            0x090100, 0);
    fsFileName = fullName;
    // What was known about the end belongs to the former file, so the next write scans afresh.
    FKnown = TKnownEnd();
}

void TValueLog::UpdateStartDateTimeFormat(const QString &aStartDateTimeFormat)
{
    // A trial run whose result is dropped; a format that fails is refused here and the former one
    // stays.
    try {
        FormatDateTime(aStartDateTimeFormat, fClock());
    } catch (const Exception &e) {
        throw EMsg(QStringLiteral("Invalid value log start date time format: ") + e.Message(), 0x090300, 0);
    }
    fsDateTimeFormat = aStartDateTimeFormat;
}

// Ignores case and gives null for an unknown name. The pointer leads into fslBuffer, so adding a
// column can invalidate it.
TValueLog::TEntry *TValueLog::Find(const QString &aName)
{
    for (TEntry &entry : fslBuffer)
        if (entry.fsName.compare(aName, Qt::CaseInsensitive) == 0)
            return &entry;
    return nullptr;
}

const TValueLog::TEntry *TValueLog::Find(const QString &aName) const
{
    return const_cast<TValueLog *>(this)->Find(aName);
}

QString TValueLog::Value(const QString &aName) const
{
    const TEntry *entry = Find(aName);
    return entry ? entry->fsValue : QString();
}

// Does nothing once there are columns. Here and in Append, fsHeaders and fslBuffer grow together,
// so the header lists the columns in the order RowText writes them.
void TValueLog::EnsureStartColumns()
{
    if (!fslBuffer.empty())
        return;
    fslBuffer.push_back({ QStringLiteral("Start"), QString() });
    fslBuffer.push_back({ QStringLiteral("Duration"), QString() });
    fsHeaders = QStringLiteral("Start;Duration");
}

// Returns false if the name exists in any case. A column added after a row was written changes the
// header, so the next row gets a new header line.
bool TValueLog::Append(const QString &aValueName)
{
    // The fixed columns first, so that a column named like one of them is
    // refused even as the first one.
    EnsureStartColumns();
    if (Find(aValueName) != nullptr)
        return false;
    fsHeaders += QLatin1Char(';') + aValueName;
    fslBuffer.push_back({ aValueName, QString() });
    return true;
}

void TValueLog::SetValue(const QString &Name, const QString &aValue)
{
    if (Name.isEmpty())
        return;
    // A value for a column nobody registered still gets a header column,
    // so the row never holds more fields than its header.
    if (Find(Name) == nullptr)
        Append(Name);
    // Looks the name up again, because Append may have moved the entries.
    Find(Name)->fsValue = SanitizedValue(aValue);
}

// Blanks the values but keeps the columns, so the next row still matches the header.
void TValueLog::ClearRow()
{
    for (TEntry &entry : fslBuffer)
        entry.fsValue = QStringLiteral(" ");
}

// Discards values set earlier, so it has to come before the SetValue calls of its row.
void TValueLog::SetStart()
{
    ClearRow();
    fdtStartTime = fClock();
}

QString TValueLog::RowText() const
{
    QStringList values;
    for (const TEntry &entry : fslBuffer)
        values.append(entry.fsValue);
    return values.join(QLatin1Char(';'));
}

void TValueLog::Write(bool aSuccess, const QString &aOperator)
{
    if (fsFileName.isEmpty())
        return;
    EnsureStartColumns();
    // The dashes stay if SetStart was not called since the last row.
    QString start = QStringLiteral("-");
    QString duration = QStringLiteral("-");
    if (fdtStartTime.isValid()) {
        start = SanitizedValue(FormatDateTime(fsDateTimeFormat, fdtStartTime));
        // Zero at least, in case the clock was set back meanwhile.
        const qint64 elapsed = qMax<qint64>(0, fdtStartTime.msecsTo(fClock()));
        // QTime covers a single day, so the time wraps at 24 hours: 90000000 ms leaves 3600000,
        // one hour.
        duration = SanitizedValue(TimeToStr(QTime::fromMSecsSinceStartOfDay(int(elapsed % kMSecsPerDay))));
    }
    Find(QStringLiteral("Start"))->fsValue = start;
    Find(QStringLiteral("Duration"))->fsValue = duration;
    // Adds the two columns with the first row, behind those registered by then. Later calls find
    // them present and change nothing.
    Append(QStringLiteral("Result"));
    Append(QStringLiteral("Operator"));
    SetValue(QStringLiteral("Result"), aSuccess ? QStringLiteral("Passed") : QStringLiteral("Failed"));
    SetValue(QStringLiteral("Operator"), aOperator);
    // The header is queued with the row, since columns may be added before a failed row is tried
    // again.
    fPending.push_back({ fsHeaders, RowText() });
    // Reset before the file is touched: if writing fails, the row lives on in the queue and the
    // next one starts blank.
    ClearRow();
    fdtStartTime = QDateTime();
    try {
        AppendPendingToFile();
    } catch (const Exception &e) {
        if (OnWriteError)
            OnWriteError(e.Message());
        throw;
    }
}

// The end of the file as Write must know it. When the file is the one this
// instance wrote last, no shorter, in the same encoding, with its last
// header and its own last bytes still in place, only what was appended since
// is looked at (writers append, or cut back what they could not finish);
// anything else is read back to the last header.
TValueLogTail TValueLog::ScanTail(std::uint64_t iDevice, std::uint64_t iInode, qint64 iSize,
    const TValueLogEncoding &aEncoding, const TRead &aRead) const
{
    const TKnownEnd &known = FKnown;
    // The size test comes before the reads, so they stay within the file. If 5000 bytes were known
    // and the file now has 5400, the scan covers the last 400.
    const bool unchanged = known.fiEncoding == int(aEncoding.fKind) && known.fiDevice == iDevice
        && known.fiInode == iInode && iSize >= known.fiSize
        && aRead(known.fiHeaderAt, known.fsHeader.size()) == known.fsHeader
        && aRead(known.fiSize - known.fsLastBytes.size(), known.fsLastBytes.size()) == known.fsLastBytes;
    if (!unchanged)
        return ScanValueLogTail(aRead, iSize, aEncoding);
    TValueLogTail tail = ScanValueLogTail(aRead, iSize, aEncoding, 65536, known.fiSize);
    // No newer header was appended, so the known one still applies.
    if (!tail.fbHasHeader) {
        tail.fbHasHeader = true;
        tail.fsLastHeader = known.fsHeader;
        tail.fiHeaderAt = known.fiHeaderAt;
    }
    return tail;
}

// Appends every queued row under an exclusive lock. Either all of them reach
// the disk and leave the queue, or the file is cut back to its former end
// and they all stay queued.
void TValueLog::AppendPendingToFile()
{
    const QByteArray path = QFile::encodeName(fsFileName);
    // Asked before open, which would create the file; the answer decides whether the folder is
    // synced below.
    const bool existed = ::access(path.constData(), F_OK) == 0;
    const TFileDescriptor file(::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (file.Fd() < 0)
        RaiseFileError("Cannot open file \"%s\". %s", fsFileName, errno);
    LockExclusive(file.Fd(), fsFileName, fiLockWaitMSecs);

    // The size is taken under the lock, because it serves as the cut-back point and as the base of
    // the header offset.
    struct stat info = {};
    if (::fstat(file.Fd(), &info) != 0)
        RaiseFileError("Cannot read file \"%s\". %s", fsFileName, errno);
    const qint64 size = info.st_size;
    fiBytesRead = 0;
    const auto read = [&](qint64 aOffset, qint64 aLength) {
        fiBytesRead += aLength;
        return ReadAt(file.Fd(), aOffset, aLength, fsFileName);
    };
    const TValueLogEncoding encoding = TValueLogEncoding::FromLeadingBytes(read(0, qMin<qint64>(size, 3)));
    const TValueLogTail tail = ScanTail(info.st_dev, info.st_ino, size, encoding, read);

    // Row ends and repairs use the file's own encoding. A 13-byte UTF-16 file gets one zero byte
    // and a 4-byte CR LF, so the next line starts at the even offset 18.
    const QByteArray lineEnd = encoding.Encode(QStringLiteral("\r\n"));
    QByteArray bytes;
    // A torn two-byte unit is completed first, or every later line would be
    // read shifted by one byte.
    if (tail.fiTornUnitBytes > 0)
        bytes += QByteArray(encoding.UnitSize() - tail.fiTornUnitBytes, '\0');
    if (!tail.fbEndsWithLineEnd)
        bytes += lineEnd; // a line torn by a crash must not swallow the next row
    else if (tail.fbEndsWithCarriageReturn)
        bytes += encoding.Encode(QStringLiteral("\n")); // nor one torn inside its CR LF
    bool hasHeader = tail.fbHasHeader;
    QByteArray lastHeader = tail.fsLastHeader;
    qint64 headerAt = tail.fiHeaderAt;
    std::vector<qint64> rowEnds;
    for (const TPendingRow &row : fPending) {
        const QByteArray header = encoding.Encode(row.fsHeaders);
        // Headers are compared as encoded bytes, and consecutive rows with equal headers share
        // one. Queued rows with headers A, A, B give A, row, row, B, row if the file's last header
        // is not A.
        if (!hasHeader || header != lastHeader) {
            headerAt = size + bytes.size();
            bytes += header + lineEnd;
            lastHeader = header;
            hasHeader = true;
        }
        bytes += encoding.Encode(row.fsRow) + lineEnd;
        // Offsets count from the start of bytes, like written below.
        rowEnds.push_back(bytes.size());
    }

    const qint64 written = WriteAll(file.Fd(), bytes);
    if (written < bytes.size() || ::fsync(file.Fd()) != 0) {
        // Saved first, because ftruncate may overwrite errno.
        const int error = errno;
        if (::ftruncate(file.Fd(), off_t(size)) != 0) {
            // What cannot be cut off again is in the file: rows that made
            // it in full must not be written a second time.
            const auto done = std::count_if(rowEnds.begin(), rowEnds.end(), [&](qint64 e) { return e <= written; });
            // With row ends at 120, 180 and 240 and 200 bytes written, the first two rows leave
            // the queue and the third stays.
            fPending.erase(fPending.begin(), fPending.begin() + done);
        }
        RaiseFileError("Cannot write file \"%s\". %s", fsFileName, error);
    }
    // A new file's directory entry needs its own sync to survive a power failure.
    if (!existed)
        SyncFolderOf(fsFileName);
    fPending.clear();
    // Recorded after success alone. The last 64 bytes, or fewer if less was written, let ScanTail
    // recognise the end next time.
    FKnown = { std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), int(encoding.fKind), size + bytes.size(),
        headerAt, lastHeader, bytes.right(64) };
}
