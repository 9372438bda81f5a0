/*
 * Draws a pairing code in a framed box and builds the line that names a device's platform. The box
 * keeps the code as given and spaces it anew for each measurement and each paint, so its setters
 * store a value and ask for a repaint.
 */
#include "widgets/pairing/pairing_parts.h"

#include "i18n/locale_scope.h"
#include "widgets/account/account_parts.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_style.h"
#include "widgets/pairing/pairing_logic.h"
#include "widgets/sidebar/sidebar_logic.h"

#include <QHBoxLayout>

#include <cmath>

namespace velmora {

CodeBox::CodeBox(const QString& code, double pixelSize, QWidget* parent)
    : QWidget(parent), code_(code), px_(pixelSize) {
    // The box takes the width it is offered, while its height stays at the one sizeHint()
    // computes.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CodeBox::setCode(const QString& code) {
    code_ = code;
    update();
}

void CodeBox::setMuted(bool muted) {
    muted_ = muted;
    update();
}

QString CodeBox::shownText() const {
    return spacedCode(code_);
}

QSize CodeBox::sizeHint() const {
    const double s = kitScale(this);
    const QFont f = kitFont(this, px_, QFont::Bold);
    // The text gets 32 units of room across, and the height follows the digit size: at scale 1, 30
    // px digits give 30 * 1.4 + 24 = 66.
    return QSize(int(std::ceil(textWidth(f, shownText()) + 32 * s)),
                 int(std::ceil((px_ * 1.4 + 24) * s)));
}

void CodeBox::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    paintRoundedRect(*p, p.rect.adjusted(0.5, 0.5, -0.5, -0.5), 10, k.colors.surface2(),
                     k.colors.borderDefault());
    QFont f = kitFont(this, px_, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    // Muting changes the colour alone; the code stays readable.
    drawElidedText(*p, p.rect, shownText(), f,
                   muted_ ? k.colors.textMuted() : k.colors.textPrimary(), Qt::AlignCenter);
}

QWidget* platformLine(const QString& platform, QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new IconTile(deviceTypeIconName(platform), 16, 13, line));
    row->addWidget(plainLabel(pairingPlatformLabel(LocaleScope::of(parent), platform), 12,
                              QFont::Normal, kit_colors::textMuted, line));
    row->addStretch(1);
    return line;
}

}  // namespace velmora
