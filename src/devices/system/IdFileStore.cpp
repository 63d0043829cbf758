/*
 * Finds the next free number for an ID file and appends registered values to it, or passes both
 * jobs to a pool service. NextId and Register each build a TLockedFile, read the file through its
 * descriptor and finish their checks and writes before the destructor closes it, which ends the
 * lock. NextId writes the lease before it rewrites the ID file; Register appends the entry first
 * and ends the lease after it. PoolContent and PoolFile convert between the lines of such a file
 * and a pool's content without touching the disk.
 */
#include "devices/system/IdFileStore.h"

#include "foundation/CodePage.h"
#include "foundation/Format.h"
#include "foundation/Msg.h"
#include "foundation/StringUtils.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace IdFile {

namespace {

// The error code comes in as an argument because building the message could change errno. A caller
// that cleans up before raising has to save the code first.
[[noreturn]] void RaiseFileError(const char *aFormat, const QString &aFileName, int iErrno)
{
    throw Exception(QString::fromLatin1(aFormat), { aFileName, QString::fromLocal8Bit(std::strerror(iErrno)) });
}

QStringList SplitLines(const QByteArray &aBytes)
{
    return TextLines(CodePage::ToUnicode(aBytes));
}

bool EndsWithLineBreak(const QByteArray &aBytes)
{
    return aBytes.endsWith('\n') || aBytes.endsWith('\r');
}

// Reads by pread at an offset of its own, so the result starts at byte 0 wherever the descriptor
// stands, and the descriptor's position does not move.
QByteArray ReadWhole(int aFd, const QString &aFileName)
{
    QByteArray bytes;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(aFd, buffer, sizeof buffer, offset);
        // A signal came before any byte was read; the same offset is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            RaiseFileError("Cannot read file \"%s\". %s", aFileName, errno);
        if (got == 0)
            return bytes;
        bytes.append(buffer, got);
        offset += got;
    }
}

// write may take fewer bytes than asked. Of 10 bytes the first call may take 6; the next one then
// starts at byte 6 with 4 left.
void WriteAll(int aFd, const QByteArray &aBytes, const QString &aFileName)
{
    qsizetype done = 0;
    while (done < aBytes.size()) {
        const ssize_t put = ::write(aFd, aBytes.constData() + done, size_t(aBytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        // A return of 0 sets no errno, so the message would show a stale code; ENOSPC stands in
        // for it. Raising also ends a loop that would make no progress.
        if (put <= 0)
            RaiseFileError("Cannot write file \"%s\". %s", aFileName, put < 0 ? errno : ENOSPC);
        done += put;
    }
}

// Writes a temporary file beside aFileName and renames it over that name.
void ReplaceFile(const QString &aFileName, const QByteArray &aBytes, mode_t aMode)
{
    const QFileInfo info(aFileName);
    // The temporary file lies in the target's own directory because rename cannot cross file
    // systems. mkstemp overwrites the XXXXXX in place, so from then on temp holds the real name
    // that unlink and rename need.
    QByteArray temp = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        RaiseFileError("Cannot write file \"%s\". %s", aFileName, errno);
    // mkstemp creates the file with mode 0600. Without the fchmod, stations running under another
    // user could no longer open the file after the rename.
    try {
        ::fchmod(fd, aMode);
        WriteAll(fd, aBytes, aFileName);
        // The data must be on disk before the rename; otherwise a power cut could leave the name
        // pointing at a file whose content was never stored.
        if (::fsync(fd) != 0)
            RaiseFileError("Cannot write file \"%s\". %s", aFileName, errno);
    } catch (...) {
        ::close(fd);
        ::unlink(temp.constData());
        throw;
    }
    ::close(fd);
    if (::rename(temp.constData(), QFile::encodeName(aFileName).constData()) != 0) {
        // unlink may overwrite errno, so the reason for the failed rename is kept first.
        const int error = errno;
        ::unlink(temp.constData());
        RaiseFileError("Cannot write file \"%s\". %s", aFileName, error);
    }
    // The rename itself must survive a power cut as well.
    const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that cannot be opened raises nothing: the rename has already happened, and an
    // error here would report a replaced file as not written.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// The file opened read-write with an exclusive lock on the whole of it. A
// station that waited for the lock while another one replaced the file holds
// the lock of the old file: it opens the new one and locks again.
class TLockedFile
{
public:
    TLockedFile(const QString &aFileName, int iWaitMSecs)
        : fsFileName(aFileName)
    {
        // One deadline covers all rounds, so files replaced again and again do not extend the
        // wait.
        QDeadlineTimer deadline(iWaitMSecs);
        for (;;) {
            Open();
            Lock(deadline);
            // Example: this station waits while another renames a new file over the name. The lock
            // it then gets belongs to the old inode, which nobody else opens by name any more, so
            // it would protect nothing.
            if (StillNamed())
                return;
            Close();
        }
    }
    ~TLockedFile() { Close(); }
    // A copy would close the same descriptor a second time, and the first close could already end
    // the lock.
    TLockedFile(const TLockedFile &) = delete;
    TLockedFile &operator=(const TLockedFile &) = delete;

    // Goes through the locked descriptor instead of opening the name again: with F_SETLK, closing
    // a second descriptor of the same file would drop this process's lock.
    QByteArray ReadAll() const { return ReadWhole(fiFd, fsFileName); }

    // One write call: a process killed meanwhile leaves the whole line or none.
    void Append(const QByteArray &aBytes) const
    {
        // The file is opened without O_APPEND and ReadAll leaves the position at 0, so without
        // this seek the entry would overwrite the header.
        if (::lseek(fiFd, 0, SEEK_END) < 0)
            RaiseFileError("Cannot write file \"%s\". %s", fsFileName, errno);
        WriteAll(fiFd, aBytes, fsFileName);
        if (::fsync(fiFd) != 0)
            RaiseFileError("Cannot write file \"%s\". %s", fsFileName, errno);
    }

    // Afterwards fiFd still refers to the file that had the name before, so an Append through this
    // object would not reach the new one. Replace has to be the last write to the ID file under
    // this lock.
    void Replace(const QByteArray &aBytes) const { ReplaceFile(fsFileName, aBytes, Mode()); }
    // A file of its own beside this one, under this one's lock and with its
    // permissions, so every station that may write this one may write it.
    void ReplaceBeside(const QString &aFileName, const QByteArray &aBytes) const
    {
        ReplaceFile(aFileName, aBytes, Mode());
    }

private:
    void Open()
    {
        // Without O_CREAT a missing ID file is an error, not a new empty file. Write access is
        // needed even for reading, since F_WRLCK demands a descriptor open for writing.
        fiFd = ::open(QFile::encodeName(fsFileName).constData(), O_RDWR | O_CLOEXEC);
        if (fiFd < 0)
            RaiseFileError("Cannot open file \"%s\". %s", fsFileName, errno);
    }

    // Setting fiFd to -1 makes a second call do nothing, so the destructor can follow an earlier
    // Close.
    void Close()
    {
        if (fiFd >= 0)
            ::close(fiFd);
        fiFd = -1;
    }

    bool TryLock(int aCommand) const
    {
        // The zeroed fields matter: a length of 0 locks up to the end of the file however far it
        // grows, and open-file-description locks require l_pid to be 0.
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        return ::fcntl(fiFd, aCommand, &lock) == 0;
    }

    // Polls with a command that does not block, because a blocking lock call could not keep to the
    // deadline.
    void Lock(const QDeadlineTimer &aDeadline)
    {
        for (;;) {
            if (TryLock(fiCommand))
                return;
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error == EINVAL && fiCommand == F_OFD_SETLK) {
                fiCommand = F_SETLK; // a kernel without open-file-description locks
                continue;
            }
            // EAGAIN and EACCES both mean that somebody else has the lock; other errors would not
            // go away by waiting. The deadline is looked at after an attempt, so even a wait of 0
            // tries once.
            if ((error != EAGAIN && error != EACCES) || aDeadline.hasExpired()) {
                // The exception leaves the constructor, so the destructor will not run and the
                // descriptor has to be closed here.
                Close();
                RaiseFileError("Cannot lock file \"%s\". %s", fsFileName, error);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Asks the open descriptor, not the name. The mask drops the file type and keeps the
    // permission bits: 0100664 becomes 0664.
    mode_t Mode() const
    {
        struct stat opened = {};
        if (::fstat(fiFd, &opened) != 0)
            RaiseFileError("Cannot read file \"%s\". %s", fsFileName, errno);
        return opened.st_mode & 07777;
    }

    bool StillNamed() const
    {
        struct stat opened = {};
        struct stat named = {};
        if (::fstat(fiFd, &opened) != 0)
            RaiseFileError("Cannot read file \"%s\". %s", fsFileName, errno);
        // The name is gone or cannot be examined. The constructor then opens it again, and that
        // call reports the error if there still is one.
        if (::stat(QFile::encodeName(fsFileName).constData(), &named) != 0)
            return false;
        // Inode numbers are unique only within one device, so both have to match.
        return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
    }

    QString fsFileName;
    int fiFd = -1;
    // This kind of lock belongs to the open file, so two TLockedFile objects in one process
    // exclude each other too; F_SETLK locks belong to the process. Lock may change the command,
    // and later rounds keep the change.
    int fiCommand = F_OFD_SETLK;
};

// The last line gets its CR LF as well, so an entry appended later starts on a line of its own. An
// empty list gives no bytes.
QByteArray Encode(const QStringList &aLines)
{
    QByteArray bytes;
    for (const QString &line : aLines)
        bytes += CodePage::FromUnicode(line) + "\r\n";
    return bytes;
}

qsizetype StartIndex(const QStringList &aLines)
{
    for (qsizetype i = 0; i < aLines.size(); ++i)
        if (IsStartLine(aLines[i]))
            return i;
    return -1;
}

// Numbers already registered in the body, whatever their padding.
std::unordered_set<std::int64_t> RegisteredNumbers(const QStringList &aLines)
{
    std::unordered_set<std::int64_t> numbers;
    for (qsizetype i = StartIndex(aLines) + 1; i < aLines.size(); ++i) {
        std::int64_t n = 0;
        if (TryStrToInt64(Trim(aLines[i]), n))
            numbers.insert(n);
    }
    return numbers;
}

// The id tells the two modes apart: 0x11A30A for a file read in its own order, 0x11A40A for a
// sorted one.
[[noreturn]] void RaiseNoLastNumber(std::uint32_t aId, const QString &aFileName)
{
    throw EMsg(QStringLiteral("Can not read last number from ") + aFileName, aId, 0);
}

// Takes the last entry in file order, not the greatest: a body of 105, 103 and a blank line gives
// 103.
std::int64_t LastNumberNormal(const QStringList &aLines, const QString &aFileName)
{
    for (qsizetype i = aLines.size() - 1; i >= 0; --i) {
        const QString line = Trim(aLines[i]);
        if (line.isEmpty())
            continue;
        // An empty body counts as 0, so without ranges the first number handed out is 1.
        if (IsStartLine(line))
            return 0;
        std::int64_t n = 0;
        // A last entry that is no number ends the search with an error; going further up could
        // give a number that is not the last one.
        if (!TryStrToInt64(line, n))
            break;
        return n;
    }
    RaiseNoLastNumber(0x11A30A, aFileName);
}

bool AllIntegers(const QStringList &aLines)
{
    return std::all_of(aLines.begin(), aLines.end(), [](const QString &s) {
        std::int64_t n = 0;
        return TryStrToInt64(s, n);
    });
}

// Numbers in numeric order when every line is one (for equal widths this is
// the text order too); otherwise text order, case-sensitive.
void SortBody(QStringList &aBody)
{
    // A blank line is no integer and would push a purely numeric body into text order.
    aBody.removeAll(QString());
    if (AllIntegers(aBody)) {
        // Numeric order puts 9 before 10, where text order would put 10 first. Being stable, the
        // sort keeps equal numbers in file order.
        std::stable_sort(aBody.begin(), aBody.end(),
            [](const QString &a, const QString &b) { return StrToInt64(a) < StrToInt64(b); });
        return;
    }
    std::stable_sort(aBody.begin(), aBody.end());
}

// The file's lines with the body sorted, each trimmed.
QStringList SortedLines(const QStringList &aLines, const QString &aFileName)
{
    const qsizetype start = StartIndex(aLines);
    if (start < 0)
        throw EMsg(QStringLiteral("Directive \"#Start\" missed in ID file: ") + aFileName, 0x11A20A, 0);
    QStringList sorted;
    // The header keeps its order, start line included; only what follows it is sorted.
    for (qsizetype i = 0; i <= start; ++i)
        sorted << Trim(aLines[i]);
    QStringList body;
    for (qsizetype i = start + 1; i < aLines.size(); ++i)
        body << Trim(aLines[i]);
    SortBody(body);
    sorted += body;
    return sorted;
}

// Needs the result of SortedLines, which raises without a start line, so the list is not empty and
// last() is valid. Blank body lines are gone, so the last line is the start line or an entry. In a
// numeric body that entry is the greatest number.
std::int64_t LastNumberSorted(const QStringList &aSorted, const QString &aFileName)
{
    const QString last = aSorted.last();
    if (IsStartLine(last))
        return 0;
    std::int64_t n = 0;
    if (!TryStrToInt64(last, n))
        RaiseNoLastNumber(0x11A40A, aFileName);
    return n;
}

[[noreturn]] void RaiseExhausted()
{
    throw EMsg(QStringLiteral("ID range(s) exhausted!"), 0x11A50A, 0);
}

[[noreturn]] void RaiseDuplicate(const QString &aValue, int iLine)
{
    throw EMsg(QStringLiteral("Duplicate \"%s\" at line %d!"), { aValue, iLine }, 0x11A714, 0);
}

bool Advance(std::int64_t &aValue, const TRange &aRanges)
{
    if (aRanges.Count() > 0)
        return aRanges.GetNextValue(aValue, 1);
    // Incrementing the largest value would be signed overflow, which is undefined; it is reported
    // as an exhausted range instead.
    if (aValue == std::numeric_limits<std::int64_t>::max())
        return false;
    ++aValue;
    return true;
}

// Steps before it tests, so aLast itself is not a candidate. With last 100, 102 registered and 101
// held by another station, it passes 101 and 102 and returns 103.
std::int64_t FirstFree(std::int64_t aLast, const TRange &aRanges, const std::unordered_set<std::int64_t> &aRegistered,
    const std::unordered_set<std::int64_t> &aHeld)
{
    std::int64_t value = aLast;
    do {
        if (!Advance(value, aRanges))
            RaiseExhausted();
    } while (aRegistered.count(value) > 0 || aHeld.count(value) > 0);
    return value;
}

// No lease file yet: nobody holds a number.
TLeases ReadLeases(const QString &aFileName)
{
    const int fd = ::open(QFile::encodeName(aFileName).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return {};
    // Only a missing file means no leases. Taking an unreadable one as empty could give out a
    // number that another station holds.
    if (fd < 0)
        RaiseFileError("Cannot open file \"%s\". %s", aFileName, errno);
    try {
        const QByteArray bytes = ReadWhole(fd, aFileName);
        ::close(fd);
        return ParseLeases(bytes);
    } catch (...) {
        ::close(fd);
        throw;
    }
}

// A lease that outlives its registration costs nothing: a registered number
// is skipped anyway, and the next GetNextID drops the lease. So a lease file
// that cannot be written here is worth a warning, not a failed step.
void EndLease(const TLockedFile &aFile, const QString &aFileName, const QString &aValue)
{
    // Leases exist for numbers only, so a value that is not an integer has none to end.
    std::int64_t number = 0;
    if (!TryStrToInt64(aValue, number))
        return;
    const QString leaseFile = LeaseFileName(aFileName);
    try {
        TLeases leases = ReadLeases(leaseFile);
        // The lease file is rewritten only when a lease was really removed.
        if (Release(leases, number))
            aFile.ReplaceBeside(leaseFile, EncodeLeases(leases));
    } catch (const Exception &e) {
        TMsg::Warning(e.Message());
    }
}

// The first free number above the last one of aLines, leased to the holder.
std::int64_t LeaseNext(const TLockedFile &aFile, const QString &aFileName, const QStringList &aLines, bool bSorted,
    const TRange &aRanges, const TLeaseTerms &aTerms)
{
    const std::int64_t last = bSorted ? LastNumberSorted(aLines, aFileName) : LastNumberNormal(aLines, aFileName);
    const std::unordered_set<std::int64_t> registered = RegisteredNumbers(aLines);
    const QString leaseFile = LeaseFileName(aFileName);
    TLeases leases = ReadLeases(leaseFile);
    // One moment serves both the check and the grant, so no lease can count as live in one and
    // expired in the other.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The holder's own lease does not block it: a station that asks again before registering gets
    // the same number, as long as the file's last number is unchanged.
    const std::int64_t next = FirstFree(last, aRanges, registered, HeldByOthers(leases, aTerms.fsHolder, now));
    Grant(leases, next, aTerms.fsHolder, now, now.addSecs(qint64(aTerms.fiHours) * 3600), registered);
    // If this write raises, no number is returned, so none goes out without a lease on record.
    aFile.ReplaceBeside(leaseFile, EncodeLeases(leases));
    return next;
}

// The line a registered value becomes; raises for a value that no ID file
// can hold.
QByteArray EntryOf(const QString &aValue)
{
    // Callers trim first, so a value of blanks alone ends here too.
    if (aValue.isEmpty())
        throw EMsg(QStringLiteral("Empty value!"), 0x11A70A, 0);
    // A line break would write a second entry nobody checked.
    if (aValue.contains(u'\n') || aValue.contains(u'\r'))
        throw EMsg(QStringLiteral("Invalid value \"%s\"!"), { EscapeText(aValue) }, 0x11A71E, 0);
    // A character the file cannot hold would be registered as "?", and the
    // duplicate check would never see the number again.
    bool lossless = true;
    QByteArray entry = CodePage::FromUnicode(aValue, &lossless) + "\r\n";
    if (!lossless)
        throw Exception(QStringLiteral("Value \"%s\" cannot be written in the code page of the ID file!"), { aValue });
    return entry;
}

TIdRequest PoolRequest(const QString &sPool)
{
    // Computed in 64 bits and then capped at the largest int: from 596524 hours on, the seconds
    // would no longer fit.
    const std::int64_t seconds = std::int64_t(TRegIO::Instance()->IdLeaseHours()) * 3600;
    return { sPool, StationHolder(), TRegIO::Instance()->LastFile,
        int(std::min<std::int64_t>(seconds, std::numeric_limits<int>::max())) };
}

TIdPoolService &PoolService(const QString &sPool)
{
    TIdPoolService *service = TIdPoolService::Installed();
    if (service == nullptr)
        throw Exception(QStringLiteral("ID pool \"%1\": no fleet database is set (\"FleetDatabase\"), and "
                                       "\"FleetIds\" maps this ID file to one of its pools")
                            .arg(sPool));
    return *service;
}

} // namespace

// Takes no lock, so the lines may be outdated when they are used. NextId and Register therefore
// read the file again under theirs.
QStringList ReadLines(const QString &aFileName)
{
    QFile file(aFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot open file \"%s\". %s"), { aFileName, file.errorString() });
    const QByteArray bytes = file.readAll();
    // readAll returns what it got even after an error, so a partial file can be told from a whole
    // one only by asking here.
    if (file.error() != QFileDevice::NoError)
        throw Exception(QStringLiteral("Cannot read file \"%s\". %s"), { aFileName, file.errorString() });
    return SplitLines(bytes);
}

// Only the beginning counts, so a line with more text after the word is a start line as well.
bool IsStartLine(const QString &aLine)
{
    return Trim(aLine).startsWith(QStringLiteral("#start"), Qt::CaseInsensitive);
}

THeader ReadHeader(const QStringList &aLines)
{
    THeader header;
    for (const QString &raw : aLines) {
        const QString line = Trim(raw);
        // The 7 is the length of "#ranges"; the rest is kept as it stands, with any blank that
        // follows the word.
        if (line.startsWith(QStringLiteral("#ranges"), Qt::CaseInsensitive))
            header.fRanges << line.mid(7);
        else if (line.startsWith(QStringLiteral("#sorted"), Qt::CaseInsensitive))
            header.fbSorted = true;
        else if (IsStartLine(line)) {
            // Stopping here keeps an entry in the body from being taken for a directive.
            header.fbStart = true;
            break;
        }
    }
    return header;
}

// Everything from the first read to the last write happens while the local lock object lives. In
// sorted mode the number is found in the sorted lines in memory, before they reach the disk.
std::int64_t NextId(
    const QString &aFileName, bool bSorted, const TRange &aRanges, int iLockWaitMSecs, const TLeaseTerms &aTerms)
{
    const TLockedFile file(aFileName, iLockWaitMSecs);
    const QByteArray bytes = file.ReadAll();
    const QStringList lines = bSorted ? SortedLines(SplitLines(bytes), aFileName) : SplitLines(bytes);
    // Replacing the file hands its lock to the stations waiting for the new
    // one, so the lease goes first; the sorted file is written even when no
    // number comes of it.
    const QByteArray sorted = bSorted ? Encode(lines) : bytes;
    // Compares bytes, so a file already sorted, trimmed and ended with CR LF is left alone, while
    // one with bare LF line ends is rewritten. In normal mode both sides are equal and nothing is
    // written.
    const auto writeSorted = [&] {
        if (sorted != bytes)
            file.Replace(sorted);
    };
    std::int64_t next = 0;
    try {
        next = LeaseNext(file, aFileName, lines, bSorted, aRanges, aTerms);
    } catch (...) {
        writeSorted();
        throw;
    }
    writeSorted();
    return next;
}

void Register(const QString &aFileName, const QString &aValue, int iLockWaitMSecs)
{
    const QString value = Trim(aValue);
    // Checked before the file is opened, so an unusable value neither waits for the lock nor holds
    // it.
    QByteArray entry = EntryOf(value);
    TLockedFile file(aFileName, iLockWaitMSecs);
    const QByteArray bytes = file.ReadAll();
    const QStringList lines = SplitLines(bytes);
    // Searches from the end up to the start line, so header text cannot count as a duplicate.
    // Without a start line the whole file is searched.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QString line = Trim(lines[i]);
        if (line.compare(value, Qt::CaseInsensitive) == 0)
            RaiseDuplicate(value, int(i));
        if (IsStartLine(line))
            break;
    }
    // Otherwise the entry would join an unfinished last line: 105 followed by 106 would read
    // 105106.
    if (!bytes.isEmpty() && !EndsWithLineBreak(bytes))
        entry.prepend("\r\n");
    file.Append(entry);
    // Comes after the append: if the process dies in between, the number is registered and still
    // leased, and is skipped either way. The other order could leave it neither registered nor
    // leased, free for another station.
    EndLease(file, aFileName, value);
}

std::int64_t NextIdFromPool(const QString &sPool, const QString &aFileName)
{
    const TIdAnswer answer = PoolService(sPool).Next(PoolRequest(sPool));
    // The first two cases need no break, because the functions they call do not return.
    switch (answer.Kind) {
    case TIdAnswer::iaNoLastNumber:
        RaiseNoLastNumber(answer.Sorted ? 0x11A40A : 0x11A30A, aFileName);
    case TIdAnswer::iaExhausted:
        RaiseExhausted();
    default:
        return answer.Number;
    }
}

void RegisterInPool(const QString &sPool, const QString &aValue)
{
    const QString value = Trim(aValue);
    // Called only for its checks; the bytes are dropped. A pool thus refuses the same values as a
    // file.
    EntryOf(value);
    const TIdAnswer answer = PoolService(sPool).Register(PoolRequest(sPool), value);
    if (answer.Kind == TIdAnswer::iaDuplicate)
        RaiseDuplicate(value, answer.Line);
}

TIdPoolContent PoolContent(const QStringList &aLines, const QString &aFileName)
{
    const qsizetype start = StartIndex(aLines);
    if (start < 0)
        throw EMsg(QStringLiteral("Directive \"#Start\" missed in ID file: ") + aFileName, 0x11A20A, 0);
    TIdPoolContent content;
    content.Header = aLines.mid(0, start + 1);
    const THeader header = ReadHeader(aLines);
    content.Sorted = header.fbSorted;
    TRange ranges;
    // Every range text goes into the same TRange; its limits are read after the last one.
    for (const QString &text : header.fRanges)
        ranges.Init(text);
    content.RangeMin = ranges.faMin;
    content.RangeMax = ranges.faMax;
    // Blank lines are not stored but show as gaps in the line indexes. The lines #start, 100,
    // blank, 101, blank give entries at 1 and 3 and a LineCount of 5, from which PoolFile restores
    // both blanks.
    for (qsizetype i = start + 1; i < aLines.size(); ++i) {
        const QString value = Trim(aLines[i]);
        if (!value.isEmpty())
            content.Entries.push_back({ int(i), value });
    }
    content.LineCount = int(aLines.size());
    return content;
}

QByteArray PoolFile(const TIdPoolContent &aContent)
{
    QStringList lines;
    // Uses the same trimming and SortBody as SortedLines, so both write the same order. The
    // entries' line indexes play no part here.
    if (aContent.Sorted) {
        for (const QString &line : aContent.Header)
            lines << Trim(line);
        QStringList body;
        for (const TIdPoolEntry &entry : aContent.Entries)
            body << entry.Value;
        SortBody(body);
        return Encode(lines + body);
    }
    lines = aContent.Header;
    for (const TIdPoolEntry &entry : aContent.Entries) {
        // Pads with blank lines until the entry lands on its index, which needs the entries in
        // ascending order of Line. An entry whose index is already passed simply follows the one
        // before.
        while (lines.size() < entry.Line)
            lines << QString();
        lines << entry.Value;
    }
    while (lines.size() < aContent.LineCount)
        lines << QString();
    return Encode(lines);
}

} // namespace IdFile
