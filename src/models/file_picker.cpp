/*
 * Turns the reasons why a file dialog failed into log names, text keys and localised messages, and
 * builds the exception that carries such a reason. The key and the message are chosen by two
 * parallel switches that group the reasons alike, with the generic text as fallback.
 */
#include "models/file_picker.h"

#include <array>

namespace velmora {

QString toString(FilePickerFailReason reason) {
    // Indexed by the enumerator's value, so the names must keep the declaration order and a new
    // reason needs its name at the same position.
    static const std::array<const char*, 5> names = {
        "timeout", "noDialogTool", "nativeDialogFailed", "nativeDialogUnavailable", "unknown"};
    return QStringLiteral("FilePickerFailReason.") +
           QString::fromLatin1(names[static_cast<size_t>(reason)]);
}

// Keep in step with filePickerErrorText: both native-dialog reasons share one text.
QString filePickerErrorTextKey(FilePickerFailReason reason) {
    switch (reason) {
        case FilePickerFailReason::timeout:
            return QStringLiteral("filePickerErrorTimeout");
        case FilePickerFailReason::noDialogTool:
            return QStringLiteral("filePickerErrorNoTool");
        case FilePickerFailReason::nativeDialogFailed:
        case FilePickerFailReason::nativeDialogUnavailable:
            return QStringLiteral("filePickerErrorNative");
        case FilePickerFailReason::unknown:
            break;
    }
    return QStringLiteral("filePickerErrorGeneric");
}

QString filePickerErrorText(const S& s, FilePickerFailReason reason) {
    switch (reason) {
        case FilePickerFailReason::timeout:
            return s.filePickerErrorTimeout();
        case FilePickerFailReason::noDialogTool:
            return s.filePickerErrorNoTool();
        case FilePickerFailReason::nativeDialogFailed:
        case FilePickerFailReason::nativeDialogUnavailable:
            return s.filePickerErrorNative();
        case FilePickerFailReason::unknown:
            break;
    }
    return s.filePickerErrorGeneric();
}

// what() hands out a pointer into what_, so the text is built here and stored. toString() reads
// reason_ and cause_, which works because they are declared, and so initialised, before what_.
FilePickerException::FilePickerException(FilePickerFailReason reason, QString cause)
    : reason_(reason), cause_(std::move(cause)), what_(toString().toStdString()) {}

QString FilePickerException::toString() const {
    return QStringLiteral("FilePickerException(") + velmora::toString(reason_) +
           QStringLiteral(", cause: ") + cause_ + QLatin1Char(')');
}

}  // namespace velmora
