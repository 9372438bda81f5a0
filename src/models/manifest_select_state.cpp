/*
 * Keeps the browser's state and turns user actions into changes of it. Most mutators work out the
 * new value, store it and emit changed(), after which a view reads rows(), breadcrumb() and
 * summary() again; those are computed from the item list on each call, not cached. Folder changes
 * go through setCwd and selection changes through setSelected. submit() copies the fields into one
 * ManifestGroupSubmission for the callback and sets a flag that nothing here clears, which is what
 * blocks a second submission.
 */
#include "models/manifest_select_state.h"

#include <QPointer>

namespace velmora {

// There is no rounding to a neighbour: 8 stays 8, but 12 becomes 0. The constructor and
// setSegments both pass through here, so segments_ holds only 0 or one of these cases.
int manifestSegmentsChoice(int segments) {
    switch (segments) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 32:
            return segments;
        default:
            return 0;
    }
}

// The parameter is moved into input_, which is declared first and so initialised first; the later
// initialisers must read input_, not input. The picker is kept by reference and has to outlive
// this object.
ManifestSelectState::ManifestSelectState(ManifestSelectInput input, FilePicker& picker,
                                         SubmitFn onSubmit, std::function<void()> onCancel,
                                         QObject* parent)
    : QObject(parent),
      input_(std::move(input)),
      picker_(picker),
      onSubmit_(std::move(onSubmit)),
      onCancel_(std::move(onCancel)),
      groupName_(manifestDefaultGroupName(input_.manifest.name, input_.sourceUrl)),
      ignoreTls_(input_.ignoreTlsErrors),
      inheritUa_(input_.userAgent.trimmed().isEmpty()),
      segments_(manifestSegmentsChoice(input_.segments)),
      userAgent_(input_.userAgent),
      cookies_(input_.cookies),
      proxyUrl_(input_.proxyUrl),
      saveDir_(input_.saveDir) {
    // The map becomes a list so that rows can be edited by index and be blank or repeated for a
    // while.
    for (const auto& [key, value] : input_.extraHeaders)
        headers_.append({key, value});
}

ManifestRowsResult ManifestSelectState::rows() const {
    return manifestRowsAt(cwd_, extFilter_, items(), search_, selected_, sortKey_);
}

ManifestBreadcrumbModel ManifestSelectState::breadcrumb() const {
    return buildManifestBreadcrumb(cwd_, extFilter_, items(), search_);
}

ManifestSelectionStat ManifestSelectState::summary() const {
    return manifestSelectionStat(items(), selected_);
}

// The path may be a reference to cwd_ itself, so it must not be read after the assignment. This
// emits changed(), and callers therefore don't emit it again.
void ManifestSelectState::setCwd(const QString& path) {
    // Only the folder is wanted: a folder that vanished under the filter becomes the root.
    cwd_ = manifestRowsAt(path, extFilter_, items(), {}, {}, sortKey_).cwd;
    emit changed();
}

void ManifestSelectState::setSelected(ManifestIdSet selection) {
    selected_ = std::move(selection);
    emit changed();
}

void ManifestSelectState::navigateTo(const QString& path) {
    setCwd(path);
}

void ManifestSelectState::navigateUp() {
    if (cwd_.isEmpty() || manifestIsSearching(search_))
        return;
    setCwd(manifestUpPath(cwd_, extFilter_, items()));
}

void ManifestSelectState::toggleFile(const QString& id) {
    setSelected(manifestToggleFile(selected_, id));
}

void ManifestSelectState::toggleDirSubtree(const QString& path) {
    setSelected(manifestToggleDirSubtree(path, extFilter_, items(), search_, selected_));
}

void ManifestSelectState::selectAllVisible() {
    setSelected(manifestSelectAllVisible(items(), extFilter_, search_));
}

void ManifestSelectState::invertVisible() {
    setSelected(manifestInvertVisibleSelection(items(), selected_, extFilter_, search_));
}

void ManifestSelectState::clearSelection() {
    setSelected({});
}

void ManifestSelectState::toggleExt(const QString& label) {
    // QSet::remove returns false when the label wasn't there, which is the case where it has to be
    // added.
    if (!extFilter_.remove(label))
        extFilter_.insert(label);
    // The new filter may leave the current folder without files, so the folder is resolved again;
    // the selection is not touched.
    setCwd(cwd_);
}

void ManifestSelectState::toggleSort() {
    sortKey_ = sortKey_ == ManifestSortKey::name ? ManifestSortKey::size : ManifestSortKey::name;
    emit changed();
}

void ManifestSelectState::setSearch(const QString& text) {
    search_ = text;
    // Without a search the folder is on view again and gets resolved anew. Either branch emits
    // changed() exactly once.
    if (!manifestIsSearching(search_))
        setCwd(cwd_);
    else
        emit changed();
}

void ManifestSelectState::setGroupName(const QString& name) {
    groupName_ = name;
    emit changed();
}

void ManifestSelectState::toggleAdvancedOpen() {
    advOpen_ = !advOpen_;
    emit changed();
}

void ManifestSelectState::setIgnoreTls(bool on) {
    ignoreTls_ = on;
    emit changed();
}

void ManifestSelectState::setInheritUserAgent(bool on) {
    inheritUa_ = on;
    emit changed();
}

void ManifestSelectState::setSegments(int segments) {
    segments_ = manifestSegmentsChoice(segments);
    emit changed();
}

void ManifestSelectState::setUserAgent(const QString& text) {
    userAgent_ = text;
    emit changed();
}

void ManifestSelectState::setCookies(const QString& text) {
    cookies_ = text;
    emit changed();
}

void ManifestSelectState::setProxyUrl(const QString& text) {
    proxyUrl_ = text;
    emit changed();
}

void ManifestSelectState::setHeader(qsizetype index, const ManifestHeaderEntry& entry) {
    if (index < 0 || index >= headers_.size())
        return;
    headers_[index] = entry;
    emit changed();
}

void ManifestSelectState::addHeaderRow() {
    headers_.append(ManifestHeaderEntry{});
    emit changed();
}

void ManifestSelectState::removeHeaderRow(qsizetype index) {
    if (index < 0 || index >= headers_.size())
        return;
    headers_.removeAt(index);
    emit changed();
}

ManifestAdvancedOptions ManifestSelectState::advancedOptions() const {
    return {proxyUrl_, ignoreTls_, inheritUa_, userAgent_, cookies_, segments_, headers_};
}

void ManifestSelectState::pickSaveDir(const QString& dialogTitle) {
    if (picking_)
        return;
    // Set before the picker runs, so a second call from a nested event loop returns at the guard
    // above.
    picking_ = true;
    emit changed();
    // The picker may run a nested loop during which the browser goes away.
    QPointer<ManifestSelectState> alive(this);
    std::optional<QString> chosen;
    try {
        chosen = picker_.pickDirectory(
            dialogTitle, saveDir_.isEmpty() ? std::nullopt : std::optional<QString>(saveDir_));
    } catch (const FilePickerException& error) {
        // The flag is cleared before pickerFailed goes out, so a handler may open the picker
        // again.
        if (alive) {
            picking_ = false;
            emit changed();
            emit pickerFailed(error.reason());
        }
        return;
    } catch (...) {
        if (alive) {
            picking_ = false;
            emit changed();
        }
        throw;
    }
    if (!alive)
        return;
    // An empty optional means no folder was chosen, and the previous one stays.
    if (chosen)
        saveDir_ = *chosen;
    picking_ = false;
    emit changed();
}

void ManifestSelectState::submit(const QString& queueId, bool paused) {
    if (!canSubmit())
        return;
    // Set before changed() and the callback, so a handler that calls submit again is stopped by
    // canSubmit().
    submitting_ = true;
    ManifestGroupSubmission s;
    s.sourceUrl = input_.sourceUrl;
    s.groupName = groupName_.trimmed();
    if (s.groupName.isEmpty())
        s.groupName = input_.manifest.name;
    s.saveDir = saveDir_;
    s.queueId = queueId;
    s.segments = segments_;
    s.cookies = cookies_.trimmed();
    s.referrer = input_.referrer;
    // The typed agent stays in userAgent_ and is only left out of the submission, so switching
    // inheritance off brings it back.
    s.userAgent = inheritUa_ ? QString() : userAgent_.trimmed();
    s.proxyUrl = proxyUrl_.trimmed();
    s.extraHeaders = manifestEffectiveHeaders(headers_);
    s.ignoreTlsErrors = ignoreTls_;
    s.startPaused = paused;
    s.items = buildManifestGroupItems(items(), selected_);
    emit changed();
    if (onSubmit_)
        onSubmit_(s);
}

// False means only that no menu is wanted; submit may still have refused because nothing is
// selected.
bool ManifestSelectState::queueArrow(bool later) {
    if (!input_.queues.isEmpty())
        return true;
    if (later)
        submit(QStringLiteral("later"), true);
    else
        submit(input_.queueId, false);
    return false;
}

// Backspace in a text field matches no branch and does nothing here, while Enter submits even when
// a text field has the focus.
void ManifestSelectState::handleKey(int key, bool textFieldFocused) {
    if (key == Qt::Key_Escape)
        cancel();
    else if (key == Qt::Key_Backspace && !textFieldFocused)
        navigateUp();
    else if (key == Qt::Key_Return || key == Qt::Key_Enter)
        // Enter confirms, as the start button does (nothing while nothing is selected).
        submit(input().queueId, false);
}

void ManifestSelectState::cancel() {
    if (onCancel_)
        onCancel_();
}

}  // namespace velmora
