/*
 * Shows the installed plugins and the market in one settings view, and runs their installing,
 * enabling and removal. The view asks the provider for an operation and redraws when the provider
 * signals a change. A counter on the provider tells a new operation result from other changes.
 * Permission questions span several of these signals: an identity waits in consentPending_ until
 * the plugin appears in the list, and marketAgreed_ remembers what the user accepted before a
 * market download. Widgets in the three boxes are throwaway, so anything that must outlast a
 * redraw is kept in members.
 */
#include "widgets/plugins/plugin_list_view.h"

#include "i18n/locale_scope.h"
#include "models/file_picker.h"
#include "models/plugin_provider.h"
#include "services/desktop_actions.h"
#include "services/update_service.h"
#include "widgets/common/dir_picker_field.h"
#include "widgets/common/pill.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_style.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/plugins/plugin_dialogs.h"
#include "widgets/plugins/plugin_logic.h"
#include "widgets/settings/section_parts.h"
#include "widgets/settings/settings_blocks.h"
#include "widgets/status_bar/status_popover_parts.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace velmora {

using status_bar_parts::px;

namespace {

// One flag for the whole process, held in memory and shared by all views. Setting it redraws
// nothing by itself: the switch's handler calls rebuild() afterwards.
bool& developerMode() {
    static bool on = false;  // builds for plugin authors may start with it on
    return on;
}

const QColor kRed(0xEF, 0x44, 0x44);
// A plugin that cannot run yet: a tool it needs is missing.
const QColor kAmber(0xF5, 0x9E, 0x0B);

QHBoxLayout* hBox(QWidget* owner, int spacing) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QVBoxLayout* vBox(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

KitLabel* plainLabel(const QString& text, double size, int weight, KitLabel::ColorFn color) {
    auto* label = new KitLabel(text, size, weight, std::move(color));
    label->setTextFormat(Qt::PlainText);  // manifest and market texts are never markup
    return label;
}

// A web address opens on click; anything else is shown as text only.
QWidget* homepageItem(const QString& homepage) {
    if (!isWebAddress(homepage))
        return plainLabel(homepage, 11.5, QFont::Normal, kit_colors::textMuted);
    auto* link = new KitButton(KitButtonVariant::link, homepage);
    link->setButtonSize(KitSize::small);
    link->setOnClicked([homepage] { openWebAddress(homepage); });
    return link;
}

// One line of description cut with an ellipsis; the whole text in its tooltip.
KitLabel* hoverDescription(const QString& text) {
    auto* label = plainLabel(text, 12, QFont::Normal, kit_colors::textSecondary);
    // With the width hint ignored and a minimum of 1, a long description is cut to the room there
    // is and does not widen its card.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setMinimumWidth(1);
    // A tooltip has no text format to set and decides by itself whether it holds markup. Escaping
    // makes a tag in the description show as typed.
    label->setToolTip(text.toHtmlEscaped());
    return label;
}

}  // namespace

bool pluginDeveloperMode() {
    return developerMode();
}

void setPluginDeveloperMode(bool on) {
    developerMode() = on;
}

PluginFrame::PluginFrame(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
}

void PluginFrame::paintEvent(QPaintEvent*) {
    KitPaint p(this, 0.5);
    if (!p)
        return;
    const KitContext& k = p.kit();
    p->setPen(QPen(k.colors.borderDefault(), 1));
    p->setBrush(k.colors.surface1());
    // The half-pixel inset keeps the one-pixel border inside the frame, where its edges would
    // otherwise be cut off.
    p->drawRoundedRect(p.rect.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void PluginFrame::mouseReleaseEvent(QMouseEvent* event) {
    // The release must happen inside the frame, so a user who pressed by mistake can drag off it
    // to cancel. A frame without an onClick ignores the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        onClick)
        onClick();
    QWidget::mouseReleaseEvent(event);
}

// The result counter starts at the provider's present value, so a result from before this view was
// opened does not bring up its toast again. The boxes are created once here, and later redraws
// just refill them.
PluginListView::PluginListView(PluginProvider& provider, FilePicker& picker,
                               std::function<void()> onOpenComponents, QWidget* parent)
    : QWidget(parent),
      provider_(provider),
      picker_(picker),
      onOpenComponents_(std::move(onOpenComponents)),
      shownCount_(kMarketPageSize),
      recordedSeq_(provider.opResultSeq()) {
    const S s = LocaleScope::of(parent ? parent : this);
    auto* layout = vBox(this, px(this, 14));

    auto* devSwitch = new KitSwitch();
    devSwitch->setChecked(pluginDeveloperMode());
    // The folder row depends on the mode, so flipping the switch redraws the boxes.
    connect(devSwitch, &KitSwitch::toggled, this, [this, devSwitch](bool on) {
        setPluginDeveloperMode(on);
        devSwitch->setChecked(on);
        rebuild();
    });
    auto* header = new QWidget();
    auto* headerLayout = hBox(header, px(this, 8));
    headerLayout->addWidget(settingsTitleLabel(s.pluginsSectionTitle()), 1);
    headerLayout->addWidget(
        new KitLabel(s.pluginDevModeSwitch(), 12, QFont::Normal, kit_colors::textSecondary));
    headerLayout->addWidget(devSwitch);
    layout->addWidget(header);

    auto* installHost = new PluginFrame();
    // This frame is used for its looks and has no onClick, so the pointing hand would promise a
    // click that does nothing.
    installHost->setCursor(Qt::ArrowCursor);
    installBox_ = vBox(installHost, px(this, 8));
    installBox_->setContentsMargins(px(this, 12), px(this, 12), px(this, 12), px(this, 12));
    layout->addWidget(installHost);

    auto* pluginsHost = new QWidget();
    pluginsBox_ = vBox(pluginsHost, px(this, 8));
    layout->addWidget(pluginsHost);

    layout->addWidget(settingsTitleLabel(s.marketSectionTitle()));
    layout->addWidget(settingsNoteLabel(s.marketSectionDesc()));
    // The search field stands outside marketBox_. Each keystroke rebuilds that box, and a field
    // inside it would be destroyed while the user types.
    search_ = new KitInput();
    search_->setPlaceholderText(s.marketSearchPlaceholder());
    // textChanged also fires for setText(), so setSearch() takes the same path as typing. A new
    // search starts again from the first page.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        searchText_ = text;
        shownCount_ = kMarketPageSize;
        buildMarket();
    });
    layout->addWidget(search_);
    auto* marketHost = new QWidget();
    marketBox_ = vBox(marketHost, px(this, 8));
    layout->addWidget(marketHost);
    layout->addStretch(1);

    connect(&provider_, &PluginProvider::changed, this, &PluginListView::onProviderChanged);
    rebuild();
    // Asked for last, when the signal is connected and the boxes exist, so an answer that comes at
    // once is shown too.
    provider_.requestMarket();
}

// Handles a new operation result first, then the waiting permission questions, then the redraw.
// The last two run on each change, because the plugin list may arrive in a later signal than the
// result that announced the install.
void PluginListView::onProviderChanged() {
    // Taking over the counter makes each result count once: going from 3 to 4 shows one toast, and
    // a further signal still at 4 shows none.
    if (provider_.opResultSeq() != recordedSeq_) {
        recordedSeq_ = provider_.opResultSeq();
        if (const auto& result = provider_.lastOpResult()) {
            devFolder_.onResult(*result);
            if (result->op == u"market_install")
                installing_.clear();
            const bool installed =
                result->success && (result->op == u"install" || result->op == u"market_install");
            // The question is put off rather than asked here, since the plugin's name and
            // permissions are known only once it is in the list.
            if (installed)
                consentPending_.insert(result->identity);
            else if (result->op == u"market_install")
                marketAgreed_.remove(result->identity);
            const S s = LocaleScope::of(this);
            if (const auto toast = pluginOpResultToast(s, *result)) {
                showSectionToast(this, *toast);
                const bool install = result->op == u"install" || result->op == u"market_install";
                // The install itself succeeded, but the plugin lacks tools, so the user is pointed
                // to the components.
                if (result->success && install && !result->missingDeps.isEmpty())
                    showDepsReminder(result->missingDeps);
            }
        }
    }
    askPendingConsents();
    rebuild();
}

// Goes through the listed plugins and settles those that were just installed. Identities that are
// not in the list yet stay pending for a later call.
void PluginListView::askPendingConsents() {
    const S s = LocaleScope::of(this);
    for (const bindings::PluginInfoSignal& plugin : provider_.plugins()) {
        // Removing and testing in one step means that a plugin is asked about once per install,
        // however many signals follow.
        if (!consentPending_.remove(plugin.identity))
            continue;
        // Looked up before take(), which returns an empty list both for an unknown identity and
        // for an entry that asked for no permissions. Only the second of these was agreed to in
        // the market.
        const bool fromMarket = marketAgreed_.contains(plugin.identity);
        const QStringList agreed = marketAgreed_.take(plugin.identity);
        // The agreement has been taken out by now, so it does not linger for a plugin that needs
        // no answer.
        if (!pluginAwaitsConsent(plugin))
            continue;
        const QString id = plugin.identity;
        // The action may run long after this call, from a dialog, so it holds a guarded pointer
        // and a copied identity.
        auto enable = [self = QPointer<PluginListView>(this), id] {
            if (self)
                self->provider_.setEnabled(id, true);
        };
        // Agreed to in the market's question, unless the package asks for more.
        if (fromMarket && pluginPermissionsAgreed(plugin.permissions, agreed)) {
            enable();
            continue;
        }
        // Plugins from a file or folder always come this way, as nobody was asked before their
        // install.
        askConsent(plugin.name, plugin.permissions, s.pluginConsentEnable(), enable);
    }
}

// Serves both moments of consent: before a market download, where agreeing starts the install, and
// after an install, where it enables the plugin. The confirm text and the action tell them apart.
// The plugin's name and permissions go into the dialog, so its labels are set to plain text.
void PluginListView::askConsent(const QString& name, const QStringList& permissions,
                                const QString& confirm, std::function<void()> onAgreed) {
    const S s = LocaleScope::of(this);
    showPlainTextOnly(showSettingsDialog(this, s.pluginConsentTitle(name),
                                         pluginConsentText(s, permissions), s.pluginConsentLater(),
                                         confirm, false, std::move(onAgreed)));
}

void PluginListView::rebuild() {
    buildInstallArea();
    buildPlugins();
    buildMarket();
}

void PluginListView::buildInstallArea() {
    clearLayout(installBox_);
    const S s = LocaleScope::of(this);
    auto* zip = new KitButton(KitButtonVariant::outline, s.pluginInstallZipButton());
    zip->setIcon(Icon("fileArchive"), 14);
    // The button is rebuilt with the area, so its locked state comes from the member and not from
    // the old button.
    zip->setEnabled(!pickingZip_);
    zip->setOnClicked([this] { pickZip(); });
    auto* row = new QWidget();
    auto* rowLayout = hBox(row, px(this, 8));
    rowLayout->addWidget(zip);
    if (pluginDeveloperMode()) {
        auto* field = new DirPickerField();
        // The chosen folder lives in devFolder_ because this field is created anew on each redraw.
        field->setPath(devFolder_.folder());
        field->setPlaceholder(s.pluginInstallDirPlaceholder());
        field->setToolTip(s.pluginInstallDirLabel());
        field->setEnabled(!pickingDir_);
        field->setOnPick([this] { pickDevDir(); });
        auto* install = new KitButton(KitButtonVariant::primary, s.pluginInstallDirButton());
        // Locked until a folder is chosen, since there is nothing to install before that.
        install->setEnabled(!devFolder_.folder().isEmpty());
        install->setOnClicked([this] { installDevDir(); });
        rowLayout->addWidget(field, 1);
        rowLayout->addWidget(install);
    } else {
        // Without the folder field nothing fills the row, and the stretch keeps the zip button at
        // the left.
        rowLayout->addStretch(1);
    }
    installBox_->addWidget(row);
    showAddedChildren(installBox_->parentWidget());
}

void PluginListView::buildPlugins() {
    clearLayout(pluginsBox_);
    // The list is held for the whole loop, so the cards come from one state of the provider.
    const QList<bindings::PluginInfoSignal> plugins = provider_.plugins();
    if (plugins.isEmpty())
        pluginsBox_->addWidget(settingsNoteLabel(LocaleScope::of(this).pluginsEmpty()));
    for (const bindings::PluginInfoSignal& plugin : plugins)
        pluginsBox_->addWidget(pluginCard(plugin));
    showAddedChildren(pluginsBox_->parentWidget());
}

// Fills the market box with one of five things: the loading note, the error, a note that the
// market is empty, a note that the search found nothing, or the cards.
void PluginListView::buildMarket() {
    clearLayout(marketBox_);
    // The old button went with the cleared box, and the pointer must not outlive it.
    showMore_ = nullptr;
    const S s = LocaleScope::of(this);
    // Loading is tested first, so a retry after a failure shows the loading note and not the old
    // error. The search field is hidden in both cases, as there is nothing to search.
    if (provider_.marketLoading() || !provider_.marketError().isEmpty()) {
        search_->setVisible(false);
        marketBox_->addWidget(
            provider_.marketLoading()
                ? settingsNoteLabel(s.pluginCommonLoading())
                : plainLabel(s.marketLoadFailed(provider_.marketError()), 12, QFont::Normal,
                             [](const KitContext& k) { return k.colors.error(); }));
        showAddedChildren(marketBox_->parentWidget());
        return;
    }
    const QList<bindings::MarketEntrySignal> entries = provider_.marketEntries();
    // The view holds positions in this very list, so cards have to be taken from the same entries
    // that were passed in.
    const MarketView view = marketView(entries, searchText_, shownCount_);
    search_->setVisible(view.showSearch);
    if (entries.isEmpty()) {
        marketBox_->addWidget(settingsNoteLabel(s.marketEmpty()));
    } else if (view.shown.isEmpty()) {
        marketBox_->addWidget(settingsNoteLabel(s.marketSearchNoResult()));
    } else {
        // An entry counts as installed when its id equals the identity of an installed plugin. The
        // set is built once and then asked for each card.
        QSet<QString> installed;
        for (const bindings::PluginInfoSignal& p : provider_.plugins())
            installed.insert(p.identity);
        for (int index : view.shown)
            marketBox_->addWidget(
                marketCard(entries[index], installed.contains(entries[index].id)));
        // The number of entries left over goes on the button; at zero there is no button.
        if (view.more > 0) {
            showMore_ = new KitButton(KitButtonVariant::outline, s.marketShowMore(view.more));
            showMore_->setOnClicked([this] { showMore(); });
            auto* row = new QWidget();
            auto* rowLayout = hBox(row, 0);
            rowLayout->addStretch(1);
            rowLayout->addWidget(showMore_);
            rowLayout->addStretch(1);
            marketBox_->addWidget(row);
        }
    }
    showAddedChildren(marketBox_->parentWidget());
}

// Builds one card from a snapshot of the plugin. The handlers copy that snapshot, so they do not
// depend on the provider's list staying the same, and the next redraw replaces the card with a
// fresh one.
QWidget* PluginListView::pluginCard(const bindings::PluginInfoSignal& plugin) {
    const S s = LocaleScope::of(this);
    auto* card = new PluginFrame();
    auto* layout = hBox(card, px(this, 10));
    layout->setContentsMargins(px(this, 12), px(this, 10), px(this, 12), px(this, 10));

    auto* texts = new QWidget();
    auto* textLayout = vBox(texts, px(this, 3));
    auto* line = new QWidget();
    auto* lineLayout = hBox(line, px(this, 6));
    lineLayout->addWidget(plainLabel(plugin.name, 13.5, QFont::DemiBold, kit_colors::textPrimary));
    lineLayout->addWidget(
        plainLabel(QStringLiteral("v") + plugin.version, 11, QFont::Normal, kit_colors::textMuted));
    if (!plugin.homepage.isEmpty())
        lineLayout->addWidget(homepageItem(plugin.homepage));
    if (plugin.devMode)
        lineLayout->addWidget(new Pill(s.pluginDevModeBadge(), kit_colors::accent));
    // A reason other than these three shows no pill.
    if (plugin.disabledReason == u"Manual")
        lineLayout->addWidget(new Pill(s.pluginDisabledManual(), kit_colors::textSecondary));
    else if (plugin.disabledReason == u"MissingTools")
        lineLayout->addWidget(
            new Pill(s.pluginDisabledMissingTools(), [](const KitContext&) { return kAmber; }));
    else if (plugin.disabledReason == u"CircuitBreaker")
        lineLayout->addWidget(
            new Pill(s.pluginDisabledCircuitBreaker(), [](const KitContext&) { return kRed; }));
    lineLayout->addStretch(1);
    textLayout->addWidget(line);
    if (!plugin.description.isEmpty())
        textLayout->addWidget(hoverDescription(plugin.description));
    layout->addWidget(texts, 1);

    auto* toggle = new KitSwitch();
    toggle->setChecked(plugin.enabled);
    const QString identity = plugin.identity;
    // The switch shows the engine's state: it moves when the next list arrives.
    connect(toggle, &KitSwitch::toggled, this, [this, toggle, plugin](bool on) {
        // Sets the switch back to where it was. If the user declines the question below, it
        // already shows the right state.
        toggle->setChecked(plugin.enabled);
        // Only switching on can need consent. Switching off goes straight to the provider, as does
        // switching on a plugin that is not waiting for an answer.
        if (on && pluginAwaitsConsent(plugin)) {
            askConsent(plugin.name, plugin.permissions, LocaleScope::of(this).pluginConsentEnable(),
                       [self = QPointer<PluginListView>(this), id = plugin.identity] {
                           if (self)
                               self->provider_.setEnabled(id, true);
                       });
            return;
        }
        provider_.setEnabled(plugin.identity, on);
    });
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    // A plugin that declares no settings gets no button, as its form would be empty.
    if (!plugin.settingFields.isEmpty()) {
        auto* settings = smallButton(KitButtonVariant::ghost, QString(), "settings");
        settings->setOnClicked(
            [this, plugin] { showPluginSettingsDialog(this, plugin, provider_); });
        layout->addWidget(settings, 0, Qt::AlignVCenter);
    }
    auto* remove = smallButton(KitButtonVariant::ghost, QString(), "trash2");
    remove->setIconColor(kRed);
    remove->setToolTip(s.pluginUninstallTooltip());
    remove->setOnClicked([this, plugin] { confirmUninstall(plugin); });
    layout->addWidget(remove, 0, Qt::AlignVCenter);

    // Runs once all the card's labels exist, since it changes just those it finds.
    showPlainTextOnly(card);
    card->setProperty("pluginIdentity", plugin.identity);
    card->onClick = [this, plugin] { showPluginDetailDialog(this, PluginDetail::of(plugin)); };
    return card;
}

// Builds the card of a market entry. Its button has three states, tested in this order: installed,
// being installed, and free to install.
QWidget* PluginListView::marketCard(const bindings::MarketEntrySignal& entry, bool installed) {
    const S s = LocaleScope::of(this);
    // Forgets the wait once the plugin is there. If the mark stayed, uninstalling the plugin would
    // bring the card back with a locked button.
    if (installed)
        installing_.remove(entry.id);
    auto* card = new PluginFrame();
    auto* layout = hBox(card, px(this, 10));
    layout->setContentsMargins(px(this, 12), px(this, 10), px(this, 12), px(this, 10));

    auto* texts = new QWidget();
    auto* textLayout = vBox(texts, px(this, 3));
    auto* line = new QWidget();
    auto* lineLayout = hBox(line, px(this, 6));
    lineLayout->addWidget(plainLabel(entry.name.isEmpty() ? entry.id : entry.name, 13.5,
                                     QFont::DemiBold, kit_colors::textPrimary));
    lineLayout->addWidget(
        plainLabel(QStringLiteral("v") + entry.version, 11, QFont::Normal, kit_colors::textMuted));
    if (!entry.author.isEmpty())
        lineLayout->addWidget(plainLabel(entry.author, 11, QFont::Normal, kit_colors::textMuted));
    if (!entry.homepage.isEmpty())
        lineLayout->addWidget(homepageItem(entry.homepage));
    const std::optional<QString> yanked = marketYankedLabel(s, entry.yanked);
    if (yanked)
        lineLayout->addWidget(new Pill(*yanked, [](const KitContext&) { return kRed; }));
    lineLayout->addStretch(1);
    textLayout->addWidget(line);
    if (!entry.description.isEmpty())
        textLayout->addWidget(hoverDescription(entry.description));
    layout->addWidget(texts, 1);

    auto* button = new KitButton(KitButtonVariant::outline, QString());
    button->setButtonSize(KitSize::small);
    if (installed) {
        button->setText(s.marketInstalledButton());
        button->setEnabled(false);
    } else if (installing_.contains(entry.id)) {
        button->setText(s.marketInstallingButton());
        button->setEnabled(false);
    } else {
        button->setText(s.marketInstallButton());
        // Just the free state gets a handler; in the other two the button is disabled.
        button->setOnClicked([this, entry] { installMarketEntry(entry); });
    }
    // Marks the install button, because a homepage link on the same card is a KitButton as well;
    // marketButtons() picks by this mark.
    button->setProperty("marketInstall", true);
    layout->addWidget(button, 0, Qt::AlignVCenter);
    showPlainTextOnly(card);
    card->setProperty("marketId", entry.id);
    // The dialog gets the label worked out for the card, so both show the same text.
    card->onClick = [this, entry, yanked] {
        showPluginDetailDialog(this, PluginDetail::of(entry, yanked));
    };
    return card;
}

// Runs a chain of questions before anything is downloaded: a withdrawn entry is confirmed first,
// then the permissions are agreed to, and then the install is requested. Each step is the action
// of the previous dialog and does nothing once the view is gone.
void PluginListView::installMarketEntry(const bindings::MarketEntrySignal& entry) {
    const S s = LocaleScope::of(this);
    // The user agrees to the entry's permissions first; the plugin is switched on once installed.
    auto install = [self = QPointer<PluginListView>(this), id = entry.id,
                    permissions = entry.permissions] {
        if (!self)
            return;
        // Both marks are set before the request, so they are in place even if the provider answers
        // during the call. The permissions are those the user was shown, to be compared later with
        // those of the installed package.
        self->marketAgreed_.insert(id, permissions);
        self->installing_.insert(id);
        self->provider_.installMarket(id);
        // Redraws the market so that the button locks at once, without waiting for the provider.
        self->buildMarket();
    };
    auto start = [self = QPointer<PluginListView>(this), install,
                  name = entry.name.isEmpty() ? entry.id : entry.name,
                  permissions = entry.permissions] {
        if (self)
            self->askConsent(name, permissions,
                             LocaleScope::of(self.data()).pluginConsentMarketInstall(), install);
    };
    // A withdrawn plugin is never one click away: the user confirms with its label in view.
    if (const std::optional<QString> yanked = marketYankedLabel(s, entry.yanked)) {
        showPlainTextOnly(showSettingsDialog(
            this, s.marketYankedConfirmTitle(entry.name.isEmpty() ? entry.id : entry.name),
            s.marketYankedConfirmMsg(*yanked), s.cancel(), s.marketYankedConfirmInstall(), true,
            start));
        return;
    }
    // Without a yanked label the permission question is the first and only one.
    start();
}

// Nothing is removed here: the uninstall is handed to the dialog as its action. The card's data
// may be gone by then, so the action keeps the identity alone.
void PluginListView::confirmUninstall(const bindings::PluginInfoSignal& plugin) {
    const S s = LocaleScope::of(this);
    showPlainTextOnly(
        showSettingsDialog(this, s.pluginUninstallTitle(), s.pluginUninstallMsg(plugin.name),
                           s.cancel(), s.pluginUninstallTooltip(), true,
                           [self = QPointer<PluginListView>(this), id = plugin.identity] {
                               if (self)
                                   self->provider_.uninstall(id);
                           }));
}

// Lists the missing tools by their display names. The action copies the callback and does not
// touch the view, so it works even if the view has been closed; an empty callback is allowed.
void PluginListView::showDepsReminder(const QStringList& missing) {
    const S s = LocaleScope::of(this);
    QStringList names;
    for (const QString& name : missing)
        names << pluginComponentDisplayName(s, name);
    showSettingsDialog(this, s.pluginDepsMissingTitle(), s.pluginDepsMissingBody(names.join(", ")),
                       s.pluginDepsLater(), s.pluginDepsGoToComponents(), false,
                       [open = onOpenComponents_] {
                           if (open)
                               open();
                       });
}

void PluginListView::pickZip() {
    if (pickingZip_)
        return;
    pickingZip_ = true;
    // Redraws the row so that the button is locked while the picker is open.
    buildInstallArea();
    // The view may be destroyed before the picker returns, so members are touched below only after
    // this pointer has been checked.
    const QPointer<PluginListView> self(this);
    const S s = LocaleScope::of(this);
    try {
        const auto files =
            picker_.pickFiles({QStringLiteral("zip")}, s.pluginInstallZipButton(), false);
        // A missing or empty result means that no file was chosen, and nothing is reported.
        if (self && files && !files->isEmpty()) {
            const QString path = files->first();
            // Checked before reading: a huge file is never loaded whole.
            if (QFileInfo(path).size() > kPluginZipMaxBytes) {
                showSectionToast(this,
                                 Toast{s.pluginOpInstallFailed(s.pluginZipTooLarge(
                                           UpdateService::formatBytes(kPluginZipMaxBytes))),
                                       std::nullopt, ToastVariant::destructive, std::nullopt});
            } else {
                QFile file(path);
                if (file.open(QIODevice::ReadOnly)) {
                    // Asks for one byte more than the limit. If the file has grown since its size
                    // was checked, that extra byte gives it away, and no more than this is read
                    // into memory.
                    const QByteArray bytes = file.read(kPluginZipMaxBytes + 1);
                    if (bytes.size() <= kPluginZipMaxBytes)
                        provider_.install(bytes);
                }
            }
        }
    } catch (const FilePickerException& e) {
        if (self)
            showSectionToast(this, Toast{s.pluginInstallZipFailed(e.cause()), std::nullopt,
                                         ToastVariant::destructive, std::nullopt});
    }
    if (self) {
        // Reached after an install, an empty choice and a picker error alike; without it the
        // button would stay locked.
        pickingZip_ = false;
        buildInstallArea();
    }
}

void PluginListView::pickDevDir() {
    // A second click while the picker is open does nothing.
    if (pickingDir_)
        return;
    pickingDir_ = true;
    const QPointer<PluginListView> self(this);
    std::optional<QString> chosen;
    try {
        // Starts from the folder chosen before, if there is one.
        chosen = picker_.pickDirectory(LocaleScope::of(this).pluginInstallDirPlaceholder(),
                                       devFolder_.folder().isEmpty()
                                           ? std::nullopt
                                           : std::optional<QString>(devFolder_.folder()));
    } catch (const FilePickerException&) {
        // The field keeps its folder.
    }
    // If the view was destroyed in the meantime, there is no member left to reset.
    if (!self)
        return;
    pickingDir_ = false;
    // Without a choice the earlier folder is kept, and with it the install button's state.
    if (chosen)
        devFolder_.choose(*chosen);
    buildInstallArea();
}

// start() decides whether an install may begin and gives the folder; without one nothing is sent.
// The package bytes are left empty because the plugin comes from the folder.
void PluginListView::installDevDir() {
    if (const std::optional<QString> folder = devFolder_.start())
        provider_.install({}, *folder, pluginDeveloperMode());
}

// Goes through the field, whose signal updates the search text and the cards. Setting the text it
// already has sends no signal and keeps the page count.
void PluginListView::setSearch(const QString& text) {
    search_->setText(text);
}

// The count grows by one page and stays grown through redraws; a changed search text resets it.
void PluginListView::showMore() {
    shownCount_ += kMarketPageSize;
    buildMarket();
}

namespace {

// The widgets under `box`'s holder shown within `view` that `keep` accepts.
template <class T, class Keep>
QList<T*> shownChildren(const QLayout* box, const QWidget* view, Keep keep) {
    QList<T*> out;
    // The search covers all levels below the box's holder. Visibility is judged relative to view,
    // so hidden widgets are left out while the view itself need not be on screen.
    for (T* child : box->parentWidget()->findChildren<T*>())
        if (child->isVisibleTo(view) && keep(child))
            out << child;
    return out;
}

template <class T>
QList<T*> shownChildren(const QLayout* box, const QWidget* view) {
    return shownChildren<T>(box, view, [](T*) { return true; });
}

}  // namespace

QList<KitButton*> PluginListView::marketButtons() const {
    return shownChildren<KitButton>(
        marketBox_, this, [](KitButton* b) { return b->property("marketInstall").toBool(); });
}

QList<KitSwitch*> PluginListView::pluginSwitches() const {
    // Searching the plugin box leaves out the developer mode switch, which stands in the header.
    return shownChildren<KitSwitch>(pluginsBox_, this);
}

QList<PluginFrame*> PluginListView::pluginCards() const {
    // The frame around the install area is a PluginFrame too, but it lies outside this box.
    return shownChildren<PluginFrame>(pluginsBox_, this);
}

QList<PluginFrame*> PluginListView::marketCards() const {
    return shownChildren<PluginFrame>(marketBox_, this);
}

QStringList PluginListView::shownTexts() const {
    // The namespace is spelled out because the plain name would find this method and not the free
    // function.
    return velmora::shownTexts(this);
}

}  // namespace velmora
