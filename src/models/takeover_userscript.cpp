#include "models/takeover_userscript.h"

#include <QRegularExpression>

namespace velmora {

QString takeoverUserscript(const QString& templateText, qint64 port, const QString& takeoverKey,
                           const QStringList& extensions) {
    // JSON strings of plain extensions: nothing from the categories can end the literal.
    QStringList quoted;
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9_+-]{1,16}$"));
    for (const QString& e : extensions) {
        const QString lower = e.trimmed().toLower();
        if (plain.match(lower).hasMatch() && !quoted.contains(u'"' + lower + u'"'))
            quoted << u'"' + lower + u'"';
    }
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]*$"));
    QString out = templateText;
    out.replace(QStringLiteral("{{PORT}}"), QString::number(port));
    out.replace(QStringLiteral("{{TAKEOVER_KEY}}"),
                hex.match(takeoverKey).hasMatch() ? takeoverKey : QString());
    out.replace(QStringLiteral("{{EXTENSIONS}}"), u'[' + quoted.join(u", ") + u']');
    return out;
}

}  // namespace velmora
