/*
 * Chooses an icon and colours from a file extension and paints them as a rounded tile. The icon
 * comes from a table of particular extensions first and from the file's category otherwise, while
 * the colour depends on the category alone. FileTypeIconTile is the widget form and paints through
 * the same function that painted views call.
 */
#include "widgets/common/file_type_icon.h"

#include "widgets/kit/kit_style.h"

#include <QHash>

namespace velmora {

namespace {

// Built once, on the first call, and shared afterwards. The keys are lower case and have no
// leading dot, so a lookup must use the same form. The values are string literals, so the pointers
// stay valid for the whole run.
const QHash<QString, const char*>& specialIcons() {
    static const QHash<QString, const char*> table = [] {
        QHash<QString, const char*> t;
        // An extension listed in two groups would keep the icon of the later one, as insert
        // replaces the value of an existing key.
        const auto group = [&t](const char* icon, std::initializer_list<const char*> exts) {
            for (const char* e : exts)
                t.insert(QString::fromLatin1(e), icon);
        };
        group("disc3", {"iso", "img", "dmg", "vhd", "vhdx", "cue"});
        group("hardDriveDownload", {"exe", "msi", "msix", "appx", "appinstaller"});
        group("smartphone", {"apk", "xapk", "apks", "ipa"});
        group("package", {"deb", "rpm", "pkg", "appimage", "snap", "flatpak"});
        group("magnet", {"torrent"});
        group("fileSpreadsheet", {"xls", "xlsx", "ods", "csv", "tsv"});
        group("presentation", {"ppt", "pptx", "odp"});
        group("bookOpen", {"epub", "mobi", "azw", "azw3"});
        group("subtitles", {"srt", "ass", "ssa", "vtt", "sub", "lrc"});
        group("type", {"ttf", "otf", "ttc", "woff", "woff2"});
        group("database", {"db", "sql", "mdb", "sqlite", "sqlite3"});
        group("fileJson", {"json"});
        group("fileCode", {"xml",  "yaml",  "yml", "toml", "ini", "conf", "html", "htm", "css",
                           "scss", "js",    "mjs", "jsx",  "tsx", "py",   "rs",   "go",  "java",
                           "kt",   "swift", "c",   "cpp",  "cc",  "h",    "hpp",  "cs",  "rb",
                           "php",  "dart",  "lua", "sh",   "bat", "cmd",  "ps1"});
        return t;
    }();
    return table;
}

const char* categoryIcon(FileCategory category) {
    switch (category) {
        case FileCategory::all:
            return "files";
        case FileCategory::video:
            return "film";
        case FileCategory::audio:
            return "music";
        case FileCategory::document:
            return "fileText";
        case FileCategory::image:
            return "image";
        case FileCategory::program:
            return "appWindow";
        case FileCategory::archive:
            return "archive";
        case FileCategory::other:
            return "file";
    }
    // Reached only by a value that is none of the enumerators; the switch has no default, so
    // compilers can warn when a new category lacks a case.
    return "file";
}

}  // namespace

// The lower-casing makes "ISO" find "iso" and give "disc3". An extension that is not in the table,
// an empty one included, is left to its category.
Icon fileTypeIcon(const QString& extension) {
    const QString ext = extension.toLower();
    if (const char* icon = specialIcons().value(ext, nullptr))
        return Icon(icon);
    return Icon(categoryIcon(fileCategoryFromExtension(ext)));
}

// The pair is background first, then foreground; fileTypeColor relies on that order when it takes
// the second.
std::pair<QColor, QColor> fileCategoryTileColors(FileCategory category, const AppColors& colors) {
    // The background is the foreground with its alpha replaced by 0x24, about 14 %: 0xFFA855F7
    // gives 0x24A855F7. fromRgba is needed because the QColor constructor taking a QRgb ignores
    // the alpha.
    const auto tint = [](Argb fg) {
        return std::pair{QColor::fromRgba((fg & 0x00FFFFFFu) | 0x24000000u), QColor::fromRgba(fg)};
    };
    switch (category) {
        case FileCategory::video:
            return tint(0xFFA855F7);
        case FileCategory::audio:
            return tint(0xFF06B6D4);
        case FileCategory::document:
            return {colors.accentBackground(), colors.accent()};
        case FileCategory::image:
            return tint(0xFF22C55E);
        case FileCategory::archive:
            return tint(0xFFF59E0B);
        // These categories have no colour of their own and leave the switch for the neutral pair
        // below.
        case FileCategory::program:
        case FileCategory::other:
        case FileCategory::all:
            break;
    }
    return {colors.surface2(), colors.textSecondary()};
}

// Looks at the category only, so an extension with an icon of its own in the table still has its
// category's colour.
QColor fileTypeColor(const QString& extension, const AppColors& colors) {
    return fileCategoryTileColors(fileCategoryFromExtension(extension.toLower()), colors).second;
}

void paintFileTypeIconTile(QPainter& painter, const QRectF& rect, const QString& extension,
                           double borderRadius, const AppColors& colors) {
    paintRoundedRect(painter, rect, borderRadius, colors.surface2());
    // Rounded to a whole logical pixel: a tile 36 wide gives 18.72 and so an icon of 19.
    const double iconPx = std::round(rect.width() * 0.52);
    fileTypeIcon(extension).paint(painter, rect, iconPx, fileTypeColor(extension, colors));
}

FileTypeIconTile::FileTypeIconTile(const QString& extension, double size, double borderRadius,
                                   QWidget* parent)
    : QWidget(parent), extension_(extension), size_(size), radius_(borderRadius) {}

// A repaint is enough, since the size hint does not depend on the extension.
void FileTypeIconTile::setExtension(const QString& extension) {
    extension_ = extension;
    update();
}

// Rounded up so that a fractional scale does not cut the tile: 35 at a scale of 1.25 is 43.75 and
// gives 44.
QSize FileTypeIconTile::sizeHint() const {
    const int side = int(std::ceil(size_ * kitScale(this)));
    return QSize(side, side);
}

void FileTypeIconTile::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    // Drawn in logical pixels with the unscaled size, whereas sizeHint reports the scaled one. The
    // tile keeps to the top left corner if the widget is given more room.
    paintFileTypeIconTile(*p, QRectF(0, 0, size_, size_), extension_, radius_, p.kit().colors);
}

}  // namespace velmora
