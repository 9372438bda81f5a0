#include "platform/file_dialogs.h"

#include <QApplication>
#include <QFileDialog>

#include <stdexcept>

namespace velmora {

namespace {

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
    return QApplication::activeWindow();
}

class QtFileDialogs final : public FileDialogs {
public:
    QStringList openFiles(const FileTypeFilter& filter, bool multiple) override {
        QWidget* parent = dialogParent();
        if (multiple)
            return QFileDialog::getOpenFileNames(parent, {}, {}, nameFilter(filter));
        const QString path = QFileDialog::getOpenFileName(parent, {}, {}, nameFilter(filter));
        return path.isEmpty() ? QStringList() : QStringList{path};
    }
    QString openDirectory(const QString& title, const QString& initialDirectory) override {
        return QFileDialog::getExistingDirectory(dialogParent(), title, initialDirectory);
    }
    QString saveFile(const FileTypeFilter& filter, const QString& suggestedName) override {
        return QFileDialog::getSaveFileName(dialogParent(), {}, suggestedName, nameFilter(filter));
    }
};

FileDialogs*& current() {
    static FileDialogs* dialogs = nullptr;
    return dialogs;
}

}  // namespace

FileDialogs& FileDialogs::instance() {
    static QtFileDialogs qt;
    return current() ? *current() : qt;
}

void FileDialogs::setInstance(FileDialogs* dialogs) {
    current() = dialogs;
}

}  // namespace velmora
