// The sidebar: its sections and entries, rebuilt when their structure changes.
#include "widgets/sidebar/sidebar.h"

#include "widgets/sidebar/sidebar_rows.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "models/queue_group_values.h"
#include "models/rss_provider.h"
#include "models/screen_links.h"
#include "models/settings_provider.h"
#include "widgets/common/context_menu.h"
#include "widgets/common/title_drag_area.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/sidebar/update_footer.h"

#include <QEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

// ---- sidebar ------------------------------------------------------------------------------------

Sidebar::Sidebar(DownloadController& controller, SettingsProvider& settings, RssProvider& rss,
                 const HomeLinks& links, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      settings_(settings),
      rss_(rss),
      links_(links),
      dragStrip_(new TitleDragArea(nullptr, this)),
      scroll_(new QScrollArea(this)),
      filterSync_([this] { syncFilters(); }) {
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the column take the viewport's width; the horizontal bar is off, so content that stayed
    // wider could not be scrolled to.
    scroll_->setWidgetResizable(true);
    scroll_->setFocusPolicy(Qt::NoFocus);
    useThinScrollBars(scroll_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(dragStrip_);
    // Stretch 1 hands the scroll area the height left over by the drag strip and the footer, so
    // both stay in place while the entries scroll between them.
    layout->addWidget(scroll_, 1);
    layout->addWidget(new UpdateFooter(nullptr, this));
    // 40 logical units at the current scale, rounded up to whole pixels: a scale of 1.25 gives 50.
    // changeEvent() repeats this formula, so the two must change together.
    dragStrip_->setFixedHeight(int(std::ceil(40 * kitScale(this))));

    // Both device sources are optional links; a null pointer leaves out its connections here and
    // its devices in structureKey() and addDeviceSection().
    if (AccountDeviceSource* account = links_.accountDevices) {
        // Runs before the connections below, so a change signalled during this call goes unheard;
        // the rebuild() at the end of the constructor still reads the list as it stands by then.
        if (account->isAuthenticated())
            account->refreshDevices();
        // One signal drives two slots. This one merely queues its pruning, so the refresh()
        // connected next runs first and the device filter is pruned on a later event-loop turn.
        connect(account, &AccountDeviceSource::changed, this, &Sidebar::onDeviceRosterChanged);
        connect(account, &AccountDeviceSource::changed, this, &Sidebar::refresh);
    }
    if (LocalPairingSource* pairing = links_.localPairing)
        connect(pairing, &LocalPairingSource::changed, this, &Sidebar::refresh);
    // The redraw happens at once, while the filter sync is put off: a burst of changes in one turn
    // refreshes each time but syncs the filters once.
    connect(&controller_, &DownloadController::changed, this, [this] {
        filterSync_.schedule();
        refresh();
    });
    connect(&settings_, &SettingsProvider::changed, this, [this] {
        filterSync_.schedule();
        refresh();
    });
    connect(&rss_, &RssProvider::changed, this, &Sidebar::refresh);
    // A language change needs a full rebuild: section titles are handed over as finished text, and
    // structureKey() holds no language, so refresh() would see no difference.
    LocaleScope::watch(this, [this] { rebuild(); });
    filterSync_.schedule();
    // The first build is direct, so the entries exist when the constructor returns and shownKey_
    // has a value for refresh() to compare with. The sync scheduled above waits for the event
    // loop.
    rebuild();
}

Sidebar::~Sidebar() = default;

void Sidebar::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    p->fillRect(p.rect, p.kit().colors.surface1());
}

void Sidebar::changeEvent(QEvent* event) {
    // The theme scope sets a new font when the interface scale changes.
    if (event->type() == QEvent::FontChange)
        dragStrip_->setFixedHeight(int(std::ceil(40 * kitScale(this))));
    QWidget::changeEvent(event);
}

bool Sidebar::rssActive() const {
    return !rss_.selectedId().isEmpty();
}

// Clears the RSS selection before the action runs, so a refresh caused by the action already finds
// rssActive() false and can draw the new filter as selected. Calling it in the other order would
// draw the task entries unselected in between.
void Sidebar::selectTaskView(const std::function<void()>& action) {
    rss_.select(QString());
    action();
}

void Sidebar::chooseQueue(const QString& queueId) {
    // In the RSS view no queue looks selected, so the tap selects rather than clears.
    const bool toggle = !rssActive();
    // `toggle` has to be read before this call, which clears the RSS selection and would make
    // rssActive() false inside the lambda. Example: with a feed open and the filter still on
    // "main", a tap on "main" sets that filter again instead of clearing it.
    selectTaskView([this, queueId, toggle] {
        if (toggle)
            controller_.toggleQueueFilter(queueId);
        else
            controller_.setQueueFilter(queueId);
    });
}

// Hands the controller the current settings in one call. It runs through filterSync_, so it sees
// the settings as they are at the end of a burst of changes, not at the first of them.
void Sidebar::syncFilters() {
    controller_.syncSidebarFilters(settings_.showSidebarCategory(), settings_.defaultQueueId(),
                                   settings_.showSidebarQueues(), settings_.visibleCategories());
}

void Sidebar::onDeviceRosterChanged() {
    QPointer<Sidebar> self = this;
    // Queued, so the controller's filter is not altered while the source is still emitting its
    // signal. Qt also drops the call if the sidebar, its context object, is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self || !self->links_.accountDevices)
                return;
            // The roster is read when the call runs, not when the signal came, so several queued
            // calls all prune against the newest list.
            QSet<QString> ids;
            for (const AccountDevice& d : self->links_.accountDevices->remoteDevices())
                ids.insert(d.deviceId);
            self->controller_.pruneDeviceFilter(ids);
        },
        Qt::QueuedConnection);
}

SidebarRow* Sidebar::row(const QString& key) const {
    // Entries are guarded pointers that turn null when Qt deletes the widget, hence the test
    // before each use.
    for (const auto& r : rows_) {
        if (r && r->key == key)
            return r;
    }
    return nullptr;
}

// Keys come in display order, since the builders append to rows_ as they lay out. The empty-RSS
// hint and the local device rows are not in rows_ and so are missing here.
QStringList Sidebar::rowKeys() const {
    QStringList keys;
    for (const auto& r : rows_) {
        if (r)
            keys << r->key;
    }
    return keys;
}

// A text fingerprint of what decides which rows exist and of values fixed when a row is built.
// Counts are left out because rows read them while painting; including them would rebuild the
// column on each progress change. A new condition in a section builder needs its counterpart here,
// or refresh() will not notice it.
QString Sidebar::structureKey() const {
    QStringList parts;
    const auto flag = [](bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); };
    parts << flag(settings_.showSidebarStatus()) << flag(settings_.showSidebarQueues())
          << flag(settings_.sidebarQueuesExpanded()) << flag(settings_.showSidebarRss())
          << flag(settings_.sidebarRssExpanded()) << flag(settings_.showSidebarCategory())
          << flag(settings_.sidebarCategoryExpanded()) << flag(settings_.sidebarDeviceExpanded())
          << flag(rssActive());
    // Three states matter: unset ("-") lets the device lists decide, while "1" and "0" force the
    // section on or off.
    const auto device = settings_.showSidebarDevice();
    parts << (device ? flag(*device) : QStringLiteral("-"));
    // Only the step across zero counts, because the ungrouped entry exists while there are such
    // tasks: going from 3 to 2 keeps the key, going from 1 to 0 changes it.
    parts << flag(controller_.countForQueue(QString()) > 0);
    for (const DownloadQueue& q : controller_.queues())
        parts << q.queueId;
    // The bars keep neighbouring lists apart. With no categories or devices, a queue "a" ends the
    // key in "a,|,|,|" and a feed "a" in "|,a,|,|"; without the bars both would end in "a".
    parts << QStringLiteral("|");
    for (const auto& source : rss_.sources())
        parts << source.id;
    parts << QStringLiteral("|");
    for (const CustomCategory& c : settings_.visibleCategories())
        parts << c.id + c.name + QString::number(int(c.icon));
    parts << QStringLiteral("|");
    if (AccountDeviceSource* account = links_.accountDevices) {
        // Name and platform belong here because the device rows capture their label and icon when
        // built.
        for (const AccountDevice& d : account->remoteDevices())
            parts << d.deviceId + d.name + d.platform;
    }
    if (LocalPairingSource* pairing = links_.localPairing) {
        // Local device rows get their data at construction and are outside rows_, so a change of
        // the online flag can reach them from here only through a rebuild.
        for (const LocalDeviceInfo& d : pairing->devices())
            parts << d.name + flag(d.online);
    }
    return parts.join(QLatin1Char(','));
}

// The common path for change signals: rebuild if the structure differs, otherwise keep the widgets
// and repaint them. Keeping them preserves such things as hover state during frequent progress
// updates.
void Sidebar::refresh() {
    if (structureKey() != shownKey_) {
        rebuild();
        return;
    }
    for (const auto& r : rows_) {
        if (!r)
            continue;
        // Queue and RSS rows hold state beyond what they read while painting, so update() alone
        // would not bring them up to date.
        if (auto* q = dynamic_cast<QueueRow*>(r.data()))
            q->refreshActions();
        if (auto* rr = dynamic_cast<RssRow*>(r.data()))
            rr->refreshState();
        r->update();
    }
}

void Sidebar::rebuild() {
    // The key is taken before building, so the next refresh() compares against the state this
    // column was made from.
    shownKey_ = structureKey();
    // Forget the old rows before the builders append new ones; their widgets live on in the old
    // column until the swap at the end.
    rows_.clear();
    auto* column = new QWidget();
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, int(8 * kitScale(this)));
    layout->setSpacing(0);
    if (settings_.showSidebarStatus())
        addStatusSection(layout);
    if (settings_.showSidebarQueues())
        addQueueSection(layout);
    if (settings_.showSidebarRss())
        addRssSection(layout);
    if (settings_.showSidebarCategory())
        addCategorySection(layout);
    // Called without a setting check, unlike the others, because this section may be shown by its
    // device lists when the setting is unset.
    addDeviceSection(layout);
    // Takes up spare height, so a short list stays at the top instead of spreading out.
    layout->addStretch(1);
    setSeeThroughContent(scroll_, column);  // deletes the previous column
}

void Sidebar::addSectionHeader(QVBoxLayout* layout, const QString& key, const QString& title,
                               void (SettingsProvider::*hide)(bool), std::optional<bool> expanded,
                               void (SettingsProvider::*setExpanded)(bool),
                               std::function<void()> onAdd) {
    // The gap goes between sections: the first header finds an empty layout and gets none,
    // whichever section that happens to be.
    if (layout->count() > 0)
        layout->addSpacing(int(8 * kitScale(this)));
    auto* header = new SectionHeaderRow(title, expanded, layout->parentWidget());
    header->key = QStringLiteral("header:") + key;
    // Collapsing needs both the state and its setter; the status section passes neither, so its
    // header does not react to a tap.
    if (expanded && setExpanded) {
        // The state is captured as built, and a tap writes its opposite. That holds because the
        // expanded flags are part of structureKey(), so a changed flag yields a new header with a
        // new capture.
        const bool open = *expanded;
        header->setOnActivate([this, setExpanded, open] { (settings_.*setExpanded)(!open); });
    }
    // An empty function means the header gets no add action.
    if (onAdd)
        header->setAddAction(std::move(onAdd));
    header->onSecondaryTap = [this, hide](const QPoint& at) {
        const S s = LocaleScope::of(this);
        const KitContext k = KitContext::of(this);
        // The menu item can be chosen after the sidebar has gone, so it holds a guarded pointer
        // and tests it before touching settings_.
        QPointer<Sidebar> self = this;
        showContextMenu(this, at,
                        {ContextMenuItem{Icon("eyeOff"), s.hideSection(), k.colors.textSecondary(),
                                         [self, hide] {
                                             if (self)
                                                 (self->settings_.*hide)(false);
                                         }}});
    };
    rows_.append(header);
    layout->addWidget(header);
}

void Sidebar::addStatusSection(QVBoxLayout* layout) {
    const S s = LocaleScope::of(this);
    addSectionHeader(layout, QStringLiteral("status"), s.sidebarStatus(),
                     &SettingsProvider::setShowSidebarStatus);
    for (StatusTab tab : {StatusTab::all, StatusTab::downloading, StatusTab::completed,
                          StatusTab::paused, StatusTab::error, StatusTab::seeding}) {
        // This function runs when the row paints, so icon, label, count and selection are current
        // without a rebuild.
        auto* row = new NavRow(
            [this, tab] {
                const S s = LocaleScope::of(this);
                const DownloadController::ShownCounts& counts = controller_.shownCounts();
                // In the RSS view no status looks selected, although the controller still keeps
                // its tab.
                NavData d{statusTabIcon(tab), statusTabLabel(s, tab), counts.forTab(tab),
                          !rssActive() && controller_.statusTab() == tab};
                if (tab == StatusTab::downloading)
                    d.activityDot = counts.downloading > 0;
                if (tab == StatusTab::seeding)
                    d.activityDot = counts.seeding > 0;
                return d;
            },
            layout->parentWidget());
        row->key = QStringLiteral("status:") + enumName(tab);
        // Capturing a bare `this` is sound in row handlers: the rows are descendants of the
        // sidebar and are destroyed with it.
        row->setOnActivate(
            [this, tab] { selectTaskView([this, tab] { controller_.setStatusTab(tab); }); });
        rows_.append(row);
        layout->addWidget(row);
    }
}

void Sidebar::addQueueSection(QVBoxLayout* layout) {
    const S s = LocaleScope::of(this);
    const bool open = settings_.sidebarQueuesExpanded();
    addSectionHeader(layout, QStringLiteral("queues"), s.sidebarQueues(),
                     &SettingsProvider::setShowSidebarQueues, open,
                     &SettingsProvider::setSidebarQueuesExpanded,
                     [this] { showCreateQueueDialog(); });
    // The header is already in place, so a collapsed section can still be opened, hidden or used
    // to create a queue.
    if (!open)
        return;
    QWidget* parent = layout->parentWidget();
    // An empty queue ID stands for tasks outside any queue. The same condition is in
    // structureKey(); the two must stay equal for this entry to come and go.
    if (controller_.countForQueue(QString()) > 0) {
        auto* row = new NavRow(
            [this] {
                return NavData{QStringLiteral("inbox"), LocaleScope::of(this).ungroupedTasks(),
                               controller_.countForQueue(QString()),
                               !rssActive() && controller_.queueFilter() == QString()};
            },
            parent);
        row->key = QStringLiteral("queue:");
        row->setOnActivate([this] { chooseQueue(QString()); });
        rows_.append(row);
        layout->addWidget(row);
    }
    const bool canManage = static_cast<bool>(links_.showQueueManagerDialog);
    for (const DownloadQueue& queue : controller_.queues()) {
        // A copy, because the handlers below outlive this loop and its reference.
        const QString id = queue.queueId;
        auto* row = new QueueRow(controller_, id, rssActive(), parent);
        row->key = QStringLiteral("queue:") + id;
        row->setOnActivate([this, id] { chooseQueue(id); });
        row->addAction(queue.running ? QStringLiteral("pause") : QStringLiteral("play"), false,
                       [this, id] { toggleQueue(id); })
            ->setProperty("available", true);
        // The handler calls the link without testing it, so `available` has to be false when the
        // link is empty.
        row->addAction(QStringLiteral("settings2"), false,
                       [this, id] { links_.showQueueManagerDialog(this, controller_, id); })
            ->setProperty("available", canManage);
        // The built-in "main" and "later" queues get the action marked unavailable.
        row->addAction(QStringLiteral("trash2"), true, [this, id] { showDeleteQueueDialog(id); })
            ->setProperty("available", isDeletableQueue(id));
        row->onSecondaryTap = [this, id](const QPoint& at) { showQueueMenu(id, at); };
        rows_.append(row);
        layout->addWidget(row);
    }
}

void Sidebar::addRssSection(QVBoxLayout* layout) {
    const S s = LocaleScope::of(this);
    const bool open = settings_.sidebarRssExpanded();
    // Stays empty without a wizard link, and the header then has no add action.
    std::function<void()> subscribe;
    if (links_.showRssWizardDialog)
        subscribe = [this] { links_.showRssWizardDialog(this, rss_, controller_); };
    addSectionHeader(layout, QStringLiteral("rss"), s.sidebarRss(),
                     &SettingsProvider::setShowSidebarRss, open,
                     &SettingsProvider::setSidebarRssExpanded, subscribe);
    if (!open)
        return;
    QWidget* parent = layout->parentWidget();
    const auto sources = rss_.sources();
    if (sources.isEmpty()) {
        // The hint is a plain label, not a row, so it has no key and refresh() skips it.
        layout->addWidget(sidebarHintLabel(s.rssSidebarEmptyHint(), parent));
        return;
    }
    const bool canManage = static_cast<bool>(links_.showRssManagerDialog);
    for (const auto& source : sources) {
        const QString id = source.id;
        auto* row = new RssRow(rss_, id, parent);
        row->key = QStringLiteral("rss:") + id;
        // Selects the feed directly: going through selectTaskView() would clear the selection
        // first and is meant for leaving this view.
        row->setOnActivate([this, id] { rss_.select(id); });
        row->addAction(QStringLiteral("refreshCw"), false, [this, id] { rss_.refresh(id); })
            ->setProperty("available", true);
        row->addAction(QStringLiteral("settings2"), false,
                       [this, id] { links_.showRssManagerDialog(this, rss_, controller_, id); })
            ->setProperty("available", canManage);
        row->addAction(QStringLiteral("trash2"), true, [this, id] { showDeleteRssDialog(id); })
            ->setProperty("available", true);
        row->onSecondaryTap = [this, id](const QPoint& at) { showRssMenu(id, at); };
        rows_.append(row);
        layout->addWidget(row);
        // Gives the new row its current state right away, through the same call refresh() makes
        // later, once its actions are in place.
        row->refreshState();
    }
}

void Sidebar::addCategorySection(QVBoxLayout* layout) {
    const S s = LocaleScope::of(this);
    const bool open = settings_.sidebarCategoryExpanded();
    addSectionHeader(layout, QStringLiteral("category"), s.sidebarCategory(),
                     &SettingsProvider::setShowSidebarCategory, open,
                     &SettingsProvider::setSidebarCategoryExpanded);
    if (!open)
        return;
    for (const CustomCategory& category : settings_.visibleCategories()) {
        const QString id = category.id;
        // Looks the category up by ID at each paint instead of capturing it, so edits to name or
        // icon show up. If it has vanished before the next rebuild, the row draws empty data.
        auto* row = new NavRow(
            [this, id] {
                const QList<CustomCategory> visible = settings_.visibleCategories();
                for (const CustomCategory& c : visible) {
                    if (c.id != id)
                        continue;
                    const auto& filter = controller_.customCategoryFilter();
                    return NavData{categoryIconName(c.icon),
                                   categoryLabel(LocaleScope::of(this), c),
                                   controller_.countForUnifiedCategory(c, visible),
                                   !rssActive() && filter && filter->id == id};
                }
                return NavData{};
            },
            layout->parentWidget());
        row->key = QStringLiteral("category:") + id;
        // The category is looked up again on the tap, and the visible list goes with it to the
        // controller. If the category is gone, the tap still leaves the RSS view but sets no
        // filter.
        row->setOnActivate([this, id] {
            selectTaskView([this, id] {
                const QList<CustomCategory> visible = settings_.visibleCategories();
                for (const CustomCategory& c : visible) {
                    if (c.id == id)
                        controller_.setCustomCategoryFilter(c, visible);
                }
            });
        });
        row->onSecondaryTap = [this, id](const QPoint& at) { showCategoryMenu(id, at); };
        rows_.append(row);
        layout->addWidget(row);
    }
}

void Sidebar::addDeviceSection(QVBoxLayout* layout) {
    AccountDeviceSource* account = links_.accountDevices;
    LocalPairingSource* pairing = links_.localPairing;
    const QList<AccountDevice> remote = account ? account->remoteDevices() : QList<AccountDevice>();
    const QList<LocalDeviceInfo> local = pairing ? pairing->devices() : QList<LocalDeviceInfo>();
    // With the setting unset, one paired local device is enough to show the section even when the
    // account has no others.
    if (!deviceSectionShown(settings_.showSidebarDevice(), !remote.isEmpty(), !local.isEmpty()))
        return;
    const S s = LocaleScope::of(this);
    const bool open = settings_.sidebarDeviceExpanded();
    addSectionHeader(layout, QStringLiteral("device"), s.deviceSection(),
                     &SettingsProvider::setShowSidebarDevice, open,
                     &SettingsProvider::setSidebarDeviceExpanded);
    if (!open)
        return;
    QWidget* parent = layout->parentWidget();
    // Shared ending for rows that act as device filters: key, tap, tracking in rows_ and layout.
    // It captures by reference, so it must not be kept beyond this function.
    auto add = [&](NavRow* row, const QString& key, std::function<void()> tap) {
        row->key = key;
        row->setOnActivate(std::move(tap));
        rows_.append(row);
        layout->addWidget(row);
    };
    // The device filter has three forms: no value means all devices, an empty string means this
    // device, and any other string is a remote device's ID. This row uses the first and shows no
    // count.
    add(new NavRow(
            [this] {
                return NavData{QStringLiteral("globe"), LocaleScope::of(this).allDevices(),
                               std::nullopt, !rssActive() && !controller_.deviceFilter()};
            },
            parent),
        QStringLiteral("device:*"),
        [this] { selectTaskView([this] { controller_.setDeviceFilter(std::nullopt); }); });
    // Uses the empty string, which must not be confused with no value: that would select all
    // devices. The platform is fixed to "linux", giving the "monitor" glyph.
    add(new NavRow(
            [this] {
                NavData d{deviceTypeIconName(QStringLiteral("linux")),
                          LocaleScope::of(this).thisDevice(), controller_.countForDevice(QString()),
                          !rssActive() && controller_.deviceFilter() == QString()};
                d.online = true;
                return d;
            },
            parent),
        QStringLiteral("device:"),
        [this] { selectTaskView([this] { controller_.setDeviceFilter(QString()); }); });
    const QList<AccountDevice> all = account ? account->devices() : QList<AccountDevice>();
    for (const AccountDevice& device : remote) {
        const QString id = device.deviceId;
        // Worked out against the account's full device list, not just the remote ones.
        const QString label = deviceLabel(device, all);
        const QString icon = deviceTypeIconName(device.platform);
        const bool online = device.isOnline;
        add(new NavRow(
                [this, id, label, icon, online] {
                    NavData d{icon, label, controller_.countForDevice(id),
                              !rssActive() && controller_.deviceFilter() == id};
                    d.online = online;
                    return d;
                },
                parent),
            QStringLiteral("device:") + id,
            [this, id] { selectTaskView([this, id] { controller_.setDeviceFilter(id); }); });
    }
    // Local devices are listed for information: they get no key, no tap handler and no filter
    // here.
    for (const LocalDeviceInfo& device : local)
        layout->addWidget(new LocalDeviceRow(device, parent));
    if (links_.showAddDeviceDialog) {
        auto* addRow = new NavRow(
            [this] {
                return NavData{QStringLiteral("plus"), LocaleScope::of(this).addDeviceEntry()};
            },
            parent);
        addRow->key = QStringLiteral("device:add");
        // Opens the dialog without selectTaskView(), so the current view and filters stay as they
        // are.
        addRow->setOnActivate([this] { links_.showAddDeviceDialog(this); });
        rows_.append(addRow);
        layout->addWidget(addRow);
    }
}

}  // namespace velmora
