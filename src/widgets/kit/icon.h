// Icons of the lucide icon font, by the names the screens use ("pause", "folderOpen", "trash2";
// the font's own kebab-case names work too). The font is registered once per process; it is
// read-only, so both UI instances share it.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace velmora {

class Icon {
public:
    Icon() = default;
    // An unknown name gives a null icon, which paints nothing.
    Icon(const char* name);  // NOLINT: icons are written as plain names
    explicit Icon(const QString& name);

    bool isNull() const { return code_ == 0; }
    const QString& name() const { return name_; }
    char32_t codepoint() const { return code_; }
    QString glyph() const;

    // Centred in `rect`, `pixelSize` high, in `color`.
    void paint(QPainter& painter, const QRectF& rect, double pixelSize, const QColor& color) const;
    // A square image of the icon, for places that take pixmaps.
    QPixmap pixmap(double pixelSize, const QColor& color, double devicePixelRatio = 1.0) const;

    bool operator==(const Icon& other) const { return code_ == other.code_; }

    // The icon font at a pixel size; its family is registered on first use.
    static QFont font(double pixelSize);
    // "folderOpen" -> "folder-open", "trash2" -> "trash-2"; kebab-case stays as it is.
    static QString kebabName(const QString& name);
    // Whether the font has the name.
    static bool exists(const QString& name);

private:
    QString name_;
    char32_t code_ = 0;
};

}  // namespace velmora
