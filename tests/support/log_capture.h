/*
 * A tap on the log feeds a list of formatted lines, which the test then searches by substring.
 */
#pragma once

#include "base/log.h"

#include <QString>
#include <QStringList>

namespace velmora::test {

// Collects every log entry as "[tag] message" while it lives.
class LogCapture {
public:
    LogCapture() {
        // The tap holds a pointer to this object, so the destructor has to remove it before
        // `lines` goes away.
        setLogTap([this](const QString& tag, const QString& message) {
            lines.append(QStringLiteral("[") + tag + QStringLiteral("] ") + message);
        });
    }
    ~LogCapture() { setLogTap({}); }

    bool contains(const QString& text) const {
        for (const QString& line : lines) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
    int count(const QString& text) const {
        int n = 0;
        // Counts matching lines, not occurrences: a line with the text twice adds 1.
        for (const QString& line : lines)
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    QString joined() const { return lines.join(QLatin1Char('\n')); }

    QStringList lines;
};

}  // namespace velmora::test
