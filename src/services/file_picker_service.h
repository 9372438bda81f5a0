// File and folder choosers with one error model: a cancelled dialog is nothing, every failure
// is a FilePickerException.
#pragma once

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

class FilePickerService {
public:
    // The chosen files' paths, or nothing when the user cancelled (with `allowMultiple`, also
    // when the choice was empty).
    static std::optional<QStringList> pickFiles(const QStringList& extensions,
                                                const QString& filterLabel,
                                                bool allowMultiple = false);
    // Opens at `initialDirectory`, or its nearest existing parent, or with no start folder.
    static std::optional<QString> pickDirectory(
        const QString& dialogTitle, const std::optional<QString>& initialDirectory = {});
    // The chosen target path; no initial folder is passed.
    static std::optional<QString> saveFile(const QStringList& extensions,
                                           const QString& filterLabel,
                                           const QString& suggestedName);

    // The folder a chooser starts in: the path when it is a folder, else the nearest existing
    // parent within 20 levels, else nothing.
    static std::optional<QString> validateDirectory(const std::optional<QString>& path);
    static FilePickerFailReason classifyError(const QString& errorText);
};

}  // namespace velmora
