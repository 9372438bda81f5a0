#include "widgets/quick_download/quick_download_form.h"

#include "i18n/locale_scope.h"
#include "models/queue_group_values.h"
#include "widgets/common/context_menu.h"
#include "widgets/common/dir_picker_field.h"
#include "widgets/common/number_selector.h"
#include "widgets/common/split_action_button.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_text_area.h"
#include "widgets/new_download/download_form_parts.h"
#include "widgets/sidebar/sidebar_logic.h"

#include <QGridLayout>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {

KitLabel* makeQuickSectionLabel(const QString& text, QWidget* parent) {
    return formSectionLabel(text, parent);
}

QuickInfoTag::QuickInfoTag(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    // Never wider than its text; narrower, cut with an ellipsis, when the row is short of room.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize QuickInfoTag::sizeHint() const {
    const double scale = kitScale(this);
    const QFont font = kitFont(this, 11);
    return {int(std::ceil(textWidth(font, text_) + 16 * scale)), int(std::ceil(20 * scale))};
}

QSize QuickInfoTag::minimumSizeHint() const {
    return {int(std::ceil(24 * kitScale(this))), sizeHint().height()};
}

void QuickInfoTag::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    paintRoundedRect(*p, p.rect, k.metrics.brSm(), k.colors.surface3());
    const double pad = 8 * kitScale(this);
    drawElidedText(*p, p.rect.adjusted(pad, 0, -pad, 0), text_, kitFont(this, 11),
                   k.colors.textMuted());
}

QuickDownloadForm::QuickDownloadForm(QuickDownloadFormHost& host,
                                     QuickDownloadFormState::Params params, Options options,
                                     QWidget* parent)
    : QWidget(parent),
      state_(new QuickDownloadFormState(host, std::move(params), this)),
      options_(std::move(options)) {
    build();
    connect(state_, &QuickDownloadFormState::changed, this, &QuickDownloadForm::refresh);
    connect(state_, &QuickDownloadFormState::textsChanged, this, &QuickDownloadForm::refreshTexts);
    connect(state_, &QuickDownloadFormState::submitted, this,
            [this](const QuickDownloadFormResult& result) {
                if (options_.onSubmit)
                    options_.onSubmit(result);
            });
    connect(state_, &QuickDownloadFormState::pickerFailed, this, [this](FilePickerFailReason r) {
        if (VelmSonnerState* toasts = VelmSonner::find(this))
            toasts->show({.title = pickerErrorText(LocaleScope::of(this), r),
                          .variant = ToastVariant::destructive});
    });
    if (options_.controller)
        options_.controller->attach(state_);
    refreshTexts();
    refresh();
}

QuickDownloadForm::~QuickDownloadForm() {
    if (options_.controller)
        options_.controller->detach(state_);
}

void QuickDownloadForm::build() {
    const S s = LocaleScope::of(parentWidget() ? parentWidget() : this);
    QuickDownloadFormState* st = state_;
    auto* b = formColumn(this, 0);

    auto* header = formRow();
    header->addWidget(makeQuickSectionLabel(s.downloadUrl(), this));
    header->addStretch(1);
    urlCount_ = new KitLabel(QString(), 11.5, QFont::Normal, kit_colors::textMuted, this);
    header->addWidget(urlCount_);
    b->addLayout(header);
    b->addSpacing(6);
    entryBox_ = new KitTextArea(this);
    entryBox_->setLines(2);
    entryBox_->setPlaceholderText(s.batchUrlPlaceholder());
    connect(entryBox_, &KitTextArea::textChanged, st, &QuickDownloadFormState::setUrlText);
    b->addWidget(entryBox_);

    deviceSection_ = new QWidget(this);
    auto* d = formColumn(deviceSection_);
    d->setContentsMargins(0, 14, 0, 0);
    d->addWidget(makeQuickSectionLabel(s.downloadTo(), deviceSection_));
    deviceSelect_ = new KitSelect(deviceSection_);
    connect(deviceSelect_, &KitSelect::chosen, st, [st](const QVariant& v) {
        if (v.isValid())
            st->setTargetDeviceId(v.toString());
    });
    d->addWidget(deviceSelect_);
    b->addWidget(deviceSection_);
    b->addSpacing(14);

    auto* saveRow = new QGridLayout();
    saveRow->setContentsMargins(0, 0, 0, 0);
    saveRow->setHorizontalSpacing(12);
    saveRow->setVerticalSpacing(6);
    saveRow->addWidget(makeQuickSectionLabel(s.saveDir(), this), 0, 0);
    saveDirField_ = new DirPickerField(this);
    saveDirField_->setPlaceholder(s.selectSaveDir());
    saveDirField_->setOnPick(
        [this] { state_->pickSaveDir(LocaleScope::of(this).selectSaveDir()); });
    saveRow->addWidget(saveDirField_, 1, 0);
    auto* threadsColumn = new QWidget(this);
    auto* tc = formColumn(threadsColumn);
    tc->addWidget(makeQuickSectionLabel(s.threads(), threadsColumn));
    threads_ = new ThreadSelector(
        st->segmentChoice(), [st](const std::optional<QString>& v) { st->chooseSegments(v); }, 0,
        threadsColumn);
    tc->addWidget(threads_);
    saveRow->addWidget(threadsColumn, 0, 1, 2, 1, Qt::AlignTop);
    saveRow->setColumnStretch(0, 1);
    b->addLayout(saveRow);

    renameSection_ = new QWidget(this);
    auto* r = formColumn(renameSection_);
    r->setContentsMargins(0, 14, 0, 0);
    r->addWidget(makeQuickSectionLabel(s.filenameOptional(), renameSection_));
    rename_ = new KitInput(renameSection_);
    rename_->setPlaceholderText(s.autoDetectFilename());
    connect(rename_, &QLineEdit::textEdited, st, &QuickDownloadFormState::setRenameText);
    r->addWidget(rename_);
    b->addWidget(renameSection_);
    b->addSpacing(10);

    advancedToggle_ = new KitButton(KitButtonVariant::ghost, s.taskProxyAdvanced(), this);
    advancedToggle_->setButtonSize(KitSize::small);
    advancedToggle_->setPadding(QMarginsF(2, 4, 2, 4));
    advancedToggle_->setOnClicked([st] { st->setAdvancedOpen(!st->advancedOpen()); });
    auto* toggleRow = formRow();
    toggleRow->addWidget(advancedToggle_);
    toggleRow->addStretch(1);
    b->addLayout(toggleRow);
    advanced_ = new DownloadAdvancedSection(
        {.httpUser = [st](const QString& t) { st->editHttpUser(t); },
         .httpPassword = [st](const QString& t) { st->editHttpPassword(t); },
         .togglePassword = [st] { st->setPasswordRevealed(!st->passwordRevealed()); },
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
        this);
    b->addWidget(advanced_);

    b->addSpacing(20);
    actions_ = new DownloadActionRow(
        {.cancel =
             [this] {
                 if (options_.onCancel)
                     options_.onCancel();
             },
         .cancelResolve =
             [this] {
                 if (options_.onCancelResolve)
                     options_.onCancelResolve();
             },
         .start = [st](bool later) { st->startDownload(std::nullopt, later); },
         .menu = [this](QWidget* dropdown, bool later) { showQueueMenu(dropdown, later); }},
        this);
    b->addWidget(actions_);

    // Ctrl+Enter (Cmd+Enter on macOS) starts from anywhere in the form.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, st, [st] { st->startDownload(); });
    }
}

void QuickDownloadForm::refreshTexts() {
    const QuickDownloadFormState& st = *state_;
    entryBox_->setText(st.urlText());
    saveDirField_->setPath(st.saveDir());
    setTextIfDifferent(rename_, st.renameText());
    advanced_->setTexts({.httpUser = st.httpUser(),
                         .httpPassword = st.httpPassword(),
                         .userAgent = st.userAgentText(),
                         .cookie = st.cookieText(),
                         .checksum = st.checksumText()});
}

void QuickDownloadForm::refresh() {
    const S s = LocaleScope::of(this);
    const QuickDownloadFormState& st = *state_;
    const int count = st.entryCount();
    urlCount_->setText(count > 0 ? s.urlCount(count) : QString());
    // The box grows with its text from two lines to six.
    const int lines = int(st.urlText().count(u'\n')) + 1;
    entryBox_->setLines(std::clamp(lines, 2, 6));

    const QList<QuickDeviceOption> devices = st.host().devices();
    const QList<QuickDeviceOption> local = st.localDeviceOptions();
    deviceSection_->setVisible(!devices.isEmpty() || !local.isEmpty());
    if (deviceSection_->isVisibleTo(this)) {
        QList<KitSelectOption> options{{QString(), s.thisDevice()}};
        QString closed = st.targetDeviceId().isEmpty() ? s.thisDevice() : st.targetDeviceId();
        bool named = st.targetDeviceId().isEmpty();
        for (const QuickDeviceOption& device : devices) {
            KitSelectOption o{.value = device.deviceId, .label = device.name};
            if (!device.isOnline)
                o.label += QStringLiteral(" (") + s.deviceOffline() + u')';
            options.append(o);
            if (!named && device.deviceId == st.targetDeviceId()) {
                closed = device.name;
                named = true;
            }
        }
        for (const QuickDeviceOption& device : local) {
            KitSelectOption o{.value = device.deviceId, .label = device.name};
            o.label += QStringLiteral(" (") + s.deviceLocalTag() +
                       (device.isOnline ? QString() : QStringLiteral(" · ") + s.deviceOffline()) +
                       u')';
            options.append(o);
            if (!named && device.deviceId == st.targetDeviceId()) {
                closed = device.name;
                named = true;
            }
        }
        deviceSelect_->setOptions(options);
        deviceSelect_->setValue(st.targetDeviceId());
        deviceSelect_->setClosedLabel(closed);
    }

    saveDirField_->setPath(st.saveDir());
    saveDirField_->setEnabled(!st.pickingFolder());
    threads_->setFixedWidth(int(std::lround(110 * kitScale(this))));
    threads_->setValue(st.segmentChoice(), 0);
    renameSection_->setVisible(count <= 1);

    advancedToggle_->setIcon(Icon(st.advancedOpen() ? "chevronDown" : "chevronRight"), 14);
    advanced_->setVisible(st.advancedOpen());
    QList<std::pair<QString, QString>> headers;
    for (const QuickHeaderRow& h : st.headerRows())
        headers.append({h.name, h.value});
    advanced_->setView({.httpAuthVisible = count <= 1,
                        .checksumVisible = count <= 1,
                        .batchCookieText = count >= 2,
                        .passwordShown = st.passwordRevealed(),
                        .saveSiteAuth = st.saveSiteAuth(),
                        .proxy = {.choice = st.proxyChoice(),
                                  .systemProxyDetected = systemProxyDetected_,
                                  .systemProxySummary = systemProxySummary_,
                                  .manualProxyUrl = st.manualProxyUrl(),
                                  .customText = st.customProxyText()},
                        .ignoreTls = st.ignoreTlsErrors(),
                        .uaPreset = st.uaPreset(),
                        .checksumAlgorithm = st.checksumAlgorithm(),
                        .headers = headers});

    actions_->setResolving(st.resolving());
    const auto queue = st.selectedQueue();
    const QString target = queue ? queueDisplayName(s, queue->id, queue->name) : s.mainQueue();
    actions_->setStartLabel(count < 2 ? s.startDownload() : s.startBatchDownload(count),
                            s.startIntoQueueTooltip(target));
}

void QuickDownloadForm::setResolving(bool resolving) {
    state_->setResolving(resolving);
}

void QuickDownloadForm::setSystemProxy(bool detected, const QString& summary) {
    if (detected == systemProxyDetected_ && summary == systemProxySummary_)
        return;
    systemProxyDetected_ = detected;
    systemProxySummary_ = summary;
    refresh();
}

void QuickDownloadForm::showQueueMenu(QWidget* dropdown, bool later) {
    const QList<QuickQueueOption> queues = state_->host().queues();
    if (queues.isEmpty()) {
        state_->startDownload(std::nullopt, later);
        return;
    }
    if (!dropdown || dropdown->width() <= 0 || dropdown->height() <= 0)
        return;
    const S s = LocaleScope::of(this);
    const QPoint at = dropdown->mapToGlobal(
        QPoint(0, dropdown->height() + int(std::lround(6 * kitScale(dropdown)))));
    QList<ContextMenuItem> items;
    QPointer<QuickDownloadFormState> st = state_;
    for (const QuickQueueOption& queue : queues) {
        const QString id = queue.id;
        items.append({.icon = Icon(queueIconName(id)),
                      .label = queueDisplayName(s, id, queue.name),
                      .color = {},
                      .onTap =
                          [st, later, id] {
                              if (st)
                                  st->startDownload(id, later);
                          },
                      .enabled = true});
    }
    showContextMenu(this, at, items);
}

}  // namespace velmora
