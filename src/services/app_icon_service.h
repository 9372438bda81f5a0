// The application icon: the bundle's default, the built-in bolt, or a custom image from disk.
// The choice is kept in the preference store; the icon is rendered as a PNG in the "icons"
// folder of the data folder and handed to the host.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

enum class AppIconChoice { defaultIcon, bolt, custom };

// "AppIconChoice.bolt".
QString toString(AppIconChoice choice);

struct IcoPngEntry {
    QByteArray png;
};

// A 6-byte ICO header with reserved 0, type 1 and at least one image.
bool looksLikeIco(const QByteArray& bytes);
// The widest embedded PNG image (the first of equally wide ones); BMP entries and entries
// pointing outside the data are skipped.
std::optional<IcoPngEntry> extractLargestPngEntry(const QByteArray& bytes);

class AppIconService : public QObject {
    Q_OBJECT
public:
    static constexpr int kIconSize = 256;

    // Puts the icon on the host: a PNG's absolute path, or nothing for the bundle's own icon.
    // Throws when the host refuses.
    using HostCall = std::function<void(const std::optional<QString>& iconPath)>;

    static AppIconService& instance();
    static void resetForTests();
    // Replaces how the icon reaches the host (the window channel's "setAppIcon").
    static void setHostCall(HostCall call);

    AppIconChoice choice() const { return choice_; }
    // Raised by each successful import.
    qint64 customIconRevision() const { return customIconRevision_; }
    bool hasCustomIcon() const;
    std::optional<QString> previewPngPath() const;

    // Restores the stored choice; never fails.
    void init();
    // Imports an image file as the custom icon and switches to it. Throws std::runtime_error for
    // unreadable files, undecodable images, an ICO without PNG entries, file errors and a host
    // that refused the icon.
    void importAndApply(const QString& path);
    // Each switches only when the host took the icon; otherwise the choice stays and the error
    // is thrown on. useCustom does nothing without a custom icon file.
    void useCustom();
    void useBolt();
    void useDefault();

    // A square PNG of 256 px with the image fitted and centred on transparency.
    static QByteArray renderSinglePng(const QByteArray& imageBytes);
    static QImage renderSquare(const QImage& image, int size);

    static QString iconsDir();
    static QString customIconPath();
    static QString previewPath();
    static QString boltIconPath();

signals:
    void changed();

private:
    AppIconService() = default;
    AppIconChoice readChoice() const;
    void persist();
    void applyIcon(const std::optional<QString>& path);
    void buildBoltIcon();
    void switchTo(AppIconChoice choice, const QString& failure, const std::function<void()>& apply);

    AppIconChoice choice_ = AppIconChoice::defaultIcon;
    qint64 customIconRevision_ = 0;
};

}  // namespace velmora
