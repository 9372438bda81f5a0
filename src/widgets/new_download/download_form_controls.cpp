/*
 * Builds the widgets of a download form one part at a time and keeps them in step with a
 * DownloadFormState. Edits go from a widget's signal or callback straight to the state; the way
 * back is refresh() for visibility, labels and choices, and refreshTexts() for most of the typed
 * texts. Both use the pointers that the build methods set, so the parts have to be built before
 * the first refresh; the issues label alone may be left out. Enter and Ctrl+Enter meet in
 * runPrimary(), and the queue menu ends in the same startDownload() as the buttons.
 */
#include "widgets/new_download/download_form_controls.h"

#include "base/link_rules.h"
#include "i18n/locale_scope.h"
#include "models/queue_group_values.h"
#include "widgets/common/context_menu.h"
#include "widgets/common/dir_picker_field.h"
#include "widgets/common/number_selector.h"
#include "widgets/common/split_action_button.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_text_area.h"
#include "widgets/new_download/download_form_parts.h"
#include "widgets/sidebar/sidebar_logic.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {

// The filter watches the owner alone, so it sees just the key presses that the focused child did
// not accept. The controls and both shortcuts are children of the owner and are destroyed with it.
DownloadFormControls::DownloadFormControls(DownloadFormState& state, Look look, QWidget* owner)
    : QObject(owner), state_(state), look_(look), owner_(owner) {
    // Enter that a one-line field leaves alone reaches the owner on its way up; a button takes
    // Enter itself and the entry box keeps its line breaks, so Ctrl+Enter is caught first.
    owner_->installEventFilter(this);
    // Qt reports the main key as Key_Return and the keypad's as Key_Enter, so each needs a
    // shortcut of its own.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(keys, owner_);
        // Limits the shortcut to focus inside the owner; the default context would react to focus
        // anywhere in the window.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &DownloadFormControls::runPrimary);
    }
}

// Takes plain Enter and Ctrl+Enter. Other combinations, such as Shift+Enter, go on to the owner.
bool DownloadFormControls::eventFilter(QObject* watched, QEvent* event) {
    if (watched == owner_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the keypad arrives with KeypadModifier set; with that bit masked out it
        // compares equal to NoModifier like the main key.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (mods == Qt::NoModifier || mods == Qt::ControlModifier)) {
            runPrimary();
            // Ends the event here, otherwise the owner's own key handling would get the same Enter
            // after the action has run.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// An action set by the owner replaces the default together with its checks, so it has to decide
// for itself whether it may run.
void DownloadFormControls::runPrimary() {
    if (primary_)
        return primary_();
    // The keyboard goes past the button's disabled or hidden state, so the two conditions that
    // refresh() puts on the start button are tested again here.
    if (!state_.resolving() && !state_.submitBlocked())
        state_.startDownload();
}

namespace {

constexpr int kShownIssues = 3;

// Makes one line of text for an issue. A link that is too long is described by its length and the
// limit, the other kinds by the shortened text. The return after the switch covers a value without
// a case: the shortened text stands alone.
QString issueText(const EntryIssue& issue, const S& s) {
    // A long line would fill the form.
    QString shown = issue.text.left(80);
    // The ellipsis marks a real cut: 100 characters become 80 and the ellipsis, while exactly 80
    // stay as they are.
    if (shown.size() < issue.text.size())
        shown += u'…';
    switch (issue.kind) {
        case EntryIssue::Kind::notALink:
            return s.entryIssueNotLink(shown);
        case EntryIssue::Kind::tooLong:
            return s.engineErrLinkTooLong(QString::number(issue.text.size()),
                                          QString::number(kMaxLinkLength));
        case EntryIssue::Kind::magnetInvalid:
            return s.entryIssueMagnet(shown);
        case EntryIssue::Kind::listed:
            return s.entryIssueListed(shown);
    }
    return shown;
}

// The texts the form is built with: those of the window it opens in.
S buildTexts(QWidget* owner) {
    // Used while building only; refresh(), the folder dialog and the queue menu ask the owner
    // itself.
    return LocaleScope::of(owner->parentWidget() ? owner->parentWidget() : owner);
}

}  // namespace

// The returned layout has no parent yet: the caller adds it to a layout of its own, which takes it
// over. The count label stays empty until refresh() fills it.
QHBoxLayout* DownloadFormControls::buildEntryHeader(QWidget* parent) {
    auto* header = formRow();
    header->addWidget(formSectionLabel(buildTexts(owner_).downloadUrl(), parent));
    header->addStretch(1);
    urlCount_ = new KitLabel(QString(), 11.5, QFont::Normal, kit_colors::textMuted, parent);
    header->addWidget(urlCount_);
    return header;
}

KitTextArea* DownloadFormControls::buildEntryBox(QWidget* parent) {
    entryBox_ = new KitTextArea(parent);
    if (look_.entryBoxHeight > 0) {
        entryBox_->setLogicalHeight(look_.entryBoxHeight);
        // A link has no spaces to break at: it wraps anywhere rather than run out of sight.
        entryBox_->editor()->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // A box of fixed height is left with Tab: it holds no tabs of its own.
        entryBox_->editor()->setTabChangesFocus(true);
    } else {
        // The box grows with its text, wrapped lines counted, from two lines to six.
        entryBox_->setGrowingLines(2, 6);
    }
    entryBox_->setPlaceholderText(buildTexts(owner_).batchUrlPlaceholder());
    // The box hands over its raw text. The link count and the issues are read back from the state
    // in refresh().
    connect(entryBox_, &KitTextArea::textChanged, &state_, &DownloadFormState::setUrlText);
    return entryBox_;
}

// An optional part: without it refresh() skips the issues and never marks the entry box invalid.
// Red is just the starting colour, since refresh() picks it anew each time.
KitLabel* DownloadFormControls::buildEntryIssues(QWidget* parent) {
    entryIssues_ = new KitLabel(
        QString(), 11.5, QFont::Normal, [](const KitContext&) { return status_colors::red; },
        parent);
    entryIssues_->setWordWrap(true);
    entryIssues_->hide();
    return entryIssues_;
}

QWidget* DownloadFormControls::buildDeviceSection(QWidget* parent, int topMargin) {
    deviceSection_ = new QWidget(parent);
    auto* d = formColumn(deviceSection_);
    d->setContentsMargins(0, topMargin, 0, 0);
    d->addWidget(formSectionLabel(buildTexts(owner_).downloadTo(), deviceSection_));
    deviceSelect_ = new KitSelect(deviceSection_);
    // With the state as context object, the connection also ends when the state is destroyed.
    connect(deviceSelect_, &KitSelect::chosen, &state_, [this](const QVariant& v) {
        // The entry for this device carries an empty string, which is still a valid QVariant, so
        // choosing it gets through and clears the target.
        if (v.isValid())
            state_.setTargetDeviceId(v.toString());
    });
    d->addWidget(deviceSelect_);
    return deviceSection_;
}

// Rows 0 to 2 of the first column hold the label, the field and the issue line, which stays hidden
// until refresh() finds the folder unwritable.
QGridLayout* DownloadFormControls::buildSaveRow(QWidget* parent) {
    const S s = buildTexts(owner_);
    auto* saveRow = new QGridLayout();
    saveRow->setContentsMargins(0, 0, 0, 0);
    saveRow->setHorizontalSpacing(12);
    saveRow->setVerticalSpacing(6);
    saveRow->addWidget(formSectionLabel(s.saveDir(), parent), 0, 0);
    saveDirField_ = new DirPickerField(parent);
    saveDirField_->setPlaceholder(s.selectSaveDir());
    // The dialog's title is looked up at the click, not captured now, so it follows the owner's
    // language at that moment.
    saveDirField_->setOnPick(
        [this] { state_.pickSaveDir(LocaleScope::of(owner_).selectSaveDir()); });
    saveRow->addWidget(saveDirField_, 1, 0);
    saveDirIssue_ = new KitLabel(
        s.saveDirNotWritable(), 11.5, QFont::Normal,
        [](const KitContext&) { return status_colors::red; }, parent);
    saveDirIssue_->setWordWrap(true);
    saveDirIssue_->hide();
    saveRow->addWidget(saveDirIssue_, 2, 0);
    threadsColumn_ = new QWidget(parent);
    auto* tc = formColumn(threadsColumn_);
    tc->addWidget(formSectionLabel(s.threads(), threadsColumn_));
    threads_ = new ThreadSelector(
        state_.threadsValue(),
        [this](const std::optional<QString>& v) { state_.setThreadsValue(v); }, 0, threadsColumn_);
    tc->addWidget(threads_);
    // Spans rows 0 and 1, beside the folder's label and field. The issue line in row 2 is left out
    // of the span, so its height does not enter into the selector's place.
    saveRow->addWidget(threadsColumn_, 0, 1, 2, 1, Qt::AlignTop);
    // The folder column takes the spare width; the threads column keeps to what it needs.
    saveRow->setColumnStretch(0, 1);
    return saveRow;
}

QWidget* DownloadFormControls::buildRenameSection(QWidget* parent) {
    const S s = buildTexts(owner_);
    renameSection_ = new QWidget(parent);
    auto* r = formColumn(renameSection_);
    // The gap above belongs to the section itself, so hiding the section for several links removes
    // the gap as well.
    r->setContentsMargins(0, 14, 0, 0);
    r->addWidget(formSectionLabel(look_.saveAsLabel ? s.renameOptional() : s.filenameOptional(),
                                  renameSection_));
    rename_ = new KitInput(renameSection_);
    rename_->setPlaceholderText(s.autoDetectFilename());
    // textEdited is sent for the user's typing and not for setText(), so the text written by
    // refreshTexts() does not come back to the state as an edit.
    connect(rename_, &QLineEdit::textEdited, &state_, &DownloadFormState::setRenameText);
    r->addWidget(rename_);
    return renameSection_;
}

QHBoxLayout* DownloadFormControls::buildAdvancedToggle(QWidget* parent) {
    advancedToggle_ =
        new KitButton(KitButtonVariant::ghost, buildTexts(owner_).taskProxyAdvanced(), parent);
    advancedToggle_->setButtonSize(KitSize::small);
    advancedToggle_->setPadding(QMarginsF(2, 4, 2, 4));
    // The click changes the state alone; the arrow and the section's visibility follow with the
    // next refresh().
    advancedToggle_->setOnClicked(
        [this] { state_.setAdvancedExpanded(!state_.advancedExpanded()); });
    auto* toggleRow = formRow();
    toggleRow->addWidget(advancedToggle_);
    toggleRow->addStretch(1);
    return toggleRow;
}

// Wires each edit of the section to one setter of the state. The section calls these callbacks
// without testing them, so none may be left out, and designated initializers have to keep the
// order in which Edits declares its fields.
DownloadAdvancedSection* DownloadFormControls::buildAdvanced(QWidget* parent) {
    // The callbacks hold this plain pointer, one more reason why the state has to outlive the
    // widgets.
    DownloadFormState* st = &state_;
    advanced_ = new DownloadAdvancedSection(
        {.httpUser = [st](const QString& t) { st->editHttpUser(t); },
         .httpPassword = [st](const QString& t) { st->editHttpPassword(t); },
         .togglePassword = [st] { st->setShowHttpPassword(!st->showHttpPassword()); },
         .saveSiteAuth = [st](bool on) { st->setSaveSiteAuth(on); },
         .proxyChoice = [st](TaskProxyChoice c) { st->setProxyChoice(c); },
         .customProxy = [st](const QString& t) { st->setCustomProxyText(t); },
         .ignoreTls = [st](bool on) { st->setIgnoreTlsErrors(on); },
         .uaPreset = [st](const QString& key) { st->setUaPreset(key); },
         .userAgent = [st](const QString& t) { st->setUserAgentText(t); },
         .cookie = [st](const QString& t) { st->setCookieText(t); },
         .checksumAlgorithm = [st](const QString& a) { st->setChecksumAlgorithm(a); },
         .checksum = [st](const QString& t) { st->setChecksumText(t); },
         .addHeader = [st] { st->addHeaderRow(); },
         .removeHeader = [st](int i) { st->removeHeaderRow(i); },
         .headerName = [st](int i, const QString& t) { st->setHeaderName(i, t); },
         .headerValue = [st](int i, const QString& t) { st->setHeaderValue(i, t); }},
        parent);
    return advanced_;
}

// The two ways to cancel come from the owner, while starting and the queue menu are handled here.
// The flag named later travels unchanged from the pressed button to startDownload().
DownloadActionRow* DownloadFormControls::buildActions(QWidget* parent, std::function<void()> cancel,
                                                      std::function<void()> cancelResolve) {
    actions_ = new DownloadActionRow(
        {.cancel = std::move(cancel),
         .cancelResolve = std::move(cancelResolve),
         .start = [this](bool later) { state_.startDownload(later); },
         .menu = [this](QWidget* dropdown, bool later) { showQueueMenu(dropdown, later); }},
        parent);
    return actions_;
}

// Kept apart from refresh() so that an ordinary state change does not write into fields being
// typed in. The custom proxy text is not among these: it goes out with the proxy settings in
// refresh().
void DownloadFormControls::refreshTexts() {
    entryBox_->setText(state_.urlText());
    saveDirField_->setPath(state_.saveDir());
    setTextIfDifferent(rename_, state_.renameText());
    advanced_->setTexts({.httpUser = state_.httpUser(),
                         .httpPassword = state_.httpPassword(),
                         .userAgent = state_.userAgentText(),
                         .cookie = state_.cookieText(),
                         .checksum = state_.checksumText()});
}

void DownloadFormControls::refresh() {
    const S s = LocaleScope::of(owner_);
    const DownloadFormState& st = state_;
    const int count = st.urlCount();
    // With no links the label is emptied rather than hidden, so it keeps its place in the header.
    urlCount_->setText(count > 0 ? s.urlCount(count) : QString());
    refreshDevices();

    if (entryIssues_) {
        const QList<EntryIssue>& issues = st.entryIssues();
        QStringList lines;
        for (qsizetype i = 0; i < issues.size() && i < kShownIssues; ++i)
            lines.append(issueText(issues[i], s));
        // Five issues give three lines and a fourth that counts the other two; with exactly three
        // there is no extra line.
        if (issues.size() > kShownIssues)
            lines.append(s.entryIssueMore(qint64(issues.size() - kShownIssues)));
        const bool blocking = st.entriesInvalid();
        // Issues may exist while the entries still count as valid: then the text is amber and the
        // box is not marked. The flag is captured by value because the label keeps the function
        // after this call returns.
        entryIssues_->setColor([blocking](const KitContext&) {
            return blocking ? status_colors::red : status_colors::amber;
        });
        entryIssues_->setText(lines.join(u'\n'));
        entryIssues_->setVisible(!lines.isEmpty());
        entryBox_->setInvalid(blocking);
    }
    saveDirIssue_->setVisible(st.saveDirUnwritable());
    saveDirField_->setPath(st.saveDir());
    saveDirField_->setInvalid(st.saveDirUnwritable());
    // Locked while a pick is under way, so the field cannot ask for a second one.
    saveDirField_->setEnabled(!st.picking());
    threadsColumn_->setVisible(st.threadsShown());
    // The width is given in logical units: at a scale of 1.25, 110 becomes 137.5 and rounds to
    // 138.
    threads_->setFixedWidth(int(std::lround(110 * kitScale(owner_))));
    threads_->setValue(st.threadsValue(), 0);
    // One name cannot serve several links, so the section is shown for none or one. Hiding it
    // leaves the typed name in the state.
    renameSection_->setVisible(count <= 1);

    advancedToggle_->setIcon(Icon(st.advancedExpanded() ? "chevronDown" : "chevronRight"), 14);
    advanced_->setVisible(st.advancedExpanded());
    QList<std::pair<QString, QString>> headers;
    for (const HeaderRow& h : st.headerRows())
        headers.append({h.name, h.value});
    // Depends on the look as well as the count: a form without batchHidesOptions keeps the
    // checksum even with five links.
    const bool batch = look_.batchHidesOptions && count >= 2;
    advanced_->setView({.httpAuthVisible = st.httpAuthShown(),
                        .checksumVisible = !batch,
                        .batchCookieText = batch,
                        .passwordShown = st.showHttpPassword(),
                        .saveSiteAuth = st.saveSiteAuth(),
                        .proxy = {.choice = st.proxyChoice(),
                                  .systemProxyDetected = st.systemProxyDetected(),
                                  .systemProxySummary = st.systemProxySummary(),
                                  .manualProxyUrl = st.manualProxyUrl(),
                                  .customText = st.customProxyText()},
                        .ignoreTls = st.ignoreTlsErrors(),
                        .uaPreset = st.uaPreset(),
                        .checksumAlgorithm = st.checksumAlgorithm(),
                        .headers = headers});

    actions_->setResolving(st.resolving());
    // Without a selected queue the tooltip names the main queue.
    const auto queue = st.selectedQueue();
    const QString target = queue ? queueDisplayName(s, queue->id, queue->name) : s.mainQueue();
    // Zero and one share the single label; from two on the label carries the number.
    actions_->setStartLabel(count < 2 ? s.startDownload() : s.startBatchDownload(count),
                            s.startIntoQueueTooltip(target));
    actions_->setSubmitEnabled(!st.submitBlocked());
}

// Rebuilds the device list from the state. With no devices the section is hidden and the select
// keeps its former options, unseen, until devices turn up again.
void DownloadFormControls::refreshDevices() {
    const QList<TargetDevice> devices = state_.targetDevices();
    deviceSection_->setVisible(!devices.isEmpty());
    if (devices.isEmpty())
        return;
    const S s = LocaleScope::of(owner_);
    const QString& target = state_.targetDeviceId();
    // This device always comes first, under the empty id that the state uses for it.
    QList<KitSelectOption> options{{QString(), s.thisDevice()}};
    // A device no longer listed shows as its bare id.
    QString closed = target.isEmpty() ? s.thisDevice() : target;
    // An empty target already has its label, so the loop below does not search for one.
    bool named = target.isEmpty();
    for (const TargetDevice& device : devices) {
        KitSelectOption o{.value = device.id, .label = device.label};
        // Both looks show the same facts. With tags, an offline device is also muted; without
        // them, the words are added to the label in brackets.
        if (look_.deviceTags) {
            o.muted = !device.online;
            if (device.local)
                o.tags.append(s.deviceLocalTag());
            if (!device.online)
                o.tags.append(s.deviceOffline());
        } else if (device.local) {
            // A local device called NAS gets one pair of brackets: the local word alone when
            // online, both words with a dot between them when offline.
            o.label += QStringLiteral(" (") + s.deviceLocalTag() +
                       (device.online ? QString() : QStringLiteral(" · ") + s.deviceOffline()) +
                       u')';
        } else if (!device.online) {
            o.label += QStringLiteral(" (") + s.deviceOffline() + u')';
        }
        options.append(o);
        if (!named && device.id == target) {
            // The closed select shows the plain label, without the tags or brackets of the open
            // list.
            closed = device.label;
            named = true;
        }
    }
    // The options go in before the value so that it is set against the new list. The closed label
    // is passed separately because the target may be missing from that list.
    deviceSelect_->setOptions(options);
    deviceSelect_->setValue(target);
    deviceSelect_->setClosedLabel(closed);
}

void DownloadFormControls::showQueueMenu(QWidget* dropdown, bool later) {
    const QList<QuickQueueOption> queues = state_.queues();
    // Tested before the dropdown, so a start without queues works even when no dropdown is given.
    if (queues.isEmpty()) {
        state_.startDownload(later);
        return;
    }
    // Without a size there is no edge to hang the menu on, so nothing opens and nothing starts.
    if (!dropdown || dropdown->width() <= 0 || dropdown->height() <= 0)
        return;
    const S s = LocaleScope::of(owner_);
    // Opens below the dropdown's lower left corner: at a height of 51 and a scale of 1.5 the
    // offset is 51 + 9 = 60.
    const QPoint at = dropdown->mapToGlobal(
        QPoint(0, dropdown->height() + int(std::lround(6 * kitScale(dropdown)))));
    QList<ContextMenuItem> items;
    // A menu entry may be tapped after the state is gone; the QPointer is null by then and the tap
    // does nothing. The id is copied because the list of queues ends with this call.
    QPointer<DownloadFormState> st = &state_;
    for (const QuickQueueOption& queue : queues) {
        const QString id = queue.id;
        items.append({.icon = Icon(queueIconName(id)),
                      .label = queueDisplayName(s, id, queue.name),
                      .color = {},
                      .onTap =
                          [st, later, id] {
                              if (st)
                                  st->startDownload(later, id);
                          },
                      .enabled = true});
    }
    showContextMenu(owner_, at, items);
}

}  // namespace velmora
