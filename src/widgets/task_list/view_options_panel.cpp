/*
 * Builds the panel that edits the view preferences of the current status tab. A tap turns into a
 * change function that apply() hands to the store under that tab's key; the panel does not touch
 * its own controls then, but waits for the store's change signal, which runs rebuild(). The
 * controller's signal runs it too, because another tab has other preferences. rebuild() makes the
 * controls anew from the stored values and finally asks the overlay holding the panel to fit the
 * new size.
 */
#include "widgets/task_list/view_options_panel.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_style.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/task_list/task_columns.h"
#include "widgets/task_list/task_list_geometry.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velmora {

namespace {

constexpr double kPanelWidth = 300;
constexpr double kPadH = 14;
constexpr double kPadTop = 13;
constexpr double kPadBottom = 11;

// Chips left to right, wrapping onto further lines 6 px apart.
class ChipWrap final : public QWidget {
public:
    explicit ChipWrap(QWidget* parent = nullptr) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Tells the enclosing layout that the height follows from the width, so that it asks
        // heightForWidth() when sizing the wrap.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // Adding does not place the chip; the next resize does. rebuild() therefore fills a wrap
    // before putting it into the layout.
    void add(KitChip* chip) {
        chip->setParent(this);
        chips_.append(chip);
    }
    const QList<KitChip*>& chips() const { return chips_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    // Assumes the panel's inner width, 300 - 2 * 14 = 272 logical pixels, and reports the height
    // the chips need there.
    QSize sizeHint() const override {
        return QSize(int((kPanelWidth - 2 * kPadH) * kitScale(this)),
                     heightForWidth(int((kPanelWidth - 2 * kPadH) * kitScale(this))));
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }

private:
    // Measuring and placing share this walk, so the reported height matches the lines drawn. At
    // width 272 and scale 1, chips of 100, 100 and 80 start at 0, 106 and 212; the third would end
    // at 292, so it opens a second line. With chips 24 high the result is 24 + 6 + 24 = 54.
    int place(int width, bool apply) const {
        const int gap = int(6 * kitScale(this));
        int x = 0;
        int y = 0;
        int lineH = 0;
        for (KitChip* chip : chips_) {
            const QSize s = chip->sizeHint();
            // A chip already at the line's start never wraps, so one wider than the whole line
            // does not leave an empty line above it.
            if (x > 0 && x + s.width() > width) {
                x = 0;
                y += lineH + gap;
                lineH = 0;
            }
            if (apply)
                chip->setGeometry(x, y, s.width(), s.height());
            x += s.width() + gap;
            lineH = std::max(lineH, s.height());
        }
        return y + lineH;
    }
    QList<KitChip*> chips_;
};

// The 1 px rule above the reset link.
class Rule final : public QWidget {
public:
    // The height is not multiplied by the kit scale, so the rule stays a hairline at larger
    // scales.
    Rule() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!KitContext::available(this))
            return;
        QPainter p(this);
        p.fillRect(rect(), KitContext::of(this).colors.borderDefault());
    }
};

// The hint, a shortcut or a short note, is pushed to the right edge by the stretch; an empty one
// adds no label.
QWidget* sectionTitle(const QString& title, const QString& hint) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(new KitLabel(title, 12, QFont::Normal, kit_colors::textSecondary));
    h->addStretch(1);
    if (!hint.isEmpty())
        h->addWidget(new KitLabel(hint, 10.5, QFont::Normal, kit_colors::textMuted));
    return row;
}

}  // namespace

ViewOptionsPanel::ViewOptionsPanel(DownloadController& controller, ViewPrefsStore& store,
                                   std::function<double()> listWidth, QWidget* parent)
    : QWidget(parent), controller_(controller), store_(store), listWidth_(std::move(listWidth)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useThinScrollBars(scroll_);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* inner = new QWidget;
    inner->setAutoFillBackground(false);
    sections_ = new QVBoxLayout(inner);
    sections_->setContentsMargins(0, 0, 0, 0);
    scroll_->setWidget(inner);
    // The scroll area fills its widget by default; the popover's surface shows through.
    inner->setAutoFillBackground(false);
    outer->addWidget(scroll_);
    connect(&store_, &ViewPrefsStore::changed, this, &ViewOptionsPanel::rebuild);
    connect(&controller_, &DownloadController::changed, this, &ViewOptionsPanel::rebuild);
    rebuild();
}

// Worked out on each call and not kept, so a tap writes to the tab that is current at that moment.
QString ViewOptionsPanel::tabKey() const {
    return enumName(controller_.statusTab());
}

void ViewOptionsPanel::apply(const std::function<ViewPrefs(const ViewPrefs&)>& change) {
    store_.update(tabKey(), change);
}

void ViewOptionsPanel::tapForm(ViewForm form) {
    apply([form](const ViewPrefs& p) { return p.copyWith({.form = form}); });
}

void ViewOptionsPanel::tapDensity(ViewDensity density) {
    // Density has no effect to choose in grid form. rebuild() also makes the control inert, and
    // this check covers calls that do not come through it.
    if (store_.resolve(tabKey()).form == ViewForm::grid)
        return;
    apply([density](const ViewPrefs& p) { return p.copyWith({.density = density}); });
}

void ViewOptionsPanel::tapGroupBy(ViewGroupBy groupBy) {
    apply([groupBy](const ViewPrefs& p) { return p.copyWith({.groupBy = groupBy}); });
}

void ViewOptionsPanel::tapSort(ViewSortKey key) {
    // What a tap does to the key and direction is decided in applySortChip(), from the preferences
    // the store passes in.
    apply([key](const ViewPrefs& p) { return applySortChip(p, key); });
}

void ViewOptionsPanel::tapShowCompleted() {
    apply([](const ViewPrefs& p) { return p.copyWith({.showCompleted = !p.showCompleted}); });
}

void ViewOptionsPanel::tapProtocolBadges() {
    apply([](const ViewPrefs& p) { return p.copyWith({.protocolBadges = !p.protocolBadges}); });
}

void ViewOptionsPanel::tapColumn(TaskColumnId id) {
    const S s = LocaleScope::of(this);
    const ViewPrefs prefs = store_.resolve(tabKey());
    // The check comes first and yields a message when the toggle is refused; the preferences then
    // stay as they were. It uses the list's present width, or the default width when no width
    // function was given.
    if (auto refusal =
            tryToggleColumn(prefs.columns, s, id, listWidth_ ? listWidth_() : kDefaultListWidth)) {
        if (auto* toasts = VelmSonner::find(this))
            toasts->show({*refusal, {}, ToastVariant::destructive, 2000});
        return;
    }
    // Works on the preferences the store passes in. A column switched on goes to the end: from [a,
    // b], tapping a gives [b], and tapping it again gives [b, a].
    apply([id](const ViewPrefs& p) {
        QList<TaskColumnId> columns = p.columns;
        if (columns.contains(id))
            columns.removeAll(id);
        else
            columns.append(id);
        return p.copyWith({.columns = columns});
    });
}

void ViewOptionsPanel::tapReset() {
    const S s = LocaleScope::of(this);
    store_.reset(tabKey());
    // The reset has happened by now; without a toast host only the message is dropped.
    if (auto* toasts = VelmSonner::find(this))
        toasts->show({s.viewResetToast(), {}, ToastVariant::primary, 2000});
}

// Searches the widget tree on each call. rebuild() makes new chips, so the pointers should not be
// kept across it.
QList<KitChip*> ViewOptionsPanel::chips() const {
    return findChildren<KitChip*>();
}

QSize ViewOptionsPanel::sizeHint() const {
    const double scale = kitScale(this);
    const QWidget* inner = scroll_->widget();
    const int width = int(kPanelWidth * scale);
    const int content = inner->layout()->totalHeightForWidth(width - int(2 * kPadH * scale));
    double maxH = 720;
    if (const QWidget* w = window())
        maxH = viewOptionsMaxHeight(w->height() / scale);
    // The limit is worked out in logical pixels and scaled back. With a limit of 500 at scale
    // 1.25, content of 800 px is held to 625 and scrolls, while content of 400 px keeps its 400.
    const int height = std::min(int(maxH * scale), content);
    return QSize(width, height);
}

void ViewOptionsPanel::relayoutEntry() {
    updateGeometry();
    // During construction the panel may not be in an overlay yet; then no entry matches and only
    // the geometry update above remains. Later, the entry containing the panel is laid out again,
    // since a rebuild can change its height.
    if (OverlayLayer* layer = OverlayLayer::find(this)) {
        for (OverlayEntry* entry : layer->entries()) {
            if (entry->content() && entry->content()->isAncestorOf(this))
                entry->relayout();
        }
    }
}

void ViewOptionsPanel::rebuild() {
    const ViewPrefs prefs = store_.resolve(tabKey());
    // The controller signals many changes that concern neither the tab nor its preferences.
    // Stopping here spares the controls from being replaced each time.
    if (shown_ && shown_->first == tabKey() && shown_->second == prefs)
        return;
    shown_ = {tabKey(), prefs};
    QWidget* inner = scroll_->widget();
    clearLayout(sections_);
    const S s = LocaleScope::of(this);
    const double scale = kitScale(this);
    sections_->setContentsMargins(int(kPadH * scale), int(kPadTop * scale), int(kPadH * scale),
                                  int(kPadBottom * scale));
    // The layout adds no spacing of its own; the distances come from gap(), which scales them, so
    // 12 becomes 15 at scale 1.25.
    sections_->setSpacing(0);
    auto gap = [&](double px) { sections_->addSpacing(int(px * scale)); };

    sections_->addWidget(
        new KitLabel(s.viewOptionsTitle(), 13, QFont::DemiBold, kit_colors::textPrimary));
    gap(12);

    auto addSection = [&](const QString& title, const QString& hint, QWidget* control) {
        sections_->addWidget(sectionTitle(title, hint));
        gap(6);
        sections_->addWidget(control);
    };
    // The segment values are enum values carried as integers in a QVariant; the tap handlers cast
    // them back to the same enum.
    auto segmented = [&](QList<KitSegmentedControl::Segment> segments, const QVariant& current) {
        auto* control = new KitSegmentedControl;
        control->setSegments(std::move(segments));
        control->setCurrent(current);
        return control;
    };

    // Form.
    auto* form = segmented(
        {{int(ViewForm::list), s.viewFormList()}, {int(ViewForm::grid), s.viewFormGrid()}},
        int(prefs.form));
    connect(form, &KitSegmentedControl::segmentTapped, this,
            [this](const QVariant& v) { tapForm(ViewForm(v.toInt())); });
    addSection(s.viewSectionForm(), QStringLiteral("V"), form);
    gap(12);

    // Density.
    const bool grid = prefs.form == ViewForm::grid;
    // The member is pointed at the new control on each rebuild, as the one before it was cleared
    // from the layout.
    density_ = segmented({{int(ViewDensity::comfortable), s.viewDensityComfortable()},
                          {int(ViewDensity::compact), s.viewDensityCompact()}},
                         int(prefs.density));
    density_->setInteractive(!grid);
    connect(density_, &KitSegmentedControl::segmentTapped, this,
            [this](const QVariant& v) { tapDensity(ViewDensity(v.toInt())); });
    // In grid form the hint explains why the control is inert, in place of its shortcut.
    addSection(s.viewSectionDensity(),
               grid ? s.viewDensityGridDisabledHint()
                    : shortcutText(Qt::ShiftModifier, QStringLiteral("D")),
               density_);
    gap(12);

    auto chipWrap = [&]() { return new ChipWrap; };
    // The chip becomes a child of its wrap. A null icon, the default, leaves it without a trailing
    // one.
    auto chip = [&](ChipWrap* wrap, const QString& text, bool selected, std::function<void()> tap,
                    const Icon& trailing = {}) {
        auto* c = new KitChip(text);
        c->setSelected(selected);
        if (!trailing.isNull())
            c->setTrailingIcon(trailing);
        c->setOnActivate(std::move(tap));
        wrap->add(c);
    };

    // Grouping.
    auto* groups = chipWrap();
    // The chips appear in the order written here, and a new grouping shows up only once it is
    // added to this list.
    for (ViewGroupBy g :
         {ViewGroupBy::smart, ViewGroupBy::date, ViewGroupBy::status, ViewGroupBy::type,
          ViewGroupBy::queue, ViewGroupBy::site, ViewGroupBy::none})
        chip(groups, viewGroupByLabel(g), prefs.groupBy == g, [this, g] { tapGroupBy(g); });
    addSection(s.viewSectionGroupBy(), QStringLiteral("G"), groups);
    gap(12);

    // Sort.
    auto* sorts = chipWrap();
    for (ViewSortKey key : {ViewSortKey::smart, ViewSortKey::created, ViewSortKey::name,
                            ViewSortKey::size, ViewSortKey::progress, ViewSortKey::speed}) {
        const bool current = prefs.sortKey == key;
        Icon arrow;
        // The arrow marks the direction of the current key. Sorting by name ascending puts an up
        // arrow on that chip alone; the smart order shows none even when selected.
        if (current && key != ViewSortKey::smart)
            arrow = Icon(prefs.sortDir == SortDir::asc ? "arrowUp" : "arrowDown");
        chip(
            sorts, viewSortKeyLabel(key), current, [this, key] { tapSort(key); }, arrow);
    }
    addSection(s.viewSectionSort(), QStringLiteral("S"), sorts);
    gap(12);

    // Display.
    auto* display = chipWrap();
    chip(display, s.viewShowCompleted(), prefs.showCompleted, [this] { tapShowCompleted(); });
    chip(display, s.viewProtocolBadges(), prefs.protocolBadges, [this] { tapProtocolBadges(); });
    addSection(s.viewSectionDisplay(), QString(), display);

    // Columns, list form only.
    columnsShown_ = !grid;
    if (!grid) {
        gap(12);
        auto* columns = chipWrap();
        // The chips follow the fixed order of the column table, not the order in which the user
        // switched columns on.
        for (TaskColumnId id : kAllTaskColumns)
            chip(columns, taskColumnDef(id).header(s), prefs.columns.contains(id),
                 [this, id] { tapColumn(id); });
        addSection(s.viewSectionColumns(), QString(), columns);
    }

    gap(12);
    auto* divider = new Rule;
    sections_->addWidget(divider);
    gap(8);
    auto* reset = new KitButton(KitButtonVariant::link, s.viewResetDefault());
    reset->setOnClicked([this] { tapReset(); });
    auto* resetRow = new QHBoxLayout;
    resetRow->addWidget(reset);
    // Keeps the link at its own width at the left edge, so the space beside it is not clickable.
    resetRow->addStretch(1);
    sections_->addLayout(resetRow);
    gap(4);
    auto* note = new KitLabel(s.viewResetHint(), 11, QFont::Normal, kit_colors::textMuted);
    note->setWordWrap(true);
    sections_->addWidget(note);
    // Takes up spare height, so the sections stay together at the top when the area is taller than
    // they are.
    sections_->addStretch(1);
    inner->setMinimumWidth(0);
    // Qt leaves a child hidden when it is added to a parent already on screen, and layouts count
    // hidden widgets as empty. So this has to run before the entry is measured again on the next
    // line.
    showAddedChildren(inner);
    relayoutEntry();
}

}  // namespace velmora
