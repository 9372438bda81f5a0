// The one logging entry used everywhere: a component tag and a message. Errors add the error
// text and, when known, a stack trace. Never pass a secret in any of them.
//
// Entries go to daily files in the "logs" folder of the data folder once the main instance has
// opened the log (LogService::init); before that, after dispose, and in the quick popup they
// go nowhere.
#pragma once

#include <QDateTime>
#include <QString>

class QFile;

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class Timer;

void logInfo(const QString& tag, const QString& message);
// Text from outside (a browser's link or file name) as one line of the log: line breaks and
// other control characters are written as escapes, so that it cannot start a line of its own.
QString logOneLine(const QString& outside);
void logError(const QString& tag, const QString& message, const QString& error = {},
              const QString& stackTrace = {});

// Tests: sees every entry (also while no file is open). Empty function removes it.
using LogTap = std::function<void(const QString& tag, const QString& message)>;
void setLogTap(LogTap tap);

class LogService {
public:
    static constexpr qint64 kFullFileBytes = 2 * 1024 * 1024;
    static constexpr qint64 kDefaultMaxTotalBytes = 10 * 1024 * 1024;
    static constexpr qint64 kMinMaxTotalBytes = 1024 * 1024;
    static constexpr int kRetentionDays = 7;
    static constexpr int kFlushPeriodMs = 2000;
    static constexpr int kTodayLogMaxChars = 25000;

    static LogService& instance();
    ~LogService();

    // Opens logging in resolveDataDir() + "/logs"; does nothing while logging is on.
    void init();
    void log(const QString& tag, const QString& message);
    void error(const QString& tag, const QString& message, const QString& error,
               const QString& stackTrace);
    void dispose();
    bool isEnabled() const { return enabled_; }

    qint64 maxTotalBytes() const { return maxTotalBytes_; }
    // Ignored below 1 MiB or when unchanged; trims the folder at once while logging is on.
    void setMaxTotalBytes(qint64 bytes);

    QString logDirPath() const;
    qint64 logDirSizeBytes() const;
    int logFileCount() const;
    // Today's files, masked, at most the last 25000 characters; empty when there is none.
    QString readTodayLog();
    // Writes every log file, masked, into a ZIP archive at `targetPath`; returns how many. 0
    // means there was nothing to export and no file was written. Throws std::runtime_error on
    // file errors.
    int exportLogs(const QString& targetPath);

    // The path of the active file of `date` (YYYY-MM-DD) and part.
    QString filePath(const QString& date, qint64 part) const;

    static void resetForTests();

private:
    LogService() = default;
    void rotateSink();
    qint64 scanActivePart(const QString& date) const;
    void openCurrentFile();
    void writeRaw(const QString& text);
    void maybeRollBySize();
    void closeRaf();
    void enforceTotalSize();
    void cleanupOldLogs();
    void flushActive();
    QString banner() const;

    bool enabled_ = false;
    QString logDir_;
    std::unique_ptr<QFile> raf_;
    std::optional<QString> currentDate_;
    qint64 currentPart_ = 0;
    qint64 currentSize_ = 0;
    bool dirty_ = false;
    std::unique_ptr<Timer> flushTimer_;
    qint64 maxTotalBytes_ = kDefaultMaxTotalBytes;
};

}  // namespace velmora
