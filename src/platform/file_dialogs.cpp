/*
 * Puts the application's file choosers on top of QFileDialog and lets another implementation take
 * their place. Each dialog first obtains a parent window, which also checks that dialogs are
 * possible, and opens in the default folder unless the caller names one.
 */
#include "platform/file_dialogs.h"

#include "models/settings_provider.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

namespace velmora {

namespace {

// A label "Images" with png and jpg gives "Images (*.png *.jpg)"; without extensions it gives
// "Images (*)".
QString nameFilter(const FileTypeFilter& filter) {
    QStringList patterns;
    for (const QString& ext : filter.extensions)
        patterns << QStringLiteral("*.") + ext;
    if (patterns.isEmpty())
        patterns << QStringLiteral("*");
    return filter.label + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

// Dialogs need a widget application on a display.
QWidget* dialogParent() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        throw std::runtime_error("no display available for a file dialog");
    }
    // Null when no window of the application is active; the dialog then opens without a parent.
    return QApplication::activeWindow();
}

class QtFileDialogs final : public FileDialogs {
public:
    QStringList openFiles(const FileTypeFilter& filter, bool multiple) override {
        QWidget* parent = dialogParent();
        const QString start = defaultDialogFolder();
        if (multiple)
            return QFileDialog::getOpenFileNames(parent, {}, start, nameFilter(filter));
        const QString path = QFileDialog::getOpenFileName(parent, {}, start, nameFilter(filter));
        // A cancelled dialog returns an empty path, which must become an empty list and not a list
        // holding one empty string.
        return path.isEmpty() ? QStringList() : QStringList{path};
    }
    QString openDirectory(const QString& title, const QString& initialDirectory) override {
        return QFileDialog::getExistingDirectory(
            dialogParent(), title,
            initialDirectory.isEmpty() ? defaultDialogFolder() : initialDirectory);
    }
    QString saveFile(const FileTypeFilter& filter, const QString& suggestedName) override {
        // An empty suggestion opens the folder with no name filled in, and an absolute path is
        // used as it stands.
        return QFileDialog::getSaveFileName(dialogParent(), {},
                                            QDir(defaultDialogFolder()).filePath(suggestedName),
                                            nameFilter(filter));
    }
};

FileDialogs*& current() {
    static FileDialogs* dialogs = nullptr;
    return dialogs;
}

}  // namespace

QString defaultDialogFolder() {
    if (const SettingsProvider* settings = SettingsProvider::globalInstance()) {
        const QString folder = settings->effectiveDefaultSaveDir();
        // A configured folder may have been deleted or its drive unplugged, so it counts only
        // while it exists; then the user's download folder is tried the same way.
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    }
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return QFileInfo(downloads).isDir() ? downloads : QDir::homePath();
}

FileDialogs& FileDialogs::instance() {
    static QtFileDialogs qt;
    return current() ? *current() : qt;
}

// The pointer is kept without ownership, so the object must live until it is replaced.
void FileDialogs::setInstance(FileDialogs* dialogs) {
    current() = dialogs;
}

}  // namespace velmora
