/*
 * Builds the strips around the resolved-page browser: a summary header, a filter toolbar, a
 * breadcrumb, an advanced-options panel and a footer, with a small tap item that draws their
 * chips, small buttons and short texts. Constructors lay out the controls and wire them to
 * callbacks supplied by the owner. State comes back through setView() or setModel(), so a tap on a
 * chip or the sort button changes nothing on screen until the owner answers with a new view. The
 * advanced panel and the footer need a first setView() to show their values, as their constructors
 * leave them blank.
 */
#include "widgets/manifest/manifest_chrome.h"

#include "i18n/locale_scope.h"
#include "models/download_task.h"
#include "models/manifest_select_state.h"
#include "widgets/common/dir_picker_field.h"
#include "widgets/common/split_action_button.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_style.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_text_area.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/kit/tooltip.h"
#include "widgets/new_download/download_form_parts.h"

#include <QDir>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {
namespace {

// Side padding of the chip and mini looks in logical pixels. logicalSizeHint() and paintEvent()
// both use it and must agree, or the text gets less room than was measured for it.
constexpr double kTextPad = 10;

// The text is passed as a function and runs when the controller asks for it, with the locale read
// from the widget at that moment. Texts set directly in the constructors are read once instead.
void attachTooltip(QWidget* widget, std::function<QString(const S&)> text) {
    TooltipController::instance().attach(
        widget, [widget, text = std::move(text)] { return text(LocaleScope::of(widget)); });
}

// A single-line untappable text, cut with an ellipsis when its row is short of room.
ManifestTapItem* plainText(double px, int weight, int tone, QWidget* parent) {
    // The item starts with empty text, which the caller fills in. A later setText() also replaces
    // the size and weight given here, so callers repeat them when they matter.
    auto* item = new ManifestTapItem(ManifestTapItem::Look::plain, parent);
    item->setText({}, px, weight);
    item->setTone(tone);
    item->setTappable(false);
    // Ignored makes the layout disregard the text's width, so a long text is cut instead of
    // widening the row. Callers that want the natural width set Preferred or Fixed afterwards.
    item->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return item;
}

// The 30 × 30 folder tile of the summary header.
class FolderTile final : public QWidget {
public:
    explicit FolderTile(QWidget* parent) : QWidget(parent) {}
    // Layouts work in real pixels, so the logical side is scaled here: at a scale of 1.25, 30
    // becomes 37.5 and rounds to 38. Both sides use the same rounded number, which keeps the tile
    // square.
    QSize sizeHint() const override {
        const int side = int(std::lround(30 * kitScale(this)));
        return {side, side};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this, 0.5);
        if (!p)
            return;
        const KitContext& k = p.kit();
        paintRoundedRect(*p, p.rect, k.metrics.brMd(), k.colors.accentBackground());
        Icon("folderOpen").paint(*p, p.rect, 16, k.colors.accent());
    }
};

// The accent dot of the advanced panel's header.
class ChangedDot final : public QWidget {
public:
    explicit ChangedDot(QWidget* parent) : QWidget(parent) {}
    // Scaled like the folder tile: 6 logical pixels at a scale of 1.5 give a 9 pixel dot.
    QSize sizeHint() const override {
        const int side = int(std::lround(6 * kitScale(this)));
        return {side, side};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this, 0.5);
        if (!p)
            return;
        p->setPen(Qt::NoPen);
        p->setBrush(p.kit().colors.accent());
        p->drawEllipse(p.rect);
    }
};

// Puts a caption line above a control and returns the box that holds both. The control may be
// created without a parent, because the box takes ownership of it here.
QWidget* labelledField(const QString& label, const QString& hint, QWidget* control,
                       QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = formColumn(box, 4);
    auto* line = formRow(0);
    line->addWidget(new KitLabel(label, 11, QFont::Medium, kit_colors::textSecondary, box));
    if (!hint.isEmpty()) {
        line->addSpacing(8);
        // The hint takes the width left beside the label and is cut when that runs out, so a long
        // translation cannot widen the form.
        auto* h = plainText(10, QFont::Normal, 2, box);
        h->setText(hint, 10);
        line->addWidget(h, 1);
    } else {
        // Without a hint the stretch fills the rest of the line and keeps the label at the left.
        line->addStretch(1);
    }
    column->addLayout(line);
    control->setParent(box);
    column->addWidget(control);
    return box;
}

}  // namespace

// ---- ManifestTapItem ------------------------------------------------------------------------

ManifestTapItem::ManifestTapItem(Look look, QWidget* parent) : KitControl(parent), look_(look) {
    // By default an item is exactly as large as its hint. Places that let it shrink or grow, such
    // as the breadcrumb, override this after construction.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Both the icon and its size feed logicalSizeHint(), so the layout has to be told as well as the
// painter. The same holds for setText() and setCount().
void ManifestTapItem::setIcon(const Icon& icon, double px) {
    icon_ = icon;
    iconPx_ = px;
    updateGeometry();
    update();
}

void ManifestTapItem::setText(const QString& text, double px, int weight) {
    text_ = text;
    textPx_ = px;
    weight_ = weight;
    updateGeometry();
    update();
}

// A count of zero or more is shown after the text, so 0 is drawn as a number. A negative value
// means there is no count.
void ManifestTapItem::setCount(int count) {
    count_ = count;
    updateGeometry();
    update();
}

// Only colours differ between the two states, not the size, so a repaint is enough and the layout
// is left alone.
void ManifestTapItem::setActive(bool active) {
    if (active_ == active)
        return;
    active_ = active;
    update();
}

// 0 picks the primary text colour, 1 the secondary one and any other value the muted one. Only the
// plain look reads it; chips and minis take their colour from the active state.
void ManifestTapItem::setTone(int tone) {
    tone_ = tone;
    update();
}

// An untappable item also leaves the Tab order, so keyboard users do not stop on plain text. The
// callback itself is held back in activate().
void ManifestTapItem::setTappable(bool tappable) {
    tappable_ = tappable;
    setHoverCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(tappable ? Qt::TabFocus : Qt::NoFocus);
}

// Adds up icon, gap, text and count, then the padding on both sides. A chip with a 40 wide label
// and a 14 wide count needs 40 + 14 + 2 * 10 = 74 by 26; a plain item with a 13 icon and a 50 wide
// text needs 13 + 4 + 50 + 2 * 2 = 71 by 22. Rounding up keeps a fraction of a pixel from cutting
// the text.
QSizeF ManifestTapItem::logicalSizeHint() const {
    double w = 0;
    if (!icon_.isNull())
        w += iconPx_ + (text_.isEmpty() ? 0 : 4);
    if (!text_.isEmpty())
        w += textWidth(kitFont(this, textPx_, weight_), text_);
    if (count_ >= 0)
        w += textWidth(kitFont(this, 10), QStringLiteral(" ") + QString::number(count_));
    // A plain item with just an icon gets 4 on each side instead of 2, so a 16 pixel icon asks for
    // a width of 24.
    const double pad =
        look_ == Look::plain ? (icon_.isNull() || !text_.isEmpty() ? 2 : 4) : kTextPad;
    return {std::ceil(w + 2 * pad), look_ == Look::plain ? 22.0 : 26.0};
}

// Gate for the callback: while the item is untappable, an activation stops here and never reaches
// the base class.
void ManifestTapItem::activate() {
    if (tappable_)
        KitControl::activate();
}

void ManifestTapItem::paintEvent(QPaintEvent*) {
    KitPaint p(this, 0.5);
    if (!p)
        return;
    const KitContext& k = p.kit();
    QColor fg;
    switch (look_) {
        case Look::chip:
            // The active chip has an outline, and the half-pixel inset keeps that outline inside
            // the widget. The idle chip is a fill without an outline and can use the full
            // rectangle.
            if (active_)
                paintRoundedRect(*p, p.rect.adjusted(0.5, 0.5, -0.5, -0.5), 13,
                                 k.colors.accentBackground(), k.colors.accent());
            else
                paintRoundedRect(*p, p.rect, 13, k.colors.surface2());
            fg = active_ ? k.colors.accent() : k.colors.textSecondary();
            break;
        case Look::mini:
            paintRoundedRect(*p, p.rect.adjusted(0.5, 0.5, -0.5, -0.5), k.metrics.brSm(),
                             active_ ? k.colors.accentBackground() : k.colors.surface1(),
                             active_ ? k.colors.accent() : k.colors.borderDefault());
            fg = active_ ? k.colors.accent() : k.colors.textSecondary();
            break;
        case Look::plain:
            // Plain items have no background of their own; the hover fill is what marks them as
            // tappable, so static text must not get it.
            if (tappable_ && isHovered())
                paintRoundedRect(*p, p.rect, k.metrics.brSm(), k.colors.elementHover());
            fg = tone_ == 0   ? k.colors.textPrimary()
                 : tone_ == 1 ? k.colors.textSecondary()
                              : k.colors.textMuted();
            break;
    }
    const double pad = look_ == Look::plain ? 2 : kTextPad;
    QRectF r = p.rect.adjusted(pad, 0, -pad, 0);
    if (!icon_.isNull()) {
        // An icon on its own is given the whole inner width. Next to text it gets just its own
        // size, and the text starts 4 further on: with padding 2 and a 13 pixel icon, the icon
        // spans 2 to 15 and the text begins at 19.
        const double w = text_.isEmpty() ? r.width() : iconPx_;
        icon_.paint(*p, QRectF(r.left(), r.top(), w, r.height()), iconPx_, fg);
        r.setLeft(r.left() + iconPx_ + 4);
    }
    if (text_.isEmpty())
        return;
    const QFont font = kitFont(this, textPx_, weight_);
    if (count_ < 0) {
        drawElidedText(*p, r, text_, font, fg);
        return;
    }
    drawElidedText(*p, r, text_, font, fg);
    // The count starts where the full label ends, so a chip label 40 wide puts it at 10 + 40 = 50.
    // The gap between them is the leading space in the count string, which logicalSizeHint()
    // measures in the same way.
    const double labelWidth = textWidth(font, text_);
    drawElidedText(*p, r.adjusted(labelWidth, 0, 0, 0),
                   QStringLiteral(" ") + QString::number(count_), kitFont(this, 10),
                   k.colors.textMuted());
}

// ---- Summary header -------------------------------------------------------------------------

ManifestSummaryHeader::ManifestSummaryHeader(const Params& params,
                                             std::function<void(const QString&)> onNameEdited,
                                             QWidget* parent)
    : QWidget(parent) {
    const S s = LocaleScope::of(parent ? parent : this);
    auto* row = formRow(10);
    setLayout(row);
    row->setContentsMargins(16, 14, 16, 10);
    row->addWidget(new FolderTile(this), 0, Qt::AlignTop);

    auto* column = formColumn(nullptr, 2);
    name_ = new KitInput(this);
    name_->setBare(true);
    name_->setInnerPadding(0, 2);
    name_->setTextPixelSize(14);
    QFont bold = name_->font();
    bold.setWeight(QFont::DemiBold);
    name_->setFont(bold);
    name_->setPlaceholderText(s.manifestGroupNamePlaceholder());
    attachTooltip(name_, [](const S& s) { return s.manifestGroupNameTooltip(); });
    // textEdited fires for the user's typing but not for setText(), so a name filled in by code is
    // not reported back as an edit.
    QObject::connect(name_, &QLineEdit::textEdited, this,
                     [fn = std::move(onNameEdited)](const QString& t) {
                         if (fn)
                             fn(t);
                     });
    column->addWidget(name_);

    auto* line = formRow(4);
    summary_ = plainText(11.5, QFont::Normal, 2, this);
    summary_->setText(
        s.manifestSummary(params.itemCount, DownloadTask::formatBytes(params.totalBytes)), 11.5);
    // Replaces the Ignored policy of plainText(): the summary should take the width of its text,
    // so that the dot, host and badge follow directly after it.
    summary_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    line->addWidget(summary_);
    const QString host = manifestSourceHost(params.sourceUrl);
    // If no host can be shown for the source, the dot is left out too, and host_ is not set.
    if (!host.isEmpty()) {
        auto* dot = plainText(11.5, QFont::Normal, 2, this);
        dot->setText(QStringLiteral("·"), 11.5);
        dot->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        line->addWidget(dot);
        host_ = plainText(11.5, QFont::Normal, 2, this);
        host_->setIcon(Icon("link"), 11);
        host_->setText(host, 11.5);
        host_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        line->addWidget(host_);
    }
    auto* badge = new ManifestTapItem(ManifestTapItem::Look::chip, this);
    badge->setText(s.manifestPluginBadge(), 9.5);
    badge->setTappable(false);
    // sizeHint() is in real pixels while setLogicalSize() takes logical ones, so the width is
    // divided by the scale: 90 at a scale of 1.5 becomes 60. This must come after setText(), which
    // decides the width; just the height is forced, to 18.
    badge->setLogicalSize(QSizeF(badge->sizeHint().width() / kitScale(this), 18));
    line->addWidget(badge);
    line->addStretch(1);
    column->addLayout(line);
    row->addLayout(column, 1);

    // The close button exists only when the owner supplies a callback. Otherwise close_ is not
    // set.
    if (params.onClose) {
        close_ = new ManifestTapItem(ManifestTapItem::Look::plain, this);
        close_->setIcon(Icon("x"), 16);
        close_->setTone(2);
        close_->setLogicalSize({24, 24});
        close_->setOnActivate(params.onClose);
        row->addWidget(close_, 0, Qt::AlignTop);
    }
}

// ---- Toolbar --------------------------------------------------------------------------------

ManifestToolbar::ManifestToolbar(QList<ManifestExtChip> chips, Actions actions, QWidget* parent)
    : QWidget(parent) {
    const S s = LocaleScope::of(parent ? parent : this);
    auto* row = formRow(8);
    setLayout(row);
    row->setContentsMargins(16, 0, 16, 8);

    search_ = new KitInput(this);
    search_->setPlaceholderText(s.manifestSearchPlaceholder());
    search_->setTextPixelSize(12.5);
    search_->addAction(Icon("search").pixmap(13, QColor(0xFF9CA3AF), devicePixelRatioF()),
                       QLineEdit::LeadingPosition);
    search_->setFixedWidth(int(std::lround(190 * kitScale(parent ? parent : this))));
    // Unlike the other inputs, this one listens to textChanged, which also fires when code sets or
    // clears the text. The owner's filter therefore follows the field in both cases.
    QObject::connect(search_, &QLineEdit::textChanged, this,
                     [fn = actions.searchChanged](const QString& t) {
                         if (fn)
                             fn(t);
                     });
    row->addWidget(search_);

    auto* strip = new QWidget();
    auto* stripRow = formRow(4);
    strip->setLayout(stripRow);
    for (const ManifestExtChip& chip : chips) {
        auto* item = new ManifestTapItem(ManifestTapItem::Look::chip, strip);
        item->setText(chip.label, 11, QFont::Medium);
        item->setCount(chip.count);
        // The label is what identifies a chip to the owner. setView() compares the same string
        // with the active filter, so the displayed text must stay equal to the filter's key.
        item->setOnActivate([fn = actions.chip, label = chip.label] {
            if (fn)
                fn(label);
        });
        stripRow->addWidget(item);
        chips_.append(item);
    }
    stripRow->addStretch(1);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With both bars off, the chip strip can be squeezed by the row: many extensions are clipped
    // at its edge and do not push the buttons on the right out of the toolbar.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSeeThroughContent(scroll, strip);
    // The height is read from the strip, so this has to follow the loop that adds the chips.
    scroll->setFixedHeight(strip->sizeHint().height());
    row->addWidget(scroll, 1);

    // Makes an outlined button and appends it to the row at once, so the order of the calls below
    // is the order on screen.
    auto mini = [this, row](const QString& text, std::function<void()> fn) {
        auto* item = new ManifestTapItem(ManifestTapItem::Look::mini, this);
        item->setText(text, 11.5);
        item->setOnActivate(std::move(fn));
        row->addWidget(item);
        return item;
    };
    selectAll_ = mini(s.manifestSelectAll(), actions.selectAll);
    invert_ = mini(s.manifestInvertSelection(), actions.invert);
    clear_ = mini(s.manifestClearSelection(), actions.clear);
    sort_ = mini(s.manifestSortByName(), actions.toggleSort);
    // Narrows the gaps of the whole row to 4 so the buttons sit close together. The extra 4
    // inserted after the search field brings that one gap back to 4 + 4 = 8.
    row->setSpacing(4);
    row->insertSpacing(1, 4);
}

// Brings the chips and the sort button in line with the owner's state. The sort button names the
// current order and is lit just for sorting by size; any other key shows the by-name text.
void ManifestToolbar::setView(const ManifestExtFilter& active, ManifestSortKey sortKey) {
    for (ManifestTapItem* chip : chips_)
        chip->setActive(active.contains(chip->text()));
    const S s = LocaleScope::of(this);
    const bool bySize = sortKey == ManifestSortKey::size;
    sort_->setText(bySize ? s.manifestSortBySizeDesc() : s.manifestSortByName(), 11.5);
    sort_->setActive(bySize);
}

// ---- Breadcrumb -----------------------------------------------------------------------------

ManifestBreadcrumbBar::ManifestBreadcrumbBar(Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    row_ = formRow(2);
    setLayout(row_);
    row_->setContentsMargins(14, 0, 16, 6);
    // The fixed height keeps the list below from moving when the bar switches between crumbs and
    // the search result count.
    setFixedHeight(int(std::lround(28 * kitScale(parent ? parent : this))));
}

// Returns the visible items from left to right, read from the layout itself. Spacers have no
// widget and drop out in the cast, but the "/" separators and the result count are tap items too
// and are included.
QList<ManifestTapItem*> ManifestBreadcrumbBar::items() const {
    QList<ManifestTapItem*> out;
    for (int i = 0; i < row_->count(); ++i)
        if (auto* item = qobject_cast<ManifestTapItem*>(row_->itemAt(i)->widget());
            item && !item->isHidden())
            out.append(item);
    return out;
}

// Rebuilds the whole bar from the model. up_ is reset along with the old items because it pointed
// to one of them; it stays null during a search or when the model offers no way up.
void ManifestBreadcrumbBar::setModel(const ManifestBreadcrumbModel& model) {
    clearLayout(row_);
    up_ = nullptr;
    const S s = LocaleScope::of(this);
    if (model.searching) {
        auto* count = plainText(11.5, QFont::Normal, 1, this);
        count->setText(s.manifestSearchResultCount(model.resultCount), 11.5);
        count->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        row_->addWidget(count);
    } else {
        if (model.canGoUp) {
            up_ = new ManifestTapItem(ManifestTapItem::Look::plain, this);
            up_->setIcon(Icon("arrowUp"), 13);
            up_->setLogicalSize({22, 22});
            attachTooltip(up_, [](const S& s) { return s.manifestBreadcrumbUpTooltip(); });
            up_->setOnActivate(actions_.up);
            row_->addWidget(up_);
            row_->addSpacing(4);
        }
        bool first = true;
        for (const ManifestCrumbSegment& segment : model.segments) {
            // A separator goes before every segment except the first, so three segments get two.
            if (!first) {
                auto* sep = plainText(11, QFont::Normal, 2, this);
                sep->setText(QStringLiteral("/"), 11);
                sep->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
                row_->addWidget(sep);
            }
            first = false;
            auto* item = new ManifestTapItem(ManifestTapItem::Look::plain, this);
            if (segment.kind == ManifestCrumbKind::ellipsis) {
                item->setText(segment.label, 12, QFont::Bold);
                attachTooltip(item, [](const S& s) { return s.manifestBreadcrumbMoreTooltip(); });
                // The hidden segments are copied into the callback, since the model need not
                // outlive this call. The item passes itself along so the owner knows which crumb
                // was tapped.
                item->setOnActivate([this, item, hidden = model.hidden] {
                    if (actions_.overflow)
                        actions_.overflow(item, hidden);
                });
            } else {
                if (segment.kind == ManifestCrumbKind::home)
                    item->setIcon(Icon("folder"), 12);
                // The home crumb takes its name from the locale, not from the segment's own label.
                const QString label =
                    segment.kind == ManifestCrumbKind::home ? s.categoryAll() : segment.label;
                item->setText(label, 11.5, segment.isCurrent ? QFont::DemiBold : QFont::Normal);
                item->setTone(segment.isCurrent ? 0 : 1);
                // The current folder is shown in bold primary text and gets no callback, as
                // opening it again would lead nowhere new.
                item->setTappable(!segment.isCurrent);
                // Long names shrink to an ellipsis rather than push the bar wider.
                item->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
                // Sets the floor for the shrinking: a crumb keeps at least 28 logical pixels,
                // which is 42 real ones at a scale of 1.5.
                item->setMinimumWidth(int(std::lround(28 * kitScale(this))));
                if (!segment.isCurrent)
                    item->setOnActivate([this, path = segment.path] {
                        if (actions_.open)
                            actions_.open(path);
                    });
            }
            row_->addWidget(item);
        }
    }
    row_->addStretch(1);
    // Widgets created under a parent that is already on screen start out hidden, and items() skips
    // hidden ones, so the new crumbs are shown as the last step.
    showAddedChildren(this);
}

// ---- Advanced panel -------------------------------------------------------------------------

ManifestAdvancedPanel::ManifestAdvancedPanel(Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    const S s = LocaleScope::of(parent ? parent : this);
    auto* column = formColumn(this, 0);
    column->setContentsMargins(16, 6, 16, 6);

    auto* header = formRow(8);
    toggle_ = new ManifestTapItem(ManifestTapItem::Look::plain, this);
    toggle_->setText(s.manifestAdvancedToggle(), 12.5, QFont::Medium);
    toggle_->setIcon(Icon("chevronRight"), 13);
    toggle_->setOnActivate(actions_.toggleOpen);
    header->addWidget(toggle_);
    dot_ = new ChangedDot(this);
    attachTooltip(dot_, [](const S& s) { return s.manifestAdvancedDotTooltip(); });
    header->addWidget(dot_, 0, Qt::AlignVCenter);
    auto* hint = plainText(10.5, QFont::Normal, 2, this);
    hint->setText(s.manifestAdvancedHint(), 10.5);
    header->addWidget(hint, 1);
    column->addLayout(header);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useThinScrollBars(scroll_);
    // Created without a parent; it is handed to the scroll area at the end of the constructor,
    // once its contents are in place.
    body_ = new QWidget();
    auto* b = formColumn(body_, 10);
    b->setContentsMargins(0, 8, 6, 4);

    auto* first = formRow(12);
    proxy_ = new KitInput();
    proxy_->setPlaceholderText(s.taskProxyPlaceholder());
    QObject::connect(proxy_, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (actions_.proxy)
            actions_.proxy(t);
    });
    first->addWidget(labelledField(s.taskProxy(), s.manifestProxyHint(), proxy_, body_), 2,
                     Qt::AlignTop);
    segments_ = new KitSelect();
    // The value 0 stands for automatic; the other options carry the number itself as both value
    // and label.
    QList<KitSelectOption> options{{.value = 0, .label = s.auto_()}};
    for (int n : {1, 4, 8, 16, 32})
        options.append({.value = n, .label = QString::number(n)});
    segments_->setOptions(options);
    QObject::connect(segments_, &KitSelect::chosen, this, [this](const QVariant& v) {
        if (actions_.segments)
            actions_.segments(v.toInt());
    });
    first->addWidget(labelledField(s.threads(), s.manifestSegmentsHint(), segments_, body_), 1,
                     Qt::AlignTop);
    b->addLayout(first);

    auto* tlsRow = formRow(12);
    auto* tlsTexts = formColumn(nullptr, 2);
    tlsTexts->addWidget(
        new KitLabel(s.taskIgnoreTlsErrors(), 12, QFont::Medium, kit_colors::textPrimary, body_));
    auto* tlsHint =
        new KitLabel(s.manifestIgnoreTlsHint(), 11, QFont::Normal, kit_colors::textMuted, body_);
    tlsHint->setWordWrap(true);
    tlsTexts->addWidget(tlsHint);
    tlsRow->addLayout(tlsTexts, 1);
    tls_ = new KitSwitch(body_);
    QObject::connect(tls_, &KitSwitch::toggled, this, [this](bool on) {
        if (actions_.ignoreTls)
            actions_.ignoreTls(on);
    });
    tlsRow->addWidget(tls_, 0, Qt::AlignVCenter);
    b->addLayout(tlsRow);

    auto* uaRow = formRow(8);
    uaMode_ = new KitSelect();
    // The option values are the booleans themselves: true means the global user agent is
    // inherited, false that the field beside it applies.
    uaMode_->setOptions({{.value = true, .label = s.queueUaInheritGlobal()},
                         {.value = false, .label = s.userAgentPresetCustom()}});
    QObject::connect(uaMode_, &KitSelect::chosen, this, [this](const QVariant& v) {
        if (actions_.inheritUa)
            actions_.inheritUa(v.toBool());
    });
    auto* uaField = labelledField(s.userAgent(), {}, uaMode_, body_);
    uaField->setFixedWidth(int(std::lround(150 * kitScale(parent ? parent : this))));
    // The select has a caption above it and the input beside it has none. Aligning both to the
    // bottom puts the two controls on one line.
    uaRow->addWidget(uaField, 0, Qt::AlignBottom);
    userAgent_ = new KitInput(body_);
    QObject::connect(userAgent_, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (actions_.userAgent)
            actions_.userAgent(t);
    });
    uaRow->addWidget(userAgent_, 1, Qt::AlignBottom);
    b->addLayout(uaRow);

    cookies_ = new KitTextArea();
    cookies_->setLines(2);
    cookies_->setPlaceholderText(s.taskCookiePlaceholder());
    QObject::connect(cookies_, &KitTextArea::textChanged, this, [this](const QString& t) {
        if (actions_.cookies)
            actions_.cookies(t);
    });
    b->addWidget(labelledField(s.taskCookie(), s.manifestCookieHint(), cookies_, body_));

    auto* headers = new QWidget();
    auto* hc = formColumn(headers, 6);
    // The header rows have a container of their own, so rebuildHeaderRows() can clear them without
    // touching the add button below.
    headerRows_ = new QWidget(headers);
    headerLayout_ = formColumn(headerRows_, 6);
    hc->addWidget(headerRows_);
    auto* addRow = formRow(0);
    addHeader_ = formBorderlessButton(s.taskHeadersAdd(), Icon("plus"), headers);
    addHeader_->setOnClicked([this] {
        if (actions_.addHeader)
            actions_.addHeader();
    });
    addRow->addWidget(addHeader_);
    addRow->addStretch(1);
    hc->addLayout(addRow);
    b->addWidget(labelledField(s.taskHeaders(), s.manifestHeadersHint(), headers, body_));
    b->addStretch(1);

    setSeeThroughContent(scroll_, body_);
    column->addWidget(scroll_);
    // The panel starts collapsed, and setView() decides from then on.
    scroll_->hide();
}

// The arrow, the dot and the open state are always updated, but the fields are skipped while the
// panel is closed. They may hold old values until a call with open set fills them, so opening must
// go through here.
void ManifestAdvancedPanel::setView(const View& view) {
    const S s = LocaleScope::of(this);
    toggle_->setIcon(Icon(view.open ? "chevronDown" : "chevronRight"), 13);
    dot_->setVisible(view.changed);
    scroll_->setVisible(view.open);
    if (!view.open)
        return;
    // The owner may send back the very text being typed. Setting it only when it differs avoids
    // disturbing the cursor; the cookies below are compared for the same reason.
    setTextIfDifferent(proxy_, view.proxy);
    segments_->setValue(manifestSegmentsChoice(view.segments));
    tls_->setChecked(view.ignoreTls);
    uaMode_->setValue(view.inheritUa);
    userAgent_->setEnabled(!view.inheritUa);
    userAgent_->setPlaceholderText(view.inheritUa ? s.userAgentTaskPlaceholder()
                                                  : s.manifestUaCustomPlaceholder());
    setTextIfDifferent(userAgent_, view.userAgent);
    if (cookies_->text() != view.cookies)
        cookies_->setText(view.cookies);
    rebuildHeaderRows(view.headers);
    // Measured after the header rows are rebuilt, because they change the height. The body gets
    // the height it needs up to 240 logical pixels: at a scale of 1.5 a body of 300 stays 300,
    // while one of 500 is held to 360 and scrolls.
    const int wanted = body_->sizeHint().height();
    scroll_->setFixedHeight(std::min(wanted, int(std::lround(240 * kitScale(this)))));
}

void ManifestAdvancedPanel::rebuildHeaderRows(const QList<ManifestHeaderEntry>& headers) {
    // Rows are made again only when their number changes, so typing keeps its field.
    if (headers.size() == shownHeaderRows_) {
        for (qsizetype i = 0; i < headers.size(); ++i) {
            // The key and value inputs of a row share one object name and come back in the order
            // they were created, key first. That creation order below must therefore stay as it
            // is.
            const auto fields = headerRows_->findChildren<KitInput*>(
                QStringLiteral("header%1").arg(i), Qt::FindChildrenRecursively);
            if (fields.size() == 2) {
                setTextIfDifferent(fields[0], headers[i].key);
                setTextIfDifferent(fields[1], headers[i].value);
            }
        }
        return;
    }
    shownHeaderRows_ = headers.size();
    clearLayout(headerLayout_);
    const S s = LocaleScope::of(this);
    for (qsizetype i = 0; i < headers.size(); ++i) {
        // The callbacks address a header by its position. Removing one changes the number of rows,
        // so the whole list is made again and the positions are renumbered: of rows 0, 1 and 2,
        // two remain as 0 and 1.
        const int index = int(i);
        auto* row = new QWidget(headerRows_);
        auto* line = formRow(6);
        row->setLayout(line);
        auto* key = new KitInput(row);
        auto* value = new KitInput(row);
        key->setObjectName(QStringLiteral("header%1").arg(i));
        value->setObjectName(QStringLiteral("header%1").arg(i));
        key->setPlaceholderText(s.taskHeadersKeyPlaceholder());
        value->setPlaceholderText(s.taskHeadersValuePlaceholder());
        key->setText(headers[i].key);
        value->setText(headers[i].value);
        // Either field reports the whole pair, so the owner can replace the entry without knowing
        // which half was edited.
        auto edited = [this, index, key, value] {
            if (actions_.header)
                actions_.header(index, {key->text(), value->text()});
        };
        QObject::connect(key, &QLineEdit::textEdited, this, edited);
        QObject::connect(value, &QLineEdit::textEdited, this, edited);
        line->addWidget(key, 2);
        line->addWidget(value, 3);
        auto* remove = new ManifestTapItem(ManifestTapItem::Look::plain, row);
        remove->setIcon(Icon("x"), 16);
        remove->setTone(2);
        remove->setLogicalSize({22, 22});
        remove->setOnActivate([this, index] {
            if (actions_.removeHeader)
                actions_.removeHeader(index);
        });
        line->addWidget(remove);
        headerLayout_->addWidget(row);
    }
    showAddedChildren(headerRows_);
}

// ---- Footer ---------------------------------------------------------------------------------

QString manifestSelectionSummaryText(const S& s, const ManifestSelectionStat& stat) {
    if (stat.count == 0)
        return s.manifestNoSelection();
    const QString size = DownloadTask::formatBytes(stat.totalBytes);
    if (stat.unsizedCount == 0)
        return s.manifestSelectedSummary(stat.count, size);
    return s.manifestSelectedSummaryApprox(stat.count, size) + u' ' +
           s.manifestUnknownSizeNote(stat.unsizedCount);
}

QString manifestTargetPath(const QString& saveDir, const QString& groupName,
                           const QString& fallbackName) {
    // The name as the group folder will be made of it.
    const QString trimmed = groupName.trimmed();
    // A name of blanks alone trims to nothing and falls back like an empty one.
    const QString name = manifestSafeFolderName(trimmed.isEmpty() ? fallbackName : trimmed);
    // Either part may be missing: without a save folder the bare name is returned, and without a
    // name the save folder itself. With "/data" and a folder name of "Set" the result is
    // "/data/Set".
    if (saveDir.isEmpty())
        return name;
    if (name.isEmpty())
        return saveDir;
    // filePath() only joins the strings and does not check the disk. It would return an absolute
    // name unchanged, without saveDir, so the name has to be relative at this point.
    return QDir(saveDir).filePath(name);
}

// The callbacks go straight to the buttons and the struct is not kept. The start button has no
// label yet, because its text depends on the selection that setView() brings.
ManifestFooterBar::ManifestFooterBar(Actions actions, QWidget* parent) : QWidget(parent) {
    const S s = LocaleScope::of(parent ? parent : this);
    auto* row = formRow(8);
    setLayout(row);
    row->setContentsMargins(16, 10, 16, 12);
    folder_ = new DirPickerField(this);
    folder_->setLogicalSize({220, 36});
    folder_->setOnPick(actions.pick);
    row->addWidget(folder_);
    summary_ = plainText(12, QFont::Medium, 1, this);
    // The summary takes the space between the folder field and the buttons and is cut first when
    // the window gets narrow.
    row->addWidget(summary_, 1);
    cancel_ = new KitButton(KitButtonVariant::outline, s.cancel(), this);
    cancel_->setOnClicked(actions.cancel);
    row->addWidget(cancel_);

    later_ = new SplitActionButton(this);
    later_->setPrimary(false);
    later_->setIcon(Icon("clock"));
    later_->setLabel(s.downloadLater());
    later_->setTooltip(s.laterIntoQueueTooltip(s.laterQueue()));
    later_->setOnPressed(actions.later);
    later_->setOnMenu(actions.laterMenu);
    row->addWidget(later_);

    start_ = new SplitActionButton(this);
    start_->setPrimary(true);
    start_->setIcon(Icon("download"));
    start_->setOnPressed(actions.start);
    start_->setOnMenu(actions.startMenu);
    row->addWidget(start_);
}

// Call this whenever the selection, target path, picking state or queue name changes, as the
// footer works none of them out itself.
void ManifestFooterBar::setView(const View& view) {
    const S s = LocaleScope::of(this);
    folder_->setPath(view.targetPath);
    // The folder field is disabled while a folder is being picked, so the target cannot be changed
    // from here in the meantime.
    folder_->setEnabled(!view.picking);
    summary_->setText(manifestSelectionSummaryText(s, view.stat), 12, QFont::Medium);
    // With nothing selected both download buttons are disabled and the start button shows its
    // plain label; with 12 files selected the label carries the 12.
    const bool any = view.stat.count > 0;
    later_->setEnabled(any);
    start_->setEnabled(any);
    start_->setLabel(any ? s.manifestStartDownloadWithCount(view.stat.count) : s.startDownload());
    start_->setTooltip(s.startIntoQueueTooltip(view.queueName));
}

}  // namespace velmora
