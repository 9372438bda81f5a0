#include "models/quick_download_entry.h"

#include <QStringList>

#include <array>
#include <optional>

namespace velmora {

namespace {

// The link at the start of a trimmed line, or none.
std::optional<QString> linkOfLine(const QString& line) {
    // eD2k links too: without them an ed2k request could not be started from the quick form.
    if (line.toLower().startsWith(u"magnet:?") || line.toLower().startsWith(u"ed2k://"))
        return line;
    static constexpr std::array<QStringView, 3> kSchemes = {u"http://", u"https://", u"ftp://"};
    for (QStringView scheme : kSchemes) {
        if (!line.startsWith(scheme, Qt::CaseInsensitive))
            continue;
        qsizetype end = scheme.size();
        while (end < line.size() && !line.at(end).isSpace())
            ++end;
        if (end == scheme.size())
            return std::nullopt;
        return line.left(end);
    }
    return std::nullopt;
}

}  // namespace

QList<QuickDownloadEntry> parseQuickDownloadEntries(const QString& text, QStringList* unlinked) {
    return parseEntryLines(text, linkOfLine, unlinked);
}

QString formatQuickFileSize(qint64 bytes, const QString& noSize) {
    if (bytes < 1)
        return noSize;
    static constexpr std::array<const char*, 5> kUnits = {"B", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    return QString::number(value, 'f', unit == 0 ? 0 : 1) + u' ' + QLatin1String(kUnits[unit]);
}

}  // namespace velmora
