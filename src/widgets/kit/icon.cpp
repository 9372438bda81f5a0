#include "widgets/kit/icon.h"

#include "services/log.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>

namespace velmora {

namespace {

struct IconFont {
    QString family;
    QHash<QString, char32_t> codes;
};

const IconFont& iconFont() {
    static const IconFont font = [] {
        IconFont f;
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/lucide.ttf"));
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
    auto it = codes.constFind(name);
    if (it == codes.constEnd())
        it = codes.constFind(kebabName(name));
    if (it != codes.constEnd())
        code_ = it.value();
}

QString Icon::glyph() const {
    if (isNull())
        return {};
    const char32_t code[] = {code_};
    return QString::fromUcs4(code, 1);
}

QFont Icon::font(double pixelSize) {
    QFont f(iconFont().family);
    f.setPixelSize(std::max(1, qRound(pixelSize)));
    f.setStyleStrategy(QFont::PreferAntialias);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

void Icon::paint(QPainter& painter, const QRectF& rect, double pixelSize,
                 const QColor& color) const {
    if (isNull() || color.alpha() == 0)
        return;
    painter.save();
    QFont f(iconFont().family);
    // Fractional sizes keep icons crisp under a scaled painter.
    f.setPixelSize(std::max(1, qRound(pixelSize)));
    f.setHintingPreference(QFont::PreferNoHinting);
    painter.setFont(f);
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, glyph());
    painter.restore();
}

QPixmap Icon::pixmap(double pixelSize, const QColor& color, double devicePixelRatio) const {
    const int side = std::max(1, qCeil(pixelSize * devicePixelRatio));
    QPixmap pm(side, side);
    pm.fill(Qt::transparent);
    pm.setDevicePixelRatio(devicePixelRatio);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, QRectF(0, 0, pixelSize, pixelSize), pixelSize, color);
    return pm;
}

}  // namespace velmora
