#include "widgets/webhooks/webhook_marks.h"

#include "widgets/kit/kit_style.h"

#include <QHash>

#include <array>

namespace velmora {

namespace {

struct MarkRow {
    const char16_t* id;
    const char16_t* letter;
    QRgb color;
};

constexpr std::array<MarkRow, 8> kMarks{{
    {u"ntfy", u"n", 0xFF34D399},
    {u"gotify", u"G", 0xFF60A5FA},
    {u"bark", u"B", 0xFFF87171},
    {u"serverchan", u"\u9171", 0xFFFB923C},
    {u"telegram", u"T", 0xFF38BDF8},
    {u"discord", u"D", 0xFF818CF8},
    {u"slack", u"#", 0xFFF472B6},
    {u"custom", u"{}", 0xFFA1A1AA},
}};

// Plain generic shapes of our own: a bell, an envelope, a paper plane, a speech bubble and a
// hash.
const QHash<QString, QString>& brandPaths() {
    static const QHash<QString, QString> paths = {
        {QStringLiteral("ntfy"),
         QStringLiteral("M12 2 C8.7 2 6 4.7 6 8 L6 13 L4 16 L4 17 L20 17 L20 16 L18 13 L18 8 "
                        "C18 4.7 15.3 2 12 2 Z M9.5 19 L14.5 19 C14.5 20.4 13.4 21.5 12 21.5 "
                        "C10.6 21.5 9.5 20.4 9.5 19 Z")},
        {QStringLiteral("gotify"),
         QStringLiteral("M3 7 L12 13 L21 7 L21 18 C21 18.6 20.6 19 20 19 L4 19 C3.4 19 3 18.6 "
                        "3 18 Z M4 5 L20 5 L12 10.5 Z")},
        {QStringLiteral("telegram"),
         QStringLiteral("M2 11 L21 3 L17.5 20 L11.5 15.5 L9 19 L8.5 13.5 L17 6.5 L7 12.5 Z")},
        {QStringLiteral("discord"),
         QStringLiteral("M4 4 L20 4 C21.1 4 22 4.9 22 6 L22 15 C22 16.1 21.1 17 20 17 L10 17 "
                        "L5 21 L5 17 L4 17 C2.9 17 2 16.1 2 15 L2 6 C2 4.9 2.9 4 4 4 Z")},
        {QStringLiteral("slack"),
         QStringLiteral("M8 3 L10 3 L10 21 L8 21 Z M14 3 L16 3 L16 21 L14 21 Z M3 8 L21 8 "
                        "L21 10 L3 10 Z M3 14 L21 14 L21 16 L3 16 Z")},
    };
    return paths;
}

class PathReader {
public:
    explicit PathReader(const QString& text) : text_(text) {}

    QPainterPath read() {
        QPainterPath path;
        while (pos_ < text_.size()) {
            const QChar c = text_[pos_++];
            if (c == u' ')
                continue;
            if (c == u'M') {
                const double x = number(), y = number();
                path.moveTo(x, y);
            } else if (c == u'L') {
                const double x = number(), y = number();
                path.lineTo(x, y);
            } else if (c == u'C') {
                double v[6];
                for (double& n : v)
                    n = number();
                path.cubicTo(v[0], v[1], v[2], v[3], v[4], v[5]);
            } else if (c == u'Z') {
                path.closeSubpath();
            } else {
                break;
            }
        }
        return path;
    }

private:
    double number() {
        while (pos_ < text_.size() && (text_[pos_] == u' ' || text_[pos_] == u','))
            ++pos_;
        const qsizetype start = pos_;
        if (pos_ < text_.size() && (text_[pos_] == u'-' || text_[pos_] == u'+'))
            ++pos_;
        while (pos_ < text_.size() && (text_[pos_].isDigit() || text_[pos_] == u'.'))
            ++pos_;
        QString digits = text_.mid(start, pos_ - start);
        if (digits.startsWith(u'+'))
            digits.remove(0, 1);
        return digits.toDouble();
    }

    const QString& text_;
    qsizetype pos_ = 0;
};

}  // namespace

WebhookPresetMark WebhookPresetMark::of(const QString& presetId) {
    for (const MarkRow& row : kMarks) {
        if (presetId == QStringView(row.id))
            return {QString::fromUtf16(row.letter), QColor::fromRgba(row.color)};
    }
    const MarkRow& custom = kMarks.back();
    return {QString::fromUtf16(custom.letter), QColor::fromRgba(custom.color)};
}

QString webhookBrandPath(const QString& presetId) {
    return brandPaths().value(presetId);
}

QPainterPath parseBrandPath(const QString& text) {
    return PathReader(text).read();
}

QTransform BrandMarkPainter::transformFor(const QSizeF& space) {
    const double s = std::min(space.width(), space.height()) / 24.0;
    QTransform t;
    t.translate((space.width() - 24 * s) / 2, (space.height() - 24 * s) / 2);
    t.scale(s, s);
    return t;
}

void BrandMarkPainter::paint(QPainter& painter, const QSizeF& space) const {
    painter.save();
    painter.setTransform(transformFor(space), true);
    QPainterPath path = path_;
    path.setFillRule(Qt::WindingFill);
    painter.fillPath(path, color_);
    painter.restore();
}

WebhookPresetTile::WebhookPresetTile(const QString& presetId, double side, QWidget* parent)
    : QWidget(parent), mark_(WebhookPresetMark::of(presetId)), side_(side) {
    // Parsed each time a tile is made: the texts are short and tiles are few.
    if (const QString path = webhookBrandPath(presetId); !path.isEmpty())
        path_ = parseBrandPath(path);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize WebhookPresetTile::sizeHint() const {
    const int n = qRound(side_ * kitScale(this));
    return {n, n};
}

void WebhookPresetTile::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const double n = side_;
    const QRectF box((p.rect.width() - n) / 2, (p.rect.height() - n) / 2, n, n);
    paintRoundedRect(*p, box.adjusted(0.5, 0.5, -0.5, -0.5), k.metrics.tokens().radiusMd(),
                     k.metrics.subtle(mark_.color), k.metrics.soft(mark_.color));
    if (!path_.isEmpty()) {
        const double inner = 0.56 * n;
        p->save();
        p->translate(box.center().x() - inner / 2, box.center().y() - inner / 2);
        BrandMarkPainter(path_, mark_.color).paint(*p, {inner, inner});
        p->restore();
        return;
    }
    p->setFont(kitFont(this, 0.44 * n, 600));
    p->setPen(mark_.color);
    p->drawText(box, Qt::AlignCenter, mark_.letter);
}

}  // namespace velmora
