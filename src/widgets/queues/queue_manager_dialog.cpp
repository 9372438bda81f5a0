/*
 * Edits one queue over three tabs and applies settings and schedule together on confirm, while
 * starting, stopping and reordering act on the controller at once. The queue is held by id and
 * looked up again whenever it is needed. Each change of the controller leads to refresh(), which
 * updates the title row, the start button and the task list but leaves the edited fields alone. On
 * save the values from the form and from `scheduleFields_` are joined and checked; a refusal opens
 * the tab it names and keeps the dialog open.
 */
#include "widgets/queues/queue_manager_dialog.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "models/screen_links.h"
#include "widgets/categories/category_edit_dialog.h"
#include "widgets/common/choice_chip.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/tooltip.h"
#include "widgets/queues/move_to_queue_dialog.h"
#include "widgets/queues/queue_schedule_tab.h"
#include "widgets/sidebar/queue_dialog.h"
#include "widgets/sidebar/sidebar_logic.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

namespace {

constexpr double kTaskListMaxHeight = 280;

// `other` leaves the switch for the muted colour at the end. With no default label, a compiler can
// point out a tone that is added later and not handled.
QColor toneColor(const KitContext& k, QueueTaskTone tone) {
    switch (tone) {
        case QueueTaskTone::running:
            return status_colors::green;
        case QueueTaskTone::waiting:
            return status_colors::amber;
        case QueueTaskTone::failed:
            return status_colors::red;
        case QueueTaskTone::other:
            break;
    }
    return k.colors.textMuted();
}

// One line cut with an ellipsis to the width it gets.
class ElidedLabel final : public KitLabel {
public:
    ElidedLabel(double px, int weight, ColorFn color, QWidget* parent)
        : KitLabel(QString(), px, weight, std::move(color), parent) {
        // The width comes from the layout alone. If the text's own width counted, a long name
        // would widen the dialog, and a name once cut would ask only for its cut width.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setTextFormat(Qt::PlainText);
    }
    // Use this instead of setText(), which would be overwritten by the next resize. The width may
    // still be provisional before the first layout; resizeEvent() then cuts the text again.
    void setFullText(const QString& text) {
        full_ = text;
        elide();
    }
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        KitLabel::resizeEvent(event);
        elide();
    }

private:
    // Cuts from the full text each time, never from what is shown, so letters come back when the
    // label grows.
    void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width()))); }
    QString full_;
};

// A small round dot in a colour read at paint time.
class Dot final : public QWidget {
public:
    Dot(double side, std::function<QColor(const KitContext&)> color, QWidget* parent)
        : QWidget(parent), side_(side), color_(std::move(color)) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    void setColor(std::function<QColor(const KitContext&)> color) {
        color_ = std::move(color);
        update();
    }
    // Rounded up so that the dot is not clipped: a side of 7 at a scale of 1.25 is 8.75 and asks
    // for 9 pixels.
    QSize sizeHint() const override {
        const int px = int(std::ceil(side_ * kitScale(this)));
        return QSize(px, px);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        p->setPen(Qt::NoPen);
        p->setBrush(color_(p.kit()));
        p->drawEllipse(p.rect.center(), side_ / 2, side_ / 2);
    }

private:
    double side_;
    std::function<QColor(const KitContext&)> color_;
};

// The up or down button of a task row: dimmed and without reaction while disabled.
class OrderIconButton final : public KitControl {
public:
    OrderIconButton(const char* icon, std::function<QString()> tooltip, QWidget* parent)
        : KitControl(parent), icon_(icon) {
        // Takes no keyboard focus, since a reorder replaces the rows and would remove the button
        // that held it.
        setFocusPolicy(Qt::NoFocus);
        TooltipController::instance().attach(this, std::move(tooltip));
    }

protected:
    QSizeF logicalSizeHint() const override { return {24, 24}; }
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        // Hover is checked together with the enabled state, so a button at the end of the list
        // does not light up under the pointer.
        if (isEnabled() && isHovered())
            paintRoundedRect(*p, p.rect, k.metrics.brSm(), k.colors.elementHover());
        const QColor fg =
            isEnabled() ? k.colors.textSecondary() : withAlphaF(k.colors.textMuted(), 0.4);
        icon_.paint(*p, p.rect, 14, fg);
    }

private:
    Icon icon_;
};

// One task in the order list, a snapshot of its place, name and tone. It does not follow the task:
// a change in these shows only when rebuildTasks() makes new rows. `move` gets -1 for up and +1
// for down.
class TaskOrderRow final : public QWidget {
public:
    TaskOrderRow(const DownloadTask& task, int index, int count, std::function<void(int)> move,
                 QWidget* parent)
        : QWidget(parent) {
        const S s = LocaleScope::of(parent);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 4, 4, 4);
        row->setSpacing(8);
        auto* position = new KitLabel(QString::number(index + 1), 12, QFont::Normal,
                                      kit_colors::textMuted, this);
        position->setMinimumWidth(18);
        row->addWidget(position);
        // Reduced to a tone now and captured by value, so painting never goes back to the task.
        const QueueTaskTone tone = queueTaskTone(task.status());
        row->addWidget(new Dot(
            7, [tone](const KitContext& k) { return toneColor(k, tone); }, this));
        auto* name = new ElidedLabel(13, QFont::Normal, kit_colors::textPrimary, this);
        name->setFullText(task.fileName());
        row->addWidget(name, 1);
        up_ = new OrderIconButton(
            "arrowUp", [s] { return s.moveUpAction(); }, this);
        down_ = new OrderIconButton(
            "arrowDown", [s] { return s.moveDownAction(); }, this);
        // The ends of the list cannot move outwards. Of three tasks, index 0 has no up and index 2
        // has no down; a single task has neither.
        up_->setEnabled(index > 0);
        down_->setEnabled(index < count - 1);
        up_->setOnActivate([move] { move(-1); });
        down_->setOnActivate([move] { move(+1); });
        row->addWidget(up_);
        row->addWidget(down_);
    }
    KitControl* up() const { return up_; }
    KitControl* down() const { return down_; }

private:
    KitControl* up_ = nullptr;
    KitControl* down_ = nullptr;
};

}  // namespace

// The rounded tile with the queue's glyph at the start of the title row.
class QueueTile final : public QWidget {
public:
    explicit QueueTile(QWidget* parent) : QWidget(parent) {}
    void setQueueId(const QString& id) {
        icon_ = Icon(queueIconName(id));
        update();
    }
    QSize sizeHint() const override {
        const int px = int(std::ceil(32 * kitScale(this)));
        return QSize(px, px);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        paintRoundedRect(*p, p.rect, k.metrics.brIconTile(), k.colors.accentBackground());
        icon_.paint(*p, p.rect, 16, k.colors.accent());
    }

private:
    Icon icon_;
};

// The dot in the state badge, green while the queue runs and muted otherwise. refresh() sets it
// together with the badge text, so the two agree.
class RunDot final : public QWidget {
public:
    explicit RunDot(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    void setRunning(bool running) {
        running_ = running;
        update();
    }
    QSize sizeHint() const override {
        const int px = int(std::ceil(6 * kitScale(this)));
        return QSize(px, px);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        p->setPen(Qt::NoPen);
        p->setBrush(running_ ? status_colors::green : p.kit().colors.textMuted());
        p->drawEllipse(p.rect);
    }

private:
    bool running_ = false;
};

// The controller is kept by reference, so it has to outlive the dialog.
QueueManagerDialog::QueueManagerDialog(DownloadController& controller, const QString& queueId,
                                       QWidget* parent)
    : KitDialog(QString(), QString(), parent), controller_(controller), queueId_(queueId) {
    const S s = LocaleScope::of(parent ? parent : this);
    const DownloadQueue q = queue();
    const QueueManagerFields initial = initialQueueManagerFields(q);
    // Taken once, when the dialog opens. Later changes of the controller do not load the fields
    // again, so what the user has typed is not overwritten.
    scheduleFields_ = initial;

    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(10);
    tile_ = new QueueTile(this);
    titleRow->addWidget(tile_);
    title_ = new ElidedLabel(16, QFont::DemiBold, kit_colors::textPrimary, this);
    titleRow->addWidget(title_, 1);
    auto* badge = new QWidget(this);
    auto* badgeRow = new QHBoxLayout(badge);
    badgeRow->setContentsMargins(8, 2, 8, 2);
    badgeRow->setSpacing(5);
    dot_ = new RunDot(badge);
    badge_ = new KitLabel(QString(), 12, QFont::Medium, kit_colors::textMuted, badge);
    badgeRow->addWidget(dot_);
    badgeRow->addWidget(badge_);
    titleRow->addWidget(badge);
    body()->addLayout(titleRow);
    body()->addSpacing(14);

    auto* tabRow = new QHBoxLayout();
    tabRow->setSpacing(4);
    // The order of these texts must match both the values of QueueManagerTab and the order in
    // which the pages are added below, because setTab() uses one number for all three.
    const QStringList tabTexts = {s.queueTabSettings(), s.queueTabSchedule(), s.queueTabTasks()};
    for (int i = 0; i < tabTexts.size(); ++i) {
        auto* tab = new ChoiceChip(tabTexts[i], ChoiceChipLook::tab, this);
        tab->setOnActivate([this, i] { setTab(QueueManagerTab(i)); });
        tabRow->addWidget(tab);
        tabs_.append(tab);
    }
    tabRow->addStretch(1);
    body()->addLayout(tabRow);
    body()->addSpacing(12);

    pages_ = new QStackedWidget(this);
    QueueSettingsForm::Options options;
    if (q.isBuiltin())
        options.builtinName = queueDisplayName(s, q);
    options.withSaveDir = true;
    settings_ = new QueueSettingsForm(options, pages_);
    settings_->setFields(initial.settings, initial.uaPreset, initial.saveDir);
    // Given `scheduleFields_`, which fields() later reads for the schedule part of a save, and
    // `error_`, which save() fills on a refusal.
    schedule_ = new QueueScheduleTab(
        scheduleFields_, error_, [] {}, pages_);
    // Has only an empty layout for now; rebuildTasks() puts the list into it and replaces it
    // there.
    tasksPage_ = new QWidget(pages_);
    auto* tasksLayout = new QVBoxLayout(tasksPage_);
    tasksLayout->setContentsMargins(0, 0, 0, 0);
    tasksLayout->setAlignment(Qt::AlignTop);
    pages_->addWidget(settings_);
    pages_->addWidget(schedule_);
    pages_->addWidget(tasksPage_);
    body()->addWidget(pages_);

    startStop_ = addAction(KitButtonVariant::outline, QString());
    cancel_ = addAction(KitButtonVariant::outline, s.cancel());
    confirm_ = addAction(KitButtonVariant::primary, s.confirm());
    // The state is looked up at the click, not remembered from when the label was set. The effect
    // is immediate and is not undone by cancel.
    startStop_->setOnClicked([this] {
        if (queue().running)
            controller_.stopQueue(queueId_);
        else
            controller_.startQueue(queueId_);
    });
    cancel_->setOnClicked([this] { close(); });
    confirm_->setOnClicked([this] { save(); });

    // With the dialog as context, the connection ends when the dialog is destroyed.
    connect(&controller_, &DownloadController::changed, this, [this] { refresh(); });
    // These two calls come last because they write to the tabs, pages and buttons made above.
    // refresh() supplies the title, badge and start button, which were created without text.
    setTab(QueueManagerTab::settings);
    refresh();
}

// Returns the name uncut; the label's own text may end in an ellipsis.
QString QueueManagerDialog::titleText() const {
    return static_cast<ElidedLabel*>(title_)->fullText();
}

// Read anew on each call, so callers see the current running state. If the controller no longer
// knows the id, a fallback built from it keeps the dialog usable without a null case.
DownloadQueue QueueManagerDialog::queue() const {
    return controller_.queueById(queueId_).value_or(fallbackQueue(queueId_));
}

void QueueManagerDialog::setTab(QueueManagerTab tab) {
    tab_ = tab;
    for (int i = 0; i < tabs_.size(); ++i)
        tabs_[i]->setChosen(i == int(tab));
    pages_->setCurrentIndex(int(tab));
    // Runs on every switch, and so also after save() has stored a message in `error_` and turned
    // to the schedule tab.
    schedule_->sync();
    // The stack takes the height of the page shown.
    for (int i = 0; i < pages_->count(); ++i) {
        // A stack normally asks for the height of its tallest page. Ignoring the height of the
        // hidden ones removes them from that sum, while their widths still count, so the dialog
        // does not change width between tabs.
        pages_->widget(i)->setSizePolicy(
            QSizePolicy::Preferred, i == int(tab) ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    pages_->adjustSize();
    // There is no overlay entry yet when the constructor calls this, and then there is nothing to
    // lay out.
    if (entry())
        entry()->relayout();
}

// Starts from the schedule values and overwrites the three parts the settings form owns. Their
// copies in `scheduleFields_` date from the opening of the dialog and must not reach a save.
QueueManagerFields QueueManagerDialog::fields() const {
    QueueManagerFields f = scheduleFields_;
    f.settings = settings_->fields();
    f.saveDir = settings_->saveDir();
    f.uaPreset = settings_->uaPreset();
    return f;
}

void QueueManagerDialog::save() {
    const auto result = readQueueManagerSave(LocaleScope::of(this), queue(), fields());
    if (const auto* refusal = std::get_if<QueueSaveRefusal>(&result)) {
        // Only a schedule refusal has its message stored here. It must be set before setTab(),
        // whose sync() brings the schedule tab up to date.
        if (refusal->tab == QueueManagerTab::schedule)
            error_ = refusal->message;
        setTab(refusal->tab);
        return;
    }
    // Everything sent below comes from this checked result, so a refresh set off by the first call
    // cannot alter what the second one sends.
    const QueueSaveValues& v = std::get<QueueSaveValues>(result);
    controller_.updateQueue(queueId_, v.queue.name, v.queue.speedLimit, v.queue.uploadLimit,
                            v.queue.maxConcurrent, v.queue.defaultSaveDir, v.queue.defaultSegments,
                            v.queue.userAgent);
    controller_.setQueueSchedule(queueId_, v.scheduleEnabled, v.start, v.stop, v.days);
    close();
}

// Runs once at construction and then on every change of the controller, so it must stay cheap and
// must not touch what the user is editing.
void QueueManagerDialog::refresh() {
    const S s = LocaleScope::of(this);
    const DownloadQueue q = queue();
    tile_->setQueueId(q.queueId);
    static_cast<ElidedLabel*>(title_)->setFullText(queueDisplayName(s, q));
    dot_->setRunning(q.running);
    badge_->setText(q.running ? s.queueRunningBadge() : s.queueStoppedBadge());
    // Both branches are wrapped as ColorFn because a lambda and a plain function have no common
    // type for the conditional.
    badge_->setColor(q.running
                         ? KitLabel::ColorFn([](const KitContext&) { return status_colors::green; })
                         : KitLabel::ColorFn(kit_colors::textMuted));
    startStop_->setText(q.running ? s.stopQueueAction() : s.startQueueAction());
    startStop_->setIcon(Icon(q.running ? "square" : "play"), 13);
    rebuildTasks();
}

void QueueManagerDialog::rebuildTasks() {
    const S s = LocaleScope::of(this);
    const QList<DownloadTask> tasks = queueTasksInOrder(controller_.tasks(), queueId_);
    // Progress changes the controller many times a second; the rows show only order, names and
    // states, so the list is made again only when those change (its scroll place stays).
    QStringList shown;
    // One key for each row, made of exactly what the row shows. A task that goes from waiting to
    // running changes its key; a status change within one tone does not, and the list is kept.
    for (const DownloadTask& t : tasks)
        shown << t.id() + u'/' + t.fileName() + u'/' +
                     QString::number(int(queueTaskTone(t.status())));
    // The test for an existing list matters on the first run: with no tasks the new keys equal the
    // still empty `shownTasks_`, and the text for an empty queue would never be made.
    if (taskList_ && shown == shownTasks_)
        return;
    shownTasks_ = shown;
    int scroll = 0;
    if (taskList_) {
        // A list that showed only the empty text has no scroll area, and the new one then starts
        // at the top.
        if (auto* old = taskList_->findChild<QScrollArea*>())
            scroll = old->verticalScrollBar()->value();
        // Deleted later: a row's own up or down button may be what changed the order.
        taskList_->hide();
        // Until the event loop deletes it, the old list is still in the page's layout; being
        // hidden, it takes no room beside the new one.
        taskList_->deleteLater();
    }
    taskList_ = new QWidget(tasksPage_);
    auto* layout = new QVBoxLayout(taskList_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    if (tasks.isEmpty()) {
        auto* empty = new KitLabel(s.queueNoPendingTasks(), 13, QFont::Normal,
                                   kit_colors::textMuted, taskList_);
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumHeight(80);
        layout->addWidget(empty);
    } else {
        auto* hint = new KitLabel(s.queueTasksOrderHint(), 12, QFont::Normal, kit_colors::textMuted,
                                  taskList_);
        hint->setWordWrap(true);
        layout->addWidget(hint);
        auto* area = new QScrollArea(taskList_);
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* rows = new QWidget();
        auto* rowLayout = new QVBoxLayout(rows);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(2);
        // Each row's callback gets its own copy of this order, so its index always refers to the
        // list the user saw when pressing.
        QList<QString> ids;
        for (const DownloadTask& t : tasks)
            ids.append(t.id());
        for (int i = 0; i < tasks.size(); ++i) {
            auto move = [this, ids, i](int step) {
                // With ids {a, b, c}, row 2 and step -1 ask for c to go one place up. When no new
                // order comes back, nothing is sent. The rows are not moved here: they follow once
                // the controller reports the change.
                if (const auto order = movedTaskOrder(ids, i, step))
                    controller_.reorderQueueTasks(queueId_, *order);
            };
            rowLayout->addWidget(new TaskOrderRow(tasks[i], i, tasks.size(), move, rows));
        }
        // Takes up spare height below the last row, so a few rows stay together at the top.
        rowLayout->addStretch(1);
        setSeeThroughContent(area, rows);
        const double scale = kitScale(this);
        // The list is as high as its rows up to a scaled limit, and scrolls beyond it. At a scale
        // of 1.5 the limit is 420: rows of 200 give 200, rows of 900 give 420.
        area->setFixedHeight(
            int(std::min(kTaskListMaxHeight * scale, double(rows->sizeHint().height()))));
        layout->addWidget(area);
        // The scroll bar has no range until the new area has been laid out, and a value set now
        // would be cut to 0. The area is the timer's context, so a further rebuild that deletes it
        // also drops the call.
        QTimer::singleShot(0, area,
                           [area, scroll] { area->verticalScrollBar()->setValue(scroll); });
    }
    static_cast<QVBoxLayout*>(tasksPage_->layout())->addWidget(taskList_);
    // Only the visible page sets the dialog's height. Changes on a hidden task page wait for
    // setTab(), which lays the dialog out itself.
    if (tab_ == QueueManagerTab::tasks && entry())
        entry()->relayout();
}

// Rows are found by a cast because TaskOrderRow has no Q_OBJECT, so findChildren() cannot select
// it by type. Searching the current list alone leaves out an older one still waiting for deletion.
QList<QWidget*> QueueManagerDialog::taskRows() const {
    QList<QWidget*> out;
    if (!taskList_)
        return out;
    for (QWidget* w : taskList_->findChildren<QWidget*>()) {
        if (dynamic_cast<TaskOrderRow*>(w))
            out.append(w);
    }
    return out;
}

// A negative step gives the up button and any other the down button; a row outside the list gives
// null. The pointer is good only until the next rebuild.
KitControl* QueueManagerDialog::moveButton(int row, int step) const {
    const QList<QWidget*> rows = taskRows();
    if (row < 0 || row >= rows.size())
        return nullptr;
    auto* r = static_cast<TaskOrderRow*>(rows[row]);
    return step < 0 ? r->up() : r->down();
}

QueueManagerDialog* showQueueManagerDialog(QWidget* context, DownloadController& controller,
                                           const QString& queueId) {
    // Made under `context` so that it reads the window's language; showing moves it into the
    // overlay.
    auto* dialog = new QueueManagerDialog(controller, queueId, context);
    dialog->show(context, DialogOptions{.width = 520});
    return dialog;
}

// Fills in the links through which other widgets open these dialogs. The callbacks capture
// nothing, so they can be kept for any length of time, and the returned dialog pointers are
// dropped.
void installQueueAndCategoryLinks(HomeLinks& links) {
    links.showQueueManagerDialog = [](QWidget* context, DownloadController& controller,
                                      const QString& queueId) {
        showQueueManagerDialog(context, controller, queueId);
    };
    links.taskList.showMoveToQueueDialog = [](QWidget* context, DownloadController& controller,
                                              const DownloadTask& task) {
        showMoveToQueueDialog(context, controller, task);
    };
    links.showCategoryEditDialog = [](QWidget* context, std::optional<CustomCategory> category,
                                      std::function<void()> onDelete,
                                      std::function<void(const CustomCategory&)> onSave) {
        showCategoryEditDialog(context, std::move(category), std::move(onDelete),
                               std::move(onSave));
    };
}

}  // namespace velmora
