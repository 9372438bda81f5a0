/*
 * Drives two editor widgets from tables of function pointers, so trackers and servers share the
 * same classes. An editor reads and stores its text through the table and picks its wording by
 * pointers to members of S. On confirm, text goes from the box through normalizeListEntries to the
 * provider, whose changed signal in turn updates the editor. While open_ is true that signal
 * leaves the box alone. The tables and the provider are held by reference and must outlive the
 * editors; the tables here are function-local statics, which last until the program ends.
 */
#include "widgets/settings/list_editors.h"

#include "i18n/locale_scope.h"
#include "models/engine_error_text.h"
#include "models/settings_provider.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_text_area.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/settings/settings_blocks.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

// ---- the four members of the family ---------------------------------------------------------

const EntryListTraits& trackerListTraits() {
    // The values follow the order of the struct's fields. Several neighbours share one type, so
    // two swapped entries would still compile and show the wrong text. The lambdas must not
    // capture anything, as only then do they convert to plain function pointers.
    static const EntryListTraits traits{
        kTrackerListKind,
        [](const SettingsProvider& p) { return p.btCustomTrackers(); },
        [](SettingsProvider& p, const QString& t) { p.setBtCustomTrackers(t); },
        &S::btTrackerCount,
        &S::btResetTrackers,
        &S::btResetTrackersConfirm,
        &S::btTrackerPlaceholder,
        5,
        240,
        &defaultTrackers,
    };
    return traits;
}

// Shares its layout with the tracker table. The kind matters beyond the wording: the editor passes
// it to the functions that split, count and format the entries.
const EntryListTraits& serverListTraits() {
    static const EntryListTraits traits{
        kServerListKind,
        [](const SettingsProvider& p) { return p.ed2kServerList(); },
        [](SettingsProvider& p, const QString& t) { p.setEd2kServerList(t); },
        &S::ed2kServerCount,
        &S::ed2kResetServers,
        &S::ed2kResetServersConfirm,
        &S::ed2kServerPlaceholder,
        3,
        200,
        &defaultEd2kServers,
    };
    return traits;
}

// The state entries (refreshing, error, count, update time) are polled from the provider each time
// the editor refreshes; nothing is cached in the table. The reset title is shared with the own
// tracker list, while the confirm text is particular to the subscription.
const SubscriptionTraits& trackerSubscriptionTraits() {
    static const SubscriptionTraits traits{
        [](const SettingsProvider& p) { return p.btTrackerSubEnabled(); },
        [](SettingsProvider& p, bool on) { p.setBtTrackerSubEnabled(on); },
        [](const SettingsProvider& p) { return p.btTrackerSubUrls(); },
        [](SettingsProvider& p, const QString& t) { p.setBtTrackerSubUrls(t); },
        [](const SettingsProvider& p) { return p.trackerSubRefreshing(); },
        [](const SettingsProvider& p) { return p.trackerSubError(); },
        [](const SettingsProvider& p) { return p.trackerSubCount(); },
        [](const SettingsProvider& p) { return p.trackerSubUpdatedAt(); },
        [](SettingsProvider& p) { p.refreshTrackerSubscription(); },
        &S::btTrackerSubUpdating,
        &S::btTrackerSubNeverUpdated,
        &S::btTrackerSubStatus,
        &S::btTrackerSubUpdatedAt,
        &S::btTrackerSubUpdateFailed,
        &S::btTrackerSubUpdateNow,
        &S::btTrackerSubPlaceholder,
        &S::btResetTrackers,
        &S::btTrackerSubResetConfirm,
        &defaultTrackerSubscriptions,
    };
    return traits;
}

const SubscriptionTraits& serverSubscriptionTraits() {
    static const SubscriptionTraits traits{
        [](const SettingsProvider& p) { return p.ed2kServerSubEnabled(); },
        [](SettingsProvider& p, bool on) { p.setEd2kServerSubEnabled(on); },
        [](const SettingsProvider& p) { return p.ed2kServerSubUrls(); },
        [](SettingsProvider& p, const QString& t) { p.setEd2kServerSubUrls(t); },
        [](const SettingsProvider& p) { return p.ed2kServerSubRefreshing(); },
        [](const SettingsProvider& p) { return p.ed2kServerSubError(); },
        [](const SettingsProvider& p) { return p.ed2kServerSubCount(); },
        [](const SettingsProvider& p) { return p.ed2kServerSubUpdatedAt(); },
        [](SettingsProvider& p) { p.refreshEd2kServerSubscription(); },
        &S::ed2kServerSubUpdating,
        &S::ed2kServerSubNeverUpdated,
        &S::ed2kServerSubStatus,
        &S::ed2kServerSubUpdatedAt,
        &S::ed2kServerSubUpdateFailed,
        &S::ed2kServerSubUpdateNow,
        &S::ed2kServerSubPlaceholder,
        &S::ed2kResetServers,
        &S::ed2kServerSubResetConfirm,
        &defaultEd2kServerSubscriptions,
    };
    return traits;
}

// The cases are tried in order: a running refresh hides the older result, then comes a list never
// fetched, then the count and time. With a count of 120 and a valid time, the line is the status
// text for 120, the dot, and the time text. An error is not part of it; the editor shows that in
// its own label.
QString subscriptionStatusText(const S& s, const SubscriptionTraits& traits,
                               const SettingsProvider& settings) {
    if (traits.refreshing(settings))
        return (s.*traits.updating)();
    const qint64 at = traits.updatedAt(settings);
    // Zero and negative times count as never updated; 1 is the first value shown as a time.
    if (at < 1)
        return (s.*traits.neverUpdated)();
    return (s.*traits.status)(traits.count(settings)) + QStringLiteral(" · ") +
           (s.*traits.updatedAtText)(formatUpdatedAt(at));
}

namespace {

KitButton* borderless(const Icon& icon, const QString& text, QWidget* parent) {
    auto* button = new KitButton(KitButtonVariant::ghost, text, parent);
    button->setButtonSize(KitSize::small);
    // A null icon is skipped, which leaves the button with its text alone.
    if (!icon.isNull())
        button->setIcon(icon, 13);
    return button;
}

KitTextArea* listBox(const QString& placeholder, double height, QWidget* parent) {
    auto* box = new KitTextArea(parent);
    box->setPlaceholderText(placeholder);
    box->setLogicalHeight(height);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The fixed-width font is set on the inner editor, not on the box around it.
    box->editor()->setFont(mono);
    return box;
}

}  // namespace

// ---- own list -------------------------------------------------------------------------------

EntryListEditor::EntryListEditor(SettingsProvider& settings, const EntryListTraits& traits,
                                 QWidget* parent)
    : QWidget(parent), settings_(settings), traits_(traits) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    const S s = LocaleScope::of(parent ? parent : this);
    auto* layout = new QVBoxLayout(this);
    auto* head = new QWidget(this);
    auto* headLayout = new QHBoxLayout(head);
    // Starts empty; the refresh at the end of the constructor fills in the count.
    count_ = new KitLabel({}, 12, QFont::Normal, kit_colors::textMuted, head);
    auto* reset = borderless(Icon("rotateCcw"), (s.*traits_.resetTitle)(), head);
    manage_ = borderless(Icon("pencil"), s.manage(), head);
    headLayout->addWidget(count_, 1);
    headLayout->addWidget(reset);
    headLayout->addWidget(manage_);
    scaleLayout(head, headLayout, {}, 4);
    layout->addWidget(head);

    boxPane_ = new QWidget(this);
    auto* paneLayout = new QVBoxLayout(boxPane_);
    box_ = listBox((s.*traits_.placeholder)(), traits_.boxHeight, boxPane_);
    // Filled before textChanged is connected, so this does not run refresh while the editor is
    // still being built.
    box_->setText(listBoxText(traits_.stored(settings_), traits_.kind));
    paneLayout->addWidget(box_);
    auto* confirmButton = new KitButton(KitButtonVariant::primary, s.confirm(), boxPane_);
    confirmButton->setButtonSize(KitSize::small);
    confirmButton->setOnClicked([this] { confirm(); });
    paneLayout->addWidget(confirmButton, 0, Qt::AlignRight);
    scaleLayout(boxPane_, paneLayout, {}, 8);
    layout->addWidget(boxPane_);
    scaleLayout(this, layout, {}, 8);

    // One button serves for both opening and cancelling; refresh gives it the matching text from
    // open_.
    manage_->setOnClicked([this] { setOpen(!open_); });
    reset->setOnClicked([this] {
        // The locale is read again at the click, so the dialog uses the language in force then.
        const S s = LocaleScope::of(this);
        showSettingsDialog(this, (s.*traits_.resetTitle)(), (s.*traits_.resetConfirm)(), s.cancel(),
                           s.confirm(), false, [this] { resetToDefault(); });
    });
    // The count follows the typing.
    connect(box_, &KitTextArea::textChanged, this, &EntryListEditor::refresh);
    // This goes to resync and not to refresh, because the stored list may have changed. resync
    // does not update the count itself; that relies on the box's textChanged.
    connect(&settings_, &SettingsProvider::changed, this, &EntryListEditor::resync);
    refresh();
}

void EntryListEditor::setOpen(bool open) {
    open_ = open;
    refresh();
}

// The box receives the normalised entries, one to a line, while the provider receives the form
// that storedListText gives for this kind.
void EntryListEditor::confirm() {
    const QStringList entries = normalizeListEntries(box_->text(), traits_.kind);
    box_->setText(entries.join(u'\n'));
    // Stored while the editor still counts as open, so a changed signal raised during the call
    // does not touch the box. Closing comes last.
    traits_.store(settings_, storedListText(entries, traits_.kind));
    setOpen(false);
}

// Writes the built-in list at once, without a further confirm, and replaces the text even in an
// open box. Whether the box is open stays as it was.
void EntryListEditor::resetToDefault() {
    const QStringList& entries = traits_.defaults();
    box_->setText(entries.join(u'\n'));
    traits_.store(settings_, storedListText(entries, traits_.kind));
}

// Runs on a change of any setting, so it reads the stored list anew each time instead of relying
// on what changed.
void EntryListEditor::resync() {
    // An open box is the user's, until confirm or cancel.
    if (open_)
        return;
    box_->setText(listBoxText(traits_.stored(settings_), traits_.kind));
}

void EntryListEditor::refresh() {
    const S s = LocaleScope::of(this);
    // Counts what stands in the box, not what is stored, so unsaved typing is included. refresh
    // runs on each edit and must not set the box's text itself, or it would trigger itself again.
    count_->setText((s.*traits_.countText)(countListEntries(box_->text(), traits_.kind)));
    manage_->setText(open_ ? s.cancel() : s.manage());
    boxPane_->setVisible(open_);
}

// ---- subscription ---------------------------------------------------------------------------

SubscriptionEditor::SubscriptionEditor(SettingsProvider& settings, const SubscriptionTraits& traits,
                                       QWidget* parent)
    : QWidget(parent), settings_(settings), traits_(traits) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    const S s = LocaleScope::of(parent ? parent : this);
    auto* layout = new QVBoxLayout(this);
    auto* head = new QWidget(this);
    auto* headLayout = new QHBoxLayout(head);
    status_ = new KitLabel({}, 12, QFont::Normal, kit_colors::textMuted, head);
    switch_ = new KitSwitch(head);
    // The toggle only writes the setting. The body is shown or hidden in refresh, from the stored
    // value.
    connect(switch_, &KitSwitch::toggled, this,
            [this](bool on) { traits_.setEnabled(settings_, on); });
    headLayout->addWidget(status_, 1);
    headLayout->addWidget(switch_);
    scaleLayout(head, headLayout, {}, 8);
    layout->addWidget(head);

    body_ = new QWidget(this);
    auto* bodyLayout = new QVBoxLayout(body_);
    error_ = new KitLabel(
        {}, 12, QFont::Normal, [](const KitContext& k) { return k.colors.error(); }, body_);
    error_->setWordWrap(true);
    // Caps the error at two lines plus 2 pixels: with a line spacing of 15 that makes 32. A long
    // engine message therefore cannot push the rest of the card down.
    error_->setMaximumHeight(QFontMetrics(error_->font()).lineSpacing() * 2 + 2);
    bodyLayout->addWidget(error_);
    auto* actions = new QWidget(body_);
    auto* actionsLayout = new QHBoxLayout(actions);
    // Created without text, as refresh sets both text and icon according to whether an update is
    // running.
    update_ = borderless(Icon("refreshCw"), {}, actions);
    // This asks the provider to fetch the lists; it is not the editor's own refresh.
    update_->setOnClicked([this] { traits_.refresh(settings_); });
    manage_ = borderless(Icon("pencil"), s.manage(), actions);
    manage_->setOnClicked([this] { setOpen(!open_); });
    spinner_ = new KitSpinner(12, actions);
    actionsLayout->addStretch(1);
    actionsLayout->addWidget(spinner_);
    actionsLayout->addWidget(update_);
    actionsLayout->addWidget(manage_);
    scaleLayout(actions, actionsLayout, {}, 4);
    bodyLayout->addWidget(actions);

    boxPane_ = new QWidget(body_);
    auto* paneLayout = new QVBoxLayout(boxPane_);
    box_ = listBox((s.*traits_.placeholder)(), 100, boxPane_);
    // The URLs go into the box as stored, without the conversion that the own lists need.
    box_->setText(traits_.urls(settings_));
    paneLayout->addWidget(box_);
    auto* foot = new QWidget(boxPane_);
    auto* footLayout = new QHBoxLayout(foot);
    auto* reset = borderless(Icon("rotateCcw"), (s.*traits_.resetTitle)(), foot);
    reset->setOnClicked([this] {
        const S s = LocaleScope::of(this);
        showSettingsDialog(this, (s.*traits_.resetTitle)(), (s.*traits_.resetConfirm)(), s.cancel(),
                           s.confirm(), false, [this] { resetToDefault(); });
    });
    auto* confirmButton = new KitButton(KitButtonVariant::primary, s.confirm(), foot);
    confirmButton->setButtonSize(KitSize::small);
    confirmButton->setOnClicked([this] { confirm(); });
    footLayout->addWidget(reset);
    footLayout->addStretch(1);
    footLayout->addWidget(confirmButton);
    scaleLayout(foot, footLayout, {}, 8);
    paneLayout->addWidget(foot);
    scaleLayout(boxPane_, paneLayout, {}, 8);
    bodyLayout->addWidget(boxPane_);
    scaleLayout(body_, bodyLayout, {}, 8);
    layout->addWidget(body_);
    scaleLayout(this, layout, {}, 8);

    // A single slot handles every change here, as refresh also brings a closed box back to the
    // stored URLs.
    connect(&settings_, &SettingsProvider::changed, this, &SubscriptionEditor::refresh);
    refresh();
}

// Closing without confirm drops the edits: refresh then finds a closed box that differs from the
// stored URLs and replaces its text.
void SubscriptionEditor::setOpen(bool open) {
    open_ = open;
    refresh();
}

// Both subscriptions use the same kind for normalising, and the same text goes to the box and to
// the provider. It must be stored before closing, because the refresh on closing compares the box
// with the stored URLs and would put the old ones back.
void SubscriptionEditor::confirm() {
    const QString text = normalizeListEntries(box_->text(), kSubscriptionListKind).join(u'\n');
    box_->setText(text);
    traits_.setUrls(settings_, text);
    setOpen(false);
}

// Replaces the URLs at once, but neither starts an update nor changes whether the box is open.
void SubscriptionEditor::resetToDefault() {
    const QString text = traits_.defaults().join(u'\n');
    box_->setText(text);
    traits_.setUrls(settings_, text);
}

void SubscriptionEditor::refresh() {
    const S s = LocaleScope::of(this);
    status_->setText(subscriptionStatusText(s, traits_, settings_));
    const bool on = traits_.enabled(settings_);
    switch_->setChecked(on);
    // Switching off hides the error, the actions and the box together. open_ is kept, so a box
    // left open is open again when the subscription is switched back on.
    body_->setVisible(on);
    const QString error = traits_.error(settings_);
    // The text below is composed even without an error; the label is merely hidden then.
    error_->setVisible(!error.isEmpty());
    error_->setText((s.*traits_.failed)() + QStringLiteral(": ") + engineErrorText(error, s));
    const bool refreshing = traits_.refreshing(settings_);
    // The button is disabled during an update, so it cannot start a second one; its icon gives way
    // to the spinner.
    update_->setEnabled(!refreshing);
    update_->setText(refreshing ? (s.*traits_.updating)() : (s.*traits_.updateNow)());
    update_->setIcon(refreshing ? Icon() : Icon("refreshCw"), 13);
    spinner_->setVisible(refreshing);
    manage_->setText(open_ ? s.cancel() : s.manage());
    boxPane_->setVisible(open_);
    // An open box is left to the user. The comparison also keeps an unchanged text from being set
    // again on every change of some other setting.
    if (!open_ && box_->text() != traits_.urls(settings_))
        box_->setText(traits_.urls(settings_));
}

}  // namespace velmora
