/*
 * Writes tagged entries to one file per local day, split into numbered parts by size, and reads
 * them back for display and export. log() lets rotateSink() make sure that today's file is open,
 * then masks and appends the line through writeRaw(), and maybeRollBySize() moves on to the next
 * part once the file is full. raf_, currentDate_, currentPart_ and currentSize_ describe the
 * active file; dirty_ marks data that a timer still has to sync. Entries reach a file only after
 * init() has succeeded, and dispose() ends that again.
 */
#include "base/log.h"

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/data_dir.h"
#include "base/log_sanitize.h"
#include "base/log_zip.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace velmora {

namespace {

const QString kPrefix = QStringLiteral("velmora_");
const QString kSuffix = QStringLiteral(".log");

const QRegularExpression& logNamePattern() {
    static const QRegularExpression re(
        QStringLiteral(R"(^velmora_(\d{4}-\d{2}-\d{2})(?:\.(\d+))?\.log$)"));
    return re;
}

struct LogName {
    QString date;
    qint64 part = 0;
};

// A name without a number is part 0: "velmora_DATE.log" gives 0 and "velmora_DATE.3.log" gives 3.
std::optional<LogName> parseLogName(const QString& baseName) {
    const auto m = logNamePattern().match(baseName);
    if (!m.hasMatch())
        return std::nullopt;
    return LogName{m.captured(1), m.captured(2).isEmpty() ? 0 : m.captured(2).toLongLong()};
}

// Looser than parseLogName(): a name such as "velmora_old.log" is counted, exported and removed by
// age, but the total size limit does not see it.
bool isLogFileName(const QString& name) {
    return name.startsWith(kPrefix) && name.endsWith(kSuffix);
}

QDateTime localNow() {
    return Clock::instance().now().toLocalTime();
}

QString dateText(const QDate& d) {
    return QStringLiteral("%1-%2-%3")
        .arg(d.year())
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'));
}

void console(const QString& text) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(text));
}

// The regular files of the log folder; empty when it cannot be listed.
QFileInfoList listFiles(const QString& dir) {
    if (dir.isEmpty())
        return {};
    return QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

LogTap& tap() {
    static LogTap t;
    return t;
}

std::unique_ptr<LogService>& storage() {
    static std::unique_ptr<LogService> service;
    return service;
}

QString resolveLogDir() {
    const QString data = resolveDataDir();
    return data.isEmpty() ? QString() : data + QStringLiteral("/logs");
}

}  // namespace

QString logOneLine(const QString& outside) {
    QString out;
    out.reserve(outside.size());
    for (const QChar c : outside) {
        const char16_t u = c.unicode();
        // Doubling the backslash keeps escapes unambiguous: a real line break becomes \n, while a
        // typed backslash and n become \\n.
        if (u == u'\\') {
            out += QStringLiteral("\\\\");
        } else if (u == u'\n') {
            out += QStringLiteral("\\n");
        } else if (u == u'\r') {
            out += QStringLiteral("\\r");
        } else if (u == u'\t') {
            out += QStringLiteral("\\t");
        } else if (u < 0x20 || u == 0x7f || u == 0x85 || u == 0x2028 || u == 0x2029) {
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

void logInfo(const QString& tag, const QString& message) {
    LogService::instance().log(tag, message);
}

void logError(const QString& tag, const QString& message, const QString& error,
              const QString& stackTrace) {
    LogService::instance().error(tag, message, error, stackTrace);
}

void setLogTap(LogTap t) {
    tap() = std::move(t);
}

LogService& LogService::instance() {
    auto& s = storage();
    if (!s)
        s.reset(new LogService());
    return *s;
}

LogService::~LogService() = default;

void LogService::resetForTests() {
    if (auto& s = storage())
        s->dispose();
    storage().reset(new LogService());
}

void LogService::init() {
    if (enabled_)
        return;
    // Both failure paths below clear this again, so that init() can be called once more.
    enabled_ = true;
    logDir_ = resolveLogDir();
    if (!QFileInfo(logDir_).isDir()) {
        if (const QString err = makePrivateDirs(logDir_); !err.isEmpty()) {
            console(QStringLiteral("[LogService] failed to create log dir ") + logDir_ +
                    QStringLiteral(": ") + err);
            enabled_ = false;
            return;
        }
    }
    try {
        rotateSink();
    } catch (const std::exception& e) {
        console(QStringLiteral("[LogService] failed to open log file: ") +
                QString::fromUtf8(e.what()));
        enabled_ = false;
        return;
    }
    cleanupOldLogs();
    flushTimer_ = Clock::instance().createTimer();
    flushTimer_->setSingleShot(false);
    flushTimer_->setCallback([this] {
        if (dirty_)
            flushActive();
    });
    flushTimer_->start(kFlushPeriodMs);
}

void LogService::log(const QString& tag, const QString& message) {
    if (const LogTap& t = tap())
        t(tag, message);
    if (!enabled_)
        return;
    try {
        // Called for each entry: it returns at once on the same day with a file open, changes
        // files after local midnight, and tries again when an earlier open failed.
        rotateSink();
        const QString line = localNow().toString(QStringLiteral("HH:mm:ss.zzz")) +
                             QStringLiteral(" [") + tag + QStringLiteral("] ") + message +
                             QLatin1Char('\n');
        writeRaw(line);
        // The size is checked after the write, so an entry is not split between files and a part
        // may end above kFullFileBytes.
        maybeRollBySize();
    } catch (const std::exception& e) {
        console(QStringLiteral("[LogService] write error: ") + QString::fromUtf8(e.what()));
    }
}

void LogService::error(const QString& tag, const QString& message, const QString& err,
                       const QString& stackTrace) {
    log(tag, QStringLiteral("ERROR: ") + message);
    if (!err.isEmpty())
        log(tag, QStringLiteral("  exception: ") + err);
    if (!stackTrace.isEmpty())
        log(tag, QStringLiteral("  stackTrace:\n") + stackTrace);
    // Errors are synced at once instead of waiting for the next timer tick.
    flushActive();
}

void LogService::dispose() {
    // The timer goes first, as its callback uses this object. logDir_ stays set, so the reading
    // methods still find the folder.
    flushTimer_.reset();
    closeRaf();
    enabled_ = false;
}

// Makes what was written durable; `dirty_` stays set when that fails.
void LogService::flushActive() {
    if (raf_ && ::fsync(raf_->handle()) != 0)
        return;
    dirty_ = false;
}

QString LogService::filePath(const QString& date, qint64 part) const {
    QString name = kPrefix + date;
    if (part != 0)
        name += QLatin1Char('.') + QString::number(part);
    return logDir_ + QLatin1Char('/') + name + kSuffix;
}

QString LogService::banner() const {
    return QStringLiteral("\n====== Velmora log session started at ") +
           localNow().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
           QStringLiteral(" ======\n  pid: ") +
           QString::number(QCoreApplication::applicationPid()) + QStringLiteral("\n  exe: ") +
           QCoreApplication::applicationFilePath() + QStringLiteral("\n  isolate: main\n\n");
}

// Date and part must be set before openCurrentFile(), which builds the path from them. If opening
// throws, raf_ stays empty and the next entry comes back here. The banner is written only on this
// path; a roll by size adds none.
void LogService::rotateSink() {
    const QString today = dateText(localNow().date());
    if (currentDate_ == today && raf_)
        return;
    closeRaf();
    currentDate_ = today;
    currentPart_ = scanActivePart(today);
    openCurrentFile();
    writeRaw(banner());
    enforceTotalSize();
}

// Finds the part to append to by number, not by listing order, so part 10 beats part 9. With parts
// 0, 1 and 2, the answer is 2 while that file is below kFullFileBytes and 3 once it is full; with
// no file for the date it is 0.
qint64 LogService::scanActivePart(const QString& date) const {
    qint64 highest = -1;
    QFileInfo highestInfo;
    for (const QFileInfo& info : listFiles(logDir_)) {
        const auto name = parseLogName(info.fileName());
        if (!name || name->date != date || name->part <= highest)
            continue;
        highest = name->part;
        highestInfo = info;
    }
    if (highest < 0)
        return 0;
    return highestInfo.size() >= kFullFileBytes ? highest + 1 : highest;
}

void LogService::openCurrentFile() {
    auto file = std::make_unique<QFile>(filePath(*currentDate_, currentPart_));
    // Append keeps what an earlier session wrote. Unbuffered hands each write straight to the
    // system, so that fsync() alone covers it.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        throw std::runtime_error(
            (file->fileName() + QStringLiteral(": ") + file->errorString()).toStdString());
    }
    // Starts from the existing length, so a continued file still rolls at the right size.
    currentSize_ = file->size();
    raf_ = std::move(file);
}

void LogService::writeRaw(const QString& text) {
    if (!raf_)
        return;
    const qint64 length = raf_->size();
    if (length != currentSize_)
        raf_->seek(length);  // the file changed behind us
    // Secrets never reach the disk, whoever wrote the line.
    const QByteArray bytes = sanitizeLogContent(text).toUtf8();
    if (raf_->write(bytes) != bytes.size()) {
        throw std::runtime_error(raf_->errorString().toStdString());
    }
    currentSize_ = length + bytes.size();
    dirty_ = true;
}

void LogService::maybeRollBySize() {
    if (currentSize_ < kFullFileBytes || !currentDate_)
        return;
    closeRaf();
    const qint64 scanned = scanActivePart(*currentDate_);
    // The number must go up even if the folder was changed from outside: when part 3 is full but
    // its file is gone and no other part is left, the scan gives 0, and 4 is used. If the scan
    // gives a higher part, that one is taken.
    currentPart_ = scanned > currentPart_ ? scanned : currentPart_ + 1;
    openCurrentFile();
    dirty_ = true;
    enforceTotalSize();
}

// Syncs before closing, because flushActive() reaches only the open file and could not make this
// one durable later.
void LogService::closeRaf() {
    if (!raf_)
        return;
    ::fsync(raf_->handle());
    raf_.reset();
}

// Removes the oldest parts until the total fits. With the default limit of 10 MiB and six parts of
// 2 MiB each, the total of 12 drops to 10 after one removal and the loop stops.
void LogService::enforceTotalSize() {
    struct Record {
        QString date;
        qint64 part;
        QString path;
        qint64 size;
    };
    QList<Record> records;
    qint64 total = 0;
    for (const QFileInfo& info : listFiles(logDir_)) {
        const auto name = parseLogName(info.fileName());
        if (!name)
            continue;
        records.append({name->date, name->part, info.absoluteFilePath(), info.size()});
        total += info.size();
    }
    if (total <= maxTotalBytes_)
        return;
    // Dates have a fixed width with leading zeros, so comparing them as text gives calendar order;
    // parts compare as numbers.
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        return a.date != b.date ? a.date < b.date : a.part < b.part;
    });
    const QString active = currentDate_
                               ? QFileInfo(filePath(*currentDate_, currentPart_)).absoluteFilePath()
                               : QString();
    for (const Record& r : records) {
        if (total <= maxTotalBytes_)
            break;
        // The open file stays even when it alone exceeds the limit, which can be as low as 1 MiB
        // while a part grows to 2.
        if (r.path == active)
            continue;
        // A file that could not be removed still counts, so the next one is tried.
        if (QFile::remove(r.path))
            total -= r.size;
    }
}

void LogService::cleanupOldLogs() {
    const QDateTime cutoff = localNow().addDays(-kRetentionDays);
    for (const QFileInfo& info : listFiles(logDir_)) {
        if (!isLogFileName(info.fileName()))
            continue;
        // Age comes from the modification time, not the date in the name; a file without a valid
        // time is kept.
        const QDateTime modified = info.lastModified();
        if (modified.isValid() && modified < cutoff)
            QFile::remove(info.absoluteFilePath());
    }
}

void LogService::setMaxTotalBytes(qint64 bytes) {
    if (bytes < kMinMaxTotalBytes || bytes == maxTotalBytes_)
        return;
    maxTotalBytes_ = bytes;
    if (enabled_)
        enforceTotalSize();
}

// Before init() logDir_ is empty, so the path is worked out afresh, and sizes, reading and export
// work without an open log.
QString LogService::logDirPath() const {
    return logDir_.isEmpty() ? resolveLogDir() : logDir_;
}

qint64 LogService::logDirSizeBytes() const {
    qint64 total = 0;
    for (const QFileInfo& info : listFiles(logDirPath())) {
        if (isLogFileName(info.fileName()))
            total += info.size();
    }
    return total;
}

int LogService::logFileCount() const {
    int count = 0;
    for (const QFileInfo& info : listFiles(logDirPath())) {
        if (isLogFileName(info.fileName()))
            ++count;
    }
    return count;
}

QString LogService::readTodayLog() {
    flushActive();
    const QString dir = logDirPath();
    if (!QFileInfo(dir).isDir())
        return {};
    const QString today = dateText(localNow().date());
    QList<std::pair<qint64, QString>> parts;
    for (const QFileInfo& info : listFiles(dir)) {
        const auto name = parseLogName(info.fileName());
        if (name && name->date == today)
            parts.append({name->part, info.absoluteFilePath()});
    }
    std::sort(parts.begin(), parts.end());
    QString text;
    for (const auto& [part, path] : parts) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString content = decoder.decode(file.readAll());
        // A file that is not valid UTF-8 is left out whole; the other parts are still shown.
        if (decoder.hasError())
            continue;
        text += content;
    }
    // Masking sees the whole text before the cut, since a secret cut in half might no longer be
    // recognised.
    text = sanitizeLogContent(text);
    if (text.size() > kTodayLogMaxChars)
        text = text.right(kTodayLogMaxChars);
    return text;
}

int LogService::exportLogs(const QString& targetPath) {
    flushActive();
    const QString dir = logDirPath();
    if (!QFileInfo(dir).isDir())
        return 0;
    QFileInfoList files;
    for (const QFileInfo& info : listFiles(dir)) {
        if (isLogFileName(info.fileName()))
            files.append(info);
    }
    if (files.isEmpty())
        return 0;
    // Stable merge sort: the mixed name rule need not be a strict order.
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        // Numbers decide between regular names, so part 2 comes before part 10, which plain text
        // order would reverse.
        const auto na = parseLogName(a.fileName());
        const auto nb = parseLogName(b.fileName());
        if (na && nb)
            return na->date != nb->date ? na->date < nb->date : na->part < nb->part;
        return a.fileName() < b.fileName();
    });
    QList<ZipInput> inputs;
    for (const QFileInfo& info : files) {
        QFile file(info.absoluteFilePath());
        // Unlike in readTodayLog(), an unreadable file ends the whole operation, so that an
        // archive does not silently lack it.
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error(
                (info.absoluteFilePath() + QStringLiteral(": ") + file.errorString())
                    .toStdString());
        }
        const QDateTime modified = info.lastModified();
        if (!modified.isValid()) {
            throw std::runtime_error(
                ("no modification time: " + info.absoluteFilePath()).toStdString());
        }
        inputs.append(
            {info.fileName().toUtf8(), sanitizeLogBytes(file.readAll()), modified.toLocalTime()});
    }
    const QByteArray zip = buildZip(inputs);
    // The archive is complete in memory by now, and QSaveFile replaces the target only on
    // commit(), so a failed write leaves an existing file as it was.
    QSaveFile out(targetPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(zip) != zip.size() || !out.commit()) {
        throw std::runtime_error(
            (targetPath + QStringLiteral(": ") + out.errorString()).toStdString());
    }
    return static_cast<int>(inputs.size());
}

}  // namespace velmora
