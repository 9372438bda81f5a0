/*
 * Builds the settings page from a title bar, a sidebar with category entries and search, and a
 * content column that creates the section for the current category and tab. A click or a search
 * pick travels from the sidebar through callbacks to the page, which marks the category and asks
 * the content to show it. A search pick also carries a highlight request, whose serial number
 * tells one pick from the next. The page places its children by hand from one logical sidebar
 * width, which the divider changes. The last function plugs the page and its search entries into
 * the window's link table.
 */
#include "pages/settings_page.h"

#include "i18n/locale_provider.h"
#include "i18n/locale_scope.h"
#include "pages/home_parts.h"
#include "widgets/common/title_drag_area.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/settings/settings_blocks.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

constexpr double kTitleBarHeight = 40;
constexpr double kHandleWidth = 7;
constexpr double kContentInsetLeft = 36;
// Both side insets together: 36 on the left, as above, which leaves 40 on the right.
constexpr double kContentInsets = 76;
constexpr double kContentTop = 16;

// Converts logical pixels to whole widget pixels, rounding to the nearest: 10 at scale 1.25 is
// 12.5 and becomes 13.
int px(const QWidget* w, double logical) {
    return int(std::lround(logical * kitScale(w)));
}

ResizeHandleColors sidebarHandleColors(const KitContext& k) {
    // Idle is transparent because the page paints a fixed border line in the same place. The
    // handle only covers it on hover or drag.
    return {Qt::transparent, k.colors.accent(), k.metrics.focusRing(k.colors.accent())};
}

QScrollArea* makeScroll(QWidget* parent, QWidget* content) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // With the bar off and the content resizable, the content follows the viewport's width and
    // extends only downwards.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    setSeeThroughContent(scroll, content);
    useThinScrollBars(scroll);
    return scroll;
}

}  // namespace

// ---- sidebar entries ----------------------------------------------------------------------------

SettingsNavItem::SettingsNavItem(SettingsCategory category, QString label, QWidget* parent)
    : KitControl(parent), category_(category), label_(std::move(label)) {}

void SettingsNavItem::setLabel(QString label) {
    label_ = std::move(label);
    update();
}

void SettingsNavItem::setSelected(bool selected) {
    selected_ = selected;
    update();
}

void SettingsNavItem::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const QRectF box = p.rect.adjusted(8, 1, -8, -1);
    // Selection is tested first, so a selected entry looks the same with or without the pointer on
    // it.
    if (selected_)
        paintRoundedRect(*p, box, k.metrics.brMd(), k.colors.accentBackground());
    else if (isHovered())
        paintRoundedRect(*p, box, k.metrics.brMd(), k.colors.elementHover());
    const QColor fg = selected_ ? k.colors.accent() : k.colors.textSecondary();
    Icon(settingsCategoryIcon(category_))
        .paint(*p, QRectF(box.left() + 10, box.top(), 16, box.height()), 15, fg);
    // The text starts 36 in and is 50 narrower than the box, so it ends 14 before the right edge
    // and stays clear of the marker, which starts 5 before it.
    drawElidedText(*p, QRectF(box.left() + 36, box.top(), box.width() - 50, box.height()), label_,
                   kitFont(this, 13, selected_ ? QFont::Medium : QFont::Normal), fg);
    if (selected_)
        paintRoundedRect(*p, QRectF(box.right() - 5, box.center().y() - 7, 3, 14), 1.5,
                         k.colors.accent());
}

SettingsResultItem::SettingsResultItem(SettingsSearchItem item, QString categoryLabel,
                                       QWidget* parent)
    : KitControl(parent), item_(std::move(item)), categoryLabel_(std::move(categoryLabel)) {}

void SettingsResultItem::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const QRectF box = p.rect.adjusted(8, 1, -8, -1);
    if (isHovered())
        paintRoundedRect(*p, box, k.metrics.brMd(), k.colors.elementHover());
    Icon(item_.icon)
        .paint(*p, QRectF(box.left() + 10, box.top(), 16, box.height()), 15,
               k.colors.textSecondary());
    const double left = box.left() + 36;
    const double w = std::max(0.0, box.right() - 8 - left);
    // The two lines stack without a gap: the title takes 4 to 22 and the category 22 to 38, so the
    // box must be at least 38 high for both to fit.
    drawElidedText(*p, QRectF(left, box.top() + 4, w, 18), item_.title, kitFont(this, 13),
                   k.colors.textPrimary());
    drawElidedText(*p, QRectF(left, box.top() + 22, w, 16), categoryLabel_, kitFont(this, 11.5),
                   k.colors.textMuted());
}

// ---- sidebar ------------------------------------------------------------------------------------

SettingsSidebar::SettingsSidebar(QList<SettingsCategory> categories, QWidget* parent)
    : QWidget(parent), categories_(std::move(categories)) {
    const S s = LocaleScope::of(parent ? parent : this);
    input_ = new KitInput();
    input_->setPlaceholderText(s.settingsSearchHint());
    input_->setInnerPadding(0, 6);
    field_ = new SettingsSearchBox(
        input_, [this] { return !query_.isEmpty(); }, this);
    input_->installEventFilter(this);
    connect(input_, &QLineEdit::textChanged, this, &SettingsSidebar::onTextChanged);
    // Enter picks the first listed result and does nothing when the list is empty.
    connect(input_, &QLineEdit::returnPressed, this, [this] {
        if (!results_.isEmpty())
            select(results_.first());
    });

    // The order in which pages are added fixes their index: 0 for the categories, 1 for the
    // results, 2 for the empty message. showResults and showsNoResults use these numbers directly.
    stack_ = new QStackedWidget(this);
    auto* nav = new QWidget();
    auto* navLayout = new QVBoxLayout(nav);
    navLayout->setContentsMargins(0, 0, 0, 0);
    navLayout->setSpacing(px(parent, 2));
    for (SettingsCategory category : categories_) {
        auto* item = new SettingsNavItem(category, settingsCategoryLabel(s, category), nav);
        item->setOnActivate([this, category] {
            // Tested on each click because the owner assigns the callback after this constructor
            // has run.
            if (onSelectCategory)
                onSelectCategory(category);
        });
        navItems_ << item;
        navLayout->addWidget(item);
    }
    navLayout->addStretch(1);
    stack_->addWidget(makeScroll(stack_, nav));

    resultsColumn_ = new QWidget();
    resultsLayout_ = new QVBoxLayout(resultsColumn_);
    resultsLayout_->setContentsMargins(0, 0, 0, 0);
    resultsLayout_->setSpacing(0);
    stack_->addWidget(makeScroll(stack_, resultsColumn_));

    noResults_ =
        new KitLabel(s.settingsSearchNoResults(), 12.5, QFont::Normal, kit_colors::textMuted);
    noResults_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    noResults_->setWordWrap(true);
    auto* empty = new QWidget();
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setContentsMargins(px(parent, 12), px(parent, 16), px(parent, 12), 0);
    emptyLayout->addWidget(noResults_);
    emptyLayout->addStretch(1);
    stack_->addWidget(empty);

    auto* fieldRow = new QHBoxLayout();
    fieldRow->setContentsMargins(px(parent, 10), 0, px(parent, 10), 0);
    field_->setFixedHeight(px(parent, 32));
    fieldRow->addWidget(field_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, px(parent, 10), 0, px(parent, 8));
    layout->setSpacing(px(parent, 10));
    layout->addLayout(fieldRow);
    layout->addWidget(stack_, 1);
}

void SettingsSidebar::setSelected(SettingsCategory category) {
    for (SettingsNavItem* item : navItems_)
        item->setSelected(item->category() == category);
}

QList<SettingsResultItem*> SettingsSidebar::resultItems() const {
    // Rows that showResults has replaced stay in this list until their deferred delete runs. Qt
    // accepts a repeated deleteLater, so meeting them again there does no harm.
    return resultsColumn_->findChildren<SettingsResultItem*>();
}

bool SettingsSidebar::showsNoResults() const {
    return stack_->currentIndex() == 2;
}

void SettingsSidebar::retranslate() {
    const S s = LocaleScope::of(this);
    input_->setPlaceholderText(s.settingsSearchHint());
    noResults_->setText(s.settingsSearchNoResults());
    for (SettingsNavItem* item : navItems_)
        item->setLabel(settingsCategoryLabel(s, item->category()));
    // The result rows hold translated titles and category names, so they are rebuilt for the same
    // query in the new language.
    showResults();
}

void SettingsSidebar::onTextChanged(const QString& text) {
    // Case and outer spaces don't count: going from "Dark" to "dark " gives the same query and
    // leaves the rows alone, and typing only spaces into an empty box changes nothing.
    const QString query = text.trimmed().toLower();
    if (query == query_)
        return;
    query_ = query;
    field_->update();
    showResults();
}

void SettingsSidebar::showResults() {
    const S s = LocaleScope::of(this);
    results_.clear();
    // Entries of a category the page does not list are left out.
    for (const SettingsSearchItem& item : searchSettings(s, query_)) {
        // The extra filter is optional: while shows is unset, the category test alone decides.
        if (categories_.contains(item.category) && (!shows || shows(item)))
            results_ << item;
    }
    for (SettingsResultItem* item : resultItems()) {
        item->hide();
        // Deletion is deferred because a click on a row leads back here through select, while that
        // row's own handler is still running.
        item->deleteLater();
    }
    if (query_.isEmpty()) {
        stack_->setCurrentIndex(0);
        return;
    }
    if (results_.isEmpty()) {
        stack_->setCurrentIndex(2);
        return;
    }
    // Deleting a layout item leaves its widget alone, so the old rows live on until their deferred
    // delete. This also removes the trailing stretch, below which new rows would otherwise be
    // added.
    while (QLayoutItem* item = resultsLayout_->takeAt(0))
        delete item;
    for (const SettingsSearchItem& result : results_) {
        auto* row = new SettingsResultItem(result, settingsCategoryLabel(s, result.category),
                                           resultsColumn_);
        // The result is captured by value because results_ is cleared and refilled by later
        // searches, including the one that select sets off.
        row->setOnActivate([this, result] { select(result); });
        resultsLayout_->addWidget(row);
    }
    resultsLayout_->addStretch(1);
    stack_->setCurrentIndex(1);
}

void SettingsSidebar::select(const SettingsSearchItem& item) {
    if (onSearchSelect)
        onSearchSelect(item);
    // Must stay after the callback. Clearing the text runs onTextChanged and showResults, which
    // empties results_, and after Enter the item is a reference into that list.
    input_->clear();
    input_->clearFocus();
}

bool SettingsSidebar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == input_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && !key->isAutoRepeat()) {
            input_->clear();
            input_->clearFocus();
            // Returning true ends the key press here, so neither the input nor a parent widget
            // sees this Escape.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsSidebar::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    p->fillRect(p.rect, p.kit().colors.surface1());
}

// ---- content ------------------------------------------------------------------------------------

SettingsContent::SettingsContent(SettingsSectionContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)) {
    // Lets a section switch tabs through its context. The content installs its own handler here,
    // whatever the caller put in.
    context_.selectTab = [this](const QString& tabId) { selectTab(tabId); };
    scope_ = new HighlightScope(this);
    column_ = new QWidget(this);
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setContentsMargins(0, 0, 0, 0);
    columnLayout_->setSpacing(0);
    scrollBody_ = new QWidget();
    scrollLayout_ = new QVBoxLayout(scrollBody_);
    scrollLayout_->setContentsMargins(0, 0, 0, px(parent, 24));
    scrollLayout_->setSpacing(0);
    scroll_ = makeScroll(column_, scrollBody_);
    columnLayout_->addWidget(scroll_, 1);
}

QString SettingsContent::activeTab() const {
    const S s = LocaleScope::of(this);
    // The choice is remembered per category, so coming back to a category offers its last tab
    // again. A category without a choice passes nothing and leaves the default to activeTabId.
    return activeTabId(settingsTabsFor(s, category_),
                       tabSelection_.contains(category_)
                           ? std::optional<QString>(tabSelection_.value(category_))
                           : std::nullopt);
}

void SettingsContent::show(SettingsCategory category,
                           std::optional<SettingsHighlightRequest> request) {
    // The flag makes the first call count as a change even when the category equals the initial
    // value of category_.
    const bool categoryChanged = !shownOnce_ || category != category_;
    shownOnce_ = true;
    category_ = category;
    if (request)
        routeHighlightToTab(*request);
    build();
    // A search hit within the same category doesn't reset the scroll position here.
    if (categoryChanged)
        scroll_->verticalScrollBar()->setValue(0);
    if (request)
        scope_->setRequest(request);
}

void SettingsContent::routeHighlightToTab(const SettingsHighlightRequest& request) {
    // Each serial is routed once, so repeating a request can't override a tab the user has picked
    // since.
    if (request.serial == lastRoutedSerial_)
        return;
    lastRoutedSerial_ = request.serial;
    const S s = LocaleScope::of(this);
    if (const std::optional<QString> tab = highlightTab(s, category_, request))
        tabSelection_[category_] = *tab;
}

void SettingsContent::selectTab(const QString& tabId) {
    // Compares with the stored choice, not the visible tab. Picking the default tab before
    // anything is stored therefore still records it, keeps the body and scrolls to the top.
    if (tabSelection_.contains(category_) && tabSelection_.value(category_) == tabId)
        return;
    tabSelection_[category_] = tabId;
    build();
    scroll_->verticalScrollBar()->setValue(0);
}

void SettingsContent::retranslate() {
    // The key holds only category and tab ids, which a language change leaves as they are. Without
    // clearing it, build would keep the body with its old texts.
    bodyKey_.clear();
    build();
}

void SettingsContent::build() {
    const S s = LocaleScope::of(this);
    const QList<SettingsTabDef> tabs = settingsTabsFor(s, category_);
    const QString tab = activeTab();
    if (header_) {
        header_->hide();
        // The header's own tab callback leads here through selectTab, so the old header may still
        // be running its handler and can't be deleted at once.
        header_->deleteLater();
    }
    header_ = new SectionHeader(
        s, category_, tabs, tab, [this](const QString& id) { selectTab(id); }, column_);
    columnLayout_->insertWidget(0, header_);
    header_->show();

    const QString key = enumName(category_) + u':' + tab;
    // Only the header is rebuilt when category and tab stay the same. The body is kept along with
    // the state of its controls.
    if (key == bodyKey_ && body_)
        return;
    bodyKey_ = key;
    if (body_) {
        body_->hide();
        scrollLayout_->removeWidget(body_);
        // Deferred for the same reason as the header: a section can switch tabs through the
        // context from inside its own handler.
        body_->deleteLater();
    }
    QWidget* body = nullptr;
    if (const SettingsSectionDef* def = findSettingsSection(category_, tab))
        body = def->make(context_, scrollBody_);
    else
        body = new QWidget(scrollBody_);
    body_ = body;
    scrollLayout_->insertWidget(0, body);
    body->show();
}

void SettingsContent::resizeEvent(QResizeEvent* event) {
    placeColumn();
    QWidget::resizeEvent(event);
}

void SettingsContent::placeColumn() {
    const double k = kitScale(this);
    // A width of 876 at scale 1 leaves 876 - 76 = 800 for the column. Below 76 the result would be
    // negative, so it stops at 0.
    const double usable = std::max(0.0, width() / k - kContentInsets);
    column_->setGeometry(px(this, kContentInsetLeft), px(this, kContentTop),
                         int(std::lround(usable * k)),
                         std::max(0, height() - px(this, kContentTop)));
}

// ---- page ---------------------------------------------------------------------------------------

SettingsPage::SettingsPage(const SettingsPageArgs& args, const HomeLinks& links, QWidget* parent)
    : QWidget(parent), args_(args) {
    const S s = LocaleScope::of(parent ? parent : this);
    const QList<SettingsCategory> shown = shownSettingsCategories();

    // The initial values: the entry's category, else the given one, else general; a category
    // without a section falls back to general.
    std::optional<SettingsHighlightRequest> request;
    // A highlight takes precedence over a plain category. Its key is looked up first, and the
    // entry's own category, title and description are used only when no item has that key.
    if (args_.highlight) {
        const SettingsSearchEntry& entry = *args_.highlight;
        const std::optional<SettingsSearchItem> item = settingsSearchItemByKey(s, entry.key);
        selected_ = item
                        ? item->category
                        : enumFromName<SettingsCategory>(entry.category, SettingsCategory::general);
        serial_ = 1;
        request = SettingsHighlightRequest{serial_, item ? item->title : entry.title,
                                           item ? item->desc : entry.description};
    } else if (args_.category) {
        selected_ = enumFromName<SettingsCategory>(*args_.category, SettingsCategory::general);
    }
    if (!shown.contains(selected_))
        selected_ = SettingsCategory::general;

    titleBar_ = new TitleDragArea(nullptr, this);
    back_ = new KitButton(KitButtonVariant::ghost, s.back(), titleBar_);
    back_->setButtonSize(KitSize::small);
    back_->setIcon(Icon("arrowLeft"), 14);
    back_->setOnClicked([this] {
        if (args_.onBack)
            args_.onBack();
    });
    title_ = new KitLabel(s.settings(), 14, QFont::DemiBold, kit_colors::textPrimary, titleBar_);

    sidebar_ = new SettingsSidebar(shown, this);
    sidebar_->onSelectCategory = [this](SettingsCategory c) { selectCategory(c); };
    sidebar_->onSearchSelect = [this](const SettingsSearchItem& item) { onSearchSelect(item); };
    sidebar_->shows = [&links](const SettingsSearchItem& item) {
        return settingsItemShown(item, links);
    };
    content_ = new SettingsContent(
        SettingsSectionContext{
            *args_.settings, args_.plugins, args_.controller, links, {}, args_.theme, args_.locale},
        this);
    handle_ = new ResizeHandle(false, &sidebarHandleColors, this);
    handle_->setOnDelta([this](double d) { dragSidebar(d); });

    // Marking the entry doesn't run onSelectCategory, so the content has to be told separately.
    sidebar_->setSelected(selected_);
    content_->show(selected_, request);
    relayout();
    LocaleScope::watch(this, [this] {
        const S texts = LocaleScope::of(this);
        back_->setText(texts.back());
        title_->setText(texts.settings());
        sidebar_->retranslate();
        content_->retranslate();
    });
}

const std::optional<SettingsHighlightRequest>& SettingsPage::highlight() const {
    return content_->scope().request();
}

void SettingsPage::selectCategory(SettingsCategory category) {
    selected_ = category;
    sidebar_->setSelected(category);
    // Without a request the content leaves the scope's present highlight request as it is.
    content_->show(category, std::nullopt);
}

void SettingsPage::onSearchSelect(const SettingsSearchItem& item) {
    selected_ = item.category;
    sidebar_->setSelected(selected_);
    // The serial is raised before use, so after an initial highlight with 1 the first pick gets 2.
    // Picking the same entry twice thus counts as two requests, and its tab is opened again.
    content_->show(selected_, SettingsHighlightRequest{++serial_, item.title, item.desc});
}

void SettingsPage::dragSidebar(double delta) {
    // Width and delta are both logical, as the handle has already divided by the scale. relayout
    // converts the result to widget pixels.
    sidebarWidth_ = dragSidebarWidth(sidebarWidth_, delta);
    relayout();
}

bool SettingsPage::event(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        relayout();
    return QWidget::event(event);
}

void SettingsPage::resizeEvent(QResizeEvent* event) {
    relayout();
    QWidget::resizeEvent(event);
}

void SettingsPage::relayout() {
    const int bar = px(this, kTitleBarHeight);
    const int side = px(this, sidebarWidth_);
    titleBar_->setGeometry(0, 0, width(), bar);
    const QSize backHint = back_->sizeHint();
    // Uses the constant width, not the dragged one, so the back button and title stay put while
    // the sidebar is resized.
    const int backX = px(this, kSettingsSidebarWidth);
    back_->setGeometry(backX, (bar - backHint.height()) / 2, backHint.width(), backHint.height());
    const int titleX = backX + backHint.width() + px(this, 10);
    // The title ends at the middle of the page: at a width of 1000 and a start of 300 it gets 200.
    // It shrinks to 0 when the start lies beyond the middle.
    title_->setGeometry(titleX, 0, std::max(0, width() / 2 - titleX), bar);
    sidebar_->setGeometry(0, bar, side, std::max(0, height() - bar));
    // The one pixel left between sidebar and content is where paintEvent draws the border.
    content_->setGeometry(side + 1, bar, std::max(0, width() - side - 1),
                          std::max(0, height() - bar));
    const int handleW = px(this, kHandleWidth);
    // Centres the handle on the border. At scale 1 with a sidebar of 200 it covers 197 to 204, and
    // its own line falls on 200 to 201, the same column as the painted one.
    handle_->setGeometry(side - handleW / 2, bar, handleW, std::max(0, height() - bar));
    // The handle overlaps both neighbours and must lie above them to receive the pointer over its
    // whole width.
    handle_->raise();
    update();
}

void SettingsPage::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    p->fillRect(p.rect, k.colors.background());
    const double bar = kTitleBarHeight;
    p->fillRect(QRectF(0, 0, p.rect.width(), bar), k.colors.surface1());
    // Dividing by the painter's scale makes the border one device pixel wide at any scale.
    p->setPen(QPen(k.colors.borderDefault(), 1.0 / p.scale));
    p->drawLine(QPointF(0, bar), QPointF(p.rect.width(), bar));
    p->drawLine(QPointF(sidebarWidth_ + 0.5, bar), QPointF(sidebarWidth_ + 0.5, p.rect.height()));
}

void installSettingsLinks(HomeLinks& links) {
    // Both functions below are stored in links and point back to that same object, so it must stay
    // at its address while they are in use. A copy would still consult the original. Reading it at
    // call time means links set later are seen.
    const HomeLinks* window = &links;
    links.makeSettingsPage = [window](const SettingsPageArgs& args, QWidget* parent) -> QWidget* {
        // The page's constructor dereferences settings, so without them no page is made and the
        // caller has to handle null.
        if (!args.settings)
            return nullptr;
        return new SettingsPage(args, *window, parent);
    };
    links.settingsSearchItems = [window] {
        const S s = currentS();
        QList<SettingsSearchEntry> out;
        for (const SettingsSearchItem& item : settingsSearchItems(s)) {
            // The same filter as in the sidebar's search, so an entry hidden there is not offered
            // here either.
            if (settingsItemShown(item, *window))
                out << toSearchEntry(s, item);
        }
        return out;
    };
}

}  // namespace velmora
