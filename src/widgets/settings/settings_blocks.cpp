/*
 * Builds the pieces settings pages are made of: rows and cards, titled groups, a layout of one or
 * two columns, the section header with tabs, a search box and small dialog helpers. Sizes are
 * given in logical units; helper objects reapply margins, spacing and widths when the interface
 * scale changes. A highlight request travels from a scope to the hosts below it: a host whose
 * title and description match scrolls itself into view, flashes, and then consumes the request by
 * its serial. Groups report a weight from their visible rows, and the adaptive layout uses these
 * weights to choose where the second column starts.
 */
#include "widgets/settings/settings_blocks.h"

#include "base/clock.h"
#include "widgets/common/dialog_header.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_surface.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

// Also the left start of the dividers in GroupBox, so a change here moves the row padding and the
// lines together.
constexpr double kRowPadX = 16;
constexpr double kRowPadY = 12;
constexpr double kStackGap = 8;
constexpr int kScrollMs = 300;

// Turns logical units into whole widget pixels, rounding to nearest: 13 at a scale of 1.25 is
// 16.25 and becomes 16.
int scaled(const QWidget* widget, double logical) {
    return int(std::lround(logical * kitScale(widget)));
}

// Margins and spacing that follow the interface scale: applied when the widget is polished
// and again whenever the scope hands it a new font (the scale changed).
class ScaledLayout final : public QObject {
public:
    ScaledLayout(QWidget* owner, QLayout* layout, QMarginsF margins, double spacing)
        : QObject(owner), owner_(owner), layout_(layout), margins_(margins), spacing_(spacing) {
        // The filter covers later scale changes; the direct apply gives the layout usable values
        // before the first polish. As a child of the owner this object dies with it, and the
        // layout must live as long as the owner because only a plain pointer is kept.
        owner->installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Polish || event->type() == QEvent::FontChange)
            apply();
        // The event is only observed. Returning true would keep the polish or font change from
        // reaching the owner.
        return false;
    }

private:
    void apply() {
        layout_->setContentsMargins(scaled(owner_, margins_.left()), scaled(owner_, margins_.top()),
                                    scaled(owner_, margins_.right()),
                                    scaled(owner_, margins_.bottom()));
        layout_->setSpacing(scaled(owner_, spacing_));
    }
    QWidget* owner_;
    QLayout* layout_;
    QMarginsF margins_;
    double spacing_;
};

// A fixed width that follows the interface scale, like ScaledLayout.
class ScaledWidth final : public QObject {
public:
    ScaledWidth(QWidget* widget, double width) : QObject(widget), widget_(widget), width_(width) {
        widget->installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Polish || event->type() == QEvent::FontChange)
            apply();
        return false;
    }

private:
    void apply() { widget_->setFixedWidth(scaled(widget_, width_)); }
    QWidget* widget_;
    double width_;
};

}  // namespace

// The helper is owned by the widget through QObject parenting, so nothing has to be kept or
// deleted here. Call it once per layout: two helpers on the same layout would both write its
// margins at each font change.
void scaleLayout(QWidget* owner, QLayout* layout, QMarginsF margins, double spacing) {
    new ScaledLayout(owner, layout, margins, spacing);
}

void scaleFixedWidth(QWidget* widget, double logicalWidth) {
    new ScaledWidth(widget, logicalWidth);
}

namespace {

// The box of a group: surface, thin border, and dividers between consecutive rows.
class GroupBox final : public QWidget {
public:
    explicit GroupBox(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        paintRoundedRect(*p, p.rect.adjusted(0.5, 0.5, -0.5, -0.5), k.metrics.brCard(),
                         k.colors.surface1(), k.colors.borderDefault());
        // Only direct children count as rows, and hidden ones are left out so that no divider is
        // drawn for a row that takes no space. isHidden is used because it looks at the row's own
        // flag, not at whether its ancestors are on screen.
        QList<QWidget*> rows;
        for (QObject* child : children()) {
            auto* w = qobject_cast<QWidget*>(child);
            if (w && !w->isHidden())
                rows << w;
        }
        // The order of children() is not tied to their position, so the rows are sorted from top
        // to bottom before lines are put between them.
        std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        p->setPen(QPen(k.metrics.borderFade(k.colors.borderDefault()), 1.0 / p.scale));
        for (int i = 1; i < rows.size(); ++i) {
            // Widget positions are in scaled pixels while the painter works in logical units: a
            // row at y 90 with a scale of 1.5 has its line at 60. Starting at index 1 leaves the
            // first row without a line above it.
            const double y = rows[i]->y() / p.scale;
            p->drawLine(QPointF(kRowPadX, y), QPointF(p.rect.right(), y));
        }
    }
};

// Lays out sections in one column, or in two split by their weights.
class AdaptiveLayout final : public QLayout {
public:
    explicit AdaptiveLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    // QLayout does not delete the items of a subclass, so they are taken out and deleted here. The
    // widgets they refer to belong to their parent widget and are not touched.
    ~AdaptiveLayout() override {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    // Must return null past the end, since the destructor and Qt's own loops take index 0 until
    // nothing comes back.
    QLayoutItem* takeAt(int index) override {
        return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of the placement code with apply off, so the height promised for a width is the
    // height that setGeometry later uses for it.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override {
        const int w = scaled(parentWidget(), 480);
        return {w, heightForWidth(w)};
    }
    // A zero minimum lets the surrounding page get narrower than the hint, at which point the
    // sections are simply arranged again for the new width.
    QSize minimumSize() const override { return {0, 0}; }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

    // The index of the first item in the right column, or nothing for a single column. The width
    // is divided by the scale first, so the decision is taken in logical units and a larger
    // interface scale acts like a narrower page.
    std::optional<int> split(int width) const {
        QList<double> weights;
        for (QLayoutItem* item : items_)
            weights << sectionWeight(item->widget());
        return columnSplit(weights, width / kitScale(parentWidget()));
    }

private:
    // Measures, and with apply also places, the items. In two columns each gets half of what the
    // gap leaves: a width of 1000 with a gap of 20 gives 490 each, the second starting at 510. The
    // return value is the height of the taller column.
    int arrange(const QRect& rect, bool apply) const {
        const std::optional<int> at = split(rect.width());
        const int gap = scaled(parentWidget(), kColumnGap);
        const int spacing = scaled(parentWidget(), kSectionSpacing);
        const int columnWidth = at ? (rect.width() - gap) / 2 : rect.width();
        auto column = [&](int from, int to, int x) {
            int y = rect.top();
            for (int i = from; i < to; ++i) {
                QLayoutItem* item = items_[i];
                // Wrapping text gets taller as the column gets narrower, so the height is asked
                // for the real column width where the item supports it. The minimum height is then
                // a floor.
                int h = item->hasHeightForWidth() ? item->heightForWidth(columnWidth)
                                                  : item->sizeHint().height();
                h = std::max(h, item->minimumSize().height());
                if (apply)
                    item->setGeometry(QRect(x, y, columnWidth, h));
                // Spacing goes between items only. Adding it after the last one would make the
                // reported height too large by one gap.
                y += h + (i + 1 < to ? spacing : 0);
            }
            return y - rect.top();
        };
        if (!at)
            return column(0, int(items_.size()), rect.left());
        const int left = column(0, *at, rect.left());
        const int right = column(*at, int(items_.size()), rect.left() + columnWidth + gap);
        return std::max(left, right);
    }

    QList<QLayoutItem*> items_;
};

}  // namespace

// ---- highlight scope ----------------------------------------------------------------------------

HighlightScope::HighlightScope(QWidget* owner) : QObject(owner) {}

void HighlightScope::setRequest(std::optional<SettingsHighlightRequest> request) {
    request_ = std::move(request);
    emit requestChanged();
}

// The serial guards against a late call: if request 5 is consumed after request 6 has been set, 6
// stays pending. Clearing emits requestChanged again, which hosts ignore because they find no
// request.
void HighlightScope::consume(qint64 serial) {
    if (!request_ || request_->serial != serial)
        return;
    request_.reset();
    emit requestChanged();
}

// Walks from the widget itself up through its parents and looks only at the direct children of
// each, so the nearest enclosing scope wins and a scope in a sibling branch is not picked up.
HighlightScope* HighlightScope::find(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* scope = w->findChild<HighlightScope*>(QString(), Qt::FindDirectChildrenOnly))
            return scope;
    }
    return nullptr;
}

// ---- highlight host -----------------------------------------------------------------------------

HighlightHost::HighlightHost(QString title, QString desc, Look look, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), desc_(std::move(desc)), look_(look) {
    tint_.setCurves(QEasingCurve::OutCubic, QEasingCurve::InCubic);
    tint_.setOnTick([this] { update(); });
}

HighlightHost::~HighlightHost() = default;

// The scope is looked up at the first show rather than in the constructor, because a host is often
// built before it is put into its final parent chain.
bool HighlightHost::event(QEvent* event) {
    if (event->type() == QEvent::Show && !attached_)
        attachScope();
    return QWidget::event(event);
}

void HighlightHost::attachScope() {
    // Set even when no scope is found, so the search runs once. A host moved under another scope
    // later keeps the result of its first show.
    attached_ = true;
    scope_ = HighlightScope::find(this);
    if (!scope_)
        return;
    connect(scope_, &HighlightScope::requestChanged, this, &HighlightHost::checkRequest);
    // The request may have been set before this host existed, in which case no signal will come
    // for it, so it is checked right after connecting.
    checkRequest();
}

// Runs for each change in the scope. Remembering the last serial makes a host answer a request
// once, even if the signal comes again before the queued action has consumed it.
void HighlightHost::checkRequest() {
    if (!scope_ || !scope_->request())
        return;
    const SettingsHighlightRequest& request = *scope_->request();
    if (request.serial == lastSerial_ || !request.targets(title_, desc_))
        return;
    lastSerial_ = request.serial;
    // Copied because request refers into the scope's optional, which may be replaced or reset
    // before the queued call runs. With this as the context object, Qt drops the call if the host
    // is destroyed first.
    const qint64 serial = request.serial;
    // After the layout that the new request's build set off.
    QMetaObject::invokeMethod(
        this, [this, serial] { actOnRequest(serial); }, Qt::QueuedConnection);
}

// Consuming comes last and concerns only the scope. If two hosts matched the same request, both
// have their action queued already, and the second consume does nothing.
void HighlightHost::actOnRequest(qint64 serial) {
    scrollIntoView();
    startFlash();
    if (scope_)
        scope_->consume(serial);
}

// Gathers a move for each scroll area around the host, so nested areas scroll together in one
// animation. Start and target are taken once at the beginning; layout changes during the animation
// do not adjust them.
void HighlightHost::scrollIntoView() {
    struct Move {
        // Guarded because the scroll area can be destroyed while the animation is still running;
        // the tick then skips that bar.
        QPointer<QScrollBar> bar;
        int from;
        int to;
    };
    auto moves = std::make_shared<std::vector<Move>>();
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(w);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(this))
            continue;
        QScrollBar* bar = area->verticalScrollBar();
        // Measured against the content widget and not the viewport, so the value does not depend
        // on how far the area is scrolled now.
        const int top = mapTo(area->widget(), QPoint(0, 0)).y();
        const double to =
            alignedScrollOffset(top, height(), area->viewport()->height(), bar->maximum());
        moves->push_back({bar, bar->value(), int(std::lround(to))});
    }
    if (moves->empty())
        return;
    // Replaces the animation of an earlier request, so two sets of moves do not pull at the same
    // bars. The tick may hold the plain pointer because the animation it belongs to is the object
    // that calls it.
    scroll_ = std::make_unique<KitAnimation>(kScrollMs);
    scroll_->setCurves(QEasingCurve::OutCubic, QEasingCurve::OutCubic);
    KitAnimation* anim = scroll_.get();
    scroll_->setOnTick([moves, anim] {
        for (const Move& m : *moves) {
            // Linear between start and target along the eased progress: from 100 to 300 at a
            // progress of 0.25 sets the bar to 150.
            if (m.bar)
                m.bar->setValue(int(std::lround(m.from + (m.to - m.from) * anim->curved())));
        }
    });
    scroll_->forward();
}

// Restarts from the first lit phase even if a flash is under way. The host is lit at once, and the
// following phases come from flashStepAfterTick, called with 1 at the first tick.
void HighlightHost::startFlash() {
    if (flashTimer_)
        flashTimer_->stop();
    ticks_ = 0;
    setFlash(true);
    flashTimer_ = Clock::instance().createTimer();
    flashTimer_->setSingleShot(false);
    flashTimer_->setCallback([this] {
        const FlashStep step = flashStepAfterTick(++ticks_);
        if (step.finished) {
            flashTimer_.reset();
            setFlash(false);
            return;
        }
        setFlash(step.lit);
    });
    flashTimer_->start(kFlashTickMs);
}

void HighlightHost::setFlash(bool on) {
    // Switching off twice does nothing. Switching on twice is skipped only once the tint has begun
    // to show; at a value of 0 the animation is started again.
    if (flash_ == on && (on ? tint_.value() > 0 : true))
        return;
    flash_ = on;
    if (on)
        tint_.forward();
    else
        tint_.reverse();
    update();
}

void HighlightHost::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const double t = tint_.curved();
    const QColor tint = k.metrics.subtle(k.colors.accent());
    // A card has its own surface at rest, so it blends from normal to highlighted colours and is
    // painted at any t. A plain host paints nothing at rest and only lays the tint over its
    // parent, with alpha scaled by t: 0.2 at half way becomes 0.1.
    if (look_ == Look::card) {
        const QColor surface = k.colors.surface1();
        const QColor fill = mixColors(surface, blendOver(tint, surface), t);
        const QColor border =
            mixColors(k.colors.borderDefault(), k.metrics.emphasis(k.colors.accent()), t);
        paintRoundedRect(*p, p.rect.adjusted(0.5, 0.5, -0.5, -0.5), k.metrics.brCard(), fill,
                         border);
        return;
    }
    if (t > 0)
        paintRoundedRect(*p, p.rect, k.metrics.brMd(), withAlphaF(tint, tint.alphaF() * t));
}

// ---- rows, cards, regions -----------------------------------------------------------------------

SettingRow::SettingRow(const QString& title, const QString& desc, QWidget* control, bool stacked,
                       QWidget* parent)
    : SettingRow(title, desc, control, stacked, Look::plain, parent) {}

// Three arrangements: stacked puts the control under the texts; otherwise the control sits at the
// right, and a given below widget adds a full-width line under both. The below widget is used only
// when stacked is false.
SettingRow::SettingRow(const QString& title, const QString& desc, QWidget* control, bool stacked,
                       Look look, QWidget* parent, QWidget* below)
    : HighlightHost(title, desc, look, parent), stacked_(stacked), control_(control) {
    auto* texts = new QVBoxLayout();
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    auto* titleLabel = new KitLabel(title, 13.5, QFont::Medium, kit_colors::textPrimary, this);
    titleLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    if (!desc.isEmpty()) {
        auto* descLabel = new KitLabel(desc, 12, QFont::Normal, kit_colors::textMuted, this);
        descLabel->setWordWrap(true);
        texts->addWidget(descLabel);
    }
    if (stacked) {
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(texts);
        // A control that asks to grow (a path, a text box) takes the row's width.
        if (control)
            layout->addWidget(control, 0,
                              control->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag
                                  ? Qt::Alignment()
                                  : Qt::AlignLeft);
        scaleLayout(this, layout, {kRowPadX, kRowPadY, kRowPadX, kRowPadY}, kStackGap);
    } else {
        auto* line = new QHBoxLayout();
        line->addLayout(texts, 1);
        if (control)
            line->addWidget(control, 0, Qt::AlignVCenter | Qt::AlignRight);
        if (!below) {
            setLayout(line);
            scaleLayout(this, line, {kRowPadX, kRowPadY, kRowPadX, kRowPadY}, 16);
            return;
        }
        // The inner line gets no margins because the outer layout carries the row padding; setting
        // it on both would indent the texts twice.
        scaleLayout(this, line, {}, 16);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(line);
        layout->addWidget(below);
        scaleLayout(this, layout, {kRowPadX, kRowPadY, kRowPadX, kRowPadY}, kStackGap);
    }
}

SettingCard::SettingCard(const QString& title, const QString& desc, QWidget* control, bool stacked,
                         QWidget* parent)
    : SettingRow(title, desc, control, stacked, Look::card, parent) {}

SettingCard::SettingCard(const QString& title, const QString& desc, QWidget* control,
                         QWidget* below, QWidget* parent)
    : SettingRow(title, desc, control, false, Look::card, parent, below) {}

HighlightRegion::HighlightRegion(const QString& title, const QString& desc, QWidget* child,
                                 QWidget* parent)
    : HighlightHost(title, desc, Look::plain, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

// ---- group
// ---------------------------------------------------------------------------------------

SettingsGroup::SettingsGroup(std::optional<QString> title, std::optional<QString> desc,
                             QList<QWidget*> children, QWidget* parent)
    : QWidget(parent), hasTitle_(title.has_value()), rows_(std::move(children)) {
    auto* layout = new QVBoxLayout(this);
    if (title) {
        auto* head = new QWidget();
        auto* headLayout = new QVBoxLayout(head);
        auto* titleLabel = settingsTitleLabel(*title, head);
        headLayout->addWidget(titleLabel);
        if (desc) {
            auto* descLabel = settingsNoteLabel(*desc, head);
            headLayout->addWidget(descLabel);
        }
        scaleLayout(head, headLayout, {4, 2, 4, 2}, 2);
        // Wrapping the head in a region lets a highlight request name the group itself and not
        // just one of its rows. A description without a title is not shown, since the head is
        // built only for a title.
        header_ = new HighlightRegion(*title, desc.value_or(QString()), head, this);
        layout->addWidget(header_);
    }
    auto* box = new GroupBox(this);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    // Rows must touch, because GroupBox draws each divider at the top edge of a row; spacing would
    // leave the line off centre in a gap.
    boxLayout->setSpacing(0);
    for (QWidget* row : rows_)
        boxLayout->addWidget(row);
    layout->addWidget(box);
    scaleLayout(this, layout, {}, 8);
}

// Computed afresh on each call, so showing or hiding a row can change the column split at the next
// arrangement. Children that are not a SettingRow count as not stacked.
double SettingsGroup::weight() const {
    QList<bool> stacked;
    for (const QWidget* row : rows_) {
        if (row->isHidden())
            continue;
        const auto* r = qobject_cast<const SettingRow*>(row);
        stacked << (r && r->isStacked());
    }
    return groupWeight(hasTitle_, stacked);
}

WeightedSection::WeightedSection(double weight, QWidget* child, QWidget* parent)
    : QWidget(parent), weight_(weight) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

// Accepts null as well, as for a layout item without a widget: both casts then fail and the plain
// weight is returned.
double sectionWeight(const QWidget* section) {
    if (const auto* weighted = qobject_cast<const WeightedSection*>(section))
        return weighted->weight();
    if (const auto* group = qobject_cast<const SettingsGroup*>(section))
        return group->weight();
    return kPlainSectionWeight;
}

AdaptiveSections::AdaptiveSections(QList<QWidget*> sections, QWidget* parent)
    : QWidget(parent), sections_(std::move(sections)) {
    auto* layout = new AdaptiveLayout(this);
    for (QWidget* section : sections_)
        layout->addWidget(section);
}

std::optional<int> AdaptiveSections::split() const {
    // The cast relies on the constructor having installed an AdaptiveLayout, so this widget's
    // layout must not be replaced by another kind.
    return static_cast<AdaptiveLayout*>(layout())->split(width());
}

// ---- header and tabs ----------------------------------------------------------------------------

SettingsTab::SettingsTab(QString label, bool selected, QWidget* parent)
    : KitControl(parent), label_(std::move(label)), selected_(selected) {
    hover_.setOnTick([this] { update(); });
}

// Measured with the medium weight even for an unselected tab, so selecting one does not shift its
// neighbours. The extra 20 matches the insets of 10 on either side in paintEvent: a label of 60
// gives a tab of 80.
QSizeF SettingsTab::logicalSizeHint() const {
    return {textWidth(kitFont(13, QFont::Medium), label_) + 20, 34};
}

void SettingsTab::enterEvent(QEnterEvent* event) {
    hover_.forward();
    KitControl::enterEvent(event);
}

void SettingsTab::leaveEvent(QEvent* event) {
    hover_.reverse();
    KitControl::leaveEvent(event);
}

void SettingsTab::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const QColor fg =
        selected_ ? k.colors.textPrimary()
                  : mixColors(k.colors.textMuted(), k.colors.textSecondary(), hover_.value());
    drawElidedText(*p, p.rect.adjusted(10, 0, -10, -2), label_,
                   kitFont(this, 13, selected_ ? QFont::Medium : QFont::Normal), fg,
                   Qt::AlignCenter);
    if (selected_) {
        const QRectF bar(p.rect.left() + 6, p.rect.bottom() - 2, p.rect.width() - 12, 2);
        paintRoundedRect(*p, bar, 1, k.colors.accent());
    }
}

SectionHeader::SectionHeader(const S& s, SettingsCategory category,
                             const QList<SettingsTabDef>& tabs, const QString& activeTabId,
                             std::function<void(const QString&)> onSelectTab, QWidget* parent)
    : QWidget(parent),
      label_(settingsCategoryLabel(s, category)),
      desc_(settingsCategoryDesc(s, category)) {
    auto* layout = new QVBoxLayout(this);
    layout->addSpacing(0);
    // An empty widget that reserves the height where paintEvent draws the name and description. It
    // lets the mouse through so that the strip does not swallow clicks.
    auto* titleStrip = new QWidget(this);
    titleStrip->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleStrip->setFixedHeight(scaled(parent, 30));
    layout->addWidget(titleStrip);
    if (!tabs.isEmpty()) {
        auto* row = new QHBoxLayout();
        row->setSpacing(0);
        for (const SettingsTabDef& def : tabs) {
            auto* tab = new SettingsTab(def.label, def.id == activeTabId, this);
            // Copied by value, since def refers to the caller's list, which need not exist any
            // more when the tab is clicked.
            const QString id = def.id;
            tab->setOnActivate([onSelectTab, id] {
                if (onSelectTab)
                    onSelectTab(id);
            });
            tabs_ << tab;
            row->addWidget(tab);
        }
        row->addStretch(1);
        layout->addLayout(row);
    }
    scaleLayout(this, layout, {0, 0, 0, 8}, 4);
}

void SectionHeader::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const QFont titleFont = kitFont(this, 18, QFont::DemiBold);
    const QFont descFont = kitFont(this, 12.5);
    const QFontMetricsF tm(titleFont);
    const QFontMetricsF dm(descFont);
    // The name and the description share one baseline.
    const double baseline = 4 + tm.ascent();
    const double titleW = std::min(tm.horizontalAdvance(label_), p.rect.width());
    p->setFont(titleFont);
    p->setPen(k.colors.textPrimary());
    p->drawText(QPointF(0, baseline), tm.elidedText(label_, Qt::ElideRight, p.rect.width()));
    // The description follows the name with a gap of 10: in a width of 400 a name of 120 leaves
    // 270 from x 130. A name that fills the width would leave a negative rest, so it is clamped to
    // 0.
    const double descX = titleW + 10;
    const double descW = std::max(0.0, p.rect.width() - descX);
    p->setFont(descFont);
    p->setPen(k.colors.textMuted());
    p->drawText(QPointF(descX, baseline), dm.elidedText(desc_, Qt::ElideRight, descW));
}

// ---- search box ---------------------------------------------------------------------------------

namespace {

class ClearGlyph final : public KitControl {
public:
    explicit ClearGlyph(QWidget* parent) : KitControl(parent) {
        // Without a focus policy a click clears the text and leaves the keyboard focus in the
        // input, so typing can go on.
        setFocusPolicy(Qt::NoFocus);
        setLogicalSize({22, 22});
    }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        Icon("x").paint(*p, p.rect, 13,
                        isHovered() ? k.colors.textPrimary() : k.colors.textMuted());
    }
};

}  // namespace

SettingsSearchBox::SettingsSearchBox(KitInput* input, std::function<bool()> active, QWidget* parent,
                                     bool clearable)
    : QWidget(parent), input_(input), active_(std::move(active)) {
    // The box takes the input over as its child and draws the frame itself. It watches the input's
    // events because the frame colours depend on the input's focus.
    input->setParent(this);
    input->setBare(true);
    input->installEventFilter(this);
    if (clearable) {
        clear_ = new ClearGlyph(this);
        clear_->setOnActivate([this] { input_->clear(); });
        clear_->hide();
        connect(input, &QLineEdit::textChanged, this, [this](const QString& text) {
            // Text made only of spaces counts as empty, so the glyph stays hidden for it.
            clear_->setVisible(!text.trimmed().isEmpty());
            update();
        });
    }
}

// There is no layout; the children are placed by hand. At scale 1 and a width of 200 with a clear
// glyph, the input spans 28 to 172 and the glyph, 22 wide, starts at 174. Without the glyph only 4
// is kept free at the right.
void SettingsSearchBox::resizeEvent(QResizeEvent*) {
    const int left = scaled(this, 28);
    const int right = clear_ ? scaled(this, 28) : scaled(this, 4);
    input_->setGeometry(left, 0, std::max(0, width() - left - right), height());
    if (clear_) {
        const QSize hint = clear_->sizeHint();
        clear_->setGeometry(width() - scaled(this, 4) - hint.width(),
                            (height() - hint.height()) / 2, hint.width(), hint.height());
    }
}

bool SettingsSearchBox::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
        update();
    return false;
}

void SettingsSearchBox::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const bool active = active_ && active_();
    const bool focused = input_->hasFocus();
    // The active state wins over focus for the border, while the background below follows focus
    // alone, so an active and focused box shows both.
    const QColor border = active    ? k.colors.accent()
                          : focused ? k.colors.inputFocusBorder()
                                    : k.colors.inputBorder();
    paintRoundedRect(*p, p.rect.adjusted(0.5, 0.5, -0.5, -0.5), k.theme->field.radius,
                     focused ? k.colors.inputFocusBackground() : k.colors.inputBackground(),
                     border);
    Icon("search").paint(*p, QRectF(8, 0, 16, p.rect.height()), 14,
                         active ? k.colors.accent() : k.colors.textMuted());
}

// ---- helpers ------------------------------------------------------------------------------------

void commitOnUnmount(std::function<void()> commit) {
    if (!commit)
        return;
    // Queued on the application object so that the commit runs from the event loop, after the
    // caller's teardown, and is not dropped with the widget. The function must therefore not
    // capture anything that goes away with that widget.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(commit),
                              Qt::QueuedConnection);
}

KitDialog* showSettingsDialog(QWidget* context, const QString& title, const QString& text,
                              const std::optional<QString>& cancelLabel,
                              const QString& confirmLabel, bool destructive,
                              std::function<void()> onConfirm) {
    auto* dialog = new KitDialog(title, text);
    // The buttons hold a guarded pointer, which turns null if the dialog is deleted by other means
    // before a click is handled.
    QPointer<KitDialog> handle(dialog);
    // Without a cancel label the dialog is a plain notice with one button.
    if (cancelLabel) {
        dialog->addAction(KitButtonVariant::outline, *cancelLabel)->setOnClicked([handle] {
            if (handle)
                handle->close();
        });
    }
    dialog
        ->addAction(destructive ? KitButtonVariant::destructive : KitButtonVariant::primary,
                    confirmLabel)
        ->setOnClicked([handle, onConfirm = std::move(onConfirm)] {
            // Closing is requested before the confirm action runs, so that action can open another
            // dialog without this one still waiting for an answer.
            if (handle)
                handle->close();
            if (onConfirm)
                onConfirm();
        });
    dialog->show(context);
    return dialog;
}

KitLabel* settingsNoteLabel(const QString& text, QWidget* parent) {
    auto* label = new KitLabel(text, 12, QFont::Normal, kit_colors::textMuted, parent);
    label->setWordWrap(true);
    return label;
}

KitLabel* settingsTitleLabel(const QString& text, QWidget* parent) {
    return new KitLabel(text, 13.5, QFont::DemiBold, kit_colors::textPrimary, parent);
}

QWidget* settingsInfoLine(const QString& text, double textPx, QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    // Aligned to the top so the icon stays beside the first line when the text wraps.
    layout->addWidget(new ThemedIcon(Icon("info"), textPx + 1, kit_colors::textMuted, line), 0,
                      Qt::AlignTop);
    auto* label = new KitLabel(text, textPx, QFont::Normal, kit_colors::textMuted, line);
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    scaleLayout(line, layout, {}, 6);
    return line;
}

}  // namespace velmora
