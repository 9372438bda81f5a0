/*
 * Builds and parses error texts that put a code and its arguments in braces, separated by slashes,
 * ahead of an English sentence. Both codedError overloads percent-encode the arguments, so a slash
 * or brace inside one cannot pass for a separator. fileError sends errno failures through the same
 * format, while parseCodedError reverses it and uncodedErrorText keeps just the sentence.
 */
#include "bindings/engine_errors.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>

namespace velmora::bindings {

namespace {

// Separators of the code part; encoded in arguments.
const QByteArray kExclude = QByteArrayLiteral("");
const QByteArray kInclude = QByteArrayLiteral("/{}");

std::string encodeArg(std::string_view arg) {
    return QByteArray(arg.data(), qsizetype(arg.size()))
        .toPercentEncoding(kExclude, kInclude)
        .toStdString();
}

}  // namespace

std::string codedError(std::string_view code, std::initializer_list<std::string_view> args,
                       std::string_view english) {
    std::string out = "{";
    out += code;
    for (std::string_view arg : args) {
        out += '/';
        out += encodeArg(arg);
    }
    out += "} ";
    out += english;
    return out;
}

QString codedError(QStringView code, const QStringList& args, const QString& english) {
    QString out = u'{' + code.toString();
    for (const QString& arg : args)
        out += u'/' + QString::fromLatin1(arg.toUtf8().toPercentEncoding(kExclude, kInclude));
    return out + QStringLiteral("} ") + english;
}

std::string_view fileErrorKind(int err) {
    switch (err) {
        case EROFS:
            return "read_only";
        case EACCES:
        case EPERM:
            return "denied";
        case ENOSPC:
#ifdef EDQUOT
        case EDQUOT:
#endif
            return "no_space";
        case ENOENT:
        case ENOTDIR:
            return "missing";
        default:
            return "";
    }
}

std::string fileError(std::string_view code, std::string_view path, int err,
                      std::string_view english) {
    // The kind keeps its place even when empty, so the system's own text stays the third argument.
    return codedError(code, {path, fileErrorKind(err), std::strerror(err)}, english);
}

std::optional<CodedError> parseCodedError(const QString& text) {
    if (!text.startsWith(u'{'))
        return std::nullopt;
    const qsizetype end = text.indexOf(QStringLiteral("} "));
    // Turns away a missing terminator (-1) and empty braces (1).
    if (end < 2)
        return std::nullopt;
    // In "{denied/a%2Fb} No access", end is 13, and the 12 characters inside the braces split into
    // "denied" and "a%2Fb". Decoding before the split would break that argument in two.
    const QStringList parts = text.mid(1, end - 1).split(u'/');
    CodedError e;
    e.code = parts.first();
    for (QChar c : e.code) {
        if (!(c.isLower() || c.isDigit() || c == u'_'))
            return std::nullopt;
    }
    for (qsizetype i = 1; i < parts.size(); ++i)
        e.args << QString::fromUtf8(QByteArray::fromPercentEncoding(parts[i].toLatin1()));
    e.english = text.mid(end + 2);
    return e;
}

QString uncodedErrorText(const QString& text) {
    const std::optional<CodedError> e = parseCodedError(text);
    return e ? e->english : text;
}

}  // namespace velmora::bindings
