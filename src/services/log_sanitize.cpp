#include "services/log_sanitize.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <array>

namespace velmora {

namespace {

struct Rule {
    QRegularExpression pattern;
    QString replacement;  // \\1 is group 1
};

using Opt = QRegularExpression::PatternOption;

const QRegularExpression& urlUserInfo() {
    static const QRegularExpression re(QStringLiteral(R"(([\w+\-.]+://)[^:/\s@]+:[^@\s]+@)"),
                                       Opt::CaseInsensitiveOption);
    return re;
}

const std::array<Rule, 9>& rules() {
    static const std::array<Rule, 9> list{{
        // User name and password inside a URL.
        {urlUserInfo(), QStringLiteral("\\1***@")},
        // Query strings of 50 characters or more.
        {QRegularExpression(
             QStringLiteral(R"((https?://[^?\s]{3,})\?([^\s]{50,}?)(?=[\s,)\]>]|$))"),
             Opt::CaseInsensitiveOption | Opt::MultilineOption),
         QStringLiteral("\\1?[QUERY_REDACTED]")},
        // Cookie headers: every cookie of the line, not only the first.
        {QRegularExpression(QStringLiteral(R"((cookie\b[^:\r\n]*:[ \t]*)\S[^\r\n]*)"),
                            Opt::CaseInsensitiveOption),
         QStringLiteral("\\1[REDACTED]")},
        // Authorisation headers: the scheme and everything after it on the line.
        {QRegularExpression(QStringLiteral(R"((authorization\b[^:\r\n]*:[ \t]*)\S[^\r\n]*)"),
                            Opt::CaseInsensitiveOption),
         QStringLiteral("\\1[REDACTED]")},
        {QRegularExpression(QStringLiteral(R"((proxy[_\s]?(?:password|username)\s*[=:]\s*)\S+)"),
                            Opt::CaseInsensitiveOption),
         QStringLiteral("\\1[REDACTED]")},
        // Other secrets written as key=value or key: value (query parameters, JSON members,
        // configuration lines): passwords, tokens, secrets, API keys, credentials.
        {QRegularExpression(
             QStringLiteral(R"(\b([\w.\-]*(?:password|passwd|token|secret|api[_\-]?key|)"
                            R"(credentials?)[\w.\-]*["']?[ \t]*[=:][ \t]*["']?)[^\s"'&,;]+)"),
             Opt::CaseInsensitiveOption),
         QStringLiteral("\\1[REDACTED]")},
        {QRegularExpression(QStringLiteral(R"(\b(Bearer[ \t]+)[A-Za-z0-9\-._~+/]+=*)"),
                            Opt::CaseInsensitiveOption),
         QStringLiteral("\\1[REDACTED]")},
        // User names in home folders, Linux and macOS alike.
        {QRegularExpression(QStringLiteral(R"(/(home|Users)/[^/\s]+/)")),
         QStringLiteral("/\\1/***/")},
        // Windows user folders.
        {QRegularExpression(QStringLiteral(R"(([A-Za-z]:\\[Uu]sers\\)[^\\\s]+\\)")),
         QStringLiteral("\\1***\\")},
    }};
    return list;
}

}  // namespace

QString maskUrlCredentials(const QString& text) {
    if (!text.contains(QLatin1String("://")))
        return text;
    QString out = text;
    return out.replace(urlUserInfo(), QStringLiteral("\\1***@"));
}

QString sanitizeLogContent(const QString& text) {
    QString out = text;
    for (const Rule& rule : rules())
        out.replace(rule.pattern, rule.replacement);
    return out;
}

QByteArray sanitizeLogBytes(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    return sanitizeLogContent(text).toUtf8();
}

}  // namespace velmora
