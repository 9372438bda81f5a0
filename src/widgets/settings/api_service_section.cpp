/*
 * Builds the local API settings page and keeps it in step with the settings provider. Switches
 * write to the provider at once, while the port and token fields write on Enter, on focus loss or,
 * for valid edits, after the page is destroyed. The provider's change signal leads back to
 * refresh(), which sets the controls from the saved values and derives the addresses. A repeating
 * timer reloads the network interfaces, which decide the hosts on offer. The picked host lives
 * only in this widget and is dropped when its interface disappears.
 */
#include "widgets/settings/api_service_section.h"

#include "base/clock.h"
#include "i18n/locale_scope.h"
#include "models/settings_provider.h"
#include "models/takeover_userscript.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/settings/api_service_logic.h"
#include "widgets/settings/read_only_value_box.h"
#include "widgets/settings/section_parts.h"
#include "widgets/settings/settings_blocks.h"
#include "widgets/status_bar/status_popover_parts.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

using status_bar_parts::px;

// What refresh() needs for one sub-feature card: the switch, the address box, the path put after
// the port, and the provider getter that says whether the feature is on. The widgets belong to the
// card in the layout, not to this struct.
struct ApiServiceContent::Feature {
    KitSwitch* toggle;
    ReadOnlyValueBox* address;
    QString suffix;
    bool (SettingsProvider::*value)() const;
};

namespace {

// The token field with its buttons after it.
QWidget* fieldRow(QList<QWidget*> children, int spacing) {
    auto* w = new QWidget();
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // Only the first child stretches, so the token field takes the spare width and the buttons
    // keep theirs.
    for (int i = 0; i < children.size(); ++i)
        layout->addWidget(children[i], i == 0 ? 1 : 0);
    return w;
}

}  // namespace

// Creates the controls, then the rows, then one card per sub-feature, and only then connects the
// provider and starts the timer, because refresh() touches all of these widgets. An empty
// interface function is replaced by LocalInterfaces::list, so list_ can be called without a check.
ApiServiceContent::ApiServiceContent(SettingsProvider& settings, InterfaceList interfaces,
                                     QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      list_(interfaces ? std::move(interfaces) : InterfaceList(&LocalInterfaces::list)) {
    const S s = LocaleScope::of(parent ? parent : this);
    SettingsProvider* p = &settings_;

    server_ = new KitSwitch();
    connect(server_, &KitSwitch::toggled, this, [p](bool on) { p->setLocalServerEnabled(on); });

    port_ = new KitInput();
    port_->setInputMethodHints(Qt::ImhDigitsOnly);
    port_->setFixedWidth(px(this, 96));
    port_->setText(QString::number(settings_.localServerPort()));
    port_->installEventFilter(this);
    // textEdited fires for typing but not for setText(), so the addresses follow each keystroke
    // while the setText() calls in refresh() do not call it again.
    connect(port_, &QLineEdit::textEdited, this, [this] { refresh(); });
    connect(port_, &QLineEdit::returnPressed, this, [this] { commitPort(); });

    token_ = new KitInput();
    token_->setMinimumWidth(px(this, 300));
    token_->setText(settings_.localServerToken());
    token_->installEventFilter(this);
    connect(token_, &QLineEdit::returnPressed, this, [this] { commitToken(); });
    generate_ = smallButton(KitButtonVariant::outline, s.apiServiceTokenGenerate(), "refreshCw");
    // A generated token is saved directly, without commitToken(). The field is filled first, so
    // the field and the saved value already agree when the provider reports the change.
    generate_->setOnClicked([this] {
        const QString token = generateHexToken();
        token_->setText(token);
        settings_.setLocalServerToken(token);
    });
    copyToken_ = smallButton(KitButtonVariant::outline, s.apiServiceCopy(), "copy");
    // Copies the saved token, not the field's text, so an edit that is not committed yet is left
    // out.
    copyToken_->setOnClicked([this] {
        copy(settings_.localServerToken(), LocaleScope::of(this).apiServiceCopied(), 2000);
    });
    clearToken_ = smallButton(KitButtonVariant::outline, s.apiServiceTokenClear(), "x");
    clearToken_->setOnClicked([this] { confirmClearToken(); });

    lan_ = new KitSwitch();
    connect(lan_, &KitSwitch::toggled, this, [this](bool on) {
        settings_.setLocalServerLanEnabled(on);
        // The list is read at once instead of up to five seconds later, at the next timer tick.
        if (on)
            loadLocalIps();
    });
    host_ = new KitSelect();
    host_->setLogicalSize({260, 32});
    connect(host_, &KitSelect::chosen, this, [this](const QVariant& value) {
        selectedHost_ = value.toString();
        refresh();
    });
    hostNone_ = new KitLabel(s.apiServiceHostNone(), 11, QFont::Normal, kit_colors::textMuted);
    auto* hostControl = new QWidget();
    auto* hostLayout = new QVBoxLayout(hostControl);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->addWidget(host_);
    hostLayout->addWidget(hostNone_);
    cors_ = new KitSwitch();
    cors_->setToolTip(s.apiServiceCorsAllowAllHelp());
    connect(cors_, &KitSwitch::toggled, this, [p](bool on) { p->setLocalServerCorsAllowAll(on); });

    auto* tokenControl = fieldRow({token_, generate_, copyToken_, clearToken_}, px(this, 6));
    tokenControl->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* portRow = new SettingRow(s.apiServicePort(), s.apiServicePortDesc(), port_);
    auto* tokenRow =
        new SettingRow(s.apiServiceToken(), s.apiServiceTokenDesc(), tokenControl, true);
    auto* lanRow = new SettingRow(s.apiServiceLanEnable(), s.apiServiceLanEnableDesc(), lan_);
    hostRow_ = new SettingRow(s.apiServiceHost(), QString(), hostControl);
    auto* corsRow =
        new SettingRow(s.apiServiceCorsAllowAll(), s.apiServiceCorsAllowAllDesc(), cors_);
    // These widgets are disabled while the server is off; the feature cards join them below. The
    // row with the server switch is left out, or the server could not be turned on again from
    // here.
    dimmed_ = {portRow, tokenRow, lanRow, hostRow_, corsRow};
    auto* main =
        new SettingsGroup(s.apiServiceEnable(), s.apiServiceEnableDesc(),
                          QList<QWidget*>{new SettingRow(s.apiServiceEnable(), QString(), server_),
                                          portRow, tokenRow, lanRow, hostRow_, corsRow});

    auto* featuresHead = new QWidget();
    auto* headLayout = new QVBoxLayout(featuresHead);
    headLayout->setContentsMargins(0, 0, 0, 0);
    headLayout->addWidget(settingsTitleLabel(s.apiServiceFeaturesTitle()));
    headLayout->addWidget(settingsNoteLabel(s.apiServiceFeaturesDesc()));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(px(this, int(kSectionSpacing)));
    layout->addWidget(main);
    layout->addWidget(
        new HighlightRegion(s.apiServiceFeaturesTitle(), s.apiServiceFeaturesDesc(), featuresHead));

    // One entry per sub-feature, with its provider getter and setter as member pointers, so that a
    // single loop builds all the cards. The order here is the order of features_ and therefore of
    // addresses(), addressBoxes() and featureSwitches().
    const struct {
        QString title, desc, suffix;
        bool (SettingsProvider::*value)() const;
        void (SettingsProvider::*set)(bool);
        bool userscript;
    } rows[] = {{s.apiServiceTakeover(), s.apiServiceTakeoverDesc(), QString(),
                 &SettingsProvider::localServerTakeoverEnabled,
                 &SettingsProvider::setLocalServerTakeoverEnabled, true},
                {s.apiServiceJsonrpc(), s.apiServiceJsonrpcDesc(), QStringLiteral("/jsonrpc"),
                 &SettingsProvider::localServerJsonrpcEnabled,
                 &SettingsProvider::setLocalServerJsonrpcEnabled, false},
                {s.apiServiceApi(), s.apiServiceApiDesc(), QStringLiteral("/api/v1"),
                 &SettingsProvider::localServerApiEnabled,
                 &SettingsProvider::setLocalServerApiEnabled, false},
                {s.apiServiceMcp(), s.apiServiceMcpDesc(), QStringLiteral("/mcp"),
                 &SettingsProvider::localServerMcpEnabled,
                 &SettingsProvider::setLocalServerMcpEnabled, false}};
    for (const auto& r : rows) {
        auto* toggle = new KitSwitch();
        // The setter is captured by value because the rows array ends with the constructor.
        connect(toggle, &KitSwitch::toggled, this, [p, set = r.set](bool on) { (p->*set)(on); });
        auto* address = new ReadOnlyValueBox();
        auto* copyAddress = smallButton(KitButtonVariant::outline, s.apiServiceCopy(), "copy");
        // The box is read at the click, so the copied address has the host and port shown at that
        // moment.
        copyAddress->setOnClicked([this, address] {
            copy(address->value(), LocaleScope::of(this).apiServiceCopied(), 2000);
        });
        auto* content = new QWidget();
        auto* contentLayout = new QVBoxLayout(content);
        contentLayout->setContentsMargins(0, 0, 0, 0);
        contentLayout->setSpacing(px(this, 8));
        address->setMinimumWidth(px(this, 280));
        auto* addressRow = new QWidget();
        auto* addressLayout = new QHBoxLayout(addressRow);
        addressLayout->setContentsMargins(0, 0, 0, 0);
        addressLayout->setSpacing(px(this, 8));
        addressLayout->addWidget(
            new KitLabel(s.apiServiceAddress(), 12, QFont::Normal, kit_colors::textSecondary));
        addressLayout->addWidget(address, 1);
        addressLayout->addWidget(copyAddress);
        contentLayout->addWidget(addressRow);
        if (r.userscript) {
            auto* script = smallButton(KitButtonVariant::outline, s.apiServiceCopyScript(), "code");
            script->setOnClicked([this] { copyUserscript(); });
            contentLayout->addWidget(script, 0, Qt::AlignLeft);
        }
        auto* card = new SettingCard(r.title, r.desc, toggle, content);
        dimmed_ << card;
        layout->addWidget(card);
        features_.push_back(std::make_unique<Feature>(Feature{toggle, address, r.suffix, r.value}));
    }
    layout->addStretch(1);

    connect(&settings_, &SettingsProvider::changed, this, &ApiServiceContent::refresh);
    refreshTimer_ = Clock::instance().createTimer();
    refreshTimer_->setSingleShot(false);
    refreshTimer_->setCallback([this] { loadLocalIps(); });
    refreshTimer_->start(kRefreshMs);
    // This call refreshes only if the list differs from the initial empty one. With no IPv4
    // interface it returns early, so the explicit refresh() after it is what first fills the
    // controls.
    loadLocalIps();
    refresh();
}

// Hands valid pending edits to commitOnUnmount(). The callbacks capture the values and a guarded
// provider pointer instead of this widget, which no longer exists when they run. Only a token
// classed as store is saved: an emptied field does not clear the token here, because clearing may
// need a confirmation.
ApiServiceContent::~ApiServiceContent() {
    // The timer goes first so that its callback cannot reach a page that is being torn down.
    refreshTimer_.reset();
    // Unsaved edits are saved after the section is gone; invalid ones are dropped.
    QPointer<SettingsProvider> settings(&settings_);
    const std::optional<int> port = parseLocalServerPort(port_->text());
    if (port && *port != settings_.localServerPort()) {
        commitOnUnmount([settings, value = *port] {
            if (settings)
                settings->setLocalServerPort(value);
        });
    }
    const QString token = token_->text().trimmed();
    if (tokenCommitFor(token, settings_.localServerToken()) == TokenCommit::store) {
        commitOnUnmount([settings, token] {
            if (settings)
                settings->setLocalServerToken(token);
        });
    }
}

// Sets the controls from the provider and the interface list. It runs on provider changes, port
// typing, a host pick, a changed interface list and port commits, so it must be repeatable and
// must not disturb a field in use.
void ApiServiceContent::refresh() {
    const S s = LocaleScope::of(this);
    const bool on = settings_.localServerEnabled();
    server_->setChecked(on);
    // A focused field is left alone, or a change elsewhere would overwrite what is being typed.
    // The comparison avoids a needless setText(), which would reset the cursor and undo history.
    // The token field follows the same rule.
    if (!port_->hasFocus() && port_->text() != QString::number(settings_.localServerPort()))
        port_->setText(QString::number(settings_.localServerPort()));
    if (!token_->hasFocus() && token_->text() != settings_.localServerToken())
        token_->setText(settings_.localServerToken());
    for (QWidget* w : dimmed_)
        w->setEnabled(on);
    copyToken_->setEnabled(on && !settings_.localServerToken().isEmpty());
    // Clearing stays available with an empty token while the REST feature is on;
    // confirmClearToken() uses the same condition to decide whether there is anything to do.
    clearToken_->setEnabled(
        on && (!settings_.localServerToken().isEmpty() || settings_.localServerApiEnabled()));
    lan_->setChecked(settings_.localServerLanEnabled());
    cors_->setChecked(settings_.localServerCorsAllowAll());

    // With the server off, LAN mode counts as off too: the host row hides and the addresses show
    // loopback, but selectedHost_ is kept for when the server is turned on again.
    const bool lanMode = on && settings_.localServerLanEnabled();
    hostRow_->setVisible(lanMode);
    const QStringList hosts = apiHostList(lanMode, interfaces_);
    const QString display = apiDisplayHost(lanMode, selectedHost_, interfaces_);
    QList<KitSelectOption> options;
    for (const QString& host : hosts)
        options << KitSelectOption{host, apiHostLabel(s, host, interfaces_)};
    // A changed host list makes a fresh picker on the host shown.
    bool same = host_->options().size() == options.size();
    // The size check comes first and guards the indexing; the loop then stops at the first
    // differing host. An unchanged list keeps the picker as it is, so the regular refreshes do not
    // reset it.
    for (int i = 0; same && i < options.size(); ++i)
        same = host_->options()[i].value == options[i].value;
    if (!same) {
        host_->reset();
        host_->setOptions(options);
    }
    host_->setValue(display);
    hostNone_->setVisible(interfaces_.isEmpty());

    // The typed port is used even before it is saved: with 8080 saved and 9000 in the field, the
    // addresses already read ":9000".
    const QString port = apiDisplayPort(port_->text(), settings_.localServerPort());
    for (const auto& f : features_) {
        f->toggle->setChecked((settings_.*(f->value))());
        f->toggle->setEnabled(on);
        f->address->setValue(apiAddress(display, port, f->suffix));
    }
}

// Losing focus commits the field. The event is then passed on, because the input still has to
// handle its own focus change.
bool ApiServiceContent::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        if (watched == port_)
            commitPort();
        else if (watched == token_)
            commitToken();
    }
    return QWidget::eventFilter(watched, event);
}

void ApiServiceContent::commitPort() {
    const std::optional<int> port = parseLocalServerPort(port_->text());
    if (!port) {
        // The saved port goes back into the field before refresh(): after Enter the field still
        // has focus, so refresh() would leave the bad text there and build the addresses from it.
        // It also means that the later focus loss finds a valid port and shows no second message.
        port_->setText(QString::number(settings_.localServerPort()));
        refresh();
        showSectionToast(this, Toast{LocaleScope::of(this).apiServicePortInvalid(), std::nullopt,
                                     ToastVariant::destructive, std::nullopt});
        return;
    }
    settings_.setLocalServerPort(*port);
    refresh();
}

// Runs on Enter and again on focus loss. Once a token is stored, or a short one replaced by the
// saved value, the second run finds the field equal to the saved token and does nothing.
void ApiServiceContent::commitToken() {
    const QString trimmed = token_->text().trimmed();
    if (trimmed != token_->text())
        token_->setText(trimmed);
    switch (tokenCommitFor(trimmed, settings_.localServerToken())) {
        case TokenCommit::keep:
            return;
        case TokenCommit::store:
            settings_.setLocalServerToken(trimmed);
            return;
        case TokenCommit::tooShort:
            token_->setText(settings_.localServerToken());
            showSectionToast(this, Toast{LocaleScope::of(this).settingsExtraApiServiceTokenTooShort(
                                             SettingsProvider::kMinLocalServerTokenLength),
                                         std::nullopt, ToastVariant::destructive, std::nullopt});
            return;
        case TokenCommit::clear:
            confirmClearToken();
            return;
    }
}

// Does nothing when there is no token and the REST feature is off, clears at once when there is a
// token and the feature is off, and asks first whenever the feature is on.
void ApiServiceContent::confirmClearToken() {
    if (settings_.localServerToken().isEmpty() && !settings_.localServerApiEnabled())
        return;
    if (!settings_.localServerApiEnabled()) {
        clearToken();
        return;
    }
    const S s = LocaleScope::of(this);
    // The page can be destroyed while the dialog is open, so the confirm callback checks this
    // pointer before using it.
    const QPointer<ApiServiceContent> self(this);
    KitDialog* dialog = showSettingsDialog(this, s.apiServiceTokenClearConfirmTitle(),
                                           s.apiServiceTokenClearConfirmDesc(), s.cancel(),
                                           s.apiServiceTokenClear(), true, [self] {
                                               if (self)
                                                   self->clearToken();
                                           });
    Q_UNUSED(dialog);
    // A cancelled clear shows the saved token again.
    token_->setText(settings_.localServerToken());
}

// Reads the field's text back from the provider instead of assuming it is empty, so the field
// shows whatever token the provider holds after the clear.
void ApiServiceContent::clearToken() {
    settings_.clearLocalServerToken();
    token_->setText(settings_.localServerToken());
    showSectionToast(this, Toast{LocaleScope::of(this).apiServiceTokenCleared(), std::nullopt,
                                 ToastVariant::primary, 2000});
}

void ApiServiceContent::loadLocalIps() {
    const QList<LocalInterface> list = ipv4Interfaces(list_());
    const bool vanished = apiSelectionVanished(selectedHost_, list);
    if (list == interfaces_ && !vanished)
        return;
    interfaces_ = list;
    if (vanished)
        selectedHost_.reset();
    refresh();
}

void ApiServiceContent::copy(const QString& text, const QString& done, int ms) {
    QGuiApplication::clipboard()->setText(text);
    showSectionToast(this, Toast{done, std::nullopt, ToastVariant::primary, ms});
}

// Fills the bundled script with the saved port, the takeover key and the file extensions, then
// copies it. Unlike the addresses, it ignores a port that is typed but not committed. If the
// resource cannot be opened, an error is shown and the clipboard stays as it was.
void ApiServiceContent::copyUserscript() {
    QFile script(QStringLiteral(":/assets/userscript/velmora.user.js"));
    if (!script.open(QIODevice::ReadOnly)) {
        showSectionToast(this, Toast{QStringLiteral("Error: ") + script.errorString(), std::nullopt,
                                     ToastVariant::destructive, std::nullopt});
        return;
    }
    QStringList extensions;
    for (const CustomCategory& c : settings_.customCategories()) {
        // Only categories that match by extension contribute; the "all" and "other" categories are
        // skipped. An extension found in two categories is added twice.
        if (c.matchMode == MatchMode::extension && !c.isAll() && !c.isOther())
            extensions << c.extensions;
    }
    copy(takeoverUserscript(QString::fromUtf8(script.readAll()), settings_.localServerPort(),
                            settings_.localServerTakeoverKey(), extensions),
         LocaleScope::of(this).apiServiceScriptCopied(), 3000);
}

QStringList ApiServiceContent::addresses() const {
    QStringList out;
    for (const auto& f : features_)
        out << f->address->value();
    return out;
}

QList<ReadOnlyValueBox*> ApiServiceContent::addressBoxes() const {
    QList<ReadOnlyValueBox*> out;
    for (const auto& f : features_)
        out << f->address;
    return out;
}

QList<KitSwitch*> ApiServiceContent::featureSwitches() const {
    QList<KitSwitch*> out;
    for (const auto& f : features_)
        out << f->toggle;
    return out;
}

}  // namespace velmora
