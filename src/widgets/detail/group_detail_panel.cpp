/*
 * Shows the selected group as a summary, a tab bar and either the overview or the member list. The
 * controller's change signal and a tab switch both lead to refresh(), which compares shape() with
 * the shape last built. If they differ, build() replaces the widgets; otherwise the present
 * widgets take the new values in place. The widget pointers double as a record of what the current
 * tab holds, so they must be reset whenever the body is cleared. Button handlers keep a guarded
 * controller pointer and ids, and look up data when pressed.
 */
#include "widgets/detail/group_detail_panel.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "services/desktop_actions.h"
#include "widgets/detail/detail_parts.h"
#include "widgets/detail/detail_texts.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/tooltip.h"
#include "widgets/task_list/task_columns.h"
#include "widgets/task_list/task_group_card.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {

QString groupCountsText(const S& s, const GroupEntity& group, const KitContext& k) {
    QStringList parts;
    for (const CountsPart& part :
         groupCountsParts(s, GroupMemberCounts::of(group), groupEtaLine(s, group), k))
        parts << part.text;
    return parts.join(QStringLiteral(" · "));
}

QString groupStatusLine(const S& s, const GroupEntity& group) {
    const qint64 speed = group.speedBytesPerSec();
    QString head;
    // Below one byte per second there is no useful speed or remaining time, so the status label
    // takes their place. The item count follows in both cases.
    if (speed < 1) {
        head = taskStatusLabel(group.statusBucket(), s);
    } else {
        head = DownloadTask::formatBytes(speed) + QStringLiteral("/s · ") +
               groupEtaLine(s, group).value_or(QString());
    }
    return head + QStringLiteral(" · ") + s.groupItemsCount(group.members.size());
}

// The icon tile with its badge, the name and the status subtitle.
class GroupSummary final : public QWidget {
public:
    explicit GroupSummary(QWidget* parent) : QWidget(parent) { setFixedHeight(64); }
    // Copies just the count and the finished texts, so painting does not need the group again.
    void set(const GroupEntity& group, const QString& name) {
        count_ = int(group.members.size());
        name_ = name;
        subtitle_ = LocaleScope::of(this).groupDetailSubtitle(
            taskStatusLabel(group.statusBucket(), LocaleScope::of(this)));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        paintGroupIcon(*p, QPointF(14, 12), count_, 40, k, this);
        // The texts start at 70 and keep 14 free on the right: in a width of 300 they get 300 - 70
        // - 14 = 216 before they are cut.
        const double x = 14 + 46 + 10;
        drawElidedText(*p, QRectF(x, 14, p.rect.width() - x - 14, 20), name_,
                       kitFont(this, 14, QFont::DemiBold), k.colors.textPrimary());
        drawElidedText(*p, QRectF(x, 36, p.rect.width() - x - 14, 18), subtitle_, kitFont(this, 12),
                       k.colors.textMuted());
    }

private:
    int count_ = 0;
    QString name_;
    QString subtitle_;
};

// Percentage, bytes, sum bar, status line, counts line and sparkline, painted in one piece.
class GroupProgressBlock final : public QWidget {
public:
    static constexpr double kSparkTop = 138;
    static constexpr double kSparkHeight = 28;

    GroupProgressBlock(std::function<void()> onFailedTap, QWidget* parent)
        : QWidget(parent), onFailedTap_(std::move(onFailedTap)) {
        // 138 + 28 + 4 gives 170 logical pixels, which the scale turns into widget pixels. A
        // change to the painted positions below must keep to this height.
        setFixedHeight(int((kSparkTop + kSparkHeight + 4) * kitScale(parent)));
        // Without tracking, move events arrive only while a button is held, and neither the hand
        // cursor nor the bar tooltips would react to hovering.
        setMouseTracking(true);
    }
    void set(const GroupEntity& group) {
        // Keeps a copy, because painting and hovering read the group long after refresh() has
        // returned.
        group_ = group;
        const S s = LocaleScope::of(this);
        counts_ = groupCountsText(s, group, KitContext::of(this));
        failed_ = GroupMemberCounts::of(group).failed > 0;
        // The failed count may have gone, so the hand cursor is dropped; the next mouse move sets
        // it again if it still applies.
        setCursor(Qt::ArrowCursor);
        update();
    }
    const QString& counts() const { return counts_; }
    // Serves both a mouse click and GroupDetailPanel::tapCountsLine(). It does nothing while no
    // member has failed.
    void tapCounts() {
        if (failed_ && onFailedTap_)
            onFailedTap_();
    }

protected:
    // The width of one sparkline bar, for at most 24 bars with gaps of 2 and a cap of 14. With 24
    // members in a width of 286 it is (286 - 46) / 24 = 10; with 3 members the result of 94 is cut
    // to 14. Painting and the tooltip lookup both use it, so the hovered bar matches the drawn
    // one.
    double barWidth() const {
        const double w = width() / kitScale(this);
        const qsizetype n = std::min<qsizetype>(24, group_.members.size());
        // An empty group returns 0 here, which avoids a division by zero.
        return n == 0 ? 0 : std::min(14.0, (w - 2.0 * double(n - 1)) / double(n));
    }
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        const S s = LocaleScope::of(this);
        const double w = p.rect.width();
        drawElidedText(*p, QRectF(0, 0, w, 34),
                       QString::number(group_.progress() * 100, 'f', 1) + QLatin1Char('%'),
                       kitFont(this, 24, QFont::DemiBold), k.colors.textPrimary());
        drawElidedText(*p, QRectF(0, 36, w, 18),
                       DownloadTask::formatBytes(group_.downloadedBytes()) + QStringLiteral(" / ") +
                           DownloadTask::formatBytes(group_.totalBytes()),
                       kitFont(this, 12), k.colors.textMuted());
        paintGroupSumBar(*p, QRectF(0, 60, w, 4), group_, k);
        drawElidedText(*p, QRectF(0, 70, w, 18), groupStatusLine(s, group_), kitFont(this, 12),
                       k.colors.textSecondary());
        // Up to two lines, so that the failed count stays in sight in a narrow panel.
        p->setFont(kitFont(this, 12, failed_ ? 500 : 400));
        p->setPen(failed_ ? status_colors::red : k.colors.textSecondary());
        p->drawText(countsRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, counts_);
        paintSparkline(*p, QRectF(0, kSparkTop, w, kSparkHeight), group_, barWidth(), k);
    }
    // In logical units, shared by drawing, cursor and click so that they agree. It ends at 92 + 38
    // = 130, above the sparkline at 138.
    QRectF countsRect() const { return QRectF(0, 92, width() / kitScale(this), 38); }
    void mouseMoveEvent(QMouseEvent* event) override {
        // Mouse positions come in widget pixels, while the layout numbers are logical, hence the
        // division by the scale.
        const QPointF pos = event->position() / kitScale(this);
        setCursor(failed_ && countsRect().contains(pos) ? Qt::PointingHandCursor : Qt::ArrowCursor);
        if (pos.y() >= kSparkTop) {
            if (auto text = sparklineTooltipAt(group_, 0, barWidth(), pos.x())) {
                // The tooltip's anchor is a single pixel under the pointer, given in widget pixels
                // and not in the logical units used for the lookup.
                TooltipController::instance().show(this, {*text, QRect(event->pos(), QSize(1, 1))});
                return;
            }
        }
        // Reached above the sparkline and also between or beyond its bars, so a tooltip does not
        // linger after the pointer has left its bar.
        TooltipController::instance().hide(this);
    }
    void leaveEvent(QEvent*) override { TooltipController::instance().hide(this); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton &&
            countsRect().contains(event->position() / kitScale(this)))
            tapCounts();
    }

private:
    GroupEntity group_;
    QString counts_;
    bool failed_ = false;
    std::function<void()> onFailedTap_;
};

namespace {

// One member: status dot, path below the group's folder, and its progress or error.
class MemberRow final : public KitControl {
public:
    MemberRow(const DownloadTask& task, const DownloadGroup& group, QWidget* parent)
        : KitControl(parent), task_(task) {
        const QString dir = groupMemberDirPath(task, group);
        // The path is worked out here and not in setTask(). That holds because shape() includes
        // the file names on this tab, so a renamed member gets a new row.
        path_ = dir.isEmpty() ? task.fileName() : dir + QLatin1Char('/') + task.fileName();
        setProperty("taskId", task.id());
    }
    // The member's newer value: progress, state and error move while the row stays.
    void setTask(const DownloadTask& task) {
        // An update that brings the same task data again costs no repaint.
        if (task.isSameInstance(task_))
            return;
        task_ = task;
        update();
    }
    const DownloadTask& task() const { return task_; }

protected:
    QSizeF logicalSizeHint() const override { return {200, 32}; }
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        if (isHovered())
            paintRoundedRect(*p, p.rect, k.metrics.brMd(), k.colors.elementHover());
        const double h = p.rect.height();
        p->setPen(Qt::NoPen);
        p->setBrush(taskStatusColor(task_.status(), k.colors, task_.fileMissing()));
        p->drawEllipse(QPointF(12, h / 2), 3.5, 3.5);
        const bool error = task_.status() == TaskStatus::error;
        // The progress is clamped first, so the text stays between 0% and 100%. A failed member
        // shows the error word instead of a percentage.
        const QString right =
            error ? LocaleScope::of(this).statusError()
                  : QString::number(qRound(std::clamp(task_.progress(), 0.0, 1.0) * 100)) +
                        QLatin1Char('%');
        const QFont f = kitFont(this, 12);
        // The right-hand text is measured first, and the path gets what is left. With a width of
        // 300 and `rw` at 34, the path runs from 24 to 250 and the other text starts at 258, which
        // leaves a gap of 8.
        const double rw = textWidth(f, right) + 4;
        drawElidedText(*p, QRectF(p.rect.width() - 8 - rw, 0, rw, h), right, f,
                       error ? status_colors::red : k.colors.textMuted(),
                       Qt::AlignRight | Qt::AlignVCenter);
        drawElidedText(*p, QRectF(24, 0, p.rect.width() - 40 - rw, h), path_, kitFont(this, 12.5),
                       k.colors.textPrimary());
    }

private:
    DownloadTask task_;
    QString path_;
};

// A bordered note on the resolver plugin that renews the group's links on demand.
class ResolverNote final : public QWidget {
public:
    explicit ResolverNote(QWidget* parent) : QWidget(parent) {
        const S s = LocaleScope::of(parent);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(10, 8, 10, 8);
        column->setSpacing(4);
        auto* title = new DetailText(this, 12.5, QFont::Medium);
        // A line limit of 0 lets the title and the hint wrap as far as they need in a narrow
        // panel.
        title->set(s.groupDetailResolverPlugin(), 0, DetailText::Tone::secondary, false,
                   Icon("plug"));
        auto* hint = new DetailText(this, 11.5);
        hint->set(s.groupDetailLazyRenewHint(), 0, DetailText::Tone::muted);
        column->addWidget(title);
        column->addWidget(hint);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        paintRoundedRect(*p, p.rect.adjusted(0.5, 0.5, -0.5, -0.5), p.kit().metrics.brMd(),
                         Qt::transparent, p.kit().colors.borderDefault());
    }
};

// Gives back the column and, through the reference, its layout. The column has no parent yet, so
// the caller must place it in a scroll container or a layout.
QWidget* paddedColumn(QVBoxLayout*& layout) {
    auto* column = new QWidget;
    layout = new QVBoxLayout(column);
    layout->setContentsMargins(14, 4, 14, 12);
    layout->setSpacing(10);
    return column;
}

}  // namespace

GroupDetailPanel::GroupDetailPanel(const DetailPanelArgs& args, QWidget* parent)
    : QWidget(parent), args_(args), controller_(args.controller) {
    // The frame comes first, since refresh() fills the layout it returns. Without a controller
    // nothing is connected, and refresh() shows the hint.
    bodyLayout_ = buildDetailFrame(this, args_.underList, args_.onTogglePosition, args_.onClose);
    if (controller_)
        connect(controller_, &DownloadController::changed, this, &GroupDetailPanel::refresh);
    refresh();
}

void GroupDetailPanel::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    p->fillRect(p.rect, p.kit().colors.surface1());
}

void GroupDetailPanel::selectTab(int tab) {
    if (tab == tab_)
        return;
    // The new tab must be stored before refresh(), because shape() and build() both read it.
    tab_ = tab;
    builtShape_.clear();
    refresh();
}

QString GroupDetailPanel::countsLine() const {
    // The progress block exists on the overview tab alone; on the members tab or without a group
    // the line is empty.
    return progress_ ? progress_->counts() : QString();
}

void GroupDetailPanel::tapCountsLine() {
    if (progress_)
        progress_->tapCounts();
}

// A text key for everything that decides which widgets exist. On the members tab it lists the
// members in order, such as "g1/1/a:x.bin/b:y.bin", so an added, moved or renamed member causes a
// rebuild. On the overview it holds two flags: whether something is active or queued, and whether
// a member failed. Progress is left out, so it does not cause rebuilds.
QString GroupDetailPanel::shape(const GroupEntity& group) const {
    QString text = group.id + QLatin1Char('/') + QString::number(tab_);
    if (tab_ == 1) {
        for (const TaskEntity& m : group.members)
            text += QLatin1Char('/') + m.task.id() + QLatin1Char(':') + m.task.fileName();
        return text;
    }
    // The arg() calls work on the literal alone, so a percent sign in the group's id is not taken
    // for a placeholder.
    return text + QStringLiteral("/%1/%2")
                      .arg(groupHasActiveOrQueued(group))
                      .arg(GroupMemberCounts::of(group).failed > 0);
}

void GroupDetailPanel::refresh() {
    const auto group = controller_ ? controller_->selectedGroup() : std::nullopt;
    if (!group) {
        // The hint is already in place, so further changes without a selected group cost nothing.
        if (showingHint_)
            return;
        // The pointers must be reset along with the widgets they refer to. Clearing `builtShape_`
        // makes a later selection of the same group build again.
        clearLayout(bodyLayout_);
        summary_ = nullptr;
        tabBar_ = nullptr;
        progress_ = nullptr;
        fields_ = nullptr;
        main_ = retry_ = folder_ = nullptr;
        memberRows_.clear();
        builtShape_.clear();
        auto* hint = new KitLabel(LocaleScope::of(this).selectTaskHint(), 13, QFont::Normal,
                                  kit_colors::textMuted, this);
        hint->setAlignment(Qt::AlignCenter);
        bodyLayout_->addWidget(hint, 1);
        showAddedChildren(this);
        showingHint_ = true;
        return;
    }
    const GroupEntity entity = buildGroupEntity(*group, controller_->selectedGroupMembers());
    // shape() holds at least a slash and is never empty, so a cleared `builtShape_` always leads
    // to build().
    if (shape(entity) != builtShape_) {
        build(entity);
    } else {
        // The same members in the same order: each row takes its member's new value.
        for (qsizetype i = 0; i < memberRows_.size() && i < entity.members.size(); ++i) {
            // The cast relies on build() putting MemberRow objects in this list. On the overview
            // tab the list is empty and the loop does not run.
            if (auto* row = static_cast<MemberRow*>(memberRows_[i]))
                row->setTask(entity.members[i].task);
        }
    }
    // No null check is needed here: build() creates the summary and the tab bar for both tabs, and
    // the branch without a group has returned.
    summary_->set(entity, group->displayName());
    tabBar_->setCurrent(tab_);
    if (progress_)
        progress_->set(entity);
    if (fields_) {
        const S s = LocaleScope::of(this);
        QList<InfoRowSpec> rows;
        // Returns a pointer into `rows`, which the next append may invalidate when the list grows.
        // The source row is therefore finished before the next row is added.
        const auto row = [&](const char* key, const QString& label, const QString& value) {
            InfoRowSpec spec;
            spec.key = QLatin1String(key);
            spec.label = label;
            spec.value = value;
            spec.labelWidth = 70;
            spec.maxLines = 3;
            rows.append(spec);
            return &rows.last();
        };
        InfoRowSpec* source = row("source", s.groupDetailSource(), entity.sourceUrl);
        source->maxLines = 2;
        // The source link comes from outside: only web links go to the system's opener.
        if (isOpenableWebLink(entity.sourceUrl)) {
            source->tone = InfoRowSpec::Tone::accent;
            // The link is copied into the handler, since `entity` ends with this call. It is
            // trimmed because isOpenableWebLink() judged the trimmed text.
            source->onTap = [link = entity.sourceUrl] { openExternalUrl(QUrl(link.trimmed())); };
        }
        row("dir", s.groupDetailSaveDir(), group->saveDir);
        row("created", s.groupDetailCreatedAt(), formatDateMinutes(entity.createdAt));
        row("queue", s.groupDetailQueue(), detailQueueLabel(s, *controller_, entity.queueId));
        fields_->setRows(rows);
    }
}

void GroupDetailPanel::build(const GroupEntity& group) {
    clearLayout(bodyLayout_);
    showingHint_ = false;
    // What the chosen tab does not create below stays null, and refresh() uses that to skip it.
    progress_ = nullptr;
    fields_ = nullptr;
    main_ = retry_ = folder_ = nullptr;
    memberRows_.clear();
    const S s = LocaleScope::of(this);
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    summary_ = new GroupSummary(body);
    column->addWidget(summary_);
    tabBar_ = new DetailTabBar(
        {s.groupDetailOverviewTab(), s.groupDetailMembersTab()}, tab_,
        [this](int tab) { selectTab(tab); }, body);
    auto* tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(14, 0, 14, 8);
    tabRow->addWidget(tabBar_);
    tabRow->addStretch(1);
    column->addLayout(tabRow);
    // The guarded pointer turns null when the controller is destroyed, which the handlers test
    // before using it. The id is copied because `group` refers to a local value of refresh().
    QPointer<DownloadController> c = controller_;
    const QString groupId = group.id;

    if (tab_ == 1) {
        QVBoxLayout* list = nullptr;
        QWidget* members = paddedColumn(list);
        list->setSpacing(2);
        if (group.members.isEmpty()) {
            auto* none = new KitLabel(s.groupDetailNoMembers(), 13, QFont::Normal,
                                      kit_colors::textMuted, members);
            none->setAlignment(Qt::AlignCenter);
            list->addWidget(none);
        }
        // If the group cannot be found, the rows still appear, with paths worked out against an
        // empty group.
        const auto g = controller_->groupById(groupId);
        for (const TaskEntity& m : group.members) {
            auto* row = new MemberRow(m.task, g.value_or(DownloadGroup{}), members);
            row->setOnActivate([c, id = m.task.id()] {
                if (c)
                    c->selectTask(id);
            });
            list->addWidget(row);
            // The rows go in by member order; refresh() pairs them with the members by index.
            memberRows_.append(row);
        }
        list->addStretch(1);
        // The width limit applies below the list, where the panel can be much wider than the rows
        // need.
        column->addWidget(makeDetailScroll(members, args_.underList, body), 1);
    } else {
        // The handler searches the members at the moment of the tap and reveals the first failed
        // one, or does nothing if none is left. The block starts without a parent and gets one
        // when it is added to the column's layout.
        progress_ = new GroupProgressBlock(
            [c, groupId] {
                if (!c)
                    return;
                const QList<DownloadTask> members = c->selectedGroupMembers();
                for (const DownloadTask& t : members) {
                    if (t.status() == TaskStatus::error) {
                        c->revealGroupMember(groupId, t.id());
                        return;
                    }
                }
            },
            nullptr);
        QVBoxLayout* left = nullptr;
        QWidget* progressColumn = paddedColumn(left);
        left->addWidget(progress_);
        left->addStretch(1);

        QVBoxLayout* right = nullptr;
        QWidget* fieldsColumn = paddedColumn(right);
        auto* actions = new QHBoxLayout;
        actions->setSpacing(8);
        auto* fitted = new FittedButtonRow(fieldsColumn);
        // The label and the press handler share this one value, so the button does what it says.
        // When the state flips, shape() changes and the button is built anew.
        const bool active = groupHasActiveOrQueued(group);
        auto* mainButton = new FittedButton(
            true, Icon(), active ? s.groupPauseAll() : s.groupResumeAll(), fieldsColumn);
        main_ = mainButton->button();
        main_->setForeground(QColor(Qt::white));
        main_->setOnClicked([c, groupId, active] {
            if (!c)
                return;
            if (active)
                c->pauseGroup(groupId);
            else
                c->resumeGroup(groupId);
        });
        fitted->addButton(mainButton);
        // The same test is part of shape(), so the retry button comes and goes with the first and
        // last failed member.
        if (GroupMemberCounts::of(group).failed > 0) {
            auto* retry = new FittedButton(false, Icon(), s.groupRetryFailed(), fieldsColumn);
            retry_ = retry->button();
            retry_->setOnClicked([c, groupId] {
                if (c)
                    c->retryGroupFailed(groupId);
            });
            fitted->addButton(retry);
        }
        actions->addWidget(fitted, 1);
        folder_ = new KitButton(KitButtonVariant::outline, QString(), fieldsColumn);
        folder_->setButtonSize(KitSize::icon);
        folder_->setIcon(Icon("folderOpen"));
        folder_->setOnClicked([c, groupId] {
            // The folder is read from the controller at the press, so a changed save folder is
            // used without a rebuild. A missing controller or group leaves the press without
            // effect.
            if (const auto g = c ? c->groupById(groupId) : std::nullopt)
                openFolder(g->saveDir);
        });
        actions->addWidget(folder_);
        right->addLayout(actions);
        fields_ = new InfoRowList(fieldsColumn);
        right->addWidget(fields_);
        right->addWidget(new ResolverNote(fieldsColumn));
        right->addStretch(1);

        // Below the list the two columns stand side by side and scroll separately, sharing the
        // width 2 to 1 as far as their minimum sizes allow. Otherwise they are stacked in one
        // common scroll container.
        if (args_.underList) {
            auto* row = new QHBoxLayout;
            row->setSpacing(0);
            row->addWidget(makeDetailScroll(progressColumn, false, body), 2);
            auto* rule = new KitDivider(body);
            rule->setFixedWidth(1);
            row->addWidget(rule);
            row->addWidget(makeDetailScroll(fieldsColumn, false, body), 1);
            column->addLayout(row, 1);
        } else {
            auto* both = new QWidget;
            auto* stack = new QVBoxLayout(both);
            stack->setContentsMargins(0, 0, 0, 0);
            stack->setSpacing(0);
            stack->addWidget(progressColumn);
            stack->addWidget(fieldsColumn);
            stack->addStretch(1);
            column->addWidget(makeDetailScroll(both, false, body), 1);
        }
    }
    bodyLayout_->addWidget(body, 1);
    showAddedChildren(this);
    // Stored from the same group and tab that were just built, so the next refresh() with an equal
    // shape updates these widgets in place.
    builtShape_ = shape(group);
}

}  // namespace velmora
