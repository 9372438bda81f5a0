/*
 * Holds the building blocks of a detail panel: the frame with its header bar, an animated tab bar,
 * a copy button, wrapping text, buttons that shrink to fit, label and value rows, and a scroll
 * area. Row data enters through InfoRowList::setRows, which updates the existing rows when their
 * shape still fits, builds new ones otherwise, and then gives all labels one column width. A row
 * shows its label and value as DetailText, whose lines() does the wrapping for both measuring and
 * painting, so the two agree. Sizes are mostly logical and are multiplied by kitScale where Qt
 * expects widget pixels; mouse positions are divided by it.
 */
#include "widgets/detail/detail_parts.h"

#include "i18n/locale_scope.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/tooltip.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

// ---- header -------------------------------------------------------------------------------------

QVBoxLayout* buildDetailFrame(QWidget* panel, bool underList,
                              std::function<void()> onTogglePosition,
                              std::function<void()> onClose) {
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(
        new DetailHeaderBar(underList, std::move(onTogglePosition), std::move(onClose), panel));
    // The returned layout is the empty space under the header, for the caller to fill. The stretch
    // of 1 gives it all the height the fixed header leaves over.
    auto* body = new QVBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    column->addLayout(body, 1);
    return body;
}

DetailHeaderBar::DetailHeaderBar(bool underList, std::function<void()> onTogglePosition,
                                 std::function<void()> onClose, QWidget* parent)
    : QWidget(parent) {
    const S s = LocaleScope::of(parent);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 8, 0);
    row->setSpacing(2);
    row->addWidget(new KitLabel(s.detail(), 13, QFont::DemiBold, kit_colors::textPrimary, this));
    row->addStretch(1);
    // The icon shows the place the panel would move to, not where it is: under the list it is the
    // right-hand one.
    position_ = makeSmallIconButton(underList ? Icon("panelRight") : Icon("panelBottom"), QString(),
                                    std::move(onTogglePosition), this);
    close_ = makeSmallIconButton(Icon("x"), QString(), std::move(onClose), this);
    row->addWidget(position_);
    row->addWidget(close_);
    setFixedHeight(42);
}

void DetailHeaderBar::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    p->fillRect(QRectF(0, p.rect.height() - 1, p.rect.width(), 1), k.colors.borderDefault());
}

// ---- tabs ---------------------------------------------------------------------------------------

namespace {
// Logical units: tabRect builds on them unscaled, and sizeHint applies the scale once at the end.
constexpr double kTabHeight = 28;
constexpr double kTabPadX = 9;
constexpr double kTabGap = 4;
constexpr double kTabPx = 12.5;
}  // namespace

DetailTabBar::DetailTabBar(QStringList labels, int current, std::function<void(int)> onTap,
                           QWidget* parent)
    : QWidget(parent),
      labels_(std::move(labels)),
      current_(current),
      previous_(current),
      onTap_(std::move(onTap)) {
    // A value of 1 means a finished move, so the first tab is painted fully selected with no
    // animation at the start.
    move_.setValue(1);
    move_.setOnTick([this] { update(); });
    // Without tracking, Qt sends move events only while a button is held, and the cursor would not
    // change on hover.
    setMouseTracking(true);
}

QSize DetailTabBar::sizeHint() const {
    const double scale = kitScale(this);
    // The right edge of the last tab is the width of the whole bar. With no labels tabRect(-1) is
    // an empty rectangle and the width becomes 0.
    return QSize(int(std::ceil(tabRect(int(labels_.size()) - 1).right() * scale)),
                 int(std::ceil(kTabHeight * scale)));
}

// Adds up the widths of the tabs before the index. A label 40 wide makes a tab of 40 + 2 * 9 = 58,
// so the next one starts at 58 + 4 = 62. The text is measured in the medium weight even for tabs
// painted in the normal one, so tabs do not shift when the selection changes. An index out of
// range gives an empty rectangle.
QRectF DetailTabBar::tabRect(int index) const {
    const QFont f = kitFont(this, kTabPx, QFont::Medium);
    double x = 0;
    for (int i = 0; i < labels_.size(); ++i) {
        const double w = textWidth(f, labels_[i]) + 2 * kTabPadX;
        if (i == index)
            return QRectF(x, 0, w, kTabHeight);
        x += w + kTabGap;
    }
    return {};
}

// Gives -1 outside the tabs and in the gaps between them, which callers take as no tab.
int DetailTabBar::tabAt(const QPointF& logical) const {
    for (int i = 0; i < labels_.size(); ++i) {
        if (tabRect(i).contains(logical))
            return i;
    }
    return -1;
}

// Starts the cross-fade from the old tab to the new one without calling onTap_. Choosing the
// current tab again does nothing, so a running move is not restarted.
void DetailTabBar::setCurrent(int index) {
    if (index == current_)
        return;
    previous_ = current_;
    current_ = index;
    // The last move left the value at 1, so it has to go back to 0 before running forward again.
    move_.setValue(0);
    move_.forward();
    update();
}

void DetailTabBar::mouseMoveEvent(QMouseEvent* event) {
    setCursor(tabAt(event->position() / kitScale(this)) >= 0 ? Qt::PointingHandCursor
                                                             : Qt::ArrowCursor);
}

// Only reports the tab, also when it is already the current one. The highlight moves when the
// owner answers with setCurrent.
void DetailTabBar::mouseReleaseEvent(QMouseEvent* event) {
    const int tab = tabAt(event->position() / kitScale(this));
    if (event->button() == Qt::LeftButton && tab >= 0 && onTap_)
        onTap_(tab);
}

void DetailTabBar::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const double t = move_.value();
    for (int i = 0; i < labels_.size(); ++i) {
        // The share of the selected look. At t = 0.25 the new tab has 0.25 and the old one 0.75;
        // other tabs have 0. The current tab is tested first, so at the start, when both indexes
        // are equal, it gets t. The label changes its weight once the share passes one half.
        const double on = i == current_ ? t : i == previous_ ? 1 - t : 0;
        const QRectF r = tabRect(i);
        paintRoundedRect(*p, r, k.metrics.brMd(),
                         mixColors(QColor(Qt::transparent), k.colors.accentBackground(), on));
        drawElidedText(*p, r, labels_[i],
                       kitFont(this, kTabPx, on > 0.5 ? QFont::Medium : QFont::Normal),
                       mixColors(k.colors.textSecondary(), k.colors.accent(), on), Qt::AlignCenter);
    }
}

// ---- copy button --------------------------------------------------------------------------------

CopyValueButton::CopyValueButton(QString value, std::function<QColor(const KitContext&)> idleColor,
                                 std::optional<QString> toast, QWidget* parent)
    : KitControl(parent),
      value_(std::move(value)),
      idleColor_(std::move(idleColor)),
      toast_(std::move(toast)) {
    swap_.setOnTick([this] { update(); });
}

// Copies first, then gives feedback: the icon turns into a check mark and turns back when the
// timer fires. Where no toast host is found, the check mark is the only sign. Without a toast text
// of its own the button uses the general one for a copied link.
void CopyValueButton::activate() {
    QApplication::clipboard()->setText(value_);
    copied_ = true;
    swap_.forward();
    if (auto* toasts = VelmSonner::find(this))
        toasts->show(
            {toast_.value_or(LocaleScope::of(this).urlCopied()), {}, ToastVariant::primary, 2000});
    // A second copy starts its own wait; the timer dies with the button.
    clear_ = startSingleShot(2000, [this] {
        copied_ = false;
        swap_.reverse();
    });
    KitControl::activate();
}

void CopyValueButton::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    if (isHovered())
        paintRoundedRect(*p, p.rect, k.metrics.brSm(), k.colors.elementHover());
    // The two icons share one opacity: at 0.5 each is half visible. The hover background is
    // painted before the opacity changes, so it does not fade with them.
    const double t = swap_.value();
    p->setOpacity(1 - t);
    Icon("copy").paint(*p, p.rect, 13, idleColor_(k));
    p->setOpacity(t);
    Icon("check").paint(*p, p.rect, 13, status_colors::green);
}

// An empty tooltip text attaches no tooltip at all. The click handler may be empty and set later,
// as the info rows do.
KitButton* makeSmallIconButton(const Icon& icon, const QString& tooltip, std::function<void()> fn,
                               QWidget* parent) {
    auto* button = new KitButton(KitButtonVariant::ghost, QString(), parent);
    button->setButtonSize(KitSize::icon);
    button->setIcon(icon, 14);
    button->setLogicalSize({26, 26});
    button->setIconColor(std::nullopt);
    button->setOnClicked(std::move(fn));
    if (!tooltip.isEmpty())
        TooltipController::instance().attach(button, [tooltip] { return tooltip; });
    return button;
}

// ---- rows ---------------------------------------------------------------------------------------

namespace {

QColor toneColor(const KitContext& k, DetailText::Tone tone) {
    switch (tone) {
        case DetailText::Tone::primary:
            return k.colors.textPrimary();
        case DetailText::Tone::accent:
            return k.colors.accent();
        case DetailText::Tone::muted:
            return k.colors.textMuted();
        case DetailText::Tone::error:
            return status_colors::red;
        case DetailText::Tone::secondary:
            // Leaves the switch for the return below, which also serves as the fallback color.
            break;
    }
    return k.colors.textSecondary();
}

}  // namespace

DetailText::DetailText(QWidget* parent, double pixelSize, int weight)
    : QWidget(parent), px_(pixelSize), weight_(weight) {
    // The height depends on how the text wraps. Without this flag in the policy a layout would not
    // ask heightForWidth, and wrapped lines would be cut off.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void DetailText::set(const QString& text, int maxLines, Tone tone, bool monospace, Icon lead,
                     Icon trail, std::function<void()> onTap) {
    // Only changes that can alter the size ask the parent layout for a new pass; a new tone or tap
    // handler just repaints. Icons are compared by presence alone, because each reserves the same
    // width whatever it shows.
    const bool reshaped = text != text_ || maxLines != maxLines_ || monospace != mono_ ||
                          lead.isNull() != lead_.isNull() || trail.isNull() != trail_.isNull();
    text_ = text;
    maxLines_ = maxLines;
    tone_ = tone;
    mono_ = monospace;
    lead_ = lead;
    trail_ = trail;
    onTap_ = std::move(onTap);
    setCursor(onTap_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (reshaped)
        updateGeometry();
    update();
}

void DetailText::setText(const QString& text) {
    set(text, maxLines_, tone_, mono_, lead_, trail_, onTap_);
}

// Wraps at the logical width, then scales the result back. Two lines of 13 pixel text are 19 high
// each, which makes 2 * 19 * 1.5 = 57 at a scale of 1.5.
int DetailText::heightForWidth(int w) const {
    const double scale = kitScale(this);
    return int(std::ceil(lines(w / scale).size() * lineHeight() * scale));
}

QSize DetailText::sizeHint() const {
    const double scale = kitScale(this);
    // Long text asks for 240 at most and wraps from there. The extra 40 covers the 36 that a
    // leading and a trailing icon reserve together.
    const double w = std::min(240.0, textWidth(textFont(), text_) + 40);
    return QSize(int(w * scale), heightForWidth(int(w * scale)));
}

// One line high and very narrow, so a layout may squeeze the text and let it wrap.
QSize DetailText::minimumSizeHint() const {
    return QSize(20, int(lineHeight() * kitScale(this)));
}

QFont DetailText::textFont() const {
    // The fixed face runs wider: a step smaller keeps a full time stamp in its column.
    QFont f = kitFont(this, mono_ ? px_ - 1.5 : px_, weight_);
    // Replaces just the family; the size and weight chosen above stay.
    if (mono_)
        f.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    return f;
}

// Taken from the nominal size, not the smaller one of the fixed face, so monospace and normal text
// have lines of equal height.
double DetailText::lineHeight() const {
    return std::ceil(px_ * 1.45);
}

int DetailText::singleLineWidth() const {
    return int(std::ceil(QFontMetricsF(textFont()).horizontalAdvance(text_)));
}

// Splits the text at line breaks and wraps each paragraph to the width left beside the icons: 200
// with both icons leaves 164. The result has at least one entry, even for empty text, so the
// widget keeps the height of a line.
QStringList DetailText::lines(double width) const {
    const QFont f = textFont();
    const double reserved = (lead_.isNull() ? 0 : 18) + (trail_.isNull() ? 0 : 18);
    const double w = std::max(10.0, width - reserved);
    QStringList out;
    for (const QString& para : text_.split(QLatin1Char('\n'))) {
        QTextLayout layout(para, f);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        const qsizetype before = out.size();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width decides where this line ends, so it must be set before the text range is
            // read and the next line is created.
            line.setLineWidth(w);
            out << para.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        // A paragraph that produced no line still counts as one, which keeps blank lines visible.
        if (out.size() == before)
            out << QString();
    }
    // A limit of 0 means no limit. The ellipsis is appended to the last kept line before eliding,
    // so the cut shows even when that line would have fitted.
    if (maxLines_ > 0 && out.size() > maxLines_) {
        out = out.mid(0, maxLines_);
        out.last() =
            QFontMetricsF(f).elidedText(out.last() + QStringLiteral("…"), Qt::ElideRight, w);
    }
    return out;
}

void DetailText::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const QColor color = toneColor(p.kit(), tone_);
    const double lh = lineHeight();
    double x0 = 0;
    if (!lead_.isNull()) {
        lead_.paint(*p, QRectF(0, 0, 14, lh), 12, color);
        x0 = 18;
    }
    const QFont f = textFont();
    p->setFont(f);
    p->setPen(color);
    // Takes the full width, since lines() subtracts the room for the icons itself.
    const QStringList shown = lines(p.rect.width());
    double y = 0;
    for (int i = 0; i < shown.size(); ++i) {
        p->drawText(QRectF(x0, y, p.rect.width() - x0, lh), Qt::AlignLeft | Qt::AlignVCenter,
                    shown[i]);
        // The trailing icon follows the text of the last line and not the right edge. Its gap of 2
        // and box of 14 stay within the 18 reserved for it.
        if (i == shown.size() - 1 && !trail_.isNull())
            trail_.paint(*p, QRectF(x0 + textWidth(f, shown[i]) + 2, y, 14, lh), 11, color);
        y += lh;
    }
}

void DetailText::mouseReleaseEvent(QMouseEvent* event) {
    // Letting go outside the widget cancels the tap.
    if (onTap_ && event->button() == Qt::LeftButton && rect().contains(event->pos()))
        onTap_();
}

// ---- fitted button ------------------------------------------------------------------------------

FittedButton::FittedButton(bool primary, const Icon& icon, const QString& text, QWidget* parent)
    : QWidget(parent), icon_(icon) {
    button_ =
        new KitButton(primary ? KitButtonVariant::primary : KitButtonVariant::outline, text, this);
    button_->setPadding(QMarginsF(6, 0, 6, 0));
    if (!icon.isNull())
        button_->setIcon(icon, 14);
    // The width of the text is not passed on to the layout. The button takes whatever width it is
    // given and shrinks its text to it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(button_->sizeHint().height());
}

// The logical width at full size: icon and gap, text, and the padding of 6 on both sides. With an
// icon and text 60 wide that is 20 + 60 + 12 = 92.
double FittedButton::naturalWidth() const {
    const QFont f = kitFont(this, 13, QFont::Medium);
    return (icon_.isNull() ? 0 : 14 + 6) + textWidth(f, button_->text()) + 12;
}

void FittedButton::setScale(double factor) {
    // Once a factor is stored, resizeEvent no longer works out one of its own.
    scale_ = factor;
    button_->setTextPixelSize(13 * factor);
    if (!icon_.isNull())
        button_->setIcon(icon_, 14 * factor);
}

void FittedButton::resizeEvent(QResizeEvent*) {
    button_->setGeometry(rect());
    // In a row, the row chooses the size for all of them.
    if (scale_)
        return;
    // The padding does not shrink, so it is taken off both sides of the comparison. Content of 100
    // in a room of 80 gives 0.8. The factor stays between 0.6 and 1, so text never grows beyond
    // its normal size.
    const double room = width() / kitScale(this) - 12;
    const double need = naturalWidth() - 12;
    const double factor = need > room && need > 0 ? std::max(0.6, room / need) : 1.0;
    button_->setTextPixelSize(13 * factor);
    if (!icon_.isNull())
        button_->setIcon(icon_, 14 * factor);
}

namespace {
constexpr double kFittedGap = 8;
}  // namespace

FittedButtonRow::FittedButtonRow(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void FittedButtonRow::addButton(FittedButton* button) {
    // Changing the parent hides a widget in Qt, hence the show() below. There is no layout here:
    // resizeEvent places the buttons.
    button->setParent(this);
    buttons_.append(button);
    button->show();
    updateGeometry();
}

QSize FittedButtonRow::sizeHint() const {
    int h = 0;
    for (const FittedButton* b : buttons_)
        h = std::max(h, b->sizeHint().height());
    return QSize(0, h);
}

// Gives all buttons one factor so their text sizes match. Natural widths of 100, 80 and 60 in a
// row 208 wide leave 192 after two gaps, so the factor is 0.8 and the widths are 80, 64 and 48.
void FittedButtonRow::resizeEvent(QResizeEvent*) {
    if (buttons_.isEmpty())
        return;
    const double s = kitScale(this);
    const double room = width() / s - kFittedGap * double(buttons_.size() - 1);
    double need = 0;
    QList<double> natural;
    for (const FittedButton* b : buttons_) {
        natural << b->naturalWidth();
        need += natural.last();
    }
    const double factor = need > room && need > 0 ? std::max(0.6, room / need) : 1.0;
    // What is left over goes to the buttons alike; a shortfall comes off each by its width.
    const double spare = room - need * factor;
    double x = 0;
    for (qsizetype i = 0; i < buttons_.size(); ++i) {
        // With the same buttons in a width of 266, room is 250 and each gets a third of the spare
        // 10. In a width of 136, room is 120: the factor stops at 0.6, the sum of 144 is too wide,
        // and the widths are cut further to 50, 40 and 30.
        const double w = spare >= 0 ? natural[i] * factor + spare / double(buttons_.size())
                                    : natural[i] * factor * room / (need * factor);
        // The factor must be set before the geometry, whose resize event would otherwise make the
        // button choose its own. Positions are rounded only here, so rounding errors do not add up
        // along the row.
        buttons_[i]->setScale(factor);
        buttons_[i]->setGeometry(int(std::lround(x * s)), 0, int(std::lround(w * s)), height());
        x += w + kFittedGap;
    }
}

// One label and value line. The key and the presence of the copy and action buttons are fixed at
// construction; apply() may change the rest of the content as long as fits() holds.
class InfoRowList::Row final : public QWidget {
public:
    Row(const InfoRowSpec& spec, QWidget* parent) : QWidget(parent), key_(spec.key) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        label_ = new DetailText(this);
        value_ = new DetailText(this);
        row->addWidget(label_, 0);
        row->addWidget(value_, 1);
        if (spec.copyValue) {
            copy_ =
                new CopyValueButton(*spec.copyValue, kit_colors::textMuted, spec.copyToast, this);
            // Aligned to the top, so the button stays beside the first line when the value wraps.
            row->addWidget(copy_, 0, Qt::AlignTop);
        }
        if (spec.onAction) {
            // Starts without a handler because apply() at the end of the constructor sets it.
            action_ = makeSmallIconButton(spec.actionIcon, spec.actionTooltip, {}, this);
            action_->setLogicalSize({22, 22});
            row->addWidget(action_, 0, Qt::AlignTop);
        }
        apply(spec);
    }
    const QString& key() const { return key_; }
    QString value() const { return value_->text(); }
    // Whether `spec` fits the widgets this row has.
    bool fits(const InfoRowSpec& spec) const {
        return spec.key == key_ && bool(spec.copyValue) == bool(copy_) &&
               bool(spec.onAction) == bool(action_);
    }
    // The label column this row asks for: its own width, or its label's when that is wider.
    int wantedLabelWidth() const {
        // A width of 0 means a row without a label, which has no say in the common column. At
        // scale 1 a row asking for 90 with a label 110 wide wants 111, and a label of 200 is held
        // at 150.
        if (labelWidth_ <= 0)
            return 0;
        const double scale = kitScale(this);
        return std::min(int(kMaxLabelWidth * scale),
                        std::max(int(labelWidth_ * scale), label_->singleLineWidth() + 1));
    }
    void setLabelWidth(int width) {
        // Rows without a label leave the width to the value and ignore the common column.
        if (labelWidth_ > 0)
            label_->setFixedWidth(width);
    }
    // Needs a spec that passes fits(): the copy value is read whenever the button exists. The
    // toast text, action icon and action tooltip are not touched here. The label gets its own
    // width at first, so alignLabels() has to run afterwards.
    void apply(const InfoRowSpec& spec) {
        labelWidth_ = spec.labelWidth;
        label_->setVisible(spec.labelWidth > 0);
        label_->setFixedWidth(int(spec.labelWidth * kitScale(this)));
        label_->set(spec.label, 0, DetailText::Tone::muted, spec.monospace);
        value_->set(spec.value, spec.maxLines, spec.tone, spec.monospace, spec.leadingIcon,
                    spec.trailingIcon, spec.onTap);
        if (copy_)
            copy_->setValue(*spec.copyValue);
        if (action_)
            action_->setOnClicked(spec.onAction);
    }

private:
    // Past this a label wraps after all: the value keeps most of the row.
    static constexpr double kMaxLabelWidth = 150;
    QString key_;
    double labelWidth_ = 0;
    DetailText* label_;
    DetailText* value_;
    CopyValueButton* copy_ = nullptr;
    KitButton* action_ = nullptr;
};

InfoRowList::InfoRowList(QWidget* parent, double gap) : QWidget(parent), gap_(gap) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(int(gap_ * kitScale(parent)));
}

// When each row has the same key and the same buttons as the one at its position, the widgets are
// kept and only refilled, so a running copy animation goes on. A different count, order or set of
// buttons rebuilds the whole list.
void InfoRowList::setRows(const QList<InfoRowSpec>& rows) {
    bool same = rows.size() == rows_.size();
    // Equal sizes are checked first, which keeps the index valid for both lists; the loop ends at
    // the first row that does not fit.
    for (qsizetype i = 0; same && i < rows.size(); ++i)
        same = rows_[i]->fits(rows[i]);
    if (same) {
        for (qsizetype i = 0; i < rows.size(); ++i)
            rows_[i]->apply(rows[i]);
        return alignLabels();
    }
    // The layout and rows_ are emptied together, as rows_ holds plain pointers to the widgets in
    // it.
    clearLayout(layout_);
    rows_.clear();
    for (const InfoRowSpec& spec : rows) {
        auto* row = new Row(spec, this);
        layout_->addWidget(row);
        rows_.append(row);
    }
    alignLabels();
    showAddedChildren(this);
}

void InfoRowList::alignLabels() {
    // One label column for the whole list, as wide as its widest label: no label wraps and the
    // values line up.
    int width = 0;
    for (const Row* row : rows_)
        width = std::max(width, row->wantedLabelWidth());
    for (Row* row : rows_)
        row->setLabelWidth(width);
}

QStringList InfoRowList::keys() const {
    QStringList keys;
    for (const Row* row : rows_)
        keys << row->key();
    return keys;
}

// The first match wins if a key occurs twice. An empty result can mean an empty value as well as
// an unknown key.
QString InfoRowList::valueOf(const QString& key) const {
    for (const Row* row : rows_) {
        if (row->key() == key)
            return row->value();
    }
    return {};
}

// Null for an unknown key. After setRows() rebuilds the list, a pointer from an earlier call must
// not be used again.
QWidget* InfoRowList::rowWidget(const QString& key) const {
    for (Row* row : rows_) {
        if (row->key() == key)
            return row;
    }
    return nullptr;
}

// ---- scroll -------------------------------------------------------------------------------------

QScrollArea* makeDetailScroll(QWidget* column, bool limitWidth, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, so text wraps anew on resize and no
    // horizontal bar is needed.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QWidget* content = column;
    if (limitWidth) {
        // A wrapper fills the viewport while the column inside stops at 560. At scale 1 a viewport
        // of 800 leaves 240 empty to the right of the column in a left-to-right layout; a narrower
        // one goes entirely to the column.
        content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        column->setMaximumWidth(int(560 * kitScale(parent)));
        row->addWidget(column, 1, Qt::AlignTop);
        row->addStretch(0);
    }
    setSeeThroughContent(area, content);
    useThinScrollBars(area);
    return area;
}

}  // namespace velmora
