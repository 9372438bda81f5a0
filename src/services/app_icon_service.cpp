/*
 * Keeps one of three icon looks in force: it turns image bytes into a PNG file, passes that file's
 * path to a replaceable host function and records the choice in KvStore. useCustom(), useBolt()
 * and useDefault() go through switchTo(), which applies first and updates choice_, the store and
 * the listeners only if nothing was thrown. importAndApply() writes its files and then takes the
 * same path, while init() applies the stored choice without emitting changed(). Errors travel as
 * exceptions: switchTo() logs and rethrows them, init() logs them and goes no further.
 */
#include "services/app_icon_service.h"

#include "base/atomic_file.h"
#include "base/data_dir.h"
#include "base/kv_store.h"
#include "base/log.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmapCache>
#include <QtEndian>

#include <stdexcept>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("AppIconService");
const QString kChoiceKey = QStringLiteral("app_icon_choice");
const QString kLegacyCustomKey = QStringLiteral("app_icon_custom");
const QString kBoltAsset = QStringLiteral(":/assets/logo/velmora_bolt.png");

// These words are what the store holds and what readChoice() compares against, so a changed word
// would make an already stored choice read as the default.
const char* storedText(AppIconChoice choice) {
    switch (choice) {
        case AppIconChoice::bolt:
            return "bolt";
        case AppIconChoice::custom:
            return "custom";
        case AppIconChoice::defaultIcon:
            break;
    }
    return "default";
}

std::unique_ptr<AppIconService>& storage() {
    static std::unique_ptr<AppIconService> service;
    return service;
}

// Without a host channel, the application's own window icon stands for the host's icon.
void windowIconHost(const std::optional<QString>& path) {
    // Read once, on the first call and before this function replaces anything, because afterwards
    // windowIcon() would return the replacement.
    static const QIcon original = QGuiApplication::windowIcon();
    if (!path) {
        QGuiApplication::setWindowIcon(original);
        return;
    }
    const QIcon icon(*path);
    if (icon.isNull())
        throw std::runtime_error("cannot load icon " + path->toStdString());
    QGuiApplication::setWindowIcon(icon);
}

// Shared by all instances and untouched by resetForTests(); an empty function given to
// setHostCall() brings windowIconHost back.
AppIconService::HostCall& hostCall() {
    static AppIconService::HostCall call = windowIconHost;
    return call;
}

void writeIcon(const QString& path, const QByteArray& png) {
    if (const QString err = makePrivateDirs(AppIconService::iconsDir()); !err.isEmpty()) {
        throw std::runtime_error(err.toStdString());
    }
    // Through ".tmp" and a rename, so that no reader ever sees half a file.
    if (const QString err = writeFileAtomically(path, png, 0644); !err.isEmpty()) {
        throw std::runtime_error(err.toStdString());
    }
}

}  // namespace

QString toString(AppIconChoice choice) {
    switch (choice) {
        case AppIconChoice::bolt:
            return QStringLiteral("AppIconChoice.bolt");
        case AppIconChoice::custom:
            return QStringLiteral("AppIconChoice.custom");
        case AppIconChoice::defaultIcon:
            break;
    }
    return QStringLiteral("AppIconChoice.defaultIcon");
}

bool looksLikeIco(const QByteArray& bytes) {
    if (bytes.size() < 6)
        return false;
    const auto* d = reinterpret_cast<const uchar*>(bytes.constData());
    // The bytes 00 00 01 00 02 00 pass with a count of 2. A PNG begins with 89 50, so its first
    // field reads as 0x5089 and it fails.
    return qFromLittleEndian<quint16>(d) == 0 && qFromLittleEndian<quint16>(d + 2) == 1 &&
           qFromLittleEndian<quint16>(d + 4) > 0;
}

std::optional<IcoPngEntry> extractLargestPngEntry(const QByteArray& bytes) {
    if (!looksLikeIco(bytes))
        return std::nullopt;
    const auto* d = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 count = qFromLittleEndian<quint16>(d + 4);
    const qint64 length = bytes.size();
    // The directory follows the 6-byte header with 16 bytes per image: three images need 6 + 48 =
    // 54 bytes. Checking this first keeps every entry read in the loop inside the data.
    if (length < 6 + 16 * count)
        return std::nullopt;
    std::optional<std::pair<qint64, qint64>> best;  // offset, size
    int bestWidth = -1;
    for (qint64 i = 0; i < count; ++i) {
        const uchar* entry = d + 6 + 16 * i;
        // One byte can't hold 256, so the format writes that width as 0; taken literally, the
        // largest image would lose to all others.
        const int width = entry[0] == 0 ? 256 : entry[0];
        const qint64 size = qFromLittleEndian<quint32>(entry + 8);
        const qint64 offset = qFromLittleEndian<quint32>(entry + 12);
        // Both fields can reach 4294967295, so the sum is formed in 64 bits and can't wrap round.
        // In a file of 1000 bytes, offset 54 with size 1000 ends at 1054 and is skipped. The
        // minimum of 4 keeps the signature test within the entry.
        if (size < 4 || offset + size > length)
            continue;
        if (bytes.mid(offset, 4) != QByteArray("\x89PNG", 4))
            continue;
        if (width > bestWidth) {
            bestWidth = width;
            best = {offset, size};
        }
    }
    if (!best)
        return std::nullopt;
    return IcoPngEntry{bytes.mid(best->first, best->second)};
}

AppIconService& AppIconService::instance() {
    auto& s = storage();
    if (!s)
        s.reset(new AppIconService());
    return *s;
}

void AppIconService::resetForTests() {
    storage().reset();
}

void AppIconService::setHostCall(HostCall call) {
    hostCall() = call ? std::move(call) : HostCall(windowIconHost);
}

// Without a data folder there is no icons folder (never one at the file-system root), and so
// no icon file: writes fail and nothing reads as present.
QString AppIconService::iconsDir() {
    const QString data = resolveDataDir();
    return data.isEmpty() ? QString() : data + QStringLiteral("/icons");
}
static QString iconFile(const char* name) {
    const QString dir = AppIconService::iconsDir();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + QLatin1String(name);
}
QString AppIconService::customIconPath() {
    return iconFile("custom_icon.png");
}
QString AppIconService::previewPath() {
    return iconFile("custom_icon_preview.png");
}
QString AppIconService::boltIconPath() {
    return iconFile("bolt_icon.png");
}

bool AppIconService::hasCustomIcon() const {
    return QFile::exists(customIconPath());
}

std::optional<QString> AppIconService::previewPngPath() const {
    if (!QFile::exists(previewPath()))
        return std::nullopt;
    return previewPath();
}

AppIconChoice AppIconService::readChoice() const {
    const KvStore& kv = KvStore::instance();
    const auto stored = kv.getString(kChoiceKey);
    // The yes/no key is read only while no choice text is stored: persist() writes kChoiceKey, and
    // from then on that key alone decides.
    if (!stored) {
        return kv.getBool(kLegacyCustomKey).value_or(false) ? AppIconChoice::custom
                                                            : AppIconChoice::defaultIcon;
    }
    for (AppIconChoice c :
         {AppIconChoice::defaultIcon, AppIconChoice::bolt, AppIconChoice::custom}) {
        if (*stored == QLatin1String(storedText(c)))
            return c;
    }
    return AppIconChoice::defaultIcon;
}

void AppIconService::persist() {
    // A failed write is only logged: choice_ and the host keep the new look for this run, and the
    // next start goes by whatever the store holds.
    KvStore::instance().setString(
        kChoiceKey, QString::fromLatin1(storedText(choice_)), [](bool ok) {
            if (!ok) {
                logError(kTag, QStringLiteral("failed to persist app icon setting"));
            }
        });
}

void AppIconService::applyIcon(const std::optional<QString>& path) {
    hostCall()(path);
}

void AppIconService::init() {
    try {
        AppIconChoice choice = readChoice();
        if (choice == AppIconChoice::custom && !hasCustomIcon()) {
            KvStore::instance().setString(kChoiceKey, QStringLiteral("default"));
            logInfo(kTag, QStringLiteral("custom icon file missing, falling back to default"));
            choice = AppIconChoice::defaultIcon;
        }
        // Set before the icon is applied, so if building or applying it throws, choice() still
        // reports the stored choice.
        choice_ = choice;
        // The default choice makes no host call and leaves the host's icon as it is.
        if (choice == AppIconChoice::custom) {
            applyIcon(customIconPath());
            logInfo(kTag, QStringLiteral("restored custom app icon: ") + customIconPath());
        } else if (choice == AppIconChoice::bolt) {
            buildBoltIcon();
            applyIcon(boltIconPath());
            logInfo(kTag, QStringLiteral("restored bolt app icon: ") + boltIconPath());
        }
    } catch (const std::exception& e) {
        logError(kTag, QStringLiteral("init failed"), QString::fromUtf8(e.what()));
    }
}

void AppIconService::importAndApply(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error((path + QStringLiteral(": ") + file.errorString()).toStdString());
    }
    const QByteArray bytes = file.readAll();
    QByteArray png;
    // An ICO is unpacked and its widest PNG stored byte for byte, at its own size. Other formats
    // are decoded and redrawn as a 256 px square.
    if (looksLikeIco(bytes)) {
        const auto entry = extractLargestPngEntry(bytes);
        if (!entry)
            throw std::runtime_error("legacy BMP-only .ico has no decodable image entry");
        png = entry->png;
    } else {
        png = renderSinglePng(bytes);
    }
    writeIcon(customIconPath(), png);
    QFile preview(previewPath());
    // Writes are buffered, so a full disk may show only at flush(); that is why it is part of the
    // check.
    if (!preview.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        preview.write(png) != png.size() || !preview.flush()) {
        throw std::runtime_error(
            (previewPath() + QStringLiteral(": ") + preview.errorString()).toStdString());
    }
    preview.close();
    // Views showing the preview load the new picture.
    QPixmapCache::clear();
    // Raised before useCustom() emits changed(), so that listeners already read the new number.
    ++customIconRevision_;
    logInfo(kTag, QStringLiteral("imported custom icon from ") + path);
    useCustom();
}

void AppIconService::useCustom() {
    if (!hasCustomIcon())
        return;
    switchTo(AppIconChoice::custom, QStringLiteral("useCustom: failed to apply icon"),
             [this] { applyIcon(customIconPath()); });
}

void AppIconService::useBolt() {
    switchTo(AppIconChoice::bolt, QStringLiteral("useBolt: failed to apply icon"), [this] {
        buildBoltIcon();
        applyIcon(boltIconPath());
    });
}

void AppIconService::useDefault() {
    switchTo(AppIconChoice::defaultIcon, QStringLiteral("useDefault: failed to apply icon"),
             [this] { applyIcon(std::nullopt); });
}

// Only a look the host took is stored and shown: a refused one keeps the previous choice, and
// the caller hears of it.
void AppIconService::switchTo(AppIconChoice choice, const QString& failure,
                              const std::function<void()>& apply) {
    // There is no short cut for an unchanged choice: importing a second image keeps the choice at
    // custom, but the host must still load the new file and the views must hear of it.
    try {
        apply();
    } catch (const std::exception& e) {
        logError(kTag, failure, QString::fromUtf8(e.what()));
        throw;
    }
    choice_ = choice;
    persist();
    emit changed();
}

// The host takes the path of a file, so the built-in resource is rendered into the icons folder
// each time, replacing what was there.
void AppIconService::buildBoltIcon() {
    QFile asset(kBoltAsset);
    if (!asset.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("missing asset " + kBoltAsset.toStdString());
    }
    writeIcon(boltIconPath(), renderSinglePng(asset.readAll()));
}

QByteArray AppIconService::renderSinglePng(const QByteArray& imageBytes) {
    const QImage image = QImage::fromData(imageBytes);
    // renderSquare() divides by the longer side, which this check keeps above zero.
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        throw std::runtime_error("cannot decode image");
    }
    const QImage square = renderSquare(image, kIconSize);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!square.save(&buffer, "PNG") || png.isEmpty()) {
        throw std::runtime_error("PNG encode returned null for size " + std::to_string(kIconSize));
    }
    return png;
}

QImage AppIconService::renderSquare(const QImage& image, int size) {
    // The longer side fills the canvas and the shorter one is centred: 512 x 128 at size 256 gives
    // scale 0.5, a 256 x 64 picture and a top margin of 96. Small images are enlarged, so 64 x 32
    // becomes 256 x 128 with a margin of 64.
    const double scale = double(size) / std::max(image.width(), image.height());
    const double w = image.width() * scale;
    const double h = image.height() * scale;
    QImage canvas(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels; without the fill they would show in the margins.
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(QRectF((size - w) / 2, (size - h) / 2, w, h), image);
    painter.end();
    return canvas;
}

}  // namespace velmora
