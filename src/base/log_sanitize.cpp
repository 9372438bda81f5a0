#include "base/log_sanitize.h"

#include "velmora/secret_query_names.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

#include <vector>

namespace velmora {

namespace {

struct Rule {
    QRegularExpression pattern;
    QString replacement;  // \\1 is group 1
};

using Opt = QRegularExpression::PatternOption;

// A delimiter written percent-escaped, at any depth of nesting ("%3A", "%253A", ...), for links
// carried inside other links (the "url" of a velmora:// link, say).
QString escaped(const char* hexAlternatives) {
    return QStringLiteral("%(?:25)*(?:") + QLatin1String(hexAlternatives) + QLatin1Char(')');
}

// One escaped character that is none of the given delimiters.
QString escapedOtherThan(const char* hexAlternatives) {
    return QStringLiteral("%(?!(?:25)*(?:") + QLatin1String(hexAlternatives) +
           QStringLiteral("))[0-9A-F]{2}");
}

// A query parameter name whose value is a credential (see kSecretQueryNames).
QString secretQueryName() {
    QStringList names;
    for (const std::string_view name : kSecretQueryNames)
        names << QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    return QStringLiteral(R"((?:[\w.\-]*[_\-.])?(?:)") + names.join(u'|') + QLatin1Char(')');
}

// A value that was masked already reads as one value, so masking twice changes nothing.
const QString kMasked = QStringLiteral(R"(\[REDACTED\])");

std::vector<Rule> buildRules() {
    const Opt ci = Opt::CaseInsensitiveOption;
    const QString plainValue =
        QStringLiteral("(?:") + kMasked + QStringLiteral(R"(|[^\s&#"'<>()\[\],;]+))");
    const QString escapedValue = QStringLiteral("(?:") + kMasked +
                                 QStringLiteral(R"(|(?:[^\s%&#"'<>()\[\],;]|)") +
                                 escapedOtherThan("26|23") + QStringLiteral(")+)");
    std::vector<Rule> list;
    // User information inside a URL, with or without a password.
    list.push_back(
        {QRegularExpression(QStringLiteral(R"(([\w+\-.]+://)[^:/\s@]*(?::[^@\s]*)?@)"), ci),
         QStringLiteral("\\1***@")});
    // The same inside an escaped link: everything up to its last escaped "@" before the host.
    list.push_back(
        {QRegularExpression(QStringLiteral(R"(([\w+\-.]+)") + escaped("3A") + escaped("2F") +
                                escaped("2F") + QStringLiteral(R"()(?:[^\s%/?#&@]|)") +
                                escapedOtherThan("2F|3F|23|26") + QStringLiteral(")+(") +
                                escaped("40") + QLatin1Char(')'),
                            ci),
         QStringLiteral("\\1***\\2")});
    // Secret query values, whatever the length of the query, plain and escaped.
    const QString secretName = secretQueryName();
    list.push_back(
        {QRegularExpression(
             QStringLiteral("([?&;]") + secretName + QStringLiteral("=)") + plainValue, ci),
         QStringLiteral("\\1[REDACTED]")});
    list.push_back({QRegularExpression(QLatin1Char('(') + escaped("3F|26") + secretName +
                                           escaped("3D") + QLatin1Char(')') + escapedValue,
                                       ci),
                    QStringLiteral("\\1[REDACTED]")});
    // Other secrets written as key=value or key: value (JSON members, configuration lines):
    // passwords, tokens, secrets, API keys, credentials.
    list.push_back(
        {QRegularExpression(
             QStringLiteral(R"(\b([\w.\-]*(?:password|passwd|token|secret|api[_\-]?key|)"
                            R"(credentials?)[\w.\-]*["']?[ \t]*[=:][ \t]*["']?)[^\s"'&,;]+)"),
             ci),
         QStringLiteral("\\1[REDACTED]")});
    list.push_back(
        {QRegularExpression(QStringLiteral(R"(\b(Bearer[ \t]+)[A-Za-z0-9\-._~+/]+=*)"), ci),
         QStringLiteral("\\1[REDACTED]")});
    // Query strings of 50 characters or more; after the value rules, whose masks can lengthen a
    // query, so that a second pass finds nothing more to do.
    list.push_back({QRegularExpression(
                        QStringLiteral(R"((https?://[^?\s]{3,})\?([^\s]{50,}?)(?=[\s,)\]>]|$))"),
                        ci | Opt::MultilineOption),
                    QStringLiteral("\\1?[QUERY_REDACTED]")});
    // Cookie headers (Set-Cookie too): every cookie of the line, not only the first.
    list.push_back(
        {QRegularExpression(QStringLiteral(R"((cookie\b[^:\r\n]*:[ \t]*)\S[^\r\n]*)"), ci),
         QStringLiteral("\\1[REDACTED]")});
    // Authorisation headers (Proxy-Authorization too): the scheme and everything after it.
    list.push_back(
        {QRegularExpression(QStringLiteral(R"((authorization\b[^:\r\n]*:[ \t]*)\S[^\r\n]*)"), ci),
         QStringLiteral("\\1[REDACTED]")});
    list.push_back({QRegularExpression(
                        QStringLiteral(R"((proxy[_\s]?(?:password|username)\s*[=:]\s*)\S+)"), ci),
                    QStringLiteral("\\1[REDACTED]")});
    // User names in home folders, Linux and macOS alike.
    list.push_back({QRegularExpression(QStringLiteral(R"(/(home|Users)/[^/\s]+/)")),
                    QStringLiteral("/\\1/***/")});
    // Windows user folders.
    list.push_back({QRegularExpression(QStringLiteral(R"(([A-Za-z]:\\[Uu]sers\\)[^\\\s]+\\)")),
                    QStringLiteral("\\1***\\")});
    for (Rule& rule : list)
        rule.pattern.optimize();
    return list;
}

const std::vector<Rule>& rules() {
    static const std::vector<Rule> list = buildRules();
    return list;
}

}  // namespace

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
