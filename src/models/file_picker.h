// What a state object needs of the file and folder choosers: one error model (a cancelled
// dialog is nothing, every failure is a FilePickerException) and an interface that the screens
// hand in, so that state objects never open a dialog themselves.
#pragma once

#include "i18n/s.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <string>

namespace velmora {

// The position in the declaration picks the text the screens show: timeout, noDialogTool,
// the two native-dialog reasons, then unknown. The choosers produce only noDialogTool,
// nativeDialogFailed and unknown.
enum class FilePickerFailReason {
    timeout,
    noDialogTool,
    nativeDialogFailed,
    nativeDialogUnavailable,
    unknown
};

// "FilePickerFailReason.noDialogTool".
QString toString(FilePickerFailReason reason);
// The key of the localised text a screen shows for the reason ("filePickerErrorNoTool").
QString filePickerErrorTextKey(FilePickerFailReason reason);
// That text in the language of `s`.
QString filePickerErrorText(const S& s, FilePickerFailReason reason);

class FilePickerException : public std::exception {
public:
    FilePickerException(FilePickerFailReason reason, QString cause);
    FilePickerFailReason reason() const { return reason_; }
    const QString& cause() const { return cause_; }
    // "FilePickerException(FilePickerFailReason.unknown, cause: ...)".
    QString toString() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    FilePickerFailReason reason_;
    QString cause_;
    std::string what_;
};

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // The chosen files' paths, or nothing when the user cancelled (with `allowMultiple`, also
    // when the choice was empty).
    virtual std::optional<QStringList> pickFiles(const QStringList& extensions,
                                                 const QString& filterLabel,
                                                 bool allowMultiple) = 0;
    // Opens at `initialDirectory`, or its nearest existing parent, or with no start folder.
    virtual std::optional<QString> pickDirectory(
        const QString& dialogTitle, const std::optional<QString>& initialDirectory) = 0;
};

}  // namespace velmora
