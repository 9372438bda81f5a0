/*
 * Shows the selected download task in a side or bottom panel with General, Queue, Log and Advanced
 * tabs, or a hint when nothing is selected. refresh() drives it all: it runs on each controller
 * change, on tab changes and on one second tickers. It rebuilds the body when the task changes and
 * the tab when the string from tabShape() changes, and otherwise just pushes new values into the
 * existing widgets. The row functions turn a task into plain row descriptions, with callbacks that
 * guard against the controller or widget having gone. The chosen tab lives in a shared memory
 * object that outlasts a single panel.
 */
#include "widgets/detail/detail_panel.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "models/rss_provider.h"
#include "services/desktop_actions.h"
#include "widgets/common/file_type_icon.h"
#include "widgets/common/number_selector.h"
#include "widgets/common/queue_select_row.h"
#include "widgets/common/task_proxy_selector.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/detail/detail_parts.h"
#include "widgets/detail/detail_texts.h"
#include "widgets/detail/group_detail_panel.h"
#include "widgets/detail/progress_section.h"
#include "widgets/detail/seed_limits_dialog.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/task_list/task_columns.h"
#include "widgets/task_list/task_list_item.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace velmora {

namespace {

// An error message starting with this tag gets the button for retrying without the plugin.
// tabShape() and buildGeneralTab() both test for it and must agree.
constexpr auto kPluginPrefix = u"[插件]";

// A vertical 1 px line in the border colour.
class VerticalRule final : public QWidget {
public:
    explicit VerticalRule(QWidget* parent) : QWidget(parent) { setFixedWidth(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        p->fillRect(p.rect, p.kit().colors.borderDefault());
    }
};

// A rule above the footer.
class FooterBox final : public QWidget {
public:
    explicit FooterBox(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        // The line is drawn inside the box; the layout's top margin of 10 in buildFooter() keeps
        // the buttons clear of it.
        p->fillRect(QRectF(0, 0, p.rect.width(), 1), p.kit().colors.borderDefault());
    }
};

// The box has no parent yet; the caller must hand it to a layout or scroll area that takes
// ownership. The inner widget becomes a child of the box.
QWidget* padded(QWidget* inner, const QMargins& margins) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    layout->addWidget(inner);
    return box;
}

// Does nothing when the window has no toast host, so a missing host does not break the action that
// reports through it. The toast stays for 2 s, not the default 5.
void toast(QWidget* context, const QString& text) {
    if (auto* toasts = VelmSonner::find(context))
        toasts->show({text, {}, ToastVariant::primary, 2000});
}

}  // namespace

// The file type tile, the name and the status line with the boost badge.
class FileHeader final : public QWidget {
public:
    FileHeader(const DownloadTask& task, QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 12, 14, 8);
        row->setSpacing(10);
        // The tile's corner radius is read once here, so update() does not change it.
        const KitContext k = KitContext::of(parent);
        tile_ = new FileTypeIconTile(task.fileExtension(), 40, k.metrics.brCard(), this);
        row->addWidget(tile_, 0, Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        name_ = new DetailText(this, 14, QFont::DemiBold);
        status_ = new KitLabel(QString(), 12, QFont::Normal, kit_colors::textMuted, this);
        status_->setTextFormat(Qt::PlainText);
        boost_ = new KitLabel(
            QString(), 12, QFont::Medium, [](const KitContext&) { return status_colors::amber; },
            this);
        auto* statusRow = new QHBoxLayout;
        statusRow->setSpacing(4);
        statusRow->addWidget(status_);
        statusRow->addWidget(boost_);
        statusRow->addStretch(1);
        column->addWidget(name_);
        column->addLayout(statusRow);
        row->addLayout(column, 1);
    }
    // Fills in the texts, which the constructor leaves empty, so it has to run after construction.
    // The name hides QWidget::update(); a plain repaint of this class needs the qualified call.
    void update(const DownloadTask& task, bool boosted) {
        tile_->setExtension(task.fileExtension());
        name_->set(task.fileName(), 2, DetailText::Tone::primary);
        status_->setText(task.statusText());
        boost_->setVisible(boosted);
        if (boosted)
            boost_->setText(QStringLiteral("· ⚡ ") + LocaleScope::of(this).detailBoostActive());
    }
    QString statusText() const { return status_->text(); }

private:
    FileTypeIconTile* tile_;
    DetailText* name_;
    KitLabel* status_;
    KitLabel* boost_;
};

// ---- rows ---------------------------------------------------------------------------------------

QList<InfoRowSpec> generalFieldRows(QWidget* context, DownloadController& controller,
                                    RssProvider* rss, const DownloadTask& task) {
    const S s = LocaleScope::of(context);
    using Tone = InfoRowSpec::Tone;
    // Rows appear in the order they are appended. The keys are fixed strings that tell the rows
    // apart, so a new row needs a key of its own.
    QList<InfoRowSpec> rows;
    // The returned pointer refers into the list and may dangle after the next append. Finish
    // changing one row before adding another.
    const auto row = [&](const char* key, const QString& label, const QString& value) {
        InfoRowSpec spec;
        spec.key = QLatin1String(key);
        spec.label = label;
        spec.value = value;
        rows.append(spec);
        return &rows.last();
    };
    // The row callbacks may run after the controller is gone, so they hold a guarded pointer and
    // test it on each use.
    QPointer<DownloadController> c = &controller;
    // The row is left out both when the task has no group and when the controller does not know
    // the group id.
    if (const auto group =
            task.groupId().isEmpty() ? std::nullopt : controller.groupById(task.groupId())) {
        InfoRowSpec* r = row("group", s.groupMemberOfLabel(), group->displayName());
        r->tone = Tone::accent;
        r->maxLines = 1;
        r->trailingIcon = Icon("link");
        r->onTap = [c, id = task.groupId()] {
            if (c)
                c->selectGroup(id);
        };
    }
    // A source that is no longer listed, or a missing provider, still gives a row: it shows the
    // raw source id, with no icons and no tap action.
    if (!task.rssSourceId().isEmpty()) {
        std::optional<bindings::RssSourceEntry> source;
        for (const auto& entry : rss ? rss->sources() : QList<bindings::RssSourceEntry>()) {
            if (entry.id == task.rssSourceId())
                source = entry;
        }
        InfoRowSpec* r =
            row("rss", s.rssSourceLabel(), source ? rssDisplayName(*source) : task.rssSourceId());
        r->maxLines = 1;
        if (source) {
            r->tone = Tone::accent;
            r->leadingIcon = Icon("rss");
            r->trailingIcon = Icon("link");
            QPointer<RssProvider> provider = rss;
            r->onTap = [provider, id = task.rssSourceId()] {
                if (provider)
                    provider->select(id);
            };
        }
    }
    row("path", s.infoPath(), task.saveDir());
    {
        // A password in the link's user information stays off the screen; copy takes it whole.
        InfoRowSpec* r = row("url", s.infoUrl(), proxyUrlForDisplay(task.url()));
        r->maxLines = 3;
        // The display text may differ from the link, so the copy value is set separately to the
        // full address.
        r->copyValue = task.url();
    }
    if (!task.referrer().isEmpty()) {
        InfoRowSpec* r = row("referrer", s.infoSourcePage(), proxyUrlForDisplay(task.referrer()));
        r->maxLines = 3;
        r->copyValue = task.referrer();
        // Only web links go to the system's opener; others stay shown and copyable.
        if (isOpenableWebLink(task.referrer())) {
            r->actionIcon = Icon("externalLink");
            // Surrounding spaces are trimmed before parsing, while the copy value above keeps the
            // text as stored.
            r->onAction = [link = task.referrer()] { openExternalUrl(QUrl(link.trimmed())); };
        }
    }
    // A link without a host (eD2k) names its protocol once.
    const QString site = task.siteLabel();
    // Joins protocol and site, so HTTP with the site label "files" reads "HTTP · files".
    // BitTorrent tasks, and sites whose label equals the protocol, show the site label alone to
    // avoid saying the same thing twice.
    row("source", s.infoProtocolSource(),
        task.siteKey() == QLatin1String("bt") || site == task.protocolLabel()
            ? site
            : task.protocolLabel() + QStringLiteral(" · ") + site);
    row("started", s.infoStartedAt(), formatWhen(task.createdAt(), s));
    const bool completed = task.status() == TaskStatus::completed;
    // Both rows need the completion time, which can be absent even on a completed task. A task
    // created at 10:00:00 and completed at 10:02:30 passes 150 seconds to the formatter.
    if (completed && task.completedAt()) {
        row("completed", s.infoCompletedAt(), formatDateTime(*task.completedAt()));
        row("duration", s.infoDuration(),
            formatDuration(task.createdAt().secsTo(*task.completedAt()), s));
    }
    row("queue", s.colQueue(), detailQueueLabel(s, controller, task.queueId()));
    // The rows below concern BitTorrent uploading and seeding; other protocols end here.
    if (task.protocolLabel() != QLatin1String("BT"))
        return rows;
    // A task waiting for its turn to seed counts as seeding for the rows below, though refresh()
    // runs the seed ticker just for active seeding.
    const bool seedingNow = task.seedingStatus() == SeedingStatus::seeding ||
                            task.seedingStatus() == SeedingStatus::queued;
    row("uploaded", s.uploadedTotal(),
        task.uploadedBytes() < 1 ? QStringLiteral("—")
                                 : DownloadTask::formatBytes(task.uploadedBytes()));
    if (completed && seedingNow && task.uploadSpeedBps() > 0)
        row("upSpeed", s.infoSpeed(),
            QStringLiteral("↑ ") + DownloadTask::formatBytes(task.uploadSpeedBps()) +
                QStringLiteral("/s"));
    row("ratio", s.seedRatio(), seedRatioText(task.uploadedBytes(), task.downloadedBytes()));
    // Counts what was uploaded after completion. With 300 MB uploaded in total, 100 MB of it
    // before completion, and 200 MB downloaded, this row compares 200 with 200 where the row above
    // compares 300 with 200.
    if (task.uploadedAtCompletion() > 0)
        row("ratioAfter", s.seedRatioAfter(),
            seedRatioText(task.uploadedBytes() - task.uploadedAtCompletion(),
                          task.downloadedBytes()));
    if (completed && seedingNow)
        row("seedTime", s.seedTime(),
            formatDuration(
                std::chrono::duration_cast<std::chrono::seconds>(task.liveSeedingTime()).count(),
                s));
    if (task.seedingStatus() != SeedingStatus::none)
        row("seeding", s.seedingStatus(), task.seedingStatusText());
    if (completed) {
        InfoRowSpec* r = row("seedLimits", s.btSeedLimitsTitle(), seedLimitsValue(s, task));
        r->actionIcon = Icon("pencil");
        r->actionTooltip = s.btSeedLimitsTitle();
        QPointer<QWidget> ctx = context;
        // Captures a copy of the task, so the dialog opens with the values from the refresh that
        // built this row.
        r->onAction = [ctx, c, task] {
            if (ctx && c)
                showSeedLimitsDialog(ctx, *c, task);
        };
    }
    return rows;
}

QList<InfoRowSpec> advancedRows(QWidget* context, DownloadController& controller,
                                const DownloadTask& task) {
    const S s = LocaleScope::of(context);
    QList<InfoRowSpec> rows;
    const auto row = [&](const char* key, const QString& label, const QString& value) {
        InfoRowSpec spec;
        spec.key = QLatin1String(key);
        spec.label = label;
        spec.value = value;
        // A fixed label width lines up the values of this tab in one column.
        spec.labelWidth = 80;
        rows.append(spec);
        return &rows.last();
    };
    row("checksum", s.taskChecksum(),
        task.checksum().isEmpty() ? s.detailNotSet() : task.checksum());
    const QString protocol = task.protocolLabel();
    // The eD2k daemon reaches its peers directly; no proxy applies to it.
    if (protocol != QLatin1String("ED2K"))
        row("proxy", s.taskProxy(), proxyChoiceText(s, task.proxyUrl()));
    // The route row appears just for tasks that carry an automatic route.
    if (!task.autoRoute().isEmpty())
        row("route", s.taskRoute(), s.taskRouteLabel(task.autoRoute()));
    // The thread setting is offered for HTTP and FTP tasks. A stored count below 1 is shown as
    // automatic.
    if (protocol == QLatin1String("HTTP") || protocol == QLatin1String("FTP")) {
        InfoRowSpec* r = row(
            "threads", s.configuredThreads(),
            task.configuredSegments() < 1 ? s.auto_() : s.infoThreads(task.configuredSegments()));
        // A completed task keeps the row but loses the edit button.
        if (task.status() != TaskStatus::completed) {
            r->actionIcon = Icon("pencil");
            r->actionTooltip = s.editThreads();
            QPointer<QWidget> ctx = context;
            QPointer<DownloadController> c = &controller;
            r->onAction = [ctx, c, task] {
                if (ctx && c)
                    showEditThreadsDialog(ctx, *c, task);
            };
        }
    }
    return rows;
}

// ---- panel --------------------------------------------------------------------------------------

DetailPanel::DetailPanel(const DetailPanelArgs& args, std::shared_ptr<DetailPanelMemory> memory,
                         QWidget* parent)
    : QWidget(parent), args_(args), memory_(std::move(memory)), controller_(args.controller) {
    // The frame builder returns the layout that the hint or the body goes into. It has to exist
    // before the first refresh(), which fills it.
    bodyLayout_ = buildDetailFrame(this, args_.underList, args_.onTogglePosition, args_.onClose);
    if (controller_)
        connect(controller_, &DownloadController::changed, this, &DetailPanel::refresh);
    refresh();
}

DetailPanel::~DetailPanel() = default;

void DetailPanel::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    p->fillRect(p.rect, p.kit().colors.surface1());
}

bool DetailPanel::showsHint() const {
    return showingHint_;
}

QString DetailPanel::statusText() const {
    return header_ ? header_->statusText() : QString();
}

// updateGeneral() also uses this to tell whether a plugin is at work, so the ticker carries state
// as well as timing.
bool DetailPanel::pluginTickerActive() const {
    return pluginTicker_ && pluginTicker_->isActive();
}

bool DetailPanel::seedTickerActive() const {
    return seedTicker_ && seedTicker_->isActive();
}

// Can be called on each refresh: a ticker that already runs is left alone, so frequent controller
// changes do not keep pushing back its next tick. Passing false destroys it.
void DetailPanel::syncTicker(std::unique_ptr<Timer>& ticker, bool run) {
    if (!run) {
        ticker.reset();
        return;
    }
    if (ticker)
        return;
    ticker = Clock::instance().createTimer();
    ticker->setSingleShot(false);
    ticker->setCallback([this] { refresh(); });
    ticker->start(1000);
}

void DetailPanel::selectTab(int tab) {
    // Choosing the current tab again does no work, so its widgets and scroll position are kept.
    if (tab == memory_->tab)
        return;
    memory_->tab = tab;
    // An empty shape matches no result of tabShape(), so the refresh below has to rebuild the tab.
    builtShape_.clear();
    refresh();
}

// Order matters here: settle the tab first, then the tickers, then the body, then the tab's
// widgets, and last their values. Each later step reads what the earlier ones set.
void DetailPanel::refresh() {
    const std::optional<DownloadTask> task =
        controller_ ? controller_->selectedTask() : std::nullopt;
    if (!task) {
        // Forgetting the task means that selecting the same one again after the hint opens on the
        // General tab.
        memory_->lastTaskId.reset();
        syncTicker(pluginTicker_, false);
        syncTicker(seedTicker_, false);
        // The hint is already up, so there is nothing to rebuild on further changes while no task
        // is selected.
        if (showingHint_)
            return;
        clearLayout(bodyLayout_);
        // The widgets behind these pointers have just been cleared away. statusText() relies on a
        // null header to return an empty string.
        header_ = nullptr;
        tabBar_ = nullptr;
        body_ = nullptr;
        builtTaskId_.clear();
        auto* hint = new KitLabel(LocaleScope::of(this).selectTaskHint(), 13, QFont::Normal,
                                  kit_colors::textMuted, this);
        hint->setAlignment(Qt::AlignCenter);
        bodyLayout_->addWidget(hint, 1);
        showAddedChildren(this);
        showingHint_ = true;
        return;
    }
    // Another task starts on the General tab. A panel created anew for the same task finds its id
    // in the shared memory and keeps the tab.
    if (memory_->lastTaskId != task->id()) {
        memory_->lastTaskId = task->id();
        memory_->tab = kTabGeneral;
    }
    // Plugin work is followed just for completed tasks. While it lasts, the ticker refreshes the
    // panel each second even if the controller reports no change.
    const bool pluginActive =
        task->status() == TaskStatus::completed && controller_->isPluginProcessing(task->id());
    syncTicker(pluginTicker_, pluginActive);
    syncTicker(seedTicker_, task->status() == TaskStatus::completed &&
                                task->seedingStatus() == SeedingStatus::seeding);
    // The body is rebuilt on a change of task, not on a change of its data, so progress updates
    // leave the widgets in place.
    if (showingHint_ || builtTaskId_ != task->id())
        buildBody(*task);
    header_->update(*task, controller_->boostedTaskId() == task->id());
    tabBar_->setCurrent(memory_->tab);
    // Compares the widgets the task needs now with those last built. A difference, such as another
    // primary button text, rebuilds the tab; the values are then filled in either way.
    if (tabShape(*task) != builtShape_)
        buildTab(*task);
    updateTab(*task);
}

// Builds the header, the tab bar and an empty tab area. It leaves builtShape_ empty, so refresh()
// goes on to fill that area through buildTab().
void DetailPanel::buildBody(const DownloadTask& task) {
    clearLayout(bodyLayout_);
    showingHint_ = false;
    builtTaskId_ = task.id();
    builtShape_.clear();
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new FileHeader(task, body_);
    column->addWidget(header_);
    const S s = LocaleScope::of(this);
    // The number the bar reports is stored as memory_->tab and compared with the kTab constants,
    // so the order of these labels has to agree with them.
    tabBar_ = new DetailTabBar(
        {s.detailTabGeneral(), s.detailTabQueue(), s.detailTabLog(), s.detailTabAdvanced()},
        memory_->tab, [this](int tab) { selectTab(tab); }, body_);
    auto* tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(14, 2, 14, 8);
    tabRow->addWidget(tabBar_);
    tabRow->addStretch(1);
    column->addLayout(tabRow);
    tabLayout_ = new QVBoxLayout;
    tabLayout_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(tabLayout_, 1);
    bodyLayout_->addWidget(body_, 1);
    // Qt leaves a child hidden when it is added to a parent that is already visible, so new
    // widgets have to be shown explicitly.
    showAddedChildren(this);
}

// Describes as a string everything that decides which widgets the current tab contains. A new
// condition in a build function that can change during a task's life must be reflected here, or
// the tab keeps its old widgets.
QString DetailPanel::tabShape(const DownloadTask& task) const {
    QString shape = task.id() + QLatin1Char('/') + QString::number(memory_->tab);
    switch (memory_->tab) {
        case kTabQueue: {
            const bool seeding = task.seedingStatus() == SeedingStatus::seeding ||
                                 task.seedingStatus() == SeedingStatus::queued;
            const TaskStatus st = task.status();
            // Pausing applies to a task that is downloading, pending or preparing, and to a
            // completed one that still seeds or waits to.
            shape += st == TaskStatus::downloading || st == TaskStatus::pending ||
                             st == TaskStatus::preparing || (st == TaskStatus::completed && seeding)
                         ? QStringLiteral("/pause")
                         : QStringLiteral("/-");
            for (const DownloadQueue& q : controller_->queues())
                shape += QLatin1Char('/') + q.queueId + QLatin1Char(':') + q.name +
                         (q.running ? QStringLiteral("+") : QString()) +
                         (q.queueId == task.queueId() ? QStringLiteral("*") : QString());
            break;
        }
        // These tabs have the same widgets for any state of a task; their changing rows arrive
        // through updateTab().
        case kTabLog:
        case kTabAdvanced:
            break;
        default: {
            // On the General tab the primary button and the plugin retry button come and go with
            // the task's status, so both feed the shape.
            const PrimaryButtonSpec primary =
                primaryButtonFor(task.status(), LocaleScope::of(this));
            shape += QStringLiteral("/%1/%2/%3")
                         .arg(primary.present)
                         .arg(primary.text)
                         .arg(task.status() == TaskStatus::error &&
                              task.errorMessage().startsWith(kPluginPrefix));
        }
    }
    return shape;
}

// Replaces the content of the current tab. refresh() calls it before updateTab(), which uses the
// pointers set here without testing them.
void DetailPanel::buildTab(const DownloadTask& task) {
    clearLayout(tabLayout_);
    // Every pointer into the old tab is cleared first, because the new tab sets just the ones it
    // uses. Those of other tabs must read as null, not point at removed widgets.
    progress_ = nullptr;
    errorRows_ = nullptr;
    fields_ = nullptr;
    tabRows_ = nullptr;
    primary_ = delete_ = folder_ = copyLink_ = ignorePlugin_ = queuePause_ = nullptr;
    queueRows_.clear();
    footer_ = nullptr;
    switch (memory_->tab) {
        case kTabQueue:
            tabContent_ = buildQueueTab(task);
            break;
        case kTabLog:
            tabContent_ = buildRowsTab(task, true);
            break;
        case kTabAdvanced:
            tabContent_ = buildRowsTab(task, false);
            break;
        default:
            tabContent_ = buildGeneralTab(task);
    }
    tabLayout_->addWidget(tabContent_, 1);
    showAddedChildren(body_);
    // Recorded from the same task the tab was built from, so the next refresh with unchanged data
    // finds an equal shape and skips the rebuild.
    builtShape_ = tabShape(task);
}

// Pushes current values into widgets that already exist. It assumes that buildTab() has run for
// the same tab.
void DetailPanel::updateTab(const DownloadTask& task) {
    switch (memory_->tab) {
        case kTabLog: {
            QList<InfoRowSpec> rows;
            const QList<LogRow> log = buildLogRows(LocaleScope::of(this), task);
            for (qsizetype i = 0; i < log.size(); ++i) {
                InfoRowSpec spec;
                // Log rows have no natural name, so their position serves as the key.
                spec.key = QString::number(i);
                spec.label = log[i].time ? formatDateTime(*log[i].time) : QString();
                // A line with a time reserves 140 units for it; a line without one gives up the
                // label column and starts at the left.
                spec.labelWidth = log[i].time ? 140 : 0;
                spec.value = log[i].text;
                spec.monospace = true;
                spec.tone =
                    log[i].isError ? InfoRowSpec::Tone::error : InfoRowSpec::Tone::secondary;
                rows.append(spec);
            }
            tabRows_->setRows(rows);
            break;
        }
        case kTabAdvanced:
            tabRows_->setRows(advancedRows(this, *controller_, task));
            break;
        // The rows and the pause button of this tab change through tabShape() and a rebuild, so
        // there is nothing to push here.
        case kTabQueue:
            break;
        default:
            updateGeneral(task);
    }
}

void DetailPanel::updateGeneral(const DownloadTask& task) {
    const S s = LocaleScope::of(this);
    // Reads the ticker that refresh() has just synchronised, so this must not run before
    // syncTicker().
    const bool pluginActive = pluginTickerActive();
    // The model gets the clock's current time, which lets figures that depend on elapsed time
    // advance on each ticker refresh.
    progress_->setModel(
        buildProgressModel(s, task, pluginActive, controller_->pluginProcessingIds(task.id()),
                           controller_->pluginProcessingSince(task.id()), Clock::instance().now()));
    QList<InfoRowSpec> error;
    // The row depends on the message, not on the status, so a task that has left the error state
    // but still carries a message shows it.
    if (!task.errorMessage().isEmpty()) {
        InfoRowSpec spec;
        spec.key = QStringLiteral("error");
        spec.label = s.infoError();
        spec.value = task.errorText();
        spec.tone = InfoRowSpec::Tone::error;
        // Copying gives the text as displayed, not the raw message that the test above looks at.
        spec.copyValue = spec.value;
        spec.copyToast = s.errorCopied();
        error.append(spec);
    }
    // An empty list is set too, which removes the row of an error that has since cleared.
    errorRows_->setRows(error);
    errorRows_->setVisible(!error.isEmpty());
    fields_->setRows(generalFieldRows(this, *controller_, args_.rss, task));
}

// Creates the progress section, the field lists and the footer, then arranges them in one of two
// ways. The values stay empty until updateGeneral() runs.
QWidget* DetailPanel::buildGeneralTab(const DownloadTask& task) {
    auto* tab = new QWidget;
    progress_ = new ProgressSection(tab);
    auto* fieldsBox = new QWidget(tab);
    auto* fieldsColumn = new QVBoxLayout(fieldsBox);
    fieldsColumn->setContentsMargins(0, 0, 0, 0);
    fieldsColumn->setSpacing(8);
    errorRows_ = new InfoRowList(fieldsBox);
    fieldsColumn->addWidget(errorRows_);
    // Must stay the same test as the one in tabShape(), or the button would not appear or vanish
    // when the error changes.
    if (task.status() == TaskStatus::error && task.errorMessage().startsWith(kPluginPrefix)) {
        const S s = LocaleScope::of(this);
        ignorePlugin_ =
            new KitButton(KitButtonVariant::outline, s.taskIgnorePluginRetry(), fieldsBox);
        ignorePlugin_->setIcon(Icon("skipForward"));
        QPointer<QWidget> self = this;
        ignorePlugin_->setOnClicked([self, id = task.id()] {
            if (self)
                showIgnorePluginRetryDialog(self, id);
        });
        fieldsColumn->addWidget(ignorePlugin_);
    }
    fields_ = new InfoRowList(fieldsBox);
    fieldsColumn->addWidget(fields_);
    fieldsColumn->addStretch(1);
    footer_ = buildFooter(task);

    // Under the task list the panel is wide, so progress and fields stand side by side and share
    // the width about 2 to 1, each with its own scroll area.
    if (args_.underList) {
        auto* row = new QHBoxLayout(tab);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(makeDetailScroll(padded(progress_, {14, 4, 14, 12}), false, tab), 2);
        row->addWidget(new VerticalRule(tab));
        auto* right = new QVBoxLayout;
        right->setSpacing(0);
        right->addWidget(makeDetailScroll(padded(fieldsBox, {14, 4, 14, 12}), false, tab), 1);
        // The footer sits below the scroll area, not in it, so its buttons stay in view while the
        // fields scroll.
        right->addWidget(footer_);
        row->addLayout(right, 1);
        return tab;
    }
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // In the narrow arrangement progress and fields share a single scroll area, with the footer
    // fixed underneath.
    auto* inner = new QWidget;
    auto* innerColumn = new QVBoxLayout(inner);
    innerColumn->setContentsMargins(14, 4, 14, 12);
    innerColumn->setSpacing(14);
    innerColumn->addWidget(progress_);
    innerColumn->addWidget(fieldsBox);
    innerColumn->addStretch(1);
    column->addWidget(makeDetailScroll(inner, false, tab), 1);
    column->addWidget(footer_);
    return tab;
}

QWidget* DetailPanel::buildFooter(const DownloadTask& task) {
    const S s = LocaleScope::of(this);
    // Created without a parent; the layout that buildGeneralTab() adds it to takes it over.
    auto* footer = new FooterBox(nullptr);
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(14, 10, 14, 12);
    column->setSpacing(8);
    auto* row = new FittedButtonRow(footer);
    QPointer<DownloadController> c = controller_;
    // The buttons keep the task's id and most look the task up again on click, so they act on its
    // current data and do nothing if it is gone.
    const QString id = task.id();
    const PrimaryButtonSpec primary = primaryButtonFor(task.status(), s);
    // A present button without text is one that has no action at the moment. Its slot keeps the
    // other buttons from shifting, and primary_ stays null.
    if (primary.present && primary.text.isEmpty()) {
        // A place kept for the button, empty.
        auto* slot = new FittedButton(true, Icon(), QString(), footer);
        slot->button()->hide();
        row->addButton(slot);
    } else if (primary.present) {
        auto* fitted = new FittedButton(true, primary.spinner ? Icon("loaderCircle") : Icon(),
                                        primary.text, footer);
        primary_ = fitted->button();
        primary_->setForeground(QColor(Qt::white));
        // The choice between pause and resume is fixed when the footer is built. A change of
        // button text alters the shape, which builds a new footer.
        const bool pause = primary.press == PrimaryButtonSpec::Press::pause;
        primary_->setOnClicked([c, id, pause] {
            if (!c)
                return;
            if (pause)
                c->pauseTask(id);
            else
                c->resumeTask(id);
        });
        row->addButton(fitted);
    }
    auto* folder = new FittedButton(false, Icon("folderOpen"), s.detailActionFolder(), footer);
    folder_ = folder->button();
    folder_->setOnClicked([c, id] {
        if (const auto t = c ? c->taskById(id) : std::nullopt)
            openFolder(t->revealFolderPath());
    });
    row->addButton(folder);
    auto* copyLink = new FittedButton(false, Icon("link"), s.detailActionCopyLink(), footer);
    copyLink_ = copyLink->button();
    QPointer<QWidget> self = this;
    copyLink_->setOnClicked([self, c, id] {
        if (const auto t = c ? c->taskById(id) : std::nullopt)
            copyTextWithToast(self, t->shareUrl());
    });
    row->addButton(copyLink);
    column->addWidget(row);
    delete_ = new KitButton(KitButtonVariant::destructive, s.deleteTaskAndFile(), footer);
    delete_->setForeground(QColor(Qt::white));
    // Deleting the files cannot be undone: the task list's confirmation asks first.
    delete_->setOnClicked([self, c, id] {
        // The dialog is given the task as it is at the moment of the click, not as it was when the
        // footer was built.
        const auto t = c ? c->taskById(id) : std::nullopt;
        if (!self || !t)
            return;
        // The callback checks the controller once more, since it may go away while the question is
        // open.
        showDeleteConfirmDialog(
            self, true,
            [c, id] {
                if (c)
                    c->deleteTask(id, true);
            },
            *t);
    });
    column->addWidget(delete_);
    return footer;
}

QWidget* DetailPanel::buildQueueTab(const DownloadTask& task) {
    const S s = LocaleScope::of(this);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(14, 4, 14, 12);
    layout->setSpacing(4);
    QPointer<DownloadController> c = controller_;
    const QString id = task.id();
    // The statuses that earn a pause button are listed in tabShape(); change them there.
    if (tabShape(task).contains(QStringLiteral("/pause"))) {
        queuePause_ = new KitButton(KitButtonVariant::primary, s.pause(), column);
        queuePause_->setForeground(QColor(Qt::white));
        queuePause_->setOnClicked([c, id] {
            if (c)
                c->pauseTask(id);
        });
        layout->addWidget(queuePause_);
        layout->addSpacing(8);
    }
    QPointer<QWidget> self = this;
    for (const DownloadQueue& queue : controller_->queues()) {
        auto* row = new QueueSelectRow(queue, queue.queueId == task.queueId(), column);
        // The current queue is captured when the row is built, and a move changes the shape, so
        // the rows are rebuilt with the new one. Tapping the queue the task is already in does
        // nothing.
        row->setOnActivate([self, c, id, from = task.queueId(), queue] {
            if (!c || !self || queue.queueId == from)
                return;
            // The check mark moves when the engine's next snapshot carries the new queue.
            c->moveTaskToQueue(id, queue.queueId);
            toast(self, LocaleScope::of(self).detailQueueMovedToast(
                            queueDisplayName(LocaleScope::of(self), queue)));
        });
        layout->addWidget(row);
        queueRows_.append(row);
    }
    layout->addSpacing(8);
    // The limits note can be empty, and then no label is made, so it leaves no blank line above
    // the hint.
    for (const QString& text : {queueLimitsNote(s, *controller_, task), s.detailQueueMoveHint()}) {
        if (text.isEmpty())
            continue;
        auto* hint = new KitLabel(text, 12, QFont::Normal, kit_colors::textMuted, column);
        hint->setWordWrap(true);
        layout->addWidget(hint);
    }
    layout->addStretch(1);
    // The scroll area has no parent here; buildTab() adds it to the tab layout, which gives it
    // one.
    return makeDetailScroll(column, args_.underList, nullptr);
}

// Serves both Log and Advanced, which differ in the hint and the list setting. The list is created
// empty and updateTab() fills it in the same refresh.
QWidget* DetailPanel::buildRowsTab(const DownloadTask&, bool log) {
    const S s = LocaleScope::of(this);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(14, 4, 14, 12);
    layout->setSpacing(10);
    // The hint has a list of its own, so replacing the log rows on each refresh does not touch it.
    if (log) {
        InfoRowSpec hint;
        hint.key = QStringLiteral("hint");
        hint.value = s.detailLogHint();
        hint.labelWidth = 0;
        hint.tone = InfoRowSpec::Tone::muted;
        hint.leadingIcon = Icon("info");
        auto* hintRow = new InfoRowList(column);
        hintRow->setRows({hint});
        layout->addWidget(hintRow);
    }
    tabRows_ = new InfoRowList(column, log ? 6 : 8);
    layout->addWidget(tabRows_);
    layout->addStretch(1);
    return makeDetailScroll(column, args_.underList, nullptr);
}

// ---- links --------------------------------------------------------------------------------------

void installDetailPanelLinks(HomeLinks& links) {
    // Captured by the factory below, so panels created one after another share a single memory.
    // That is how the selected tab survives when the panel is recreated, for instance in its other
    // position.
    auto memory = std::make_shared<DetailPanelMemory>();
    links.makeDetailPanel = [memory](const DetailPanelArgs& args, QWidget* parent) -> QWidget* {
        return new DetailPanel(args, memory, parent);
    };
    // The group panel takes no part in that memory and is created from its arguments alone.
    links.makeGroupDetailPanel = [](const DetailPanelArgs& args, QWidget* parent) -> QWidget* {
        return new GroupDetailPanel(args, parent);
    };
}

}  // namespace velmora
