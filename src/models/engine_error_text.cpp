/*
 * Turns an error message of the engine into text in the language of the given S. A message that
 * does not parse as a coded error is handed back unchanged. Otherwise the code is tried against a
 * table of texts without arguments, then against the codes whose arguments need special handling,
 * then against a table of texts with one argument, and at the end the English text carried by the
 * error is used. The tables map codes to member functions of S rather than to strings, so they are
 * built once and still serve whatever language the caller passes.
 */
#include "models/engine_error_text.h"

#include "bindings/engine_errors.h"
#include "i18n/s.h"

#include <QHash>

namespace velmora {

namespace {

using bindings::CodedError;

// On a Qt list, value() gives an empty string for an index that is out of range, so an error that
// carries fewer arguments than its text expects shows a gap instead of failing.
QString arg(const CodedError& e, qsizetype i) {
    return e.args.value(i);
}

// The status stays text throughout. "404" finds engineErrHttp404; a status outside the table, such
// as "418", gives an empty string, which the caller takes as the sign to show the bare number.
QString httpReason(const QString& status, const S& s) {
    static const QHash<QString, QString (S::*)() const> reasons = {
        {QStringLiteral("400"), &S::engineErrHttp400},
        {QStringLiteral("401"), &S::engineErrHttp401},
        {QStringLiteral("403"), &S::engineErrHttp403},
        {QStringLiteral("404"), &S::engineErrHttp404},
        {QStringLiteral("405"), &S::engineErrHttp405},
        {QStringLiteral("408"), &S::engineErrHttp408},
        {QStringLiteral("410"), &S::engineErrHttp410},
        {QStringLiteral("416"), &S::engineErrHttp416},
        {QStringLiteral("429"), &S::engineErrHttp429},
        {QStringLiteral("500"), &S::engineErrHttp500},
        {QStringLiteral("502"), &S::engineErrHttp502},
        {QStringLiteral("503"), &S::engineErrHttp503},
        {QStringLiteral("504"), &S::engineErrHttp504},
    };
    const auto it = reasons.find(status);
    // The parentheses are required: a call binds tighter than .*, so the member function has to be
    // picked from s before it is called.
    return it == reasons.end() ? QString() : (s.*it.value())();
}

// Arguments of a file-system failure: path, kind, the system's text.
QString fileReason(const CodedError& e, qsizetype kindAt, const S& s) {
    // The system's text is expected right behind the kind. With kindAt 1 the path is argument 0,
    // the kind argument 1 and the system's text argument 2.
    const QString kind = arg(e, kindAt);
    if (kind == u"read_only")
        return s.engineErrReasonReadOnly();
    if (kind == u"denied")
        return s.engineErrReasonDenied();
    if (kind == u"no_space")
        return s.engineErrReasonNoSpace();
    if (kind == u"missing")
        return s.engineErrReasonMissing();
    // A kind that is not listed, or is missing, falls back to the system's own wording, which is
    // not translated.
    return arg(e, kindAt + 1);
}

using Plain = QString (S::*)() const;

}  // namespace

QString engineErrorText(const QString& message, const S& s) {
    const std::optional<CodedError> coded = bindings::parseCodedError(message);
    if (!coded)
        return message;
    // Refers into `coded`, which lives until the function returns.
    const CodedError& e = *coded;
    // Codes whose text takes no argument; arguments that come with them are ignored. A new entry
    // must name a const method of S without parameters.
    static const QHash<QString, Plain> plain = {
        {QStringLiteral("resolve_host"), &S::engineErrResolveHost},
        {QStringLiteral("resolve_proxy"), &S::engineErrResolveProxy},
        {QStringLiteral("connect"), &S::engineErrConnect},
        {QStringLiteral("timeout"), &S::engineErrTimeout},
        {QStringLiteral("connection_lost"), &S::engineErrConnectionLost},
        {QStringLiteral("tls"), &S::engineErrTls},
        {QStringLiteral("too_many_redirects"), &S::engineErrTooManyRedirects},
        {QStringLiteral("unsupported_link"), &S::engineErrUnsupportedLink},
        {QStringLiteral("login_denied"), &S::engineErrLoginDenied},
        {QStringLiteral("file_changed"), &S::engineErrFileChanged},
        {QStringLiteral("checksum_mismatch"), &S::engineErrChecksumMismatch},
        {QStringLiteral("file_incomplete"), &S::engineErrFileIncomplete},
        {QStringLiteral("magnet_no_hash"), &S::engineErrMagnetNoHash},
        {QStringLiteral("no_link"), &S::engineErrNoLink},
        {QStringLiteral("bt_unsupported"), &S::engineErrBtUnsupported},
        {QStringLiteral("ed2k_unsupported"), &S::engineErrEd2kUnsupported},
        {QStringLiteral("ed2k_already_listed"), &S::engineErrEd2kAlreadyListed},
        {QStringLiteral("ed2k_daemon_died"), &S::engineErrEd2kDaemonDied},
        {QStringLiteral("ed2k_daemon_file_error"), &S::engineErrEd2kDaemonFileError},
        {QStringLiteral("ed2k_file_gone"), &S::engineErrEd2kFileGone},
        {QStringLiteral("ed2k_link_hash"), &S::engineErrEd2kLinkHash},
        {QStringLiteral("ed2k_link_no_name"), &S::engineErrEd2kLinkNoName},
        {QStringLiteral("ed2k_link_not_ed2k"), &S::engineErrEd2kLinkNotEd2k},
        {QStringLiteral("ed2k_link_not_file"), &S::engineErrEd2kLinkNotFile},
        {QStringLiteral("ed2k_link_refused"), &S::engineErrEd2kLinkRefused},
        {QStringLiteral("ed2k_link_size"), &S::engineErrEd2kLinkSize},
        {QStringLiteral("ed2k_unexpected_place"), &S::engineErrEd2kUnexpectedPlace},
        {QStringLiteral("link_unsupported"), &S::engineErrLinkUnsupported},
        {QStringLiteral("no_host"), &S::engineErrNoHost},
        {QStringLiteral("update_not_configured"), &S::engineErrUpdateNotConfigured},
        {QStringLiteral("update_check_timeout"), &S::engineErrUpdateCheckTimeout},
        {QStringLiteral("canceled"), &S::statusCanceled},
    };
    // This table is asked first, so a code listed here never reaches the branches below.
    if (const auto it = plain.find(e.code); it != plain.end())
        return (s.*it.value())();
    const QString& code = e.code;
    if (code == u"http_status") {
        // "404" becomes the text with both number and reason, "418" the text with the number
        // alone.
        const QString reason = httpReason(arg(e, 0), s);
        return reason.isEmpty() ? s.engineErrHttpStatus(arg(e, 0))
                                : s.engineErrHttpStatusNamed(arg(e, 0), reason);
    }
    if (code == u"folder_create")
        return s.engineErrFolderCreate(arg(e, 0), fileReason(e, 1, s));
    if (code == u"file_open")
        return s.engineErrFileOpen(arg(e, 0), fileReason(e, 1, s));
    if (code == u"file_create")
        return s.engineErrFileCreate(arg(e, 0), fileReason(e, 1, s));
    // The texts for writing and moving take only the reason. The path is still argument 0 of the
    // error, so the kind is again read at 1.
    if (code == u"file_write")
        return s.engineErrFileWrite(fileReason(e, 1, s));
    if (code == u"file_move")
        return s.engineErrFileMove(fileReason(e, 1, s));
    if (code == u"magnet_invalid")
        return s.engineErrMagnetInvalid(arg(e, 0));
    if (code == u"checksum_unknown")
        return s.engineErrChecksumUnknown(arg(e, 0));
    if (code == u"finished_size")
        return s.engineErrFinishedSize(arg(e, 0));
    if (code == u"not_enough_space")
        return s.engineErrNotEnoughSpace(arg(e, 0), arg(e, 1), arg(e, 2));
    if (code == u"link_too_long")
        return s.engineErrLinkTooLong(arg(e, 0), arg(e, 1));
    using One = QString (S::*)(const QString&) const;
    // Kept apart from the first table because these methods take a string, which makes their
    // pointers a different type.
    static const QHash<QString, One> withOne = {
        {QStringLiteral("ed2k_daemon_died_saying"), &S::engineErrEd2kDaemonDiedSaying},
        {QStringLiteral("ed2k_daemon_no_answer"), &S::engineErrEd2kDaemonNoAnswer},
        {QStringLiteral("ed2k_daemon_start"), &S::engineErrEd2kDaemonStart},
        {QStringLiteral("ed2k_link_refused_saying"), &S::engineErrEd2kLinkRefusedSaying},
        {QStringLiteral("ed2k_needs_daemon"), &S::engineErrEd2kNeedsDaemon},
        {QStringLiteral("ed2k_server_list_damaged"), &S::engineErrEd2kServerListDamaged},
        {QStringLiteral("ed2k_server_list_invalid"), &S::engineErrEd2kServerListInvalid},
        {QStringLiteral("proxy_password_unreadable"), &S::engineErrProxyPasswordUnreadable},
        {QStringLiteral("task_secrets_unreadable"), &S::engineErrTaskSecretsUnreadable},
    };
    // Only the first argument is used; if it is missing, the text is built with an empty string.
    if (const auto it = withOne.find(code); it != withOne.end())
        return (s.*it.value())(arg(e, 0));
    // A code this client does not know: the engine's own words.
    return e.english;
}

}  // namespace velmora
