/*
 * Opens the system's file and folder choosers and gives their outcomes one shape. Each chooser
 * runs inside guarded(), which lets a FilePickerException through and turns any other exception
 * into one with a reason found from its text. An empty path or list from the dialog becomes an
 * empty optional, which callers read as a cancelled choice. The FilePicker object at the end
 * forwards to the same static methods, so both ways in behave alike.
 */
#include "services/file_picker_service.h"

#include "platform/file_dialogs.h"

#include <QDir>
#include <QFileInfo>

#include <array>

namespace velmora {

namespace {

// Calls `open` and returns its result unchanged. The FilePickerException clause must stay first,
// so that a reason already set is not replaced by the clauses after it.
template <class F>
auto guarded(F&& open) -> decltype(open()) {
    try {
        return open();
    } catch (const FilePickerException&) {
        throw;
    } catch (const std::exception& e) {
        const QString cause = QString::fromUtf8(e.what());
        throw FilePickerException(FilePickerService::classifyError(cause), cause);
    } catch (...) {
        throw FilePickerException(FilePickerFailReason::unknown, QStringLiteral("unknown error"));
    }
}

// False for a missing path as well as for a plain file; a link to a folder counts as a folder.
bool isFolder(const QString& path) {
    return QFileInfo(path).isDir();
}

}  // namespace

std::optional<QStringList> FilePickerService::pickFiles(const QStringList& extensions,
                                                        const QString& filterLabel,
                                                        bool allowMultiple) {
    return guarded([&]() -> std::optional<QStringList> {
        const QStringList paths =
            FileDialogs::instance().openFiles({filterLabel, extensions}, allowMultiple);
        if (paths.isEmpty())
            return std::nullopt;
        // For a single choice the list is cut to its first path, even if the dialog returned more.
        return allowMultiple ? paths : QStringList{paths.first()};
    });
}

std::optional<QString> FilePickerService::pickDirectory(
    const QString& dialogTitle, const std::optional<QString>& initialDirectory) {
    return guarded([&]() -> std::optional<QString> {
        // An empty string stands for no start folder.
        const QString path = FileDialogs::instance().openDirectory(
            dialogTitle, validateDirectory(initialDirectory).value_or(QString()));
        if (path.isEmpty())
            return std::nullopt;
        return path;
    });
}

std::optional<QString> FilePickerService::saveFile(const QStringList& extensions,
                                                   const QString& filterLabel,
                                                   const QString& suggestedName) {
    return guarded([&]() -> std::optional<QString> {
        const QString path =
            FileDialogs::instance().saveFile({filterLabel, extensions}, suggestedName);
        if (path.isEmpty())
            return std::nullopt;
        return path;
    });
}

std::optional<QString> FilePickerService::validateDirectory(const std::optional<QString>& path) {
    if (!path || path->isEmpty())
        return std::nullopt;
    if (isFolder(*path))
        return *path;
    QString current = *path;
    // Climbs one parent per round. If only "/data" exists, "/data/x/y" tries "/data/x", then
    // returns "/data". The path of a file ends in the first round with the folder that holds it.
    for (int level = 0; level < 20; ++level) {
        const QString parent = QFileInfo(current).dir().path();
        // The parent of a root is the root itself, so without this stop the remaining rounds would
        // test the same path again.
        if (parent == current)
            break;  // the root
        if (isFolder(parent))
            return parent;
        current = parent;
    }
    return std::nullopt;
}

FilePickerFailReason FilePickerService::classifyError(const QString& errorText) {
    const QString text = errorText.toLower();
    // The text is in lower case by now, so the words in the lists must be too.
    const auto any = [&text](std::initializer_list<const char*> words) {
        for (const char* w : words) {
            if (text.contains(QLatin1String(w)))
                return true;
        }
        return false;
    };
    // The first group that matches wins: "Cannot open display" gives noDialogTool, and so does a
    // text that also contains "hresult".
    if (any({"dbus", "portal", "org.freedesktop", "gtk", "display"})) {
        return FilePickerFailReason::noDialogTool;
    }
    if (any({"hresult", "hr =", "windowsexception"})) {
        return FilePickerFailReason::nativeDialogFailed;
    }
    return FilePickerFailReason::unknown;
}

// The object has no state and lives until the process ends, so callers may keep the reference.
FilePicker& systemFilePicker() {
    class System final : public FilePicker {
    public:
        std::optional<QStringList> pickFiles(const QStringList& extensions,
                                             const QString& filterLabel,
                                             bool allowMultiple) override {
            return FilePickerService::pickFiles(extensions, filterLabel, allowMultiple);
        }
        std::optional<QString> pickDirectory(
            const QString& dialogTitle, const std::optional<QString>& initialDirectory) override {
            return FilePickerService::pickDirectory(dialogTitle, initialDirectory);
        }
    };
    static System picker;
    return picker;
}

}  // namespace velmora
