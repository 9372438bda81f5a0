/*
 * Turns launch at login on by writing a desktop entry and off by deleting it. No state is kept
 * beside the file: each query reads the disk again, so a change made by another program counts at
 * the next call. setEnabled writes the text from entryText, with the program passed through
 * execValue, to the same entryPath that isEnabled reads.
 */
#include "login_item.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace velmora::host {

XdgLoginItem::XdgLoginItem(QString executable) : executable_(std::move(executable)) {}

QString XdgLoginItem::entryPath() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is treated like an unset one; otherwise the entry's place would depend on
    // the working directory.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/velmora.desktop");
}

bool XdgLoginItem::isEnabled() const {
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // An entry the user switched off in the desktop's settings stays on disk as hidden.
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

QString XdgLoginItem::execValue(const QString& program) {
    // The passes must keep this order, since the last one also doubles the backslashes added by
    // the first. For example /opt/a$b becomes /opt/a\$b and then /opt/a\\$b, and a single
    // backslash in the path ends as four.
    QString escaped;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            escaped += u'\\';
        escaped += c;
    }
    // "%" starts a field code; it must be doubled.
    escaped.replace(QStringLiteral("%"), QStringLiteral("%%"));
    // The format's own escape level: a backslash is written twice.
    escaped.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString XdgLoginItem::entryText() const {
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Velmora\n"
               "Exec=") +
           execValue(executable_) +
           QStringLiteral(
               "\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n");
}

bool XdgLoginItem::setEnabled(bool enabled) {
    const QString path = entryPath();
    // An entry that is already absent counts as success, so switching off twice is harmless.
    if (!enabled)
        return !QFile::exists(path) || QFile::remove(path);
    // A newline would end the Exec line early and turn the rest of the path into lines of their
    // own.
    if (executable_.contains(QLatin1Char('\n')) || executable_.isEmpty())
        return false;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // The text goes to a temporary file that commit() moves into place, so a failed write leaves
    // the previous entry whole. commit() also reports earlier write errors, which is why the
    // result of write() is not tested.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(entryText().toUtf8());
    return file.commit();
}

}  // namespace velmora::host
