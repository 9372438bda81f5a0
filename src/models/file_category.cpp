/*
 * Sorts file extensions into fixed categories and names those categories for the user. The lists
 * in fileCategoryExtensions are the single source: fileCategoryFromExtension turns them into a
 * reverse index on its first call and answers from that afterwards. Adding an extension to a list
 * is therefore enough for lookups to find it, provided it is written in lower case and without a
 * dot.
 */
#include "models/file_category.h"

#include "i18n/locale_provider.h"

#include <QHash>

namespace velmora {

// The lists are static, so the returned reference stays valid after the call.
const QStringList& fileCategoryExtensions(FileCategory category) {
    static const QStringList none;
    static const QStringList video = {"mp4", "mkv",  "avi", "mov", "wmv", "flv", "webm", "ts",
                                      "m4v", "rmvb", "rm",  "3gp", "vob", "mpg", "mpeg"};
    static const QStringList audio = {"mp3", "flac", "wav",  "aac", "ogg",
                                      "wma", "m4a",  "opus", "ape", "aiff"};
    static const QStringList document = {"pdf",  "doc", "docx", "xls", "xlsx", "ppt",
                                         "pptx", "txt", "csv",  "rtf", "epub", "mobi",
                                         "md",   "odt", "ods",  "odp"};
    static const QStringList image = {"jpg", "jpeg", "png", "gif", "bmp", "webp", "svg",
                                      "ico", "tiff", "tif", "psd", "raw", "heic", "avif"};
    static const QStringList program = {"exe", "msi", "msix", "appx",     "apk",  "dmg",
                                        "pkg", "deb", "rpm",  "appimage", "snap", "flatpak"};
    static const QStringList archive = {"zip", "rar", "7z",  "tar", "gz", "bz2",
                                        "xz",  "zst", "iso", "cab", "lz", "lzma"};
    switch (category) {
        case FileCategory::video:
            return video;
        case FileCategory::audio:
            return audio;
        case FileCategory::document:
            return document;
        case FileCategory::image:
            return image;
        case FileCategory::program:
            return program;
        case FileCategory::archive:
            return archive;
        // These two have no extensions of their own: one stands for every file, the other for
        // whatever no list holds.
        case FileCategory::all:
        case FileCategory::other:
            break;
    }
    return none;
}

FileCategory fileCategoryFromExtension(const QString& extension) {
    // Sets tested in the order video, audio, document, image, program, archive: the first
    // holding the extension wins.
    static const QHash<QString, FileCategory> index = [] {
        // Filled in reverse because insert() replaces an existing key: video goes in last and so
        // beats the others if an extension is ever listed twice.
        QHash<QString, FileCategory> out;
        for (FileCategory c : {FileCategory::archive, FileCategory::program, FileCategory::image,
                               FileCategory::document, FileCategory::audio, FileCategory::video}) {
            for (const QString& ext : fileCategoryExtensions(c))
                out.insert(ext, c);
        }
        return out;
    }();
    // "MKV" is lowered to "mkv" and gives video. A leading dot is not removed, so ".mkv" gives
    // other, as does an empty extension.
    return index.value(extension.toLower(), FileCategory::other);
}

QString fileCategoryLabel(FileCategory category) {
    // Fetched on each call instead of being kept, so no label is cached here in a language that
    // may change.
    const S s = currentS();
    switch (category) {
        case FileCategory::all:
            return s.categoryAll();
        case FileCategory::video:
            return s.categoryVideo();
        case FileCategory::audio:
            return s.categoryAudio();
        case FileCategory::document:
            return s.categoryDocument();
        case FileCategory::image:
            return s.categoryImage();
        case FileCategory::program:
            return s.categoryProgram();
        case FileCategory::archive:
            return s.categoryArchive();
        case FileCategory::other:
            break;
    }
    return s.categoryOther();
}

}  // namespace velmora
