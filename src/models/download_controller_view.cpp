// DownloadController: the view state of the task list (filters, counters, selection, reveal,
// expanded groups, manage mode) and its memoised sections.
#include "models/download_controller.h"

#include "i18n/locale_provider.h"

namespace velmora {

namespace {

// Judges a task by its status alone. The tabs overlap: a completed task that is also seeding
// passes all, completed and seeding, so counts per tab do not add up to the number of tasks.
bool passesTab(StatusTab tab, const DownloadTask& t) {
    switch (tab) {
        case StatusTab::all:
            return true;
        case StatusTab::downloading:
            return isActiveOrQueued(t.status());
        case StatusTab::completed:
            return t.status() == TaskStatus::completed;
        case StatusTab::paused:
            return t.status() == TaskStatus::paused;
        case StatusTab::error:
            return t.status() == TaskStatus::error;
        case StatusTab::seeding:
            return t.status() == TaskStatus::completed && isSeedingOrQueued(t.seedingStatus());
    }
    return false;
}

// The categories that "other" excludes: the list without its "all" and "other" entries.
QList<CustomCategory> ordinaryOf(const QList<CustomCategory>& categories) {
    QList<CustomCategory> out;
    for (const CustomCategory& c : categories) {
        if (!c.isAll() && !c.isOther())
            out.append(c);
    }
    return out;
}

// The "other" entry is defined by exclusion: with Video and Music as the ordinary categories, a
// task lands in "other" only when neither matches its file name. If the ordinary list is empty,
// none_of holds for every task and "other" takes them all, so the caller must pass the list that
// belongs to this category set.
bool passesCategory(const CustomCategory& category, const QList<CustomCategory>& ordinary,
                    const DownloadTask& t) {
    if (category.isAll())
        return true;
    if (category.isOther()) {
        return std::none_of(ordinary.begin(), ordinary.end(),
                            [&](const CustomCategory& c) { return c.matches(t.fileName()); });
    }
    return category.matches(t.fileName());
}

QList<DownloadTask> keepIf(const QList<DownloadTask>& tasks,
                           const std::function<bool(const DownloadTask&)>& pred) {
    QList<DownloadTask> out;
    for (const DownloadTask& t : tasks) {
        if (pred(t))
            out.append(t);
    }
    return out;
}

}  // namespace

// ---- filters --------------------------------------------------------------------------------

void DownloadController::setStatusTab(StatusTab tab) {
    if (tab == statusTab_)
        return;
    statusTab_ = tab;
    notify();
}

void DownloadController::setQueueFilter(const std::optional<QString>& queueId) {
    // Choosing a queue ends the effect of an earlier deliberate clearing, even when the equality
    // test below returns early. Passing no value leaves the flag alone, so syncSidebarFilters may
    // still choose a default later.
    if (queueId)
        queueFilterCleared_ = false;
    if (queueId == queueFilter_)
        return;
    queueFilter_ = queueId;
    notify();
}

void DownloadController::toggleQueueFilter(const QString& queueId) {
    // An optional without a value differs from every id, so with no filter set this branch
    // switches the filter on. Only the id already chosen goes on to the clearing below.
    if (queueFilter_ != queueId)
        return setQueueFilter(queueId);
    // Records that the filter was switched off on purpose. Without this flag the next
    // syncSidebarFilters would see an empty filter and choose the default queue again.
    queueFilterCleared_ = true;
    queueFilter_.reset();
    notify();
}

// An empty id is a choice of its own: passesScope reads it as the local tasks, while no value lets
// local and remote tasks through.
void DownloadController::setDeviceFilter(const std::optional<QString>& deviceId) {
    // Choosing the current device again clears the filter.
    deviceFilter_ = deviceId == deviceFilter_ ? std::nullopt : deviceId;
    notify();
}

void DownloadController::setCategoryFilter() {
    if (!customCategoryFilter_)
        return;
    customCategoryFilter_.reset();
    notify();
}

void DownloadController::setCustomCategoryFilter(const CustomCategory& category,
                                                 const QList<CustomCategory>& categories) {
    if (customCategoryFilter_ && customCategoryFilter_->id == category.id)
        return;
    // The category and the ordinary list are stored together, because passesFilters later judges
    // "other" against the stored list and has no other access to the categories.
    customCategoryFilter_ = category;
    ordinaryCategories_ = ordinaryOf(categories);
    notify();
}

// Brings the filters in line with the sidebar sections on show: a hidden section must not leave a
// filter in force, and a shown one gets a default choice. At most one notify is sent for a call,
// whichever filters changed.
void DownloadController::syncSidebarFilters(bool showCategories, const QString& defaultQueueId,
                                            bool showQueues,
                                            const QList<CustomCategory>& categories) {
    bool queueChanged = false;
    if (showQueues) {
        // A default is chosen only if nothing is selected, the user did not clear the filter and
        // the queues are loaded. If the default queue is unknown, "main" is tried; if that is
        // unknown too, the filter stays empty and the next call tries again.
        if (!queueFilter_ && !queueFilterCleared_ && !queues_.isEmpty()) {
            const QString target =
                queueById(defaultQueueId) ? defaultQueueId : QStringLiteral("main");
            if (queueById(target)) {
                queueFilter_ = target;
                queueChanged = true;
            }
        }
    } else {
        // Hiding the section also forgets the deliberate clearing, so a default is chosen when the
        // section is shown again.
        queueFilterCleared_ = false;
        if (queueFilter_) {
            queueFilter_.reset();
            queueChanged = true;
        }
    }

    if (showCategories) {
        if (!customCategoryFilter_ && !categories.isEmpty()) {
            // The default is the "all" entry, which lets every task pass but gives the section a
            // selected row. A list without such an entry leaves the filter unset.
            const auto all = std::find_if(categories.begin(), categories.end(),
                                          [](const CustomCategory& c) { return c.isAll(); });
            if (all != categories.end()) {
                customCategoryFilter_ = *all;
                ordinaryCategories_ = ordinaryOf(categories);
                // This one notify also covers a queue change made above, hence the return before
                // the queueChanged test.
                notify();
                return;
            }
        }
    } else if (customCategoryFilter_) {
        customCategoryFilter_.reset();
        notify();
        return;
    }
    if (queueChanged)
        notify();
}

void DownloadController::pruneDeviceFilter(const QSet<QString>& knownDeviceIds) {
    // Three cases stay as they are: no filter, the empty id of the local tasks, which need not be
    // among the known devices, and a device that is still known.
    if (!deviceFilter_ || deviceFilter_->isEmpty() || knownDeviceIds.contains(*deviceFilter_)) {
        return;
    }
    deviceFilter_.reset();
    notify();
}

void DownloadController::updateRemoteTasks(const QList<DownloadTask>& tasks) {
    // Collects the old ids before the list is replaced, then takes out those that are still
    // present. Old a, b, c and new b, d leave a and c, and only these go to forgetChecked.
    QSet<QString> gone;
    for (const DownloadTask& t : std::as_const(remoteTasks_))
        gone.insert(t.id());
    remoteTasks_ = tasks;
    for (const DownloadTask& t : tasks)
        gone.remove(t.id());
    forgetChecked(gone);
    notify();
}

// ---- filtered list and counters -------------------------------------------------------------

bool DownloadController::passesScope(const DownloadTask& task, bool remote) const {
    // The remote flag says which list the task came from. With an empty filter id a remote task
    // fails; with "d1" a local task fails, and so does a remote one whose device is not "d1".
    if (deviceFilter_) {
        if (deviceFilter_->isEmpty() ? remote : !remote || task.deviceId() != *deviceFilter_)
            return false;
        // Another device's tasks are in no queue here, and the shown queue section always has a
        // queue chosen: a chosen device lists its tasks whatever the queue.
        if (remote)
            return true;
    }
    return !queueFilter_ || task.queueId() == *queueFilter_;
}

// The full pass, the patching of single tasks and the section changes all use this one test. A
// condition added elsewhere would make a patched list differ from a rebuilt one.
bool DownloadController::passesFilters(const DownloadTask& task, bool remote) const {
    if (!passesScope(task, remote))
        return false;
    if (customCategoryFilter_ && !passesCategory(*customCategoryFilter_, ordinaryCategories_, task))
        return false;
    return passesTab(statusTab_, task);
}

// Applies the device and queue filters but neither the tab nor the category filter, so the number
// beside a tab or category does not depend on which of them is selected. Each bool adds 0 or 1.
int DownloadController::countScoped(const std::function<bool(const DownloadTask&)>& pred) const {
    int n = 0;
    for (const DownloadTask& t : tasks_)
        n += passesScope(t, false) && pred(t);
    for (const DownloadTask& t : remoteTasks_)
        n += passesScope(t, true) && pred(t);
    return n;
}

// Gives the cached list by reference after patching it, or builds it anew if it is invalid.
// filtered_ and filteredRanks_ run in parallel: the rank at a position is the place of that task
// in the source lists, in ascending order. Every edit must change both at the same position, or
// the binary search finds the wrong task.
const QList<DownloadTask>& DownloadController::filteredSource() {
    if (filteredValid_ && !filteredPending_.isEmpty()) {
        // New values of some tasks: each is replaced, dropped or put in at its place. The list
        // keeps the order of `tasks_`, so a task's place there finds it.
        for (const QString& id : std::as_const(filteredPending_)) {
            // Ids not found are skipped, and stored ranks are not shifted here. Patching therefore
            // holds only while the tasks keep their places in tasks_; a task that was added,
            // removed or moved needs a full pass.
            const qsizetype index = indexOf(id);
            if (index < 0)
                continue;
            // With ranks 0, 2, 5, index 2 gives position 1 and is present. Index 3 gives position
            // 2, where 5 stands, so it is absent; if it passes it is inserted there and the ranks
            // become 0, 2, 3, 5.
            const auto at = std::lower_bound(filteredRanks_.begin(), filteredRanks_.end(), index);
            const qsizetype pos = at - filteredRanks_.begin();
            const bool present = at != filteredRanks_.end() && *at == index;
            const bool passes = passesFilters(tasks_[index], false);
            if (present && passes) {
                filtered_[pos] = tasks_[index];
            } else if (present) {
                filtered_.removeAt(pos);
                filteredRanks_.erase(at);
            } else if (passes) {
                filtered_.insert(pos, tasks_[index]);
                filteredRanks_.insert(at, index);
            }
        }
        filteredPending_.clear();
    }
    if (filteredValid_)
        return filtered_;
    filtered_.clear();
    filteredRanks_.clear();
    for (qsizetype i = 0; i < tasks_.size(); ++i) {
        if (passesFilters(tasks_[i], false)) {
            filtered_.append(tasks_[i]);
            filteredRanks_.push_back(i);
        }
    }
    // Remote tasks are ranked after all local ones: with 10 local tasks the third remote task gets
    // rank 12. This keeps the ranks ascending and apart from the local places that the patching
    // looks up.
    for (qsizetype i = 0; i < remoteTasks_.size(); ++i) {
        if (passesFilters(remoteTasks_[i], true)) {
            filtered_.append(remoteTasks_[i]);
            filteredRanks_.push_back(tasks_.size() + i);
        }
    }
    filteredValid_ = true;
    // The full pass has read the current value of every task, so waiting ids have nothing left to
    // add.
    filteredPending_.clear();
    return filtered_;
}

// Returns a list of its own, which later patching of the cache does not change, unlike the
// reference from filteredSource.
QList<DownloadTask> DownloadController::filteredTasks() {
    return filteredSource();
}

// Fills all counters in one pass and keeps them until shownCounts_ is reset. The tab counters
// cover both lists within the device and queue filters; the other figures cover local tasks only
// and ignore every filter.
const DownloadController::ShownCounts& DownloadController::shownCounts() const {
    if (shownCounts_)
        return *shownCounts_;
    ShownCounts c;
    auto count = [&](const DownloadTask& t, bool remote) {
        if (!passesScope(t, remote))
            return;
        // The array index is cast to the tab, so the enumerators must run from 0 without gaps and
        // byTab must have one slot for each of them.
        for (size_t i = 0; i < c.byTab.size(); ++i)
            c.byTab[i] += passesTab(static_cast<StatusTab>(i), t);
    };
    for (const DownloadTask& t : tasks_) {
        count(t, false);
        const TaskStatus status = t.status();
        c.active += isActiveOrQueued(status);
        c.paused += status == TaskStatus::paused;
        c.downloading += status == TaskStatus::downloading;
        c.seeding += status == TaskStatus::completed && isSeedingOrQueued(t.seedingStatus());
    }
    for (const DownloadTask& t : remoteTasks_)
        count(t, true);
    c.total = static_cast<int>(tasks_.size());
    return shownCounts_.emplace(c);
}

// Walks both lists on every call and applies the same tests as the byTab counters, but caches
// nothing.
int DownloadController::countForStatus(StatusTab tab) const {
    return countScoped([&](const DownloadTask& t) { return passesTab(tab, t); });
}

int DownloadController::countForUnifiedCategory(const CustomCategory& category,
                                                const QList<CustomCategory>& categories) const {
    // Worked out once before the count, so that the list is not rebuilt for each task.
    const QList<CustomCategory> ordinary = ordinaryOf(categories);
    return countScoped(
        [&](const DownloadTask& t) { return passesCategory(category, ordinary, t); });
}

int DownloadController::countForQueue(const QString& queueId) const {
    // Looks at local tasks only and ignores the filters, so the number stays the same whichever
    // queue is chosen.
    return static_cast<int>(std::count_if(tasks_.begin(), tasks_.end(),
                                          [&](const auto& t) { return t.queueId() == queueId; }));
}

int DownloadController::countForDevice(const QString& deviceId) const {
    // The empty id means the local tasks here too, as in passesScope, so all of them count.
    if (deviceId.isEmpty())
        return static_cast<int>(tasks_.size());
    return static_cast<int>(std::count_if(remoteTasks_.begin(), remoteTasks_.end(),
                                          [&](const auto& t) { return t.deviceId() == deviceId; }));
}

int DownloadController::hiddenCompletedCount(const ViewPrefs& prefs) {
    if (prefs.showCompleted)
        return 0;
    // The filters do not look at the view preferences, so completed tasks are still in this list
    // and can be counted while the view leaves them out.
    const auto& filtered = filteredSource();
    return static_cast<int>(std::count_if(filtered.begin(), filtered.end(), [](const auto& t) {
        return t.status() == TaskStatus::completed;
    }));
}

int DownloadController::visibleEntityExpandedCount(const ViewPrefs& prefs) {
    int total = 0;
    for (const ListSection& section : buildListSections(prefs)) {
        for (const ListEntity& row : section.entities) {
            if (const GroupEntity* group = row.asGroup()) {
                // A group counts as its members, and as one if it has none. A group of 3, an empty
                // group and 2 single tasks give 3 + 1 + 2 = 6; rows of other kinds add nothing.
                total += std::max<int>(1, static_cast<int>(group->members.size()));
            } else if (row.kind() == ListEntity::Kind::task) {
                ++total;
            }
        }
    }
    return total;
}

// ---- selection and reveal -------------------------------------------------------------------

void DownloadController::selectTask(const std::optional<QString>& taskId) {
    // At most one of the selected task and the selected group has a value, because setting either
    // clears the other. Passing no value clears only the task, so a selected group survives it.
    if (taskId) {
        if (taskId == selectedTaskId_ && !selectedGroupId_)
            return;
        selectedTaskId_ = taskId;
        selectedGroupId_.reset();
        notify();
    } else if (selectedTaskId_) {
        selectedTaskId_.reset();
        notify();
    }
}

void DownloadController::selectGroup(const std::optional<QString>& groupId) {
    if (groupId) {
        if (groupId == selectedGroupId_ && !selectedTaskId_)
            return;
        selectedGroupId_ = groupId;
        selectedTaskId_.reset();
        notify();
    } else if (selectedGroupId_) {
        selectedGroupId_.reset();
        notify();
    }
}

std::optional<DownloadTask> DownloadController::selectedTask() const {
    // Only the id is stored, so the lookup yields the task as it is now, not as it was when
    // selected.
    if (!selectedTaskId_)
        return std::nullopt;
    return taskById(*selectedTaskId_);
}

std::optional<DownloadGroup> DownloadController::selectedGroup() const {
    if (!selectedGroupId_)
        return std::nullopt;
    return groupById(*selectedGroupId_);
}

QList<DownloadTask> DownloadController::selectedGroupMembers() const {
    if (!selectedGroupId_)
        return {};
    const QString groupId = *selectedGroupId_;
    return keepIf(tasks_, [&](const DownloadTask& t) { return t.groupId() == groupId; });
}

// Relaxes the filters one at a time and tests again after each, so a filter that does not hide the
// task stays. For a completed task under the downloading tab, only the tab changes if that is
// enough to show it.
void DownloadController::revealTask(const QString& taskId) {
    const auto task = taskById(taskId);
    if (!task)
        return;
    auto shown = [&] {
        // Fetched again on each call, because the setters between the calls change what the list
        // holds.
        const auto& filtered = filteredSource();
        return std::any_of(filtered.begin(), filtered.end(),
                           [&](const DownloadTask& t) { return t.id() == taskId; });
    };
    if (!shown())
        setStatusTab(StatusTab::all);
    if (!shown())
        setCategoryFilter();
    // Moves the filter to the task's own queue instead of clearing it, so that a queue stays
    // chosen.
    if (!shown() && queueFilter_ && *queueFilter_ != task->queueId()) {
        setQueueFilter(task->queueId());
    }
    if (!task->groupId().isEmpty())
        revealGroupMember(task->groupId(), taskId);
    selectTask(taskId);
    // The id waits here until takePendingRevealTask collects it. The notify that follows is needed
    // because selectTask stays silent when the task was already selected.
    pendingRevealTaskId_ = taskId;
    notify();
}

void DownloadController::revealGroupMember(const QString& groupId, const QString& taskId) {
    bool changedAny = false;
    if (!expandedGroups_.contains(groupId)) {
        expandedGroups_.insert(groupId);
        changedAny = true;
    }
    const auto group = groupById(groupId);
    const auto task = taskById(taskId);
    if (group && task) {
        const QString path = groupMemberDirPath(*task, *group);
        // Opens the folder only if it was collapsed, as remove tells. An empty path has no folder
        // to open.
        if (!path.isEmpty() && collapsedDirs_.remove(dirKey(groupId, path)))
            changedAny = true;
    }
    if (changedAny)
        notify();
}

std::optional<QString> DownloadController::takePendingRevealTask() {
    // Hands the id out once and empties the field, so one reveal is not acted on twice.
    return std::exchange(pendingRevealTaskId_, std::nullopt);
}

// ---- expanded groups and collapsed folders --------------------------------------------------

QString DownloadController::dirKey(const QString& groupId, const QString& path) const {
    // The group id is part of the key, so the same folder in two groups collapses separately:
    // group "g1" and path "a/b" give "g1:a/b".
    return groupId + u':' + path;
}

void DownloadController::toggleGroupExpanded(const QString& groupId) {
    // remove reports whether the id was in the set, so a failed removal means the group was closed
    // and is now opened. Groups start closed, as only open ones are listed.
    if (!expandedGroups_.remove(groupId))
        expandedGroups_.insert(groupId);
    notify();
}

bool DownloadController::isGroupExpanded(const QString& groupId) const {
    return expandedGroups_.contains(groupId);
}

void DownloadController::toggleDirCollapsed(const QString& groupId, const QString& path) {
    const QString key = dirKey(groupId, path);
    // The reverse of the group set: only collapsed folders are listed, so a folder starts open.
    if (!collapsedDirs_.remove(key))
        collapsedDirs_.insert(key);
    notify();
}

bool DownloadController::isDirCollapsed(const QString& groupId, const QString& path) const {
    return collapsedDirs_.contains(dirKey(groupId, path));
}

// ---- manage mode ----------------------------------------------------------------------------

void DownloadController::enterManageMode() {
    if (isManageMode_)
        return;
    isManageMode_ = true;
    notify();
}

void DownloadController::exitManageMode() {
    if (!isManageMode_)
        return;
    isManageMode_ = false;
    // Checks and anchor end with the mode, so they do not carry over into the next time it is
    // entered.
    checkedIds_.clear();
    checkAnchorId_.reset();
    notify();
}

void DownloadController::toggleManageMode() {
    isManageMode_ = !isManageMode_;
    if (!isManageMode_) {
        checkedIds_.clear();
        checkAnchorId_.reset();
    }
    notify();
}

void DownloadController::toggleTaskChecked(const QString& taskId) {
    if (!checkedIds_.remove(taskId))
        checkedIds_.insert(taskId);
    // The anchor moves even when the task was unchecked; the next range tap starts from the last
    // task touched.
    checkAnchorId_ = taskId;
    notify();
}

// Any such tap switches manage mode on. A range tap checks from the anchor to the tapped task in
// the order of visibleIds; otherwise the tapped task is toggled, and add plays no part.
void DownloadController::modifierTapTask(const QString& taskId, bool add, bool range,
                                         const QList<QString>& visibleIds) {
    isManageMode_ = true;
    if (range) {
        // The anchor may be unset or no longer visible. The range then shrinks to the tapped task,
        // which becomes the new anchor.
        const bool anchorUsable = checkAnchorId_ && visibleIds.contains(*checkAnchorId_);
        const QList<QString> ids = anchorUsable
                                       ? taskSelectionRange(visibleIds, *checkAnchorId_, taskId)
                                       : QList<QString>{taskId};
        // Without add the range replaces earlier checks; with it the two are joined.
        if (!add)
            checkedIds_.clear();
        for (const QString& id : ids)
            checkedIds_.insert(id);
        // A usable anchor is kept, so several range taps in a row all start from the same task.
        if (!anchorUsable)
            checkAnchorId_ = taskId;
    } else {
        if (!checkedIds_.remove(taskId))
            checkedIds_.insert(taskId);
        checkAnchorId_ = taskId;
    }
    notify();
}

void DownloadController::setMarqueeChecked(const QList<QString>& marqueeIds,
                                           const QList<QString>& baseIds) {
    isManageMode_ = true;
    OrderedStringSet checked;  // the base may be the current checked list itself
    // The set is built anew from the base each time, so a shrinking marquee drops its ids again:
    // base a with marquee b, c gives a, b, c, and then with marquee b gives a, b.
    for (const QString& id : baseIds)
        checked.insert(id);
    for (const QString& id : marqueeIds)
        checked.insert(id);
    checkedIds_ = std::move(checked);
    notify();
}

void DownloadController::selectAllFiltered() {
    // Adds to the checks already made; ids outside the current filter stay checked.
    for (const DownloadTask& t : filteredSource())
        checkedIds_.insert(t.id());
    notify();
}

void DownloadController::deselectAll() {
    checkedIds_.clear();
    notify();
}

bool DownloadController::isAllFilteredChecked() {
    const auto& filtered = filteredSource();
    // all_of is true for an empty list, so the first test keeps an empty view from counting as
    // fully checked.
    return !filtered.isEmpty() &&
           std::all_of(filtered.begin(), filtered.end(),
                       [&](const DownloadTask& t) { return checkedIds_.contains(t.id()); });
}

// ---- sections -------------------------------------------------------------------------------

QList<ListSection> DownloadController::buildListSections(const ViewPrefs& prefs) {
    // Titles are in the language in force when the sections were made.
    const QString locale = currentLocale();
    // Stored sections fit only the preferences and language they were built with; if either
    // differs, they are built anew.
    bool reuse = sectionsValid_ && sections_.isBuilt() && sections_.prefs() == prefs &&
                 sectionsLocale_ == locale;
    // Past a quarter of the tasks a new build is cheaper than placing them one by one.
    if (reuse && !sectionsPending_.isEmpty() && sectionsPending_.size() <= tasks_.size() / 4 + 8) {
        std::vector<SectionBuilder::Change> changes;
        changes.reserve(size_t(sectionsPending_.size()));
        for (const QString& id : std::as_const(sectionsPending_)) {
            const qsizetype index = indexOf(id);
            if (index >= 0)
                changes.push_back({tasks_[index], passesFilters(tasks_[index], false), index});
        }
        // apply can refuse the changes by returning false, and the full build below then takes
        // over.
        reuse = sections_.apply(changes);
    } else if (!sectionsPending_.isEmpty()) {
        reuse = false;
    }
    sectionsPending_.clear();
    if (reuse)
        return sections_.sections();

    // Must come before filteredRanks_ is read, because this call brings both the list and its
    // ranks up to date.
    const QList<DownloadTask>& filtered = filteredSource();
    const ListBuildContext context{
        groups_,
        queues_,
        [this](const QString& groupId) { return isGroupExpanded(groupId); },
        [this](const QString& groupId, const QString& path) {
            return isDirCollapsed(groupId, path);
        },
    };
    sections_.build(filtered, filteredRanks_, prefs, context);
    sectionsValid_ = true;
    sectionsLocale_ = locale;
    return sections_.sections();
}

}  // namespace velmora
