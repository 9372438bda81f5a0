/*
 * Builds the download settings as groups of rows and keeps each bound row in step with the
 * settings provider. A control writes its setting straight to the provider; when the provider or
 * the download controller reports a change, refresh() walks the bound rows, reads the stored
 * values back into the controls and shows or hides the rows that depend on another setting. Text
 * fields take part through resync(), which avoids overwriting what is being typed. Two actions
 * take longer than one write: picking the save folder, which blocks the field meanwhile, and
 * enabling multi-node CDN, which may need a confirmation first.
 */
#include "widgets/settings/download_section.h"

#include "base/log.h"
#include "bindings/bridge.h"
#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "models/file_picker.h"
#include "models/queue_group_values.h"
#include "models/settings_provider.h"
#include "widgets/common/dir_picker_field.h"
#include "widgets/common/number_selector.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/settings/settings_blocks.h"
#include "widgets/settings/site_auth_list.h"
#include "widgets/settings/transfer_settings_logic.h"
#include "widgets/settings/user_agent_editor.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScopeGuard>
#include <QSet>
#include <QVBoxLayout>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("Settings");

// Each pair is the stored value followed by its label. The value is what chosen reports and what
// setValue expects, so it has to match the string kept in the settings.
KitSelect* choiceSelect(const QList<std::pair<QString, QString>>& options, QWidget* parent) {
    auto* select = new KitSelect(parent);
    QList<KitSelectOption> list;
    for (const auto& [value, label] : options)
        list << KitSelectOption{value, label};
    select->setOptions(list);
    select->setLogicalSize({160, 32});
    return select;
}

// Zero and -1 are special counts with their own texts: 0 gives the "off" text, -1 the "unlimited"
// text, and 3 goes to nRetries(3).
QString retryLabel(const S& s, qint64 n) {
    if (n == 0)
        return s.autoRetryOff();
    if (n == -1)
        return s.autoRetryUnlimited();
    return s.nRetries(int(n));
}

}  // namespace

// ---- number input --------------------------------------------------------------------------

SettingsNumberInput::SettingsNumberInput(const QString& unit, std::function<qint64()> stored,
                                         std::function<void(const QString&)> commit,
                                         QWidget* parent)
    : QWidget(parent), stored_(std::move(stored)) {
    field_ = new KitInput(this);
    field_->setPlaceholderText(QStringLiteral("0"));
    field_->setText(QString::number(stored_()));
    scaleFixedWidth(field_, 120);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field_);
    layout->addWidget(new KitLabel(unit, 12, QFont::Normal, kit_colors::textMuted, this));
    layout->addStretch(1);
    scaleLayout(this, layout, {}, 8);
    // Connected after the first setText, because textChanged also fires for text set by code:
    // connected earlier, merely opening the tab would write the setting.
    connect(field_, &QLineEdit::textChanged, this, [commit](const QString& t) { commit(t); });
    connect(field_, &QLineEdit::returnPressed, this, [this, commit] { commit(field_->text()); });
}

// Runs on every settings change, including the one caused by the user's own keystroke. The text is
// replaced just when it stands for another number than the stored one, since setText would also
// throw the cursor to the end. A replacement fires textChanged and so passes through commit again.
void SettingsNumberInput::resync() {
    const qint64 stored = stored_();
    if (entryNeedsResync(field_->text(), stored))
        field_->setText(QString::number(stored));
}

// ---- file-manager command ------------------------------------------------------------------

FileManagerCommandInput::FileManagerCommandInput(SettingsProvider& settings, QWidget* parent)
    : QWidget(parent), settings_(&settings) {
    field_ = new KitInput(this);
    field_->setPlaceholderText(LocaleScope::of(parent ? parent : this).revealFileCmdPlaceholder());
    field_->setText(settings.revealFileCmd());
    // Losing focus emits no signal that carries a commit here, so the field's events are watched
    // in eventFilter().
    field_->installEventFilter(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field_);
    connect(field_, &QLineEdit::returnPressed, this, &FileManagerCommandInput::commit);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// The field is a child widget and is still alive in this body; children go later, in the base
// class destructor. An unedited text, or a provider that is already gone, means there is nothing
// to store.
FileManagerCommandInput::~FileManagerCommandInput() {
    if (!settings_ || field_->text() == settings_->revealFileCmd())
        return;
    // The closure owns copies of the text and of the guarded provider pointer and touches nothing
    // of this dying widget. It tests the pointer again, so it holds up even when run after the
    // destructor has ended.
    commitOnUnmount([settings = settings_, text = field_->text()] {
        if (settings)
            settings->setRevealFileCmd(text);
    });
}

// Shared by Enter and focus loss, so pressing Enter and then leaving the field stores the same
// text twice.
void FileManagerCommandInput::commit() {
    if (settings_)
        settings_->setRevealFileCmd(field_->text());
}

// A field with focus is left alone: refresh() runs for a change to any setting, and without this
// test such a change would wipe a half-typed command that has not been committed yet.
void FileManagerCommandInput::resync() {
    if (!settings_ || field_->hasFocus())
        return;
    if (field_->text() != settings_->revealFileCmd())
        field_->setText(settings_->revealFileCmd());
}

// The event is passed on after the commit rather than consumed, so the line edit still does its
// own focus-out work.
bool FileManagerCommandInput::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::FocusOut)
        commit();
    return QWidget::eventFilter(watched, event);
}

// ---- section --------------------------------------------------------------------------------

DownloadContent::DownloadContent(SettingsProvider& settings, DownloadController* controller,
                                 FilePicker& picker, QWidget* parent)
    : QWidget(parent), settings_(settings), controller_(controller), picker_(picker) {
    // The closures below hold their own copy of the texts, taken once here, and a plain pointer to
    // the provider. The provider is kept by reference, so it must outlive this widget; the
    // controller may be null or go away earlier.
    const S s = LocaleScope::of(parent ? parent : this);
    SettingsProvider* p = &settings_;

    // Save location
    saveDir_ = new DirPickerField();
    saveDir_->setPlaceholder(s.selectDefaultSaveDir());
    saveDir_->setOnPick([this] { pickSaveDir(); });
    saveDir_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QList<QWidget*> location = {
        addRow(s.defaultSaveDir(), s.defaultSaveDirDesc(), saveDir_, true,
               [this, p] {
                   saveDir_->setPath(p->defaultSaveDir());
                   // A settings change can arrive while the folder dialog is open. Testing
                   // picking_ keeps that refresh from enabling the field too early.
                   saveDir_->setEnabled(!picking_);
               }),
        addSwitch(
            s.rememberLastSaveDir(), s.rememberLastSaveDirDesc(),
            [p] { return p->rememberLastSaveDir(); },
            [p](bool v) { p->setRememberLastSaveDir(v); }),
    };

    // Behaviour
    auto* exists = choiceSelect({{QStringLiteral("rename"), s.fileExistsRename()},
                                 {QStringLiteral("overwrite"), s.fileExistsOverwrite()}},
                                nullptr);
    connect(exists, &KitSelect::chosen, this,
            [p](const QVariant& v) { p->setFileExistsBehavior(v.toString()); });
    auto* missing = choiceSelect({{QStringLiteral("keep"), s.fileMissingKeep()},
                                  {QStringLiteral("delete"), s.fileMissingDelete()}},
                                 nullptr);
    connect(missing, &KitSelect::chosen, this,
            [p](const QVariant& v) { p->setFileMissingAction(v.toString()); });
    queueSelect_ = new KitSelect();
    queueSelect_->setLogicalSize({160, 32});
    connect(queueSelect_, &KitSelect::chosen, this,
            [p](const QVariant& v) { p->setDefaultQueueId(v.toString()); });
    DownloadController* c = controller;
    QList<QWidget*> behavior = {
        addSwitch(
            s.silentDownload(), s.silentDownloadDesc(), [p] { return p->silentDownloadEnabled(); },
            [p](bool v) { p->setSilentDownloadEnabled(v); }),
        addSwitch(
            s.silentSkipSelection(), s.silentSkipSelectionDesc(),
            [p] { return p->silentSkipSelection(); }, [p](bool v) { p->setSilentSkipSelection(v); },
            [p] { return p->silentDownloadEnabled(); }),
        addSwitch(
            s.useServerTime(), s.useServerTimeDesc(), [p] { return p->useServerTime(); },
            [p](bool v) { p->setUseServerTime(v); }),
        addRow(s.fileExistsBehavior(), s.fileExistsBehaviorDesc(), exists, false,
               [exists, p, s] {
                   // Any stored value other than "overwrite" is shown as "rename", the choice that
                   // keeps the existing file. Nothing is written back.
                   const bool overwrite = p->fileExistsBehavior() == u"overwrite";
                   exists->setValue(overwrite ? QStringLiteral("overwrite")
                                              : QStringLiteral("rename"));
                   exists->setClosedLabel(overwrite ? s.fileExistsOverwrite()
                                                    : s.fileExistsRename());
               }),
        addRow(s.fileMissingAction(), s.fileMissingActionDesc(), missing, false,
               [missing, p, s] {
                   // An unknown value falls back to "keep" in the same way, so deletion is shown
                   // just when it is really stored.
                   const bool del = p->fileMissingAction() == u"delete";
                   missing->setValue(del ? QStringLiteral("delete") : QStringLiteral("keep"));
                   missing->setClosedLabel(del ? s.fileMissingDelete() : s.fileMissingKeep());
               }),
        addRow(
            s.defaultQueueSetting(), s.defaultQueueSettingDesc(), queueSelect_, false,
            [this] { refreshQueues(); },
            [this] { return controller_ && !controller_->queues().isEmpty(); }),
    };
    (void)c;

    // Connections
    segments_ = new ThreadSelector(
        std::nullopt,
        [p](const std::optional<QString>& v) {
            // Holds the stored count within 0 to 256, so an entry read as 300 is stored as 256.
            // Zero means automatic: the selector then shows no number, and the row for the
            // automatic maximum appears.
            p->setDefaultSegments(
                std::clamp<qint64>(parseEntryInteger(v.value_or(QString())), 0, 256));
        },
        0);
    auto makeSelector = [](NumberSelector::Config config) { return new NumberSelector(config); };
    auto* autoMax = makeSelector({int(p->autoMaxConnections()),
                                  {4, 8, 16, 32, 64},
                                  1,
                                  64,
                                  16,
                                  [p](int n) { p->setAutoMaxConnections(n); },
                                  {},
                                  {}});
    // Zero is shown as the "auto" text and other counts as plain digits, so 4 reads "4".
    auto nodeLabel = [s](int n) { return n == 0 ? s.auto_() : QString::number(n); };
    auto* nodes = makeSelector({int(p->cdnMaxNodes()),
                                {0, 2, 3, 4, 6, 8},
                                0,
                                8,
                                0,
                                [p](int n) { p->setCdnMaxNodes(n); },
                                nodeLabel,
                                nodeLabel});
    auto* concurrent = makeSelector({int(p->maxConcurrentTasks()),
                                     {1, 2, 3, 5, 8, 10},
                                     1,
                                     50,
                                     5,
                                     [p](int n) { p->setMaxConcurrentTasks(n); },
                                     [s](int n) { return s.nTasks(n); },
                                     {}});

    // Asks for the configuration once per opening so the live count is fresh.
    try {
        bindings::sendToEngine(bindings::RequestConfig{});
    } catch (const std::exception& e) {
        // A failed request is logged and the tab is built all the same; the count row then shows
        // whatever the provider already holds.
        logError(kTag, QStringLiteral("RequestConfig not sent"), QString::fromUtf8(e.what()));
    }
    auto* conn = new QWidget();
    connLabel_ = new KitLabel({}, 12, QFont::Normal, kit_colors::textMuted, conn);
    connClear_ = new KitButton(KitButtonVariant::outline, s.connPolicyCacheClear(), conn);
    connClear_->setButtonSize(KitSize::small);
    // The label and the button are not touched here: they follow when the provider reports the
    // change and refresh() reads the new count. Without a toast host above this widget the
    // clearing still happens, just without a message.
    connClear_->setOnClicked([this, p] {
        p->clearDomainConnCaps();
        if (VelmSonnerState* toasts = VelmSonner::find(this))
            toasts->show({LocaleScope::of(this).connPolicyCacheCleared(), std::nullopt,
                          ToastVariant::primary, 2000});
    });
    auto* connLayout = new QHBoxLayout(conn);
    connLayout->setContentsMargins(0, 0, 0, 0);
    connLayout->addWidget(connLabel_);
    connLayout->addWidget(connClear_);
    scaleLayout(conn, connLayout, {}, 8);

    // The setting is kept in bytes while the field shows another unit. The two conversions have to
    // agree: if a typed number came back from storage as a different one, resync() would replace
    // the text during typing.
    speedInput_ = new SettingsNumberInput(
        s.speedLimitUnit(), [p] { return limitKbsShown(p->speedLimitBytes()); },
        [p](const QString& t) { p->setSpeedLimitBytes(limitBytesFromEntry(t)); });
    auto* upload = new SettingsNumberInput(
        s.speedLimitUnit(), [p] { return limitKbsShown(p->uploadLimitBytes()); },
        [p](const QString& t) { p->setUploadLimitBytes(limitBytesFromEntry(t)); });

    QList<QWidget*> connection = {
        addRow(s.defaultThreads(), s.defaultThreadsDesc(), segments_, false,
               [this, p] {
                   // Counts below 1 are passed as no value, which is the automatic state; 8 is
                   // passed as "8".
                   const qint64 n = p->defaultSegments();
                   segments_->setValue(n >= 1 ? std::optional(QString::number(n)) : std::nullopt,
                                       segmentsRevision_);
               }),
        addRow(
            s.autoMaxConnections(), s.autoMaxConnectionsDesc(), autoMax, false,
            [autoMax, p] { autoMax->setValue(int(p->autoMaxConnections())); },
            [p] { return p->defaultSegments() == 0; }),
        addSwitch(
            s.cdnMultiEnabled(), s.cdnMultiEnabledDesc(), [p] { return p->cdnMultiEnabled(); },
            [this](bool v) { changeCdnMulti(v); }, {}, &cdnSwitch_),
        addRow(
            s.cdnMaxNodes(), s.cdnMaxNodesDesc(), nodes, false,
            [nodes, p] { nodes->setValue(int(p->cdnMaxNodes())); },
            [p] { return p->cdnMultiEnabled(); }),
        addRow(s.connPolicyCache(), s.connPolicyCacheDesc(), conn, false,
               [this, p, s] {
                   // With no records the label shows the "empty" text and the clear button is
                   // disabled; with 3 it shows nRecords(3) and the button can be used.
                   const qint64 n = p->connPolicyCount();
                   connLabel_->setText(n < 1 ? s.connPolicyCacheEmpty() : s.nRecords(int(n)));
                   connClear_->setEnabled(n > 0);
               }),
        addRow(s.maxConcurrent(), s.maxConcurrentDesc(), concurrent, false,
               [concurrent, p] { concurrent->setValue(int(p->maxConcurrentTasks())); }),
        addRow(s.speedLimit(), s.speedLimitDesc(), speedInput_, true,
               [this] { speedInput_->resync(); }),
        addRow(s.uploadLimit(), s.uploadLimitDesc(), upload, true, [upload] { upload->resync(); }),
    };

    // Retry
    auto* retries = new KitSelect();
    retries->setLogicalSize({160, 32});
    {
        QList<KitSelectOption> options;
        // The order here is the order in the list, with unlimited (-1) last. The values are ints,
        // which is why the refresh below narrows the stored count to int before selecting it.
        for (int n : {0, 1, 2, 3, 5, 10, -1})
            options << KitSelectOption{n, retryLabel(s, n)};
        retries->setOptions(options);
    }
    connect(retries, &KitSelect::chosen, this,
            [p](const QVariant& v) { p->setMaxAutoRetries(v.toLongLong()); });
    delayInput_ = new SettingsNumberInput(
        s.autoRetryDelayUnit(), [p] { return p->autoRetryDelaySecs(); },
        [p](const QString& t) { p->setAutoRetryDelaySecs(retryDelayFromEntry(t)); });
    QList<QWidget*> retry = {
        addRow(s.autoRetryCount(), s.autoRetryCountDesc(), retries, false,
               [retries, p, s] {
                   const qint64 n = p->maxAutoRetries();
                   retries->setValue(int(n));
                   retries->setClosedLabel(retryLabel(s, n));
               }),
        addRow(s.autoRetryDelay(), s.autoRetryDelayDesc(), delayInput_, true,
               [this] { delayInput_->resync(); }),
    };

    // Advanced
    commandInput_ = new FileManagerCommandInput(settings_);
    // Its row gets no refresh function further down, so refresh() passes it by and the editor has
    // to follow the provider by itself.
    auto* userAgent = new UserAgentEditor(settings_);
    userAgent->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The logins list sits in its group's box, with the inner space of a row.
    auto* logins = new QWidget();
    auto* loginsLayout = new QVBoxLayout(logins);
    loginsLayout->addWidget(new SiteAuthList(settings_));
    scaleLayout(logins, loginsLayout, {16, 12, 16, 12}, 0);
    QList<QWidget*> advanced = {
        addRow(s.userAgent(), s.userAgentDesc(), userAgent, true, {}),
        addRow(s.revealFileCmdLabel(), s.revealFileCmdDesc(), commandInput_, true,
               [this] { commandInput_->resync(); }),
    };

    // The logins box goes into its group directly instead of through addRow(), so neither
    // refresh() nor row() reaches it.
    auto* sections = new AdaptiveSections(
        {new SettingsGroup(s.settingsGroupSaveLocation(), std::nullopt, location),
         new SettingsGroup(s.settingsGroupBehavior(), std::nullopt, behavior),
         new SettingsGroup(s.settingsGroupConnection(), std::nullopt, connection),
         new SettingsGroup(s.settingsGroupRetry(), std::nullopt, retry),
         new SettingsGroup(s.settingsGroupAdvanced(), std::nullopt, advanced),
         new SettingsGroup(s.settingsSiteAuthTitle(), s.settingsSiteAuthDesc(), {logins})},
        this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sections);

    // One slot serves every setting: a change to any of them re-reads all bound rows, which is
    // also how rows that depend on another setting appear and disappear.
    connect(&settings_, &SettingsProvider::changed, this, &DownloadContent::refresh);
    if (controller_)
        connect(controller_, &DownloadController::changed, this, &DownloadContent::refresh);
    // The first run fills the controls that were built without a value, such as the selects and
    // switches, and hides rows whose condition does not hold. It must come after all the rows are
    // bound.
    refresh();
}

// Records the row for refresh() and row(). The two functions stay in rows_ as long as this widget
// and hold raw pointers to controls, so a control must not be deleted before it.
SettingRow* DownloadContent::addRow(const QString& title, const QString& desc, QWidget* control,
                                    bool stacked, std::function<void()> refresh,
                                    std::function<bool()> shown) {
    auto* row = new SettingRow(title, desc, control, stacked);
    rows_.push_back({row, std::move(refresh), std::move(shown)});
    return row;
}

// Data runs both ways: a toggle calls onChange, and refresh() sets the switch from value(). If a
// write is refused or put off, the next refresh therefore brings the switch back to the stored
// state.
SettingRow* DownloadContent::addSwitch(const QString& title, const QString& desc,
                                       std::function<bool()> value,
                                       std::function<void(bool)> onChange,
                                       std::function<bool()> shown, KitSwitch** out) {
    auto* control = new KitSwitch();
    connect(control, &KitSwitch::toggled, this, [onChange](bool on) { onChange(on); });
    // Hands the switch out for callers that must set it themselves, as changeCdnMulti() does when
    // it waits for an answer.
    if (out)
        *out = control;
    return addRow(
        title, desc, control, false, [control, value] { control->setChecked(value()); },
        std::move(shown));
}

// Hidden rows are refreshed too, so they hold current values when they reappear. A row without a
// condition never has its visibility touched. For example, when the default segment count goes
// from 4 to 0, the automatic maximum row is updated and then shown.
void DownloadContent::refresh() {
    for (const Bound& b : rows_) {
        if (b.refresh)
            b.refresh();
        if (b.shown)
            b.row->setVisible(b.shown());
    }
}

// Rebuilds the options from the controller's current queues each time, so added, removed and
// renamed queues show up. Without a controller the select keeps what it had; its row is hidden
// then.
void DownloadContent::refreshQueues() {
    if (!controller_)
        return;
    const S s = LocaleScope::of(this);
    const QList<DownloadQueue>& queues = controller_->queues();
    QList<KitSelectOption> options;
    QSet<QString> ids;
    for (const DownloadQueue& q : queues) {
        options << KitSelectOption{q.queueId, queueDisplayName(s, q)};
        ids.insert(q.queueId);
    }
    // Shown only: nothing is stored until the user chooses.
    QString shown = settings_.defaultQueueId();
    // A stored id whose queue no longer exists falls back to "main", or to the first queue when
    // there is no "main": with queues a and b and a stored x, a is shown. The empty test comes
    // before first(), which must not be called on an empty list.
    if (!ids.contains(shown))
        shown = ids.contains(QStringLiteral("main")) || queues.isEmpty() ? QStringLiteral("main")
                                                                         : queues.first().queueId;
    // This default remains when the list is empty; otherwise the shown id is one of the queues and
    // the loop replaces the label.
    QString label = s.mainQueue();
    for (const DownloadQueue& q : queues) {
        if (q.queueId == shown)
            label = queueDisplayName(s, q);
    }
    queueSelect_->setOptions(options);
    queueSelect_->setValue(shown);
    queueSelect_->setClosedLabel(label);
}

// Turning it off, or on with proxy mode "none" or "auto", is stored at once. Any other mode needs
// the user's consent, because accepting also switches the proxy off.
void DownloadContent::changeCdnMulti(bool on) {
    const QString mode = settings_.proxyMode();
    if (!on || mode == u"none" || mode == u"auto") {
        settings_.setCdnMultiEnabled(on);
        return;
    }
    // The user's click has already moved the switch, so it is set back to the stored state while
    // the question is open. Cancelling then needs no further work, and accepting moves it through
    // the ordinary refresh.
    cdnSwitch_->setChecked(settings_.cdnMultiEnabled());
    const S s = LocaleScope::of(this);
    SettingsProvider* p = &settings_;
    showSettingsDialog(
        this, s.cdnMultiProxyConfirmTitle(),
        mode == u"system" ? s.cdnMultiProxyConfirmDescSystem() : s.cdnMultiProxyConfirmDescManual(),
        s.cancel(), s.cdnMultiProxyConfirmDisable(), false, [p] {
            // The proxy goes off first, so at no point are both the proxy and multi-node
            // downloading stored as on. The closure uses the provider alone, not this widget.
            p->setProxyMode(QStringLiteral("none"));
            p->setCdnMultiEnabled(true);
        });
}

// The flag stops a second dialog from opening while one is running, and the disabled field shows
// it. It stays set until the guard below clears it, after the chosen folder has been stored.
void DownloadContent::pickSaveDir() {
    if (picking_)
        return;
    picking_ = true;
    saveDir_->setEnabled(false);
    // Events may be handled while the dialog is open, and the settings can be closed then. After
    // the picker returns, this guarded pointer must be tested before any member is used.
    QPointer<DownloadContent> self(this);
    const QString current = settings_.defaultSaveDir();
    // Any failure, the picker's own or another, gives the field back; others are passed on.
    auto done = qScopeGuard([self] {
        if (!self)
            return;
        self->picking_ = false;
        self->saveDir_->setEnabled(true);
    });
    try {
        // An empty stored path is passed as no starting folder rather than as an empty string.
        const std::optional<QString> chosen =
            picker_.pickDirectory(LocaleScope::of(this).selectDefaultSaveDir(),
                                  current.isEmpty() ? std::nullopt : std::optional(current));
        // No chosen folder leaves the setting as it was. A choice made after this widget is gone
        // is dropped, since settings_ is reached through it.
        if (self && chosen)
            settings_.setDefaultSaveDir(*chosen);
    } catch (const FilePickerException& e) {
        // A picker failure ends here as an error toast and leaves the setting unchanged. The
        // message needs this widget for its locale and its toast host, so without the widget it is
        // skipped.
        if (self) {
            if (VelmSonnerState* toasts = VelmSonner::find(this)) {
                toasts->show({pickerErrorText(LocaleScope::of(this), e.reason()), std::nullopt,
                              ToastVariant::destructive, std::nullopt});
            }
        }
    }
}

SettingRow* DownloadContent::row(const QString& title) const {
    for (const Bound& b : rows_) {
        // isHidden() reports rows hidden explicitly, as refresh() does. A row that is off screen
        // just because its tab is not shown still counts as present, which isVisible() would not
        // allow.
        if (b.row->highlightTitle() == title && !b.row->isHidden())
            return b.row;
    }
    return nullptr;
}

}  // namespace velmora
