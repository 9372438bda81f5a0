/*
 * Builds the appearance page: language, theme mode, theme cards, accent colour, interface scale
 * and app icon. User actions write to the theme provider, the locale notifier or the icon service,
 * and the change signals of these lead back to the refresh or rebuild methods that mark the
 * current choice. The selectors therefore take the chosen state from the provider or service and
 * not from the click itself. Small custom-painted controls such as dots, sliders and cards supply
 * the visuals, and file dialogs are followed by a check that the widget still exists.
 */
#include "widgets/settings/appearance_section.h"

#include "base/log.h"
#include "base/maker_endpoints.h"
#include "i18n/i18n_instance.h"
#include "i18n/locale_provider.h"
#include "i18n/locale_scope.h"
#include "services/app_icon_service.h"
#include "services/desktop_actions.h"
#include "services/file_picker_service.h"
#include "widgets/common/choice_chip.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/settings/appearance_logic.h"
#include "widgets/settings/section_parts.h"
#include "widgets/settings/settings_blocks.h"
#include "widgets/status_bar/status_popover_parts.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainterPath>
#include <QSaveFile>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace velmora {

using status_bar_parts::ChipFlow;
using status_bar_parts::px;

namespace {

const QString kTag = QStringLiteral("AppIconSelector");

// Takes the hue in degrees and saturation and lightness as 0..1, the ranges in which the picker
// keeps its values.
Argb hsl(double h, double s, double l) {
    return fromHsl(Hsl{1, h, s, l});
}

QWidget* row(QList<QWidget*> children, int spacing, QWidget* parent = nullptr) {
    auto* w = new QWidget(parent);
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* child : children)
        layout->addWidget(child);
    // The trailing stretch takes the spare width, so the children stay together at the left.
    layout->addStretch(1);
    return w;
}

void showPickerFailure(const QWidget* context, const FilePickerException& e) {
    showSectionToast(context, Toast{filePickerErrorText(LocaleScope::of(context), e.reason()),
                                    std::nullopt, ToastVariant::destructive, std::nullopt});
}

}  // namespace

// ---- colour dots and picker ---------------------------------------------------------------------

ColorDot::ColorDot(Argb color, QString label, QString icon, QWidget* parent)
    : KitControl(parent), color_(color), label_(std::move(label)), icon_(std::move(icon)) {}

void ColorDot::setColor(Argb color) {
    if (color_ != color) {
        color_ = color;
        update();
    }
}

void ColorDot::setChosen(bool chosen) {
    if (chosen_ != chosen) {
        chosen_ = chosen;
        update();
    }
}

// Paints the shadow, the disc, the ring and the glyph in that order. The disc is inset by 4 units
// to leave room for the ring, which is full strength when chosen and faint on hover. A chosen dot
// shows the check mark in place of its own icon.
void ColorDot::paintEvent(QPaintEvent*) {
    KitPaint p(this, 0.5);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const QColor fill = toQColor(color_);
    const QRectF dot = p.rect.adjusted(4, 4, -4, -4);
    if (chosen_ || isHovered())
        paintShadow(*p, dot, dot.width() / 2, KitShadow{withAlphaF(fill, 0.45), {0, 2}, 6},
                    p.scale);
    p->setPen(Qt::NoPen);
    p->setBrush(fill);
    p->drawEllipse(dot);
    if (chosen_ || isHovered()) {
        const QColor ring =
            chosen_ ? k.colors.textPrimary() : withAlphaF(k.colors.textPrimary(), 0.3);
        p->setPen(QPen(ring, 2));
        p->setBrush(Qt::NoBrush);
        p->drawEllipse(p.rect.adjusted(1, 1, -1, -1));
    }
    const QString glyph = chosen_ ? QStringLiteral("check") : icon_;
    if (!glyph.isEmpty()) {
        // Black on light colours and white on dark ones keeps the glyph readable on any accent.
        const QColor on = relativeLuminance(color_) > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
        Icon(glyph).paint(*p, dot, 12, on);
    }
}

ColorSlider::ColorSlider(bool hue, QWidget* parent) : QWidget(parent), hue_(hue) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ColorSlider::sizeHint() const {
    const double k = kitScale(this);
    return QSize(int(200 * k), int(std::lround(20 * k)));
}

// Does not call onChange, unlike pointerAt(). The picker can therefore move its sliders from code
// without starting another commit.
void ColorSlider::setValue(double value) {
    value_ = std::clamp(value, 0.0, 1.0);
    update();
}

void ColorSlider::setGradient(Argb start, Argb end) {
    start_ = start;
    end_ = end;
    update();
}

void ColorSlider::pointerAt(double x) {
    // Position and width are both divided by the scale, so they are in the same logical units: at
    // scale 2, x = 100 on a 400 pixel wide slider is 50 / 200 = 0.25.
    value_ = sliderValueAt(x / kitScale(this), width() / kitScale(this));
    update();
    if (onChange)
        onChange(value_);
}

void ColorSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        pointerAt(event->position().x());
}

void ColorSlider::mouseMoveEvent(QMouseEvent* event) {
    // Qt keeps sending moves to the pressed widget, so a drag can run past either end;
    // sliderValueAt() limits it to 0..1.
    if (event->buttons() & Qt::LeftButton)
        pointerAt(event->position().x());
}

void ColorSlider::paintEvent(QPaintEvent*) {
    KitPaint p(this, 0.5);
    if (!p)
        return;
    const KitContext& k = p.kit();
    // The track is 10 units high and centred; the 16 unit thumb is centred on the same line and
    // stands out above and below it.
    const QRectF track(0, p.rect.height() / 2 - 5, p.rect.width(), 10);
    QLinearGradient gradient(track.topLeft(), track.topRight());
    if (hue_) {
        // Seven stops, one for every 60 degrees. Red stands at both ends because hue 0 and hue 360
        // are the same colour.
        const Argb stops[] = {0xFFFF0000, 0xFFFFFF00, 0xFF00FF00, 0xFF00FFFF,
                              0xFF0000FF, 0xFFFF00FF, 0xFFFF0000};
        for (int i = 0; i < 7; ++i)
            gradient.setColorAt(i / 6.0, toQColor(stops[i]));
    } else {
        gradient.setColorAt(0, toQColor(start_));
        gradient.setColorAt(1, toQColor(end_));
    }
    p->setPen(Qt::NoPen);
    p->setBrush(gradient);
    p->drawRoundedRect(track, 5, 5);
    // The hue thumb shows its hue at a fixed saturation and lightness; the other sliders mix their
    // two end colours at the current value.
    const QColor thumb = hue_ ? toQColor(hsl(value_ * 360, 0.8, 0.5))
                              : mixColors(toQColor(start_), toQColor(end_), value_);
    const QRectF knob(sliderThumbLeft(value_, p.rect.width()), p.rect.height() / 2 - 8,
                      kSliderThumb, kSliderThumb);
    p->setBrush(thumb);
    p->setPen(QPen(k.colors.surface1(), 2));
    p->drawEllipse(knob.adjusted(1, 1, -1, -1));
}

// Keeps two states. The hue, saturation and lightness members are the working values behind the
// sliders, while color_ is the last colour given from outside. The commit callback does not change
// color_; the owner is expected to answer through setColor(), as ColorSchemeSelector does in its
// refresh().
CustomColorPicker::CustomColorPicker(Argb color, std::function<void(Argb)> commit, QWidget* parent)
    : QWidget(parent), color_(color), commit_(std::move(commit)) {
    hueSlider_ = new ColorSlider(true);
    satSlider_ = new ColorSlider(false);
    lightSlider_ = new ColorSlider(false);
    hueSlider_->onChange = [this](double t) {
        hue_ = t * 360;
        onSliders();
    };
    satSlider_->onChange = [this](double t) {
        saturation_ = t;
        onSliders();
    };
    lightSlider_->onChange = [this](double t) {
        lightness_ = t;
        onSliders();
    };
    preview_ = new QWidget();
    preview_->setFixedSize(px(this, 20), px(this, 20));
    // The swatch is a plain QWidget without a paint method of its own; eventFilter() paints it.
    preview_->installEventFilter(this);
    hex_ = new KitInput();
    hex_->setPlaceholderText(QStringLiteral("3B82F6"));
    hex_->setFixedWidth(px(this, 96));
    hex_->installEventFilter(this);
    connect(hex_, &QLineEdit::returnPressed, this, [this] { commitHex(hex_->text()); });
    auto* hash = new KitLabel(QStringLiteral("#"), 13, QFont::Medium, kit_colors::textSecondary);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, px(this, 8), 0, 0);
    layout->setSpacing(px(this, 8));
    layout->addWidget(hueSlider_);
    layout->addWidget(satSlider_);
    layout->addWidget(lightSlider_);
    layout->addWidget(row({preview_, hash, hex_}, px(this, 6)));
    // Comes after all children exist, because it ends in syncSliders(), which touches the three
    // sliders and the swatch.
    deriveFrom(color);
    hex_->setText(colorToHex(color));
}

// A valid colour left in the field without Enter or focus loss is still committed. The callback
// and the value are captured by copy, since the picker is gone by then; invalid text is dropped.
// The field can still be read here because child widgets are deleted later, in the base
// destructor.
CustomColorPicker::~CustomColorPicker() {
    const std::optional<Argb> pending = parseHexColor(hex_->text());
    if (pending && *pending != color_ && commit_)
        commitOnUnmount([commit = commit_, value = *pending] { commit(value); });
}

// Splits a colour into the working values and moves the sliders, without committing anything.
void CustomColorPicker::deriveFrom(Argb color) {
    const Hsl h = toHsl(color);
    hue_ = h.hue;
    saturation_ = h.saturation;
    lightness_ = h.lightness;
    syncSliders();
}

// Positions the sliders and recolours their tracks from the working values. Each gradient varies
// one component and holds the other two, so the tracks must be redone after any change: moving the
// hue also recolours the saturation and lightness tracks. A hue of 180 puts the hue slider at 0.5.
void CustomColorPicker::syncSliders() {
    hueSlider_->setValue(hue_ / 360);
    satSlider_->setValue(saturation_);
    satSlider_->setGradient(hsl(hue_, 0, lightness_), hsl(hue_, 1, lightness_));
    lightSlider_->setValue(lightness_);
    // The lightness track runs from 0.05 to 0.95, because at 0 and 1 it would end in plain black
    // and white with no trace of the hue.
    lightSlider_->setGradient(hsl(hue_, saturation_, 0.05), hsl(hue_, saturation_, 0.95));
    preview_->update();
}

// Commits on each slider movement, so the theme follows the drag. The commit comes last because it
// can lead straight back into setColor(), which should find the sliders and the text already up to
// date.
void CustomColorPicker::onSliders() {
    syncSliders();
    const Argb color = hsl(hue_, saturation_, lightness_);
    hex_->setText(colorToHex(color));
    if (commit_)
        commit_(color);
}

// Runs on Enter and on focus loss. Unreadable text is replaced by the last colour given from
// outside and nothing is committed; a valid colour moves the sliders before it is passed on.
void CustomColorPicker::commitHex(const QString& text) {
    const std::optional<Argb> parsed = parseHexColor(text);
    if (!parsed) {
        hex_->setText(colorToHex(color_));
        return;
    }
    deriveFrom(*parsed);
    if (commit_)
        commit_(*parsed);
}

// Takes a colour from the owner without committing it, which ends the round trip from commit to
// theme change and back. An equal colour returns at once, so unrelated theme changes leave the
// sliders and half-typed text alone.
void CustomColorPicker::setColor(Argb color) {
    if (color == color_)
        return;
    color_ = color;
    deriveFrom(color);
    if (hex_->text() != colorToHex(color))
        hex_->setText(colorToHex(color));
}

bool CustomColorPicker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == hex_ && event->type() == QEvent::FocusOut)
        commitHex(hex_->text());
    // Returns true after painting, which replaces the swatch's own paint handling. The focus event
    // above is passed on instead, since the input still needs it.
    if (watched == preview_ && event->type() == QEvent::Paint) {
        KitPaint p(preview_);
        if (p) {
            p->setPen(QPen(p.kit().colors.borderDefault(), 1));
            p->setBrush(toQColor(hsl(hue_, saturation_, lightness_)));
            p->drawEllipse(p.rect.adjusted(0.5, 0.5, -0.5, -0.5));
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The dots are created in the order of this list, and refresh() finds the chosen one by comparing
// its index with the numeric value of the scheme. The list must therefore follow the enum's order,
// with custom last.
ColorSchemeSelector::ColorSchemeSelector(ThemeProvider& theme, QWidget* parent)
    : QWidget(parent), theme_(theme) {
    const S s = LocaleScope::of(parent ? parent : this);
    QList<QWidget*> dotWidgets;
    for (AppColorScheme scheme :
         {AppColorScheme::blue, AppColorScheme::green, AppColorScheme::violet, AppColorScheme::rose,
          AppColorScheme::custom}) {
        const bool custom = scheme == AppColorScheme::custom;
        auto* dot = new ColorDot(custom ? theme_.customColor() : colorSchemeColor(scheme),
                                 AppColorSchemeI18n::label(scheme, s),
                                 custom ? QStringLiteral("palette") : QString());
        dot->setToolTip(dot->label());
        dot->setOnActivate([this, scheme] { theme_.setColorScheme(scheme); });
        dots_ << dot;
        dotWidgets << dot;
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(row(dotWidgets, px(this, 6)));
    connect(&theme_, &ThemeProvider::changed, this, &ColorSchemeSelector::refresh);
    refresh();
}

void ColorSchemeSelector::refresh() {
    const AppColorScheme scheme = theme_.colorScheme();
    for (int i = 0; i < dots_.size(); ++i)
        dots_[i]->setChosen(int(scheme) == i);
    // The last dot is the custom one; its colour can change while another scheme is active.
    dots_.last()->setColor(theme_.customColor());
    const bool custom = scheme == AppColorScheme::custom;
    // The picker exists only while the custom scheme is active. Entering that scheme creates it,
    // leaving it removes it, and any other change just passes it the current custom colour.
    if (custom && !picker_) {
        // The callback captures the provider and not this selector, because the picker's
        // destructor can queue a last commit that runs after the selector is gone.
        ThemeProvider* theme = &theme_;
        picker_ = new CustomColorPicker(
            theme_.customColor(), [theme](Argb c) { theme->setCustomColor(c); }, this);
        static_cast<QVBoxLayout*>(layout())->addWidget(picker_);
        picker_->show();
    } else if (!custom && picker_) {
        // Hidden at once but deleted later: refresh() answers the theme's change signal, which the
        // picker's own commit can cause, so the picker may still be on the call stack.
        picker_->hide();
        picker_->deleteLater();
        picker_ = nullptr;
    } else if (picker_) {
        picker_->setColor(theme_.customColor());
    }
}

// ---- cards --------------------------------------------------------------------------------------

AppearanceCard::AppearanceCard(QString icon, QString label, QWidget* parent)
    : KitControl(parent), icon_(std::move(icon)), label_(std::move(label)) {}

// Builds a theme card. Whether tokens_ is set separates it from a mode card and selects the size
// and the painting. An empty onDelete means that the card offers no deletion, as with built-in
// themes.
AppearanceCard::AppearanceCard(const VelmThemeTokens& tokens, QString label,
                               std::function<void()> onDelete, QWidget* parent)
    : KitControl(parent),
      label_(std::move(label)),
      tokens_(tokens),
      onDelete_(std::move(onDelete)) {
    // The painted name is cut to the space left on the card, so the tooltip carries the full one.
    setToolTip(label_);
}

QSizeF AppearanceCard::logicalSizeHint() const {
    return tokens_ ? QSizeF(132, 104) : QSizeF(104, 64);
}

void AppearanceCard::setChosen(bool chosen) {
    if (chosen_ != chosen) {
        chosen_ = chosen;
        update();
    }
}

void AppearanceCard::pressDelete() {
    if (!onDelete_)
        return;
    // The flag tells activate() to ignore the tap that this press completes. It is set before the
    // callback runs, because the card might not outlive that call.
    deletePressed_ = true;
    // A copy is called, so the function stays alive even if the call destroys the card and its
    // onDelete_ member.
    auto remove = onDelete_;
    remove();
}

// The glyph's area in logical units, shared by painting and hit testing so that they cannot drift
// apart. On a 132 by 104 card it starts at (110, 80).
QRectF AppearanceCard::deleteRect() const {
    const double w = width() / kitScale(this);
    const double h = height() / kitScale(this);
    return QRectF(w - 22, h - 24, 16, 16);
}

void AppearanceCard::mousePressEvent(QMouseEvent* event) {
    // The glyph is painted only on hover, so a press counts as deletion only then. The event
    // position is in widget pixels and is divided by the scale to match deleteRect().
    if (event->button() == Qt::LeftButton && onDelete_ && isHovered() &&
        deleteRect().contains(event->position() / kitScale(this))) {
        pressDelete();
    }
    // The base class still gets the press after a deletion, so the control goes through its usual
    // press and release, and activate() can consume the flag.
    KitControl::mousePressEvent(event);
}

void AppearanceCard::activate() {
    // The tap that a press on the delete glyph completes selects nothing.
    if (deletePressed_) {
        deletePressed_ = false;
        return;
    }
    KitControl::activate();
}

// Draws a small window in the colours of the card's own theme, not of the active one. It needs
// tokens_ to be set, so paintEvent() calls it only after its branch for mode cards has returned.
void AppearanceCard::paintMiniature(QPainter& painter, const QRectF& box) const {
    const VelmThemeTokens& t = *tokens_;
    // The theme's radius is capped at 6, since a large one would swamp a box this small.
    const double r = std::min(6.0, t.metrics.radiusCard());
    paintRoundedRect(painter, box, r, toQColor(t.background), toQColor(t.borderDefault));
    // The sidebar is inset by 1 on the outer sides so that it does not cover the border.
    const QRectF side(box.left() + 1, box.top() + 1, box.width() * 0.3, box.height() - 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(t.surface1));
    painter.drawRoundedRect(side, r - 1, r - 1);
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(toQColor(i == 0 ? t.accent : t.surface3));
        painter.drawRoundedRect(
            QRectF(side.left() + 5, side.top() + 7 + i * 9, side.width() - 10, 4), 2, 2);
    }
    // The content column keeps 8 units from the sidebar and from the right edge. In the 116 wide
    // box that paintEvent() passes at x = 8, the sidebar ends at 43.8, so the column starts at
    // 51.8 and is 64.2 wide; the bars below are fractions of that width.
    const double x = side.right() + 8;
    const double w = box.right() - 8 - x;
    painter.setBrush(toQColor(t.textPrimary));
    painter.drawRoundedRect(QRectF(x, box.top() + 9, w * 0.8, 4), 2, 2);
    painter.setBrush(toQColor(t.textSecondary));
    painter.drawRoundedRect(QRectF(x, box.top() + 18, w * 0.55, 4), 2, 2);
    const QRectF track(x, box.bottom() - 14, w, 5);
    painter.setBrush(toQColor(t.surface3));
    painter.drawRoundedRect(track, 2.5, 2.5);
    painter.setBrush(toQColor(t.accent));
    painter.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * 0.6, 5), 2.5, 2.5);
}

// Frame, fill and text weight show the chosen and hovered states for both kinds of card. A mode
// card then paints its icon above its label and returns; a theme card paints the miniature and,
// below it, the name with its glyphs.
void AppearanceCard::paintEvent(QPaintEvent*) {
    KitPaint p(this, 0.5);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const QColor primary = k.colors.accent();
    const QRectF box = p.rect.adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor fill = chosen_       ? withAlphaF(primary, 0.08)
                        : isHovered() ? k.colors.elementHover()
                                      : k.colors.surface1();
    paintRoundedRect(*p, box, k.metrics.brCard(), fill,
                     chosen_ ? primary : k.colors.borderDefault(), chosen_ ? 1.5 : 1);
    const QColor text = chosen_ ? primary : k.colors.textPrimary();
    const QFont font = kitFont(this, 12, chosen_ ? QFont::DemiBold : QFont::Medium);
    if (!tokens_) {
        Icon(icon_).paint(*p, QRectF(0, 10, p.rect.width(), 22), 18,
                          chosen_ ? primary : k.colors.textSecondary());
        drawElidedText(*p, QRectF(6, 36, p.rect.width() - 12, 18), label_, font, text,
                       Qt::AlignCenter);
        return;
    }
    paintMiniature(*p, QRectF(8, 8, p.rect.width() - 16, 64));
    // The right end of the name, moved left to make room for glyphs. On a 132 wide card it is 124,
    // or 106 with the check mark; an unchosen card under the pointer stops at 108, just before the
    // delete glyph.
    double nameRight = p.rect.width() - 8;
    if (chosen_) {
        Icon("check").paint(*p, QRectF(nameRight - 14, 78, 14, 18), 12, primary);
        nameRight -= 18;
    }
    if (onDelete_ && isHovered()) {
        Icon("x").paint(*p, deleteRect(), 12, k.colors.textMuted());
        nameRight = std::min(nameRight, deleteRect().left() - 2);
    }
    drawElidedText(*p, QRectF(8, 78, nameRight - 8, 18), label_, font, text);
}

// ---- scale and icon -----------------------------------------------------------------------------

UiScaleSelector::UiScaleSelector(ThemeProvider& theme, QWidget* parent)
    : QWidget(parent), theme_(theme) {
    // The chips are built in the order of kUiScaleChoices, and refresh() pairs the two by index.
    QList<QWidget*> widgets;
    for (double factor : kUiScaleChoices) {
        auto* chip = new ChoiceChip(uiScaleLabel(factor), ChoiceChipLook::bordered);
        chip->setOnActivate([this, factor] { theme_.setUiScale(factor); });
        chips_ << chip;
        widgets << chip;
    }
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(row(widgets, px(this, 6)));
    connect(&theme_, &ThemeProvider::changed, this, &UiScaleSelector::refresh);
    refresh();
}

// The choices lie at least 0.1 apart, so at most one chip matches. A scale that is not among them
// leaves all chips unchosen.
void UiScaleSelector::refresh() {
    for (size_t i = 0; i < kUiScaleChoices.size(); ++i)
        chips_[int(i)]->setChosen(uiScaleChosen(kUiScaleChoices[i], theme_.uiScale()));
}

AppIconSelector::AppIconSelector(QWidget* parent) : QWidget(parent) {
    const S s = LocaleScope::of(parent ? parent : this);
    auto* defaultChip = new ChoiceChip(s.appIconDefault(), ChoiceChipLook::bordered);
    auto* boltChip = new ChoiceChip(s.appIconBolt(), ChoiceChipLook::bordered);
    auto* customChip = new ChoiceChip(s.appIconCustom(), ChoiceChipLook::bordered);
    // refresh() addresses the chips by position, so this order of default, bolt and custom has to
    // stay as it is there.
    chips_ = {defaultChip, boltChip, customChip};
    defaultChip->setOnActivate([this] { apply([] { AppIconService::instance().useDefault(); }); });
    boltChip->setOnActivate([this] { apply([] { AppIconService::instance().useBolt(); }); });
    customChip->setOnActivate([this] { pickImage(); });
    auto* thumb = new KitControl();
    thumb->setLogicalSize({32, 32});
    // The thumbnail is painted by eventFilter(), while KitControl supplies the clicking.
    thumb->installEventFilter(this);
    thumb->setOnActivate([this] { showPreview(); });
    thumbButton_ = thumb;
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(row({defaultChip, boltChip, customChip, thumb}, px(this, 6)));
    connect(&AppIconService::instance(), &AppIconService::changed, this, &AppIconSelector::refresh);
    refresh();
}

void AppIconSelector::refresh() {
    const AppIconService& icons = AppIconService::instance();
    const AppIconChoice choice = icons.choice();
    chips_[0]->setChosen(choice == AppIconChoice::defaultIcon);
    chips_[1]->setChosen(choice == AppIconChoice::bolt);
    chips_[2]->setChosen(choice == AppIconChoice::custom);
    // The key says which picture thumb_ holds: -1 for none, 0 for the bolt icon, and the import's
    // revision for a custom one. Reloading only when it changes avoids decoding the image on each
    // refresh.
    qint64 key = -1;
    QString path;
    if (choice == AppIconChoice::bolt) {
        key = 0;
        path = QStringLiteral(":/assets/logo/velmora_bolt.png");
    } else if (choice == AppIconChoice::custom && icons.previewPngPath()) {
        key = icons.customIconRevision();
        path = *icons.previewPngPath();
    }
    // A new import keeps the preview's path: the revision says when to load it again.
    if (key != thumbKey_) {
        thumbKey_ = key;
        thumb_ = key < 0 ? QImage() : QImage(path);
    }
    // Also hides the button when the file could not be read, since QImage is null then.
    thumbButton_->setVisible(!thumb_.isNull());
    thumbButton_->update();
}

// Runs one icon service call and turns an exception into a message. The parameter is a plain
// function pointer, so the lambdas passed in cannot capture anything. Calls are ignored while
// pickImage() is waiting for a file.
void AppIconSelector::apply(void (*call)()) {
    if (busy_)
        return;
    try {
        call();
    } catch (const std::exception& e) {
        showFailure(QString::fromUtf8(e.what()));
    }
}

void AppIconSelector::showFailure(const QString& error) {
    showSectionToast(this, Toast{LocaleScope::of(this).appIconApplyFailed(), error,
                                 ToastVariant::destructive, 3000});
}

void AppIconSelector::pickImage() {
    if (busy_)
        return;
    // Blocks a second picker and the other two chips until this one ends; every path on which the
    // widget survives resets it below.
    busy_ = true;
    // The widget may be destroyed while the file dialog is open, so members are used only after
    // this pointer has been checked.
    const QPointer<AppIconSelector> self(this);
    try {
        const std::optional<QStringList> files = FilePickerService::pickFiles(
            {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
             QStringLiteral("webp"), QStringLiteral("bmp"), QStringLiteral("ico")},
            LocaleScope::of(this).appIconChooseImage(), false);
        // A cancelled or empty selection is no error: it skips the import and goes on to reset
        // busy_.
        if (self && files && !files->isEmpty())
            AppIconService::instance().importAndApply(files->first());
    } catch (const FilePickerException& e) {
        // Failures are logged even if the widget is gone; only the message needs it to exist.
        logError(kTag, QStringLiteral("failed to apply custom icon"), e.toString());
        if (self)
            showFailure(e.toString());
    } catch (const std::exception& e) {
        logError(kTag, QStringLiteral("failed to apply custom icon"), QString::fromUtf8(e.what()));
        if (self)
            showFailure(QString::fromUtf8(e.what()));
    }
    if (!self)
        return;
    busy_ = false;
    refresh();
}

// Opens the current thumbnail in a dialog with the zoomable preview. The preview gets its own
// QImage, so a later icon change does not alter the dialog that is open.
void AppIconSelector::showPreview() {
    if (thumb_.isNull())
        return;
    const S s = LocaleScope::of(this);
    auto* dialog = new KitDialog(s.appIcon());
    dialog->body()->addSpacing(12);
    dialog->body()->addWidget(new IconZoomPreview(thumb_));
    // The button's callback holds a guarded pointer, because it must not touch a dialog that has
    // been deleted.
    QPointer<KitDialog> guard(dialog);
    dialog->addAction(KitButtonVariant::outline, s.close())->setOnClicked([guard] {
        if (guard)
            guard->close();
    });
    DialogOptions options;
    options.width = 440;
    dialog->show(this, options);
}

// Paints the thumbnail on a framed background and returns true, so the control's own painting does
// not run over it.
bool AppIconSelector::eventFilter(QObject* watched, QEvent* event) {
    if (watched == thumbButton_ && event->type() == QEvent::Paint) {
        KitPaint p(thumbButton_);
        if (p) {
            paintRoundedRect(*p, p.rect.adjusted(0.5, 0.5, -0.5, -0.5), 6,
                             p.kit().colors.surface2(), p.kit().colors.borderDefault());
            p->setRenderHint(QPainter::SmoothPixmapTransform);
            p->drawImage(p.rect.adjusted(4, 4, -4, -4), thumb_);
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

IconZoomPreview::IconZoomPreview(QImage image, QWidget* parent)
    : QWidget(parent), image_(std::move(image)) {
    caption_ = new KitLabel(caption(), 11, QFont::Normal, kit_colors::textMuted, this);
    caption_->setAlignment(Qt::AlignCenter);
}

QString IconZoomPreview::caption() const {
    return QString::number(std::lround(zoom_ * kIconPreviewBase)) + QStringLiteral(" px · ") +
           LocaleScope::of(this).appIconZoomHint();
}

QSize IconZoomPreview::sizeHint() const {
    const double k = kitScale(this);
    // The height covers the 320 unit frame and the caption, which paintEvent() places from 324 to
    // 342.
    return QSize(int(400 * k), int(std::lround(344 * k)));
}

void IconZoomPreview::wheelEvent(QWheelEvent* event) {
    // Qt counts a turn away from the user (up) as positive; the rule takes a scroll delta.
    zoom_ = iconZoomAfterWheel(zoom_, -event->angleDelta().y());
    caption_->setText(caption());
    update();
    // Accepting the event keeps it from also scrolling a surrounding area.
    event->accept();
}

void IconZoomPreview::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const QRectF frame(0, 0, p.rect.width(), 320);
    paintRoundedRect(*p, frame, 8, p.kit().colors.surface2(), p.kit().colors.borderDefault());
    // The caption is in no layout, so it is placed here and follows the widget's width at each
    // repaint.
    caption_->setGeometry(0, px(this, 324), width(), px(this, 18));
    p->save();
    // Without the clip a large zoom would paint over the frame's surroundings: at 6 the picture is
    // up to 960 units wide, while the frame is 320 high.
    p->setClipRect(frame);
    const double side = zoom_ * kIconPreviewBase;
    // Keeps the image's proportions inside the square: at zoom 1, a 200 by 100 image is drawn at
    // 160 by 80.
    const QSizeF fitted = QSizeF(image_.size()).scaled(side, side, Qt::KeepAspectRatio);
    // Above 2x the pixels show as hard squares.
    p->setRenderHint(QPainter::SmoothPixmapTransform, zoom_ <= 2);
    p->drawImage(QRectF(frame.center().x() - fitted.width() / 2,
                        frame.center().y() - fitted.height() / 2, fitted.width(), fitted.height()),
                 image_);
    p->restore();
}

// ---- themes -------------------------------------------------------------------------------------

ThemeSelector::ThemeSelector(ThemeProvider& theme, QWidget* parent)
    : QWidget(parent), theme_(theme) {
    const S s = LocaleScope::of(parent ? parent : this);
    groupLabel_ = new KitLabel(QString(), 11, QFont::Medium, kit_colors::textMuted);
    auto* importButton = smallButton(KitButtonVariant::outline, s.themeImport(), "upload");
    importButton->setOnClicked([this] { importThemes(); });
    auto* exportButton = smallButton(KitButtonVariant::outline, s.themeExport(), "download");
    exportButton->setOnClicked([this] { exportTheme(); });
    QList<QWidget*> actions = {importButton, exportButton};
    const QUrl more = productSitePage(QStringLiteral("/themes"));
    // Without a configured product site there is nowhere to go: no button.
    if (more.isValid()) {
        auto* moreButton = smallButton(KitButtonVariant::outline, s.themeMore(), "externalLink");
        moreButton->setOnClicked([more] { openExternalUrl(more); });
        actions << moreButton;
    }
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(px(this, 8));
    // The label and the button row are the fixed items; rebuild() inserts the cards at index 1,
    // between them.
    layout_->addWidget(groupLabel_);
    layout_->addWidget(row(actions, px(this, 6)));
    connect(&theme_, &ThemeProvider::changed, this, &ThemeSelector::rebuild);
    rebuild();
}

// Replaces all the cards after each theme change. Only themes of the current brightness are
// listed, built-in ones first and imported ones after them, so switching between light and dark
// swaps the whole set.
void ThemeSelector::rebuild() {
    const S s = LocaleScope::of(this);
    const bool dark = theme_.isDark();
    groupLabel_->setText(dark ? s.themeDarkTheme() : s.themeLightTheme());
    // Deleted later, because the change that leads here may come from a click on one of these
    // cards, whose handler is still running. The old pointers in cards_ are dropped along with it.
    if (flow_)
        flow_->deleteLater();
    cards_.clear();
    auto* flow = new ChipFlow();
    flow->setGap(8);
    const Brightness brightness = dark ? Brightness::dark : Brightness::light;
    const bool importedActive = dark ? theme_.isCustomDarkActive() : theme_.isCustomLightActive();
    const BuiltinThemeId builtin = dark ? theme_.darkTheme() : theme_.lightTheme();
    // The card callbacks capture the provider and copies of the ids, so they depend neither on
    // this widget nor on the loop variables.
    ThemeProvider* theme = &theme_;
    for (const BuiltinThemeEntry& entry : builtinThemes()) {
        if (entry.brightness != brightness)
            continue;
        auto* card = new AppearanceCard(entry.build(), BuiltinThemeI18n::label(entry.id, s));
        // An active imported theme takes precedence: the built-in choice is still stored then, but
        // its card must not look chosen as well.
        card->setChosen(!importedActive && entry.id == builtin);
        const BuiltinThemeId id = entry.id;
        card->setOnActivate(
            [theme, id, dark] { dark ? theme->setDarkTheme(id) : theme->setLightTheme(id); });
        cards_ << card;
        flow->add(card);
    }
    const std::optional<QString>& selected =
        dark ? theme_.selectedCustomDarkId() : theme_.selectedCustomLightId();
    for (const ImportedThemeEntry& entry : theme_.importedThemesFor(brightness)) {
        const QString id = entry.id;
        // Queued: the card that asks for its own removal must not be deleted under its feet.
        auto* card = new AppearanceCard(entry.tokens, entry.tokens.name, [theme, id] {
            QMetaObject::invokeMethod(
                theme, [theme, id] { theme->removeImportedTheme(id); }, Qt::QueuedConnection);
        });
        // An unset selection compares unequal to any id, so no imported card is marked then.
        card->setChosen(selected == id);
        card->setOnActivate([theme, id] { theme->selectImportedTheme(id); });
        cards_ << card;
        flow->add(card);
    }
    flow_ = flow;
    layout_->insertWidget(1, flow);
    showAddedChildren(this);
}

// Exports the theme in use for the current brightness. The tokens are copied before the file
// dialog opens, so a theme change in the meantime does not affect what is written. A cancelled
// dialog ends without a message.
void ThemeSelector::exportTheme() {
    const S s = LocaleScope::of(this);
    const VelmThemeTokens tokens = theme_.tokensFor(theme_.isDark());
    const QPointer<ThemeSelector> self(this);
    std::optional<QString> path;
    try {
        path = FilePickerService::saveFile({QStringLiteral("json")}, s.themeExport(),
                                           themeExportFileName(tokens.name));
    } catch (const FilePickerException& e) {
        if (self)
            showPickerFailure(this, e);
        return;
    }
    if (!path || !self)
        return;
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failed export
    // leaves an existing file as it was.
    QSaveFile file(*path);
    const QByteArray bytes = ThemeProvider::exportThemeJson(tokens).toUtf8();
    // The order matters: each step runs only if the one before it succeeded, and a short write
    // counts as a failure before commit() is reached.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        showSectionToast(
            this, Toast{s.themeImportError(), file.errorString(), ToastVariant::destructive, 3000});
        return;
    }
    showSectionToast(this,
                     Toast{s.themeExportSuccess(), std::nullopt, ToastVariant::primary, 2000});
}

// Lets the user pick several files at once and reports the outcome as a whole. The widget's
// existence is checked after the dialog and again after the import, because each added theme can
// set off change handlers.
void ThemeSelector::importThemes() {
    const S s = LocaleScope::of(this);
    const QPointer<ThemeSelector> self(this);
    std::optional<QStringList> files;
    try {
        files = FilePickerService::pickFiles({QStringLiteral("json")}, s.themeImport(), true);
    } catch (const FilePickerException& e) {
        if (self)
            showPickerFailure(this, e);
        return;
    }
    if (!files || files->isEmpty() || !self)
        return;
    const ThemeImportResult result = importThemeFiles(theme_, *files, s);
    if (!self)
        return;
    // Both messages can appear for one import: with three files and one of them bad, the first
    // reports two themes and the second names the file that failed.
    if (result.imported > 0)
        showSectionToast(this, Toast{themeImportSuccessText(s, result.imported), std::nullopt,
                                     ToastVariant::primary, 2000});
    if (!result.failures.isEmpty())
        showSectionToast(this, Toast{s.themeImportError(), result.failures.join(QLatin1Char('\n')),
                                     ToastVariant::destructive, 3000});
}

// ---- section ------------------------------------------------------------------------------------

AppearanceContent::AppearanceContent(ThemeProvider& theme, LocaleNotifier* locale, QWidget* parent)
    : QWidget(parent), theme_(theme), locale_(locale) {
    const S s = LocaleScope::of(parent ? parent : this);

    language_ = new KitSelect();
    language_->setLogicalSize({240, 32});
    // The system entry comes first, under its own marker value; the languages follow in the
    // store's order, each under its native name.
    QList<KitSelectOption> options = {{LocaleNotifier::kSystem, s.languageSystem()}};
    const I18nStore& store = I18nInstance::main().store();
    for (const QString& code : store.available())
        options << KitSelectOption{code, store.nativeName(code)};
    language_->setOptions(options);
    connect(language_, &KitSelect::chosen, this, [this](const QVariant& value) {
        const QString code = value.toString();
        // The locale notifier is optional. Without it a pick changes nothing, and refresh() shows
        // the system entry.
        if (!code.isEmpty() && locale_)
            locale_->setLocale(code);
    });

    QList<QWidget*> modeWidgets;
    // The order here must match the modes array in refresh(), which pairs modes and cards by
    // index.
    const struct {
        ThemeMode mode;
        const char* icon;
        QString label;
    } modes[] = {{ThemeMode::system, "monitor", s.themeModeSystem()},
                 {ThemeMode::light, "sun", s.themeModeLight()},
                 {ThemeMode::dark, "moon", s.themeModeDark()}};
    for (const auto& m : modes) {
        auto* card = new AppearanceCard(QString::fromLatin1(m.icon), m.label);
        const ThemeMode mode = m.mode;
        card->setOnActivate([this, mode] { theme_.setThemeMode(mode); });
        modeCards_ << card;
        modeWidgets << card;
    }
    auto* modeRow = row(modeWidgets, px(this, 8));

    themes_ = new ThemeSelector(theme_);
    colors_ = new ColorSchemeSelector(theme_);
    scale_ = new UiScaleSelector(theme_);
    icons_ = new AppIconSelector();

    auto* sections = new AdaptiveSections(
        {new SettingsGroup(
             std::nullopt, std::nullopt,
             QList<QWidget*>{new SettingRow(s.language(), s.languageDesc(), language_, true)}),
         new SettingsGroup(
             s.settingsGroupTheme(), std::nullopt,
             QList<QWidget*>{
                 new SettingRow(s.themeMode(), s.themeModeDesc(), modeRow, true),
                 new SettingRow(s.themeSelection(), s.themeSelectionDesc(), themes_, true),
                 new SettingRow(s.themeColor(), s.themeColorDesc(), colors_, true)}),
         new SettingsGroup(
             s.settingsGroupInterface(), std::nullopt,
             QList<QWidget*>{new SettingRow(s.uiScale(), s.uiScaleDesc(), scale_, true),
                             new SettingRow(s.appIcon(), s.appIconDesc(), icons_, true)})},
        this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sections);

    connect(&theme_, &ThemeProvider::changed, this, &AppearanceContent::refresh);
    if (locale_)
        connect(locale_, &LocaleNotifier::changed, this, &AppearanceContent::refresh);
    refresh();
}

// Shows the saved language and marks the current mode card. It runs on theme and locale changes;
// the selectors on this page follow their own sources and are not touched here.
void AppearanceContent::refresh() {
    const S s = LocaleScope::of(this);
    const QString current = locale_ ? locale_->locale() : LocaleNotifier::kSystem;
    language_->setValue(current);
    // A code that is no longer available still shows its own name.
    language_->setClosedLabel(current == LocaleNotifier::kSystem
                                  ? s.languageSystem()
                                  : I18nInstance::main().store().nativeName(current));
    const ThemeMode modes[] = {ThemeMode::system, ThemeMode::light, ThemeMode::dark};
    for (int i = 0; i < modeCards_.size(); ++i)
        modeCards_[i]->setChosen(theme_.themeMode() == modes[i]);
}

}  // namespace velmora
