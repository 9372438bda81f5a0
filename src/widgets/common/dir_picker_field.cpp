/*
 * Paints a folder path as a field with a browse part at its right end and maps chooser failures to
 * their texts. The setters store state and ask for a repaint, and paintEvent reads it back, with
 * shownText deciding between path and placeholder. Taps and the pick callback are handled by the
 * KitControl base.
 */
#include "widgets/common/dir_picker_field.h"

#include "i18n/locale_scope.h"
#include "widgets/kit/icon.h"

namespace velmora {

// A key without a case of its own ends in the generic text.
QString pickerErrorText(const S& s, FilePickerFailReason reason) {
    const QString key = filePickerErrorTextKey(reason);
    if (key == u"filePickerErrorTimeout")
        return s.filePickerErrorTimeout();
    if (key == u"filePickerErrorNoTool")
        return s.filePickerErrorNoTool();
    if (key == u"filePickerErrorNative")
        return s.filePickerErrorNative();
    return s.filePickerErrorGeneric();
}

DirPickerField::DirPickerField(QWidget* parent) : KitControl(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

void DirPickerField::setPath(const QString& path) {
    if (path == path_)
        return;
    path_ = path;
    update();
}

void DirPickerField::setPlaceholder(std::optional<QString> placeholder) {
    placeholder_ = std::move(placeholder);
    update();
}

// The path wins over the placeholder. Only an unset placeholder falls back to the localized text;
// one set to an empty string shows nothing.
QString DirPickerField::shownText() const {
    if (!path_.isEmpty())
        return path_;
    return placeholder_ ? *placeholder_ : LocaleScope::of(this).selectSaveDir();
}

void DirPickerField::setInvalid(bool invalid) {
    if (invalid_ == invalid)
        return;
    invalid_ = invalid;
    update();
}

void DirPickerField::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const KitFieldStyle& f = k.theme->field;
    paintFieldBox(*p, k, p.rect, {.invalid = invalid_});
    paintFocusRing(*p, p.rect, f.radius);

    const QFont font = kitFont(this, 13);
    const QString browse = LocaleScope::of(this).browse();
    const QColor partColor = isEnabled() ? k.colors.accent() : k.colors.textDisabled();
    // Laid out from the right: 14 for the icon, 6 for the gap, then the text. With a text 40 wide
    // and a right edge at 230, the browse part starts at 170, the divider stands at 160 and the
    // path ends at 150.
    const double browseWidth = 14 + 6 + textWidth(font, browse);
    const double right = p.rect.right() - f.padding.right();
    const double browseLeft = right - browseWidth;
    Icon("folder").paint(*p, QRectF(browseLeft, 0, 14, p.rect.height()), 14, partColor);
    drawElidedText(*p, QRectF(browseLeft + 20, 0, browseWidth - 20 + 1, p.rect.height()), browse,
                   font, partColor);

    const double dividerX = browseLeft - 10;
    p->setPen(QPen(f.border, 1));
    p->drawLine(QPointF(dividerX, 8), QPointF(dividerX, p.rect.height() - 8));

    // Muted whenever the path is empty, for the caller's placeholder as well as the default. The
    // width below is held at 0 or more for a field too narrow for any path.
    const QColor textColor = path_.isEmpty() ? k.colors.textMuted() : k.colors.textPrimary();
    // A long path keeps its start and its last folders, where it ends up, with the cut between.
    drawElidedText(*p,
                   QRectF(f.padding.left(), 0, std::max(0.0, dividerX - 10 - f.padding.left()),
                          p.rect.height()),
                   shownText(), font, textColor, Qt::AlignLeft | Qt::AlignVCenter,
                   path_.isEmpty() ? Qt::ElideRight : Qt::ElideMiddle);
}

}  // namespace velmora
