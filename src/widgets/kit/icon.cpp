/*
 * Turns icon names into glyphs of a font held in the application's resources and paints them as
 * text. The first lookup loads the font and its table of names and code points, and later calls
 * share that result. An Icon carries just its name and code point; painting goes through a cache
 * of laid-out glyphs that is shared by all icons. A failed load is logged and leaves icons null or
 * without their font family rather than stopping the program.
 */
#include "widgets/kit/icon.h"

#include "base/log.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QResource>
#include <QStaticText>

namespace velmora {

namespace {

struct IconFont {
    QString family;
    QHash<QString, char32_t> codes;
};

// The static is filled on the first call and kept for the life of the process. If the code point
// table can't be read, codes stays empty and every name looked up gives a null icon.
const IconFont& iconFont() {
    static const IconFont font = [] {
        IconFont f;
        // The font is compiled in uncompressed and handed over in place: loading it by name
        // would copy its bytes into the heap twice (the database's copy and the face's).
        const QResource resource(QStringLiteral(":/fonts/lucide.ttf"));
        // fromRawData copies nothing and doesn't own the bytes; that works because resource data
        // compiled into the program stays in place. Compressed data has no such usable bytes, so
        // it is unpacked into an array of its own.
        const QByteArray bytes =
            resource.compressionAlgorithm() == QResource::NoCompression
                ? QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()),
                                          qsizetype(resource.size()))
                : resource.uncompressedData();
        // Empty data skips registration and takes the same error path as a font that Qt rejects.
        const int id = bytes.isEmpty() ? -1 : QFontDatabase::addApplicationFontFromData(bytes);
        if (id >= 0) {
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty())
                f.family = families.first();
        } else {
            logError(QStringLiteral("Icon"), QStringLiteral("icon font not found"));
        }
        QFile file(QStringLiteral(":/fonts/codepoints.json"));
        if (file.open(QIODevice::ReadOnly)) {
            try {
                // parse throws on malformed text before the loop starts, so a bad file leaves the
                // table empty, not half filled.
                const auto json = nlohmann::json::parse(file.readAll().toStdString());
                for (const auto& [key, value] : json.items()) {
                    if (value.is_number_unsigned())
                        f.codes.insert(QString::fromStdString(key),
                                       static_cast<char32_t>(value.get<unsigned>()));
                }
            } catch (const std::exception& e) {
                logError(QStringLiteral("Icon"), QStringLiteral("bad icon codepoints"),
                         QString::fromUtf8(e.what()));
            }
        }
        return f;
    }();
    return font;
}

}  // namespace

QString Icon::kebabName(const QString& name) {
    QString out;
    out.reserve(name.size() + 4);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        const QChar prev = i > 0 ? name.at(i - 1) : QChar();
        // A dash goes before a capital and before the first digit of a number, but not at the
        // start or after a dash: "clock12" gives "clock-12", not "clock-1-2".
        const bool boundary = i > 0 && prev != QLatin1Char('-') &&
                              ((c.isUpper()) || (c.isDigit() && !prev.isDigit()));
        if (boundary)
            out += QLatin1Char('-');
        out += c.toLower();
    }
    return out;
}

bool Icon::exists(const QString& name) {
    return !Icon(name).isNull();
}

Icon::Icon(const char* name) : Icon(QString::fromLatin1(name)) {}

Icon::Icon(const QString& name) : name_(name) {
    const auto& codes = iconFont().codes;
    // The exact name is tried first because kebabName can change a name the font already uses:
    // "grid-2x2" would become "grid-2x-2". If both lookups fail, name_ is kept and code_ stays 0.
    auto it = codes.constFind(name);
    if (it == codes.constEnd())
        it = codes.constFind(kebabName(name));
    if (it != codes.constEnd())
        code_ = it.value();
}

QString Icon::glyph() const {
    if (isNull())
        return {};
    // Converting from UCS-4 also handles code points above 0xFFFF, which take two QChars.
    const char32_t code[] = {code_};
    return QString::fromUcs4(code, 1);
}

QFont Icon::font(double pixelSize) {
    QFont f(iconFont().family);
    // Qt wants a pixel size above 0, so 0.3 is raised to 1.
    f.setPixelSize(std::max(1, qRound(pixelSize)));
    f.setStyleStrategy(QFont::PreferAntialias);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

void Icon::paint(QPainter& painter, const QRectF& rect, double pixelSize,
                 const QColor& color) const {
    if (isNull() || color.alpha() == 0)
        return;
    // One font and one laid-out glyph per size: lists paint hundreds of icons a frame.
    struct Laid {
        QFont font;
        QStaticText text;
    };
    // Entries are kept for the rest of the process, one for each glyph and size. There is no lock,
    // so painting has to stay on one thread.
    static QHash<quint64, Laid*> laidOut;
    const int px = std::max(1, qRound(pixelSize));
    // The code point sits above the low 16 bits, which hold the size: 0xE001 at 20 px gives
    // 0xE0010014. The colour is left out because the pen sets it at each draw.
    const quint64 key = (quint64(code_) << 16) | quint64(px & 0xFFFF);
    // A new key gets a null pointer, which the reference then fills in place.
    Laid*& laid = laidOut[key];
    if (!laid) {
        laid = new Laid;
        laid->font = QFont(iconFont().family);
        // Fractional sizes keep icons crisp under a scaled painter.
        laid->font.setPixelSize(px);
        laid->font.setHintingPreference(QFont::PreferNoHinting);
        laid->text.setTextFormat(Qt::PlainText);
        laid->text.setText(glyph());
        laid->text.prepare(QTransform(), laid->font);
    }
    const QSizeF size = laid->text.size();
    // The caller's font and pen are put back after the draw.
    painter.save();
    painter.setFont(laid->font);
    painter.setPen(color);
    painter.drawStaticText(
        QPointF(rect.center().x() - size.width() / 2, rect.center().y() - size.height() / 2),
        laid->text);
    painter.restore();
}

QPixmap Icon::pixmap(double pixelSize, const QColor& color, double devicePixelRatio) const {
    // Rounding up keeps the whole icon inside: 15 px at a ratio of 1.25 is 18.75, so the image is
    // 19 device pixels wide.
    const int side = std::max(1, qCeil(pixelSize * devicePixelRatio));
    QPixmap pm(side, side);
    // A new pixmap has undefined contents, so it is cleared before the glyph is drawn.
    pm.fill(Qt::transparent);
    pm.setDevicePixelRatio(devicePixelRatio);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The ratio is already set on the pixmap, so the painter works in logical units and the
    // rectangle isn't scaled again.
    paint(p, QRectF(0, 0, pixelSize, pixelSize), pixelSize, color);
    return pm;
}

}  // namespace velmora
