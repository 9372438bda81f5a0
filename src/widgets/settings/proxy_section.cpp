/*
 * Lets the user choose a proxy mode from a row of tiles and shows the pane that belongs to it. A
 * tile reports its activation to the card, which stores the mode in the provider; refresh, run on
 * the provider's changed signal, then selects the tile and shows the pane from the stored mode.
 * Detecting the system proxy and testing the manual one are messages to the engine, answered over
 * signal streams. Each has a flag and a timer, so the wait ends even without an answer. The
 * constructor builds the panes before it subscribes, since the handlers write into them.
 */
#include "widgets/settings/proxy_section.h"

#include "base/log.h"
#include "bindings/bridge.h"
#include "i18n/locale_scope.h"
#include "models/settings_provider.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/settings/read_only_value_box.h"
#include "widgets/settings/settings_blocks.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("Settings");
// Fixed opaque colours for the test result; they do not change with the theme.
const QColor kSuccessGreen = QColor::fromRgba(0xFF22C55E);
const QColor kErrorRed = QColor::fromRgba(0xFFEF4444);

// A failure to send is logged and not passed on. To the caller it looks like an answer that never
// comes, so callers start their timeout before they send.
template <class T>
void send(const T& message, const char* what) {
    try {
        bindings::sendToEngine(message);
    } catch (const std::exception& e) {
        logError(kTag, QString::fromLatin1(what) + QStringLiteral(" not sent"),
                 QString::fromUtf8(e.what()));
    }
}

QWidget* infoLine(const QString& text, QWidget* parent) {
    return settingsInfoLine(text, 12, parent);
}

KitLabel* fieldLabel(const QString& text, QWidget* parent) {
    return new KitLabel(text, 13, QFont::Normal, kit_colors::textSecondary, parent);
}

}  // namespace

// ---- tile -----------------------------------------------------------------------------------

ProxyModeTile::ProxyModeTile(const QString& mode, const Icon& icon, const QString& label,
                             QWidget* parent)
    : KitControl(parent), mode_(mode), icon_(icon), label_(label) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The two animations only hold values; each tick asks for a repaint, which reads them.
    hover_.setOnTick([this] { update(); });
    select_.setOnTick([this] { update(); });
}

void ProxyModeTile::setSelected(bool selected) {
    if (selected == selected_)
        return;
    // The flag changes at once while the animation follows, so code that reads selected_ never
    // sees a state in between.
    selected_ = selected;
    // Shown at once the first time; later changes animate.
    if (!isVisible())
        select_.setValue(selected ? 1 : 0);
    else
        selected ? select_.forward() : select_.reverse();
}

void ProxyModeTile::enterEvent(QEnterEvent* event) {
    hover_.forward();
    KitControl::enterEvent(event);
}

void ProxyModeTile::leaveEvent(QEvent* event) {
    hover_.reverse();
    KitControl::leaveEvent(event);
}

// Blends the look from two values between 0 and 1, hover and selection, so a tile can be painted
// at any stage of either animation.
void ProxyModeTile::paintEvent(QPaintEvent*) {
    KitPaint p(this, 0.5);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const double sel = select_.value();
    const QRectF r = p.rect.adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor accent = k.colors.accent();
    // Hover fades out as the selection grows: with hover at 1 and selection at 0.25, its strength
    // is 0.75, and a selected tile shows none. Mixing from the same colour at zero opacity changes
    // only the opacity, not the hue.
    QColor fill = mixColors(withAlphaF(k.colors.elementHover(), 0), k.colors.elementHover(),
                            hover_.value() * (1 - sel));
    // The accent tint reaches 8 percent on a selected tile and 4 percent halfway through the
    // animation.
    fill = blendOver(withAlphaF(accent, 0.08 * sel), fill);
    const QColor border = mixColors(k.colors.borderDefault(), accent, sel);
    // The border grows from 1 to 2 pixels along with the selection.
    p->setPen(QPen(border, 1 + sel));
    p->setBrush(fill);
    p->drawRoundedRect(r, k.metrics.brMd(), k.metrics.brMd());
    const QColor fg = mixColors(k.colors.textSecondary(), accent, sel);
    // The icon takes 20 pixels from 10 below the top, so it ends at 30, and the label starts at
    // 36. A change to one offset has to leave room for the other.
    icon_.paint(*p, QRectF(r.left(), r.top() + 10, r.width(), 20), 18, fg);
    QFont font = this->font();
    font.setPixelSize(12);
    // The weight follows the flag and not the animation, so it switches in one step while the
    // colours fade.
    font.setWeight(selected_ ? QFont::DemiBold : QFont::Normal);
    drawElidedText(*p, QRectF(r.left() + 6, r.top() + 36, r.width() - 12, 18), label_, font, fg,
                   Qt::AlignCenter);
    if (showsFocusRing())
        paintFocusRing(*p, r, k.metrics.brMd());
}

// ---- card -----------------------------------------------------------------------------------

ProxySettingsCard::ProxySettingsCard(SettingsProvider& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    const S s = LocaleScope::of(parent ? parent : this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(settingsTitleLabel(s.proxySettings(), this));
    layout->addWidget(settingsNoteLabel(s.proxyBtNote(), this));

    auto* tileRow = new QWidget(this);
    auto* tileLayout = new QHBoxLayout(tileRow);
    // The mode strings are the very values stored in the settings, and refresh compares them with
    // the stored mode. The order here is the order of the tiles.
    const struct {
        const char* mode;
        const char* icon;
        QString label;
    } modes[] = {{"none", "ban", s.proxyModeNone()},
                 {"system", "monitor", s.proxyModeSystem()},
                 {"manual", "slidersHorizontal", s.proxyModeManual()},
                 {"auto", "sparkles", s.proxyModeAuto()}};
    for (const auto& m : modes) {
        auto* tile = new ProxyModeTile(QString::fromLatin1(m.mode), Icon(m.icon), m.label, tileRow);
        // The mode is captured by value, as the array and the loop variable are gone when the tile
        // is activated.
        tile->setOnActivate([this, mode = tile->mode()] { chooseMode(mode); });
        tileLayout->addWidget(tile, 1);
        tiles_ << tile;
    }
    scaleLayout(tileRow, tileLayout, {}, 8);
    layout->addWidget(tileRow);

    divider_ = new KitDivider(this, 9, false);
    layout->addWidget(divider_);
    autoPane_ = infoLine(s.proxyModeAutoDesc(), this);
    layout->addWidget(autoPane_);
    systemPane_ = new QWidget(this);
    systemLayout_ = new QVBoxLayout(systemPane_);
    scaleLayout(systemPane_, systemLayout_, {}, 8);
    layout->addWidget(systemPane_);
    manualPane_ = buildManualForm();
    layout->addWidget(manualPane_);
    scaleLayout(this, layout, {16, 16, 16, 16}, 10);

    testTimeout_ = Clock::instance().createTimer();
    // A timer that fires after the answer finds the flag cleared and does nothing. Otherwise the
    // timeout takes the same path as a failed test, with a latency of 0 and a localised text as
    // its error.
    testTimeout_->setCallback([this] {
        if (!testing_)
            return;
        onTestResult(false, 0, LocaleScope::of(this).proxyTestTimedOut());
    });
    detectTimeout_ = Clock::instance().createTimer();
    detectTimeout_->setCallback([this] {
        if (!detecting_)
            return;
        // Ends the wait and remembers why, so the pane can tell a timeout from a system without a
        // proxy.
        detecting_ = false;
        detectTimedOut_ = true;
        rebuildSystemPane();
    });
    testSub_ = bindings::signalStream<bindings::ProxyTestResult>().listen(
        [this](const bindings::SignalPack<bindings::ProxyTestResult>& pack) {
            onTestResult(pack.message.success, pack.message.latencyMs, pack.message.error);
        });
    systemSub_ = bindings::signalStream<bindings::SystemProxyInfo>().listen(
        [this](const bindings::SignalPack<bindings::SystemProxyInfo>& pack) {
            onSystemProxy(pack.message);
        });
    connect(&settings_, &SettingsProvider::changed, this, &ProxySettingsCard::refresh);
    // With the system mode already stored, no tile will be clicked to start the detection, so it
    // starts here. It needs the system pane and the timer built above.
    if (settings_.proxyMode() == u"system")
        requestDetect();
    refresh();
    // refresh only shows or hides the system pane; its content comes from this call.
    rebuildSystemPane();
}

// Builds the form without a save button: each edit goes straight to the provider. The proxy type
// gets its value later, in refresh, while the text fields are filled here.
QWidget* ProxySettingsCard::buildManualForm() {
    const S s = LocaleScope::of(this);
    SettingsProvider* p = &settings_;
    auto* form = new QWidget(this);
    auto* grid = new QGridLayout(form);
    grid->setContentsMargins(0, 0, 0, 0);

    type_ = new KitSelect(form);
    type_->setOptions({{QStringLiteral("http"), QStringLiteral("HTTP")},
                       {QStringLiteral("https"), QStringLiteral("HTTPS")},
                       {QStringLiteral("socks4"), QStringLiteral("SOCKS4")},
                       {QStringLiteral("socks5"), QStringLiteral("SOCKS5")}});
    type_->setLogicalSize({140, 32});
    connect(type_, &KitSelect::chosen, this,
            [p](const QVariant& v) { p->setProxyType(v.toString()); });

    auto field = [form](const QString& placeholder, const QString& text,
                        void (SettingsProvider::*setter)(const QString&), SettingsProvider* p) {
        auto* input = new KitInput(form);
        input->setPlaceholderText(placeholder);
        // The text is set before the signal is connected, so filling the field does not store it
        // again.
        input->setText(text);
        // The field itself is the context object, so the connection ends together with it.
        QObject::connect(input, &QLineEdit::textChanged, input,
                         [p, setter](const QString& t) { (p->*setter)(t); });
        return input;
    };
    host_ = field(s.proxyHostPlaceholder(), p->proxyHost(), &SettingsProvider::setProxyHost, p);
    port_ = field(s.proxyPortPlaceholder(), p->proxyPort(), &SettingsProvider::setProxyPort, p);
    scaleFixedWidth(port_, 90);
    username_ = field(s.proxyUsernamePlaceholder(), p->proxyUsername(),
                      &SettingsProvider::setProxyUsername, p);
    password_ = field(s.proxyPasswordPlaceholder(), p->proxyPassword(),
                      &SettingsProvider::setProxyPassword, p);
    password_->setEchoMode(QLineEdit::Password);
    noList_ =
        field(s.proxyNoListPlaceholder(), p->proxyNoList(), &SettingsProvider::setProxyNoList, p);

    // Puts widgets side by side with their stretch: 0 keeps an item at its own width, 1 lets it
    // share what is left. Adding a widget to the layout also makes it a child of the row.
    auto row = [form](std::initializer_list<std::pair<QWidget*, int>> items) {
        auto* w = new QWidget(form);
        auto* l = new QHBoxLayout(w);
        for (const auto& [item, stretch] : items)
            l->addWidget(item, stretch);
        scaleLayout(w, l, {}, 8);
        return w;
    };
    grid->addWidget(fieldLabel(s.proxyType(), form), 0, 0);
    // The empty widget takes the spare width, so the type select stays at its own size on the
    // left.
    grid->addWidget(row({{type_, 0}, {new QWidget(form), 1}}), 0, 1);
    grid->addWidget(fieldLabel(s.proxyHost(), form), 1, 0);
    grid->addWidget(row({{host_, 1}, {fieldLabel(s.proxyPort(), form), 0}, {port_, 0}}), 1, 1);
    grid->addWidget(fieldLabel(s.proxyUsername(), form), 2, 0);
    grid->addWidget(row({{username_, 1}, {fieldLabel(s.proxyPassword(), form), 0}, {password_, 1}}),
                    2, 1);
    // Aligned to the top because the cell beside it is taller, with a note under the field.
    grid->addWidget(fieldLabel(s.proxyNoList(), form), 3, 0, Qt::AlignTop);
    auto* noListBox = new QWidget(form);
    auto* noListLayout = new QVBoxLayout(noListBox);
    noListLayout->addWidget(noList_);
    noListLayout->addWidget(settingsNoteLabel(s.proxyNoListDesc(), noListBox));
    scaleLayout(noListBox, noListLayout, {}, 4);
    grid->addWidget(noListBox, 3, 1);

    testButton_ = new KitButton(KitButtonVariant::outline, s.proxyTestConnection(), form);
    testButton_->setButtonSize(KitSize::small);
    testButton_->setOnClicked([this] { testProxy(); });
    result_ = new KitLabel({}, 12, QFont::Normal, kit_colors::textMuted, form);
    result_->setWordWrap(true);
    auto* testRow = new QWidget(form);
    auto* testLayout = new QHBoxLayout(testRow);
    testSpinner_ = new KitSpinner(12, testRow);
    testLayout->addWidget(testSpinner_, 0, Qt::AlignVCenter);
    testLayout->addWidget(testButton_, 0, Qt::AlignTop | Qt::AlignLeft);
    testLayout->addWidget(result_, 1);
    scaleLayout(testRow, testLayout, {}, 10);
    // The test row has no label, so it sits in the second column, under the fields.
    grid->addWidget(testRow, 4, 1);
    grid->setColumnStretch(1, 1);
    scaleLayout(form, grid, {}, 10);
    return form;
}

// Turning the proxy off is stored at once, without a question. Choosing the current mode again
// does nothing, so it neither repeats the dialog nor starts another detection.
void ProxySettingsCard::chooseMode(const QString& mode) {
    if (mode == u"none") {
        settings_.setProxyMode(mode);
        return;
    }
    if (settings_.proxyMode() == mode)
        return;
    // With multi-CDN on, choosing manual or system asks first, while auto is applied directly. If
    // the user cancels, nothing is stored; the tiles do not move either, as only refresh selects
    // them.
    if (settings_.cdnMultiEnabled() && mode != u"auto") {
        const S s = LocaleScope::of(this);
        showSettingsDialog(this, s.proxyCdnMultiConfirmTitle(), s.proxyCdnMultiConfirmDesc(),
                           s.cancel(), s.proxyCdnMultiConfirmEnable(), false, [this, mode] {
                               // Multi-CDN is turned off before the mode is stored, so the new
                               // mode is not in force together with it. The mode is captured by
                               // value, since the reference may be gone by the time the dialog is
                               // answered.
                               settings_.setCdnMultiEnabled(false);
                               applyMode(mode);
                           });
        return;
    }
    applyMode(mode);
}

// The common end of both paths in chooseMode. Only the system mode needs the engine to look
// something up.
void ProxySettingsCard::applyMode(const QString& mode) {
    settings_.setProxyMode(mode);
    if (mode == u"system")
        requestDetect();
}

// Clears the previous outcome, shows the waiting line, and starts the timer before sending, so
// that a message which could not be sent still ends in the timeout.
void ProxySettingsCard::requestDetect() {
    detecting_ = true;
    detectTimedOut_ = false;
    // Drops the earlier result. Otherwise a timeout would show the old proxy, because the pane
    // checks for an enabled proxy before it checks for the timeout.
    system_.enabled = false;
    rebuildSystemPane();
    detectTimeout_->start(kDetectTimeoutMs);
    send(bindings::DetectSystemProxy{}, "DetectSystemProxy");
}

// Also accepts an answer that comes after the timeout: the timeout flag is cleared and the pane
// shows the result.
void ProxySettingsCard::onSystemProxy(const bindings::SystemProxyInfo& info) {
    detecting_ = false;
    detectTimedOut_ = false;
    detectTimeout_->stop();
    system_ = info;
    rebuildSystemPane();
}

void ProxySettingsCard::testProxy() {
    // The same condition disables the test button, so the two must be changed together.
    if (settings_.proxyHost().isEmpty() || settings_.proxyPort().isEmpty())
        return;
    testing_ = true;
    // Emptying the optional hides the result of the previous test while the new one runs.
    testSucceeded_.reset();
    refreshTestRow();
    testTimeout_->start(kTestTimeoutMs);
    // The password travels only inside this message and the configuration.
    send(bindings::TestProxyConnection{settings_.proxyType(), settings_.proxyHost(),
                                       settings_.proxyPort(), settings_.proxyUsername(),
                                       settings_.proxyPassword()},
         "TestProxyConnection");
}

// Both the engine's answer and the timeout end here. Stopping the timer keeps it from later
// reporting a failure over a result that has already arrived.
void ProxySettingsCard::onTestResult(bool success, qint64 latencyMs, const QString& error) {
    testing_ = false;
    testTimeout_->stop();
    testSucceeded_ = success;
    latencyMs_ = latencyMs;
    testError_ = error;
    refreshTestRow();
}

// Makes the whole card follow the stored settings. A click on a tile has no visible effect until
// this runs with the new mode.
void ProxySettingsCard::refresh() {
    const QString mode = settings_.proxyMode();
    for (ProxyModeTile* tile : tiles_)
        tile->setSelected(tile->mode() == mode);
    // Without a proxy there is no pane below the tiles, so the divider goes as well.
    divider_->setVisible(mode != u"none");
    autoPane_->setVisible(mode == u"auto");
    systemPane_->setVisible(mode == u"system");
    manualPane_->setVisible(mode == u"manual");

    type_->setValue(settings_.proxyType());
    // The closed select shows the stored type in capitals, so socks5 appears as SOCKS5.
    type_->setClosedLabel(settings_.proxyType().toUpper());
    // Every keystroke is stored, so a field differs only after a change made elsewhere.
    const std::pair<KitInput*, QString> fields[] = {{host_, settings_.proxyHost()},
                                                    {port_, settings_.proxyPort()},
                                                    {username_, settings_.proxyUsername()},
                                                    {password_, settings_.proxyPassword()},
                                                    {noList_, settings_.proxyNoList()}};
    for (const auto& [input, stored] : fields) {
        // Setting an equal text would still move the cursor to the end and clear the undo history,
        // which would disturb the user at every keystroke.
        if (input->text() != stored)
            input->setText(stored);
    }
    // Host and port may have changed, and they decide whether the test button is enabled.
    refreshTestRow();
}

// Derives the row from testing_ and the optional result, which together give four states: not
// tested, running, succeeded and failed.
void ProxySettingsCard::refreshTestRow() {
    const S s = LocaleScope::of(this);
    testButton_->setText(testing_ ? s.proxyTesting() : s.proxyTestConnection());
    testButton_->setIcon(testing_ ? Icon() : Icon("plugZap"));
    testSpinner_->setVisible(testing_);
    testButton_->setEnabled(!testing_ && !settings_.proxyHost().isEmpty() &&
                            !settings_.proxyPort().isEmpty());
    // Empty means that no test has finished since the card was built or since the last test began.
    if (!testSucceeded_) {
        result_->hide();
        return;
    }
    const QColor color = *testSucceeded_ ? kSuccessGreen : kErrorRed;
    // The colour is captured by value and the context is ignored, so the label keeps it under
    // every theme.
    result_->setColor([color](const KitContext&) { return color; });
    result_->setText(*testSucceeded_ ? s.proxyTestSuccess(int(latencyMs_))
                                     : s.proxyTestFailed(s.translateProxyTestError(testError_)));
    result_->show();
}

// Rebuilds the pane from nothing each time. The order of the checks matters: a running detection
// comes before a result, and a result before the two messages for none, so at most one of these is
// shown.
void ProxySettingsCard::rebuildSystemPane() {
    clearLayout(systemLayout_);
    const S s = LocaleScope::of(this);
    if (detecting_) {
        auto* line = new QWidget(systemPane_);
        auto* l = new QHBoxLayout(line);
        l->addWidget(new KitSpinner(14, line));
        l->addWidget(settingsNoteLabel(s.proxySystemDetecting(), line), 1);
        scaleLayout(line, l, {}, 6);
        systemLayout_->addWidget(line);
    } else if (system_.enabled) {
        systemLayout_->addWidget(settingsNoteLabel(s.proxySystemDetected(), systemPane_));
        systemLayout_->addWidget(
            new ReadOnlyLabeledField(s.proxyType(), system_.proxyType.toUpper(), systemPane_));
        auto* hostRow = new QWidget(systemPane_);
        auto* l = new QHBoxLayout(hostRow);
        auto* hostLabel = fieldLabel(s.proxyHost(), hostRow);
        scaleFixedWidth(hostLabel, 90);
        l->addWidget(hostLabel);
        l->addWidget(new ReadOnlyValueBox(system_.host, hostRow), 1);
        l->addWidget(fieldLabel(s.proxyPort(), hostRow));
        auto* portBox = new ReadOnlyValueBox(system_.port, hostRow);
        scaleFixedWidth(portBox, 90);
        l->addWidget(portBox);
        scaleLayout(hostRow, l, {}, 8);
        systemLayout_->addWidget(hostRow);
        // The row of exceptions is left out when the system reports none, instead of showing an
        // empty box.
        if (!system_.noList.isEmpty())
            systemLayout_->addWidget(
                new ReadOnlyLabeledField(s.proxyNoList(), system_.noList, systemPane_));
    } else {
        // Both cases have no proxy to show, but the text tells an engine that did not answer from
        // a system that has none set.
        systemLayout_->addWidget(infoLine(
            detectTimedOut_ ? s.proxyDetectTimedOut() : s.proxySystemNotConfigured(), systemPane_));
    }
    // Widgets added to a parent that is already on screen start hidden in Qt, so the new ones are
    // shown explicitly.
    showAddedChildren(systemPane_);
}

// Searches at every depth, so labels and value boxes inside nested rows are included, while
// spinners and plain containers are passed over. The texts come in the order of the child tree,
// which need not be the order on screen.
QStringList ProxySettingsCard::systemPaneTexts() const {
    QStringList texts;
    for (QWidget* w : systemPane_->findChildren<QWidget*>()) {
        if (auto* label = qobject_cast<KitLabel*>(w))
            texts << label->text();
        else if (auto* box = qobject_cast<ReadOnlyValueBox*>(w))
            texts << box->shownText();
    }
    return texts;
}

void ProxySettingsCard::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    // The inset of half a pixel centres a one-pixel border on the pixel grid, so it is drawn sharp
    // and stays inside the widget.
    paintRoundedRect(*p, p.rect.adjusted(0.5, 0.5, -0.5, -0.5), k.metrics.brCard(),
                     k.colors.surface1(), k.colors.borderDefault());
}

// Puts the card into a highlight region that carries the section's title and description. The
// stretch at the end keeps the card at the top of a taller page.
ProxyContent::ProxyContent(SettingsProvider& settings, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    card_ = new ProxySettingsCard(settings, this);
    auto* region = new HighlightRegion(LocaleScope::of(parent ? parent : this).proxySettings(),
                                       LocaleScope::of(parent ? parent : this).proxySettingsDesc(),
                                       card_, this);
    layout->addWidget(region);
    layout->addStretch(1);
}

}  // namespace velmora
