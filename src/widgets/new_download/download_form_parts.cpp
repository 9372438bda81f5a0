/*
 * Supplies the small building blocks of the download forms, the section of advanced options and
 * the row of action buttons. Section and row do not decide about the form: what the user does
 * leaves through callbacks given at construction, and what is shown comes back through setters. In
 * the section, setView() applies choices and visibility and setTexts() the typed texts, while
 * header fields are filled when their rows are made. In the row, refreshShown() works out from the
 * resolving flag and the owner's own actions which group of buttons is visible.
 */
#include "widgets/new_download/download_form_parts.h"

#include "i18n/locale_scope.h"
#include "models/new_download_state.h"
#include "widgets/common/split_action_button.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_text_area.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/kit/tooltip.h"

#include <QAction>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

// QLineEdit::setText() moves the cursor to the end and drops the selection and the undo history
// even when the text is the same, so an equal text is not written.
void setTextIfDifferent(QLineEdit* field, const QString& text) {
    if (field->text() != text)
        field->setText(text);
}

KitButton* formBorderlessButton(const QString& text, const Icon& icon, QWidget* parent) {
    auto* button = new KitButton(KitButtonVariant::ghost, text, parent);
    button->setButtonSize(KitSize::small);
    // A null icon gives a button with text alone.
    if (!icon.isNull())
        button->setIcon(icon, 13);
    return button;
}

KitLabel* formSectionLabel(const QString& text, QWidget* parent) {
    return new KitLabel(text, 12.5, QFont::Medium, kit_colors::textSecondary, parent);
}

// Wraps, unlike the section label, because descriptions can take more than one line.
KitLabel* formSmallText(const QString& text, QWidget* parent) {
    auto* label = new KitLabel(text, 11.5, QFont::Normal, kit_colors::textMuted, parent);
    label->setWordWrap(true);
    return label;
}

// Installs the layout on the widget at once, so the widget must not have one already: Qt does not
// replace an existing layout.
QVBoxLayout* formColumn(QWidget* w, int spacing) {
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Made without a parent, unlike formColumn(): the caller has to add it to another layout or set it
// on a widget, which then owns it.
QHBoxLayout* formRow(int spacing) {
    auto* layout = new QHBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Names the preset on the closed select, with short browser names in place of the list's texts.
// The keys have to match the option values set in the section's constructor. The key "default", an
// empty one and an unknown one all end at the inherited setting.
QString uaClosedLabel(const S& s, const QString& preset) {
    if (preset == u"chrome")
        return QStringLiteral("Chrome");
    if (preset == u"firefox")
        return QStringLiteral("Firefox");
    if (preset == u"edge")
        return QStringLiteral("Edge");
    if (preset == u"safari")
        return QStringLiteral("Safari");
    if (preset == u"custom")
        return s.userAgentPresetCustom();
    return s.queueUaInheritGlobal();
}

DownloadTitleTile::DownloadTitleTile(QWidget* parent) : QWidget(parent) {}

QSize DownloadTitleTile::sizeHint() const {
    const int side = int(std::ceil(28 * kitScale(this)));
    return {side, side};
}

void DownloadTitleTile::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    // The painter can be unusable; this has to be tested before its context and rectangle are
    // used.
    if (!p)
        return;
    const KitContext& k = p.kit();
    // The accent colour serves twice, softened for the tile and at full strength for the icon.
    paintRoundedRect(*p, p.rect, k.metrics.brMd(), k.metrics.soft(k.colors.accent()));
    Icon("download").paint(*p, p.rect, 15, k.colors.accent());
}

// ---- advanced options ---------------------------------------------------------------------

DownloadAdvancedSection::DownloadAdvancedSection(Edits edits, QWidget* parent)
    : QWidget(parent), edits_(std::move(edits)) {
    // The texts set in this constructor stay as they are, except for the cookie description and
    // the user agent's closed label, which setView() writes again.
    const S s = LocaleScope::of(parent ? parent : this);
    auto* a = formColumn(this, 6);
    a->setContentsMargins(0, 8, 0, 0);
    // Separates blocks that are always shown. The blocks that can be hidden bring their own space
    // below.
    auto gap = [a] { a->addSpacing(12); };

    // HTTP authentication.
    httpAuth_ = new QWidget(this);
    auto* h = formColumn(httpAuth_);
    h->addWidget(formSectionLabel(s.taskHttpAuth(), httpAuth_));
    h->addWidget(formSmallText(s.taskHttpAuthDesc(), httpAuth_));
    auto* creds = formRow();
    httpUser_ = new KitInput(httpAuth_);
    httpUser_->setPlaceholderText(s.taskHttpAuthUser());
    httpPassword_ = new KitInput(httpAuth_);
    httpPassword_->setPlaceholderText(s.taskHttpAuthPassword());
    // Added without an icon, since the icon depends on whether the password is shown; setView()
    // supplies it.
    eye_ = httpPassword_->addAction(QIcon(), QLineEdit::TrailingPosition);
    // Only reports the click. The echo mode changes once the owner calls setView() with the new
    // flag.
    connect(eye_, &QAction::triggered, this, [this] { edits_.togglePassword(); });
    // textEdited leaves out changes made by setText(), so setTexts() does not send the owner's
    // values back as edits. The other one-line fields here do the same.
    connect(httpUser_, &QLineEdit::textEdited, this,
            [this](const QString& t) { edits_.httpUser(t); });
    connect(httpPassword_, &QLineEdit::textEdited, this,
            [this](const QString& t) { edits_.httpPassword(t); });
    creds->addWidget(httpUser_, 1);
    creds->addWidget(httpPassword_, 1);
    h->addLayout(creds);
    auto* remember = formRow();
    remember->addWidget(new KitLabel(s.taskHttpAuthSaveForSite(), 13, QFont::Normal,
                                     kit_colors::textPrimary, httpAuth_));
    remember->addStretch(1);
    saveSiteAuth_ = new KitSwitch(httpAuth_);
    connect(saveSiteAuth_, &KitSwitch::toggled, this, [this](bool on) { edits_.saveSiteAuth(on); });
    remember->addWidget(saveSiteAuth_);
    h->addLayout(remember);
    // This space is part of the block, so it disappears when setView() hides HTTP authentication
    // and no double gap is left above the proxy.
    h->addSpacing(12);
    a->addWidget(httpAuth_);

    // Proxy.
    auto* proxyHead = formRow(4);
    proxyHead->addWidget(formSectionLabel(s.taskProxy(), this));
    auto* help = new KitButton(KitButtonVariant::ghost, QString(), this);
    help->setButtonSize(KitSize::icon);
    help->setIcon(Icon("circleHelp"), 12);
    help->setLogicalSize({18, 18});
    help->setHoverCursor(Qt::WhatsThisCursor);
    // The hint is fetched through a function when it is needed, so it follows the language in
    // force then.
    TooltipController::instance().attach(
        help, [this] { return LocaleScope::of(this).taskProxyFormatHint(); }, 200);
    proxyHead->addWidget(help);
    proxyHead->addStretch(1);
    a->addLayout(proxyHead);
    a->addWidget(formSmallText(s.taskProxyDesc(), this));
    proxy_ = new TaskProxySelector(this);
    // The choice and the custom text are reported separately, but come back together in the proxy
    // part of setView().
    proxy_->setOnChanged([this](TaskProxyChoice c) { edits_.proxyChoice(c); });
    proxy_->setOnCustomTextEdited([this](const QString& text) { edits_.customProxy(text); });
    a->addWidget(proxy_);
    gap();

    // Invalid certificates.
    auto* tlsRow = formRow(12);
    auto* tlsText = new QWidget(this);
    auto* tt = formColumn(tlsText, 2);
    tt->addWidget(
        new KitLabel(s.taskIgnoreTlsErrors(), 13, QFont::Medium, kit_colors::textPrimary, tlsText));
    tt->addWidget(formSmallText(s.taskIgnoreTlsErrorsDesc(), tlsText));
    // The text takes the spare width, which keeps the switch at the right edge however the
    // description wraps.
    tlsRow->addWidget(tlsText, 1);
    tls_ = new KitSwitch(this);
    connect(tls_, &KitSwitch::toggled, this, [this](bool on) { edits_.ignoreTls(on); });
    tlsRow->addWidget(tls_, 0, Qt::AlignVCenter);
    a->addLayout(tlsRow);
    gap();

    // User agent.
    a->addWidget(formSectionLabel(s.userAgent(), this));
    a->addWidget(formSmallText(s.userAgentTaskPlaceholder(), this));
    auto* uaRow = formRow();
    uaSelect_ = new KitSelect(this);
    // The first string of each pair is the key that is reported and stored, the second is what the
    // list shows. A new preset also needs a branch in uaClosedLabel(), otherwise the closed select
    // shows it as inherited.
    uaSelect_->setOptions({{QStringLiteral("default"), s.queueUaInheritGlobal()},
                           {QStringLiteral("chrome"), s.userAgentPresetChrome()},
                           {QStringLiteral("firefox"), s.userAgentPresetFirefox()},
                           {QStringLiteral("edge"), s.userAgentPresetEdge()},
                           {QStringLiteral("safari"), s.userAgentPresetSafari()},
                           {QStringLiteral("custom"), s.userAgentPresetCustom()}});
    uaSelect_->setLogicalSize({150, 36});
    connect(uaSelect_, &KitSelect::chosen, this, [this](const QVariant& v) {
        // A choice without a value is dropped instead of being reported as an empty key.
        if (v.isValid())
            edits_.uaPreset(v.toString());
    });
    userAgent_ = new KitInput(this);
    userAgent_->setPlaceholderText(s.userAgentTaskPlaceholder());
    connect(userAgent_, &QLineEdit::textEdited, this,
            [this](const QString& t) { edits_.userAgent(t); });
    uaRow->addWidget(uaSelect_);
    uaRow->addWidget(userAgent_, 1);
    a->addLayout(uaRow);
    gap();

    // Cookie.
    a->addWidget(formSectionLabel(s.taskCookie(), this));
    // Kept in a field because setView() swaps the text when the cookie applies to several links.
    cookieDesc_ = formSmallText(s.taskCookieDesc(), this);
    a->addWidget(cookieDesc_);
    cookie_ = new KitTextArea(this);
    cookie_->setLines(2);
    cookie_->setPlaceholderText(s.taskCookiePlaceholder());
    connect(cookie_, &KitTextArea::textChanged, this,
            [this](const QString& t) { edits_.cookie(t); });
    a->addWidget(cookie_);
    gap();

    // Checksum.
    checksumBox_ = new QWidget(this);
    auto* c = formColumn(checksumBox_);
    // The bottom margin takes the place of gap(), so it goes away together with the block.
    c->setContentsMargins(0, 0, 0, 12);
    c->addWidget(formSectionLabel(s.taskChecksum(), checksumBox_));
    c->addWidget(formSmallText(s.taskChecksumDesc(), checksumBox_));
    auto* sumRow = formRow();
    checksumAlgorithm_ = new KitSelect(checksumBox_);
    QList<KitSelectOption> algorithms;
    // Value and label are the same string, so the name shown is also the name the owner receives.
    for (const char* name : kChecksumAlgorithms)
        algorithms.append({QString::fromLatin1(name), QString::fromLatin1(name)});
    checksumAlgorithm_->setOptions(algorithms);
    checksumAlgorithm_->setLogicalSize({110, 36});
    connect(checksumAlgorithm_, &KitSelect::chosen, this, [this](const QVariant& v) {
        if (v.isValid())
            edits_.checksumAlgorithm(v.toString());
    });
    checksum_ = new KitInput(checksumBox_);
    checksum_->setPlaceholderText(s.taskChecksumPlaceholder());
    connect(checksum_, &QLineEdit::textEdited, this,
            [this](const QString& t) { edits_.checksum(t); });
    sumRow->addWidget(checksumAlgorithm_);
    sumRow->addWidget(checksum_, 1);
    c->addLayout(sumRow);
    a->addWidget(checksumBox_);

    // Headers.
    a->addWidget(formSectionLabel(s.taskHeaders(), this));
    a->addWidget(formSmallText(s.taskHeadersDesc(), this));
    // An empty column that rebuildHeaderRows() fills. Its layout is not kept here, as it is found
    // again through the widget.
    headerRows_ = new QWidget(this);
    formColumn(headerRows_);
    a->addWidget(headerRows_);
    auto* addRow = formRow();
    auto* add = formBorderlessButton(s.taskHeadersAdd(), Icon("plus"), this);
    // No row is made at the click: the owner extends its list, and the fields appear when
    // setView() brings the longer one.
    add->setOnClicked([this] { edits_.addHeader(); });
    addRow->addWidget(add);
    addRow->addStretch(1);
    a->addLayout(addRow);
}

// Safe to repeat on every state change as far as typing goes: the user name, password, user agent,
// cookie and checksum texts are not touched here but in setTexts().
void DownloadAdvancedSection::setView(const View& view) {
    const S s = LocaleScope::of(this);
    httpAuth_->setVisible(view.httpAuthVisible);
    const bool show = view.passwordShown;
    httpPassword_->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    // No smart substitutions in a hidden password.
    httpPassword_->setInputMethodHints(show ? Qt::ImhNone
                                            : Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                                  Qt::ImhNoAutoUppercase);
    // The icon needs the theme's colour, so without a context it is left as it is until a later
    // call finds one.
    if (KitContext::available(this))
        eye_->setIcon(Icon(show ? "eyeOff" : "eye")
                          .pixmap(14, KitContext::of(this).colors.textMuted(),
                                  devicePixelRatioF() * kitScale(this)));
    saveSiteAuth_->setChecked(view.saveSiteAuth);
    proxy_->setParams(view.proxy);
    tls_->setChecked(view.ignoreTls);
    uaSelect_->setValue(view.uaPreset);
    // Set after the value and on each call, because the closed text differs from the option's own
    // label.
    uaSelect_->setClosedLabel(uaClosedLabel(s, view.uaPreset));
    cookieDesc_->setText(view.batchCookieText ? s.taskCookieBatchDesc() : s.taskCookieDesc());
    checksumBox_->setVisible(view.checksumVisible);
    checksumAlgorithm_->setValue(view.checksumAlgorithm);
    rebuildHeaderRows(view.headers);
}

// Writes what the owner holds into the fields. The header rows are not part of it; they are filled
// in rebuildHeaderRows().
void DownloadAdvancedSection::setTexts(const Texts& texts) {
    setTextIfDifferent(httpUser_, texts.httpUser);
    setTextIfDifferent(httpPassword_, texts.httpPassword);
    setTextIfDifferent(userAgent_, texts.userAgent);
    setTextIfDifferent(checksum_, texts.checksum);
    // Passed on without a comparison: setTextIfDifferent() takes a QLineEdit, and this is a text
    // area.
    cookie_->setText(texts.cookie);
}

// Makes the rows again when their number differs from the number shown. While the user types in a
// row the number stays the same, so the fields, their cursor and the focus survive the refresh
// that each key press may cause.
void DownloadAdvancedSection::rebuildHeaderRows(const QList<std::pair<QString, QString>>& headers) {
    if (shownHeaderRows_ == headers.size())
        return;
    shownHeaderRows_ = int(headers.size());
    const S s = LocaleScope::of(this);
    // The direct children are the row widgets; each one takes its two fields and its button with
    // it. Searching deeper would also list those inner widgets, which are already gone once their
    // row is deleted.
    for (QWidget* old : headerRows_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete old;
    for (int i = 0; i < headers.size(); ++i) {
        auto* line = new QWidget(headerRows_);
        auto* l = formRow();
        line->setLayout(l);
        auto* key = new KitInput(line);
        key->setPlaceholderText(s.taskHeadersKeyPlaceholder());
        key->setText(headers[i].first);
        auto* value = new KitInput(line);
        value->setPlaceholderText(s.taskHeadersValuePlaceholder());
        value->setText(headers[i].second);
        auto* remove = new KitButton(KitButtonVariant::ghost, QString(), line);
        remove->setButtonSize(KitSize::icon);
        remove->setIcon(Icon("x"), 14);
        remove->setLogicalSize({28, 28});
        // The row's index is fixed in its callbacks, so they fit only as long as the owner's rows
        // keep their order.
        connect(key, &QLineEdit::textEdited, this,
                [this, i](const QString& text) { edits_.headerName(i, text); });
        connect(value, &QLineEdit::textEdited, this,
                [this, i](const QString& text) { edits_.headerValue(i, text); });
        remove->setOnClicked([this, i] {
            // Later rows move up: their fields are made again from the owner's rows.
            shownHeaderRows_ = -1;
            // The mark is set before this call because the owner may come back to setView() from
            // inside it. No list has a size of -1, so the next rebuild runs even if the number of
            // rows ends up the same. Removing row 0 of three turns rows 1 and 2 into 0 and 1, and
            // their callbacks need the new numbers.
            edits_.removeHeader(i);
        });
        // Name and value share the width 2 to 3; the remove button keeps its own size.
        l->addWidget(key, 2);
        l->addWidget(value, 3);
        l->addWidget(remove);
        headerRows_->layout()->addWidget(line);
    }
}

// ---- actions ------------------------------------------------------------------------------

DownloadActionRow::DownloadActionRow(Actions actions, QWidget* parent) : QWidget(parent) {
    // Builds two groups in one row, the normal buttons and those shown while resolving, and leaves
    // the choice between them to refreshShown().
    const S s = LocaleScope::of(parent ? parent : this);
    auto* actionsRow = formRow();
    setLayout(actionsRow);
    // The stretch comes first, so whichever group is visible sits at the right edge.
    actionsRow->addStretch(1);
    normalActions_ = new QWidget(this);
    auto* n = formRow();
    normalActions_->setLayout(n);
    cancelButton_ = new KitButton(KitButtonVariant::outline, s.cancel(), normalActions_);
    cancelButton_->setOnClicked(actions.cancel);
    laterButton_ = new SplitActionButton(normalActions_);
    laterButton_->setPrimary(false);
    laterButton_->setIcon(Icon("clock"));
    laterButton_->setLabel(s.downloadLater());
    // The later button gets its label and tooltip here for good, while those of the start button
    // depend on the form and arrive through setStartLabel().
    laterButton_->setTooltip(s.laterIntoQueueTooltip(s.laterQueue()));
    // Each callback is copied into the lambda, because the actions parameter ends with the
    // constructor. True stands for a later start, in the press as in the menu.
    laterButton_->setOnPressed([start = actions.start] { start(true); });
    laterButton_->setOnMenu([menu = actions.menu](QWidget* dropdown) { menu(dropdown, true); });
    startButton_ = new SplitActionButton(normalActions_);
    startButton_->setPrimary(true);
    startButton_->setIcon(Icon("download"));
    startButton_->setOnPressed([start = actions.start] { start(false); });
    startButton_->setOnMenu([menu = actions.menu](QWidget* dropdown) { menu(dropdown, false); });
    n->addWidget(cancelButton_);
    n->addWidget(laterButton_);
    n->addWidget(startButton_);
    actionsRow->addWidget(normalActions_);

    resolvingActions_ = new QWidget(this);
    auto* ra = formRow();
    resolvingActions_->setLayout(ra);
    cancelResolve_ =
        new KitButton(KitButtonVariant::outline, s.manifestResolvingCancel(), resolvingActions_);
    cancelResolve_->setOnClicked(actions.cancelResolve);
    // Has no click handler: it takes the start button's place to show that work is going on, and
    // stopping is left to the button beside it.
    auto* resolvingBusy = new KitButton(KitButtonVariant::primary, QString(), resolvingActions_);
    auto* busyRow = new QHBoxLayout(resolvingBusy);
    busyRow->setContentsMargins(14, 0, 14, 0);
    busyRow->setSpacing(8);
    auto* spinner = new KitSpinner(14, resolvingBusy);
    spinner->setColor(Qt::white);
    busyRow->addWidget(spinner);
    busyRow->addWidget(new KitLabel(
        s.manifestResolvingLabel(), 13, QFont::Medium,
        [](const KitContext&) { return QColor(Qt::white); }, resolvingBusy));
    // The spinner and the text sit in a layout inside the button, whose own text is empty, so the
    // button is given a fixed size with room for them.
    resolvingBusy->setLogicalSize({180, 34});
    ra->addWidget(cancelResolve_);
    ra->addWidget(resolvingBusy);
    actionsRow->addWidget(resolvingActions_);
    // Goes through refreshShown(), so one of the two groups is hidden before the row first
    // appears.
    setResolving(false);
}

void DownloadActionRow::setResolving(bool resolving) {
    resolving_ = resolving;
    refreshShown();
}

// Takes over the widget and deletes the one set before, so each call needs a new widget, or null
// to return to the built-in groups. Setting it does not show it: that is up to showOwnActions().
void DownloadActionRow::setOwnActions(QWidget* actions) {
    delete ownActions_;
    ownActions_ = actions;
    if (actions) {
        actions->setParent(this);
        // Comes after both groups in the layout, and so also at the right edge when they are
        // hidden.
        layout()->addWidget(actions);
    }
    refreshShown();
}

// The flag is kept even while no own actions are set, and takes effect once they are.
void DownloadActionRow::showOwnActions(bool shown) {
    ownShown_ = shown;
    refreshShown();
}

// Leaves exactly one group visible. Own actions come before the resolving state: with both in
// force the own ones show, and the resolving group returns when they are hidden, if resolving
// still lasts.
void DownloadActionRow::refreshShown() {
    // The flag counts only together with a widget; by itself it would hide both built-in groups
    // and leave the row empty.
    const bool own = ownShown_ && ownActions_;
    normalActions_->setVisible(!resolving_ && !own);
    resolvingActions_->setVisible(resolving_ && !own);
    if (ownActions_)
        ownActions_->setVisible(own);
}

void DownloadActionRow::setStartLabel(const QString& label, const QString& tooltip) {
    startButton_->setLabel(label);
    startButton_->setTooltip(tooltip);
}

// Covers both ways to start. Cancel stays enabled, so the form can be left while its input is not
// acceptable.
void DownloadActionRow::setSubmitEnabled(bool enabled) {
    startButton_->setEnabled(enabled);
    laterButton_->setEnabled(enabled);
}

}  // namespace velmora
