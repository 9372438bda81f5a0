// A task's error text from the engine begins with a stable code, so that the client can show it
// in the user's language: "{code/arg/...} English text", each argument percent-encoded. The
// English rest is what logs show, and what the client shows for a code it does not know.
#pragma once

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::bindings {

std::string codedError(std::string_view code, std::initializer_list<std::string_view> args,
                       std::string_view english);
QString codedError(QStringView code, const QStringList& args, const QString& english);

// What a file-system failure means for the user's text: "read_only", "denied", "no_space",
// "missing", or "" for anything else.
std::string_view fileErrorKind(int err);
// A failure of the file system on `path` (may be empty): arguments path, kind and the system's
// own text.
std::string fileError(std::string_view code, std::string_view path, int err,
                      std::string_view english);

struct CodedError {
    QString code;
    QStringList args;
    QString english;
};

// The code, arguments and English text, or none for a text without a code.
std::optional<CodedError> parseCodedError(const QString& text);
// The text without its code.
QString uncodedErrorText(const QString& text);

}  // namespace velmora::bindings
