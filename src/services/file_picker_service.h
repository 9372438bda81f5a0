// The system's file and folder choosers, with the error model of models/file_picker.h.
#pragma once

#include "models/file_picker.h"

namespace velmora {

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

// The choosers above behind the interface that state objects take.
FilePicker& systemFilePicker();

}  // namespace velmora
