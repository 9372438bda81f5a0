/*
 * Each call works out the current part of the day's log afresh from the folder's listing, then
 * opens, writes and closes it, so nothing is kept between calls and neither midnight nor a new
 * part needs handling of its own.
 */
#include "system/day_log.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>

#include <fcntl.h>
#include <unistd.h>

namespace velmora::engine {

void appendDayLog(const std::string& dataDir, const QString& line) {
    if (dataDir.empty())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const QString dir = QString::fromStdString(dataDir) + QStringLiteral("/logs");
    const QString date = now.toString(QStringLiteral("yyyy-MM-dd"));
    // The application starts a further part of the day's log when one is full.
    static const QRegularExpression part(
        QStringLiteral(R"(^velmora_(\d{4}-\d{2}-\d{2})(?:\.(\d+))?\.log$)"));
    // The file without a number counts as part 0. Parts compare as numbers: with .2 and .10
    // present, .10 is chosen, which a comparison of names would miss.
    QString name = QStringLiteral("velmora_%1.log").arg(date);
    qint64 highest = 0;
    for (const QString& file :
         QDir(dir).entryList({QStringLiteral("velmora_*.log")}, QDir::Files)) {
        const QRegularExpressionMatch m = part.match(file);
        if (m.hasMatch() && m.captured(1) == date && m.captured(2).toLongLong() > highest) {
            highest = m.captured(2).toLongLong();
            name = file;
        }
    }
    QDir().mkpath(dir);
    // Line breaks inside the text become spaces, so one call gives exactly one log line.
    const QByteArray text =
        (now.toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral(" [Engine] ") +
         QString(line).replace(u'\n', u' ') + u'\n')
            .toUtf8();
    // O_APPEND moves to the end of the file at the moment of each write, so lines that the
    // application added meanwhile are not overwritten.
    const int fd = ::open((dir + u'/' + name).toUtf8().constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = ::write(fd, text.constData(), size_t(text.size()));
    ::close(fd);
}

}  // namespace velmora::engine
