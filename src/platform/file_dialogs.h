// The system's file and folder choosers. The Qt implementation uses QFileDialog (the desktop's
// own dialog where the platform offers one); tests install a fake.
#pragma once

#include <QString>
#include <QStringList>

namespace velmora {

struct FileTypeFilter {
    QString label;
    QStringList extensions;  // without a leading dot; empty means any file
};

// Where a chooser opens when the caller names no folder: the download folder (the one set in
// the settings, else the user's), else the home folder; never the process's working folder.
QString defaultDialogFolder();

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Each returns the chosen path(s), or nothing when the user cancelled; failures throw.
    virtual QStringList openFiles(const FileTypeFilter& filter, bool multiple) = 0;
    virtual QString openDirectory(const QString& title, const QString& initialDirectory) = 0;
    virtual QString saveFile(const FileTypeFilter& filter, const QString& suggestedName) = 0;

    static FileDialogs& instance();
    // Tests: install a fake; nullptr puts the Qt dialogs back.
    static void setInstance(FileDialogs* dialogs);
};

}  // namespace velmora
