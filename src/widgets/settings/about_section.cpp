/*
 * Builds the about page: product facts, software update, extension links, log export and the
 * sponsor text, each in its own card. The frame is made once, and refresh() then fills the
 * changing parts from the settings and the update service whenever either signals a change. The
 * update block is drawn from the struct that updateBlockView() returns, and its buttons call the
 * service, whose next signal redraws the block. Log export is a chain of its own: pick a path,
 * perhaps ask about replacing a file, write, show a toast, with exporting_ set from start to end
 * so that two exports can't overlap.
 */
#include "widgets/settings/about_section.h"

#include "base/app_version.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/maker_endpoints.h"
#include "i18n/locale_scope.h"
#include "models/settings_provider.h"
#include "platform/process_runner.h"
#include "services/desktop_actions.h"
#include "services/file_picker_service.h"
#include "services/update_service.h"
#include "widgets/common/switch_row.h"
#include "widgets/common/switch_row.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/settings/about_logic.h"
#include "widgets/settings/section_parts.h"
#include "widgets/settings/settings_blocks.h"
#include "widgets/status_bar/status_popover_parts.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

using status_bar_parts::ChipFlow;
using status_bar_parts::px;

namespace {

// In megabytes, the unit of the setting. refresh() also copes with a stored cap that is not listed
// here.
constexpr int kLogCapChoices[] = {5, 10, 20, 50, 100};

// The layout is installed on owner, which then owns it. Owner must not have a layout yet, since Qt
// refuses a second one.
QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(px(owner, spacing));
    return layout;
}

// The status line's mark: a dot in the status colour, else the accent colour.
class StatusDot final : public QWidget {
public:
    // The dot is painted 8 high from y = 5, so a height of 18 leaves 5 above and 5 below; the
    // width of 14 leaves 4 free on the text's side.
    explicit StatusDot(std::optional<QColor> color) : color_(color) { setFixedSize(14, 18); }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        p->setPen(Qt::NoPen);
        // The accent colour is looked up at each paint instead of being stored, unlike the status
        // colour.
        p->setBrush(color_ ? *color_ : p.kit().colors.accent());
        p->drawEllipse(QRectF(2, 5, 8, 8));
    }

private:
    std::optional<QColor> color_;
};

// A button that opens an address; none while the address is not configured.
KitButton* linkButton(const QString& label, const QUrl& url, const QString& icon,
                      KitButtonVariant variant = KitButtonVariant::outline) {
    // Callers must test for null before adding the button to a layout.
    if (!url.isValid())
        return nullptr;
    auto* button = smallButton(variant, label, icon);
    // The address is captured by value because the button outlives this call's parameter.
    button->setOnClicked([url] { openExternalUrl(url); });
    return button;
}

}  // namespace

// ---- log export ---------------------------------------------------------------------------------

LogExportCard::LogExportCard(SettingsProvider& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    // Button and row texts are set once from this lookup. refresh() looks the locale up again, but
    // only for the info line.
    const S s = LocaleScope::of(parent ? parent : this);
    info_ = new KitLabel(QString(), 12, QFont::Normal, kit_colors::textSecondary);
    cap_ = new KitSelect();
    cap_->setLogicalSize({120, 32});
    QList<KitSelectOption> options;
    for (int mb : kLogCapChoices)
        options << KitSelectOption{mb, QString::number(mb) + QStringLiteral(" MB")};
    cap_->setOptions(options);
    connect(cap_, &KitSelect::chosen, this, [this](const QVariant& value) {
        // A choice without a value must not reach the setting, where toLongLong() would turn it
        // into 0.
        if (value.isValid()) {
            settings_.setLogMaxSizeMb(value.toLongLong());
            // Brings the selector in line with the stored value at once, whether or not the setter
            // signals a change.
            refresh();
        }
    });
    export_ = smallButton(KitButtonVariant::outline, s.logExportButton(), "fileDown");
    export_->setOnClicked([this] { exportLogs(); });
    auto* open = smallButton(KitButtonVariant::outline, s.logOpenDirButton(), "folderOpen");
    open->setOnClicked([this] { openLogDir(); });
    auto* buttons = new QWidget();
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(px(this, 8));
    buttonRow->addWidget(export_);
    buttonRow->addWidget(open);
    buttonRow->addStretch(1);

    auto* layout = column(this, 10);
    layout->addWidget(info_);
    layout->addWidget(switchRow(s.logMaxSize(), s.logMaxSizeDesc(), cap_));
    layout->addWidget(buttons);
    // Connected once info_, cap_ and export_ exist, because refresh() uses all three without a
    // null check.
    connect(&settings_, &SettingsProvider::changed, this, &LogExportCard::refresh);
    refresh();
}

QString LogExportCard::infoText() const {
    return info_->text();
}

// Derives the card's changing parts from the log service, the settings and exporting_ and keeps no
// copy, so calling it more often than needed does no harm. The file count and total size are asked
// for again on each call.
void LogExportCard::refresh() {
    const S s = LocaleScope::of(this);
    const LogService& logs = LogService::instance();
    const int count = logs.logFileCount();
    const QString size = UpdateService::formatBytes(logs.logDirSizeBytes());
    // One file has its own text; 0 takes the plural form, as 2 does.
    info_->setText(count == 1 ? s.logExportInfoOne(count, size) : s.logExportInfo(count, size));
    const qint64 cap = settings_.logMaxSizeMb();
    cap_->setValue(int(cap));
    // A cap stored by another client that is not among the choices still shows.
    cap_->setClosedLabel(QString::number(cap) + QStringLiteral(" MB"));
    // The disabled button and its icon only mirror exporting_; exportLogs() tests the flag itself.
    export_->setEnabled(!exporting_);
    export_->setIcon(Icon(exporting_ ? "loaderCircle" : "fileDown"), 13);
}

void LogExportCard::openLogDir() {
    // "open" is the system's opener (xdg-open here); its outcome does not matter.
    ProcessRunner::instance().start(
        ProcessSpec{QStringLiteral("open"), {LogService::instance().logDirPath()}},
        [](const StartResult&) {});
}

// Takes an export as far as the choice of path and leaves the writing to runExport(). Once
// exporting_ is set, a way out that leaves the card alive has to lead to finish(), or the button
// stays disabled and later calls return at the first test.
void LogExportCard::exportLogs() {
    if (exporting_)
        return;
    exporting_ = true;
    refresh();
    const S s = LocaleScope::of(this);
    // The card may be deleted while the picker is open. self is then null, and the checks after
    // the picker return before any member is touched.
    const QPointer<LogExportCard> self(this);
    std::optional<QString> chosen;
    try {
        chosen = FilePickerService::saveFile({QStringLiteral("zip")}, s.logSelectExportDir(),
                                             logArchiveName(Clock::instance().now().date()));
    } catch (const FilePickerException& e) {
        // The picker can also fail after the card is gone, so this path needs the same check
        // before it shows a toast.
        if (!self)
            return;
        showSectionToast(this,
                         Toast{s.logExportFailed(), e.toString(), ToastVariant::destructive, 3000});
        finish();
        return;
    }
    if (!self)
        return;
    // No path means that the user cancelled: the card goes back to idle without a toast.
    if (!chosen) {
        finish();
        return;
    }
    // Choosing "logs" gives "logs.zip", which differs from the choice, so an existing file of that
    // name leads to the question below. Choosing "logs.zip" changes nothing and goes straight to
    // the export.
    const QString target = withZipSuffix(*chosen);
    // The save dialog asked about the name it was given, not about the one with ".zip" added.
    if (target != *chosen && QFileInfo::exists(target)) {
        // Shared by the two callbacks below, which run after this function has returned. It tells
        // the closed handler whether the user agreed, in which case runExport() has the duty to
        // call finish().
        auto confirmed = std::make_shared<bool>(false);
        KitDialog* dialog = showSettingsDialog(
            this, s.settingsExtraLogExportReplaceTitle(),
            s.settingsExtraLogExportReplaceDesc(QFileInfo(target).fileName()), s.cancel(),
            s.settingsExtraLogExportReplace(), true, [self, target, confirmed] {
                *confirmed = true;
                // The flag is set even when the card is gone; only the export itself needs a
                // living card.
                if (self)
                    self->runExport(target);
            });
        // Cancel, Escape or a press on the veil: the export ends without writing.
        if (dialog->entry()) {
            connect(dialog->entry(), &OverlayEntry::closed, this, [self, confirmed] {
                // Posting the check lets a confirmation from the same click run first, even if the
                // overlay reports its closing before that. Checked at once, the flag could still
                // be false and finish() would end an export that is about to start. The call is
                // tied to the application object, not to the card, so self is tested again when it
                // runs.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, confirmed] {
                        if (self && !*confirmed)
                            self->finish();
                    },
                    Qt::QueuedConnection);
            });
        }
        // exporting_ stays set while the question is open, which keeps a second export from
        // starting behind the dialog.
        return;
    }
    runExport(target);
}

// Writes the archive and reports the outcome, with exporting_ already set by exportLogs(). It is
// reached directly or from the replace dialog, and both the failure path and the normal one end in
// finish().
void LogExportCard::runExport(const QString& path) {
    const S s = LocaleScope::of(this);
    int count = 0;
    try {
        count = LogService::instance().exportLogs(path);
    } catch (const std::exception& e) {
        // what() is a byte string, read here as UTF-8 so that non-ASCII characters in the message
        // survive.
        showSectionToast(this, Toast{s.logExportFailed(), QString::fromUtf8(e.what()),
                                     ToastVariant::destructive, 3000});
        finish();
        return;
    }
    // A count of 0 is not treated as a failure: it gets a neutral toast, shown for 2 seconds
    // instead of 3.
    if (count < 1)
        showSectionToast(this,
                         Toast{s.logExportEmpty(), std::nullopt, ToastVariant::primary, 2000});
    else
        showSectionToast(
            this, Toast{count == 1 ? s.logExportSuccessOne(count) : s.logExportSuccess(count),
                        std::nullopt, ToastVariant::primary, 3000});
    finish();
}

// Clears the flag before refreshing, because refresh() reads it to choose the button's state and
// icon.
void LogExportCard::finish() {
    exporting_ = false;
    refresh();
}

// ---- about --------------------------------------------------------------------------------------

AboutContent::AboutContent(SettingsProvider& settings, UpdateService& updates, QWidget* parent)
    : QWidget(parent), settings_(settings), updates_(updates) {
    // The cards, switches and links built here stay for the widget's life. productRows_ and
    // updateBlock_ start as empty columns, which refresh() empties and fills again.
    const S s = LocaleScope::of(parent ? parent : this);

    auto* product = new QWidget();
    productRows_ = column(product, 6);

    autoCheck_ = new KitSwitch();
    connect(autoCheck_, &KitSwitch::toggled, this,
            [this](bool on) { settings_.setAutoCheckUpdate(on); });
    channel_ = new KitSelect();
    channel_->setLogicalSize({160, 32});
    // The first part of each pair is the value that gets stored and the second is the translated
    // label, so the setting does not depend on the language.
    channel_->setOptions({{QStringLiteral("stable"), s.updateChannelStable()},
                          {QStringLiteral("frontier"), s.updateChannelFrontier()}});
    connect(channel_, &KitSelect::chosen, this, [this](const QVariant& value) {
        // An empty choice is dropped so that the setting is not overwritten with an empty channel.
        if (!value.toString().isEmpty())
            settings_.setUpdateChannel(value.toString());
    });
    auto* update = new QWidget();
    // The card's whole width, so that the controls end at its right edge.
    update->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* updateLayout = column(update, 12);
    updateLayout->addWidget(switchRow(s.autoCheckUpdate(), s.autoCheckUpdateDesc(), autoCheck_));
    updateLayout->addWidget(switchRow(s.updateChannel(), s.updateChannelDesc(), channel_));
    auto* block = new QWidget();
    updateBlock_ = column(block, 8);
    updateLayout->addWidget(block);

    QList<QWidget*> cards = {
        new SettingCard(QStringLiteral("Velmora"), s.appDescription(), product, true),
        new SettingCard(s.softwareUpdate(), s.checkUpdateDesc(), update, true)};

    // Only the listings and pages that this installation names.
    const MakerEndpoints& sites = MakerEndpoints::current();
    auto* links = new ChipFlow();
    links->setGap(8);
    const struct {
        QString label;
        QUrl url;
        const char* icon;
    } listings[] = {
        {s.extensionChromeStore(), makerUrl(sites.chromeStore, QString()), "externalLink"},
        {s.extensionFirefoxStore(), makerUrl(sites.firefoxStore, QString()), "externalLink"},
        {s.extensionEdgeStore(), makerUrl(sites.edgeStore, QString()), "externalLink"},
        {s.extensionOfflinePackages(), productSitePage(QStringLiteral("#download")), "download"}};
    // An address that is not configured gives no button. If none is left, the whole card is
    // omitted, and the flow is deleted by hand because it has no parent to do so.
    for (const auto& l : listings) {
        if (KitButton* button = linkButton(l.label, l.url, QString::fromLatin1(l.icon)))
            links->add(button);
    }
    if (!links->chips().isEmpty())
        cards << new SettingCard(s.extensionCardTitle(), s.extensionCardDesc(), links, true);
    else
        delete links;

    logCard_ = new LogExportCard(settings_);
    logCard_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    cards << new SettingCard(s.logExport(), s.logExportDesc(), logCard_, true);

    auto* donate = new QWidget();
    // The card's whole width, so that the wrapped text gets the height of its lines.
    donate->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* donateLayout = column(donate, 10);
    // The date is passed as year, month and day, and the locale's strings turn it into text.
    auto* body = new KitLabel(s.donateBody(s.donateDate(2026, 2, 9)), 12, QFont::Normal,
                              kit_colors::textSecondary);
    body->setWordWrap(true);
    donateLayout->addWidget(body);
    // Without a product site the card keeps its text and has no button. The left alignment keeps
    // the button at its natural width instead of stretching it over the card.
    if (KitButton* sponsor =
            linkButton(s.donateButton(), productSitePage(QStringLiteral("/sponsor")),
                       QStringLiteral("heart"), KitButtonVariant::primary)) {
        donateLayout->addWidget(sponsor, 0, Qt::AlignLeft);
    }
    cards << new SettingCard(s.donateTitle(), s.donateThanks(), donate, true);

    // The cards are stacked in the order of the list; adding them to the layout makes this widget
    // their parent and owner.
    auto* layout = column(this, 16);
    for (QWidget* card : cards)
        layout->addWidget(card);
    // The cards keep their own height; the room left stays below them.
    layout->addStretch(1);

    // Both sources lead to the same full refresh. They are connected last, since refresh() uses
    // the controls and columns created above, and the direct call then fills the page for the
    // first time.
    connect(&updates_, &UpdateService::changed, this, &AboutContent::refresh);
    connect(&settings_, &SettingsProvider::changed, this, &AboutContent::refresh);
    refresh();
}

void AboutContent::refresh() {
    autoCheck_->setChecked(settings_.autoCheckUpdate());
    // A stored channel other than "frontier", an empty one included, shows as stable. Only the
    // display falls back; the setting is not written here.
    const QString channel = settings_.updateChannel() == u"frontier" ? QStringLiteral("frontier")
                                                                     : QStringLiteral("stable");
    channel_->setValue(channel);
    rebuildProduct();
    rebuildUpdateBlock();
}

void AboutContent::rebuildProduct() {
    const S s = LocaleScope::of(this);
    // The old rows must go first, or each change signal would add another set below them.
    clearLayout(productRows_);
    QList<std::pair<QString, QString>> rows = {
        {s.currentVersion(), QLatin1Char('v') + appVersion()}};
    const auto& result = updates_.lastResult();
    // A check that found nothing newer also leaves a result, so hasUpdate decides whether the
    // latest version and its date are shown.
    if (result && result->hasUpdate) {
        rows << std::pair{s.latestVersion(), QLatin1Char('v') + result->latestVersion}
             << std::pair{s.publishDate(), formatPublishDate(result->publishDate)};
    }
    for (const auto& [label, value] : rows) {
        auto* row = new QWidget();
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* l = new KitLabel(label, 12, QFont::Normal, kit_colors::textMuted);
        // productRows() finds the two labels by these object names, so a rename has to be made
        // there too.
        l->setObjectName(QStringLiteral("label"));
        auto* v = new KitLabel(value, 12, QFont::Medium, kit_colors::textPrimary);
        v->setObjectName(QStringLiteral("value"));
        layout->addWidget(l);
        layout->addStretch(1);
        layout->addWidget(v);
        productRows_->addWidget(row);
    }
    showAddedChildren(productRows_->parentWidget());
}

// Redraws the block from nothing, in the order status line, progress, buttons. Nothing outside may
// keep a pointer to these widgets across a change signal.
void AboutContent::rebuildUpdateBlock() {
    const S s = LocaleScope::of(this);
    clearLayout(updateBlock_);
    // Idle and checking create no status label. Without this reset, statusText() would go on using
    // the label of the state before.
    statusLabel_ = nullptr;
    const UpdateBlockView view = updateBlockView(s, updates_);
    if (view.hasStatus) {
        auto* line = new QWidget();
        line->setObjectName(QStringLiteral("status"));
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* icon = new StatusDot(view.statusColor);
        auto* text = new KitLabel(view.statusText, 12, QFont::Medium, kit_colors::textPrimary);
        statusLabel_ = text;
        text->setWordWrap(true);
        // The wrapped text is capped in height so that a long error message can't stretch the
        // card.
        text->setMaximumHeight(px(this, 36));
        layout->addWidget(icon, 0, Qt::AlignTop);
        layout->addWidget(text, 1);
        updateBlock_->addWidget(line);
    }
    if (view.showsProgress) {
        // The dereference relies on updateBlockView(), which sets showsProgress only when
        // progress() holds a value.
        const bindings::UpdateDownloadProgress& progress = *updates_.progress();
        // One fraction feeds the bar and the text, so they can't disagree: 30 of 120 bytes gives
        // 0.25 and "25.0%". An unknown total shows as 0.0%.
        const double fraction = updateProgressFraction(progress);
        updateBlock_->addWidget(new ProgressLine(fraction));
        auto* row = new QWidget();
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(
            new KitLabel(QString::number(fraction * 100, 'f', 1) + QStringLiteral("%  ") +
                             UpdateService::formatBytes(progress.downloaded) +
                             QStringLiteral(" / ") + UpdateService::formatBytes(progress.total),
                         11, QFont::Normal, kit_colors::textMuted));
        layout->addStretch(1);
        // With a single segment the count would say nothing, so it is left out.
        if (progress.totalSegments > 1) {
            layout->addWidget(
                new KitLabel(s.segmentsDownloading(progress.activeSegments, progress.totalSegments),
                             11, QFont::Normal, kit_colors::accent));
        }
        layout->addWidget(new KitLabel(UpdateService::formatSpeed(progress.speed), 11,
                                       QFont::Normal, kit_colors::textMuted));
        updateBlock_->addWidget(row);
    }
    auto* buttons = new QWidget();
    // Kept so that actionButtons() can search this row; it is set anew at each rebuild.
    actions_ = buttons;
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(px(this, 8));
    // If a click makes the service signal a change, refresh() rebuilds this row, clicked button
    // included, while the handler is still running. The handlers therefore hold the service
    // pointer itself, and a guarded self where the page is needed.
    UpdateService* updates = &updates_;
    const QPointer<AboutContent> self(this);
    for (UpdateAction action : view.actions) {
        KitButton* button = nullptr;
        switch (action) {
            case UpdateAction::check:
                button = smallButton(KitButtonVariant::outline, s.checkUpdate(), "refreshCw");
                button->setOnClicked([updates] { updates->checkForUpdate(); });
                break;
            case UpdateAction::checking:
                button = smallButton(KitButtonVariant::outline, s.checking(), "loaderCircle");
                // Shows that a check is running and has no click handler.
                button->setEnabled(false);
                break;
            case UpdateAction::recheck:
                button = smallButton(KitButtonVariant::outline, s.recheck());
                button->setOnClicked([updates] { updates->checkForUpdate(); });
                break;
            case UpdateAction::download: {
                const auto& result = updates_.lastResult();
                // The size comes from the last check's result; without a result the label is built
                // from 0 bytes.
                button = smallButton(
                    KitButtonVariant::primary,
                    s.downloadUpdate(UpdateService::formatBytes(result ? result->size : 0)),
                    "download");
                button->setOnClicked([updates] { updates->downloadUpdate(); });
                break;
            }
            case UpdateAction::install:
                button = smallButton(KitButtonVariant::primary, s.installAndRestart());
                button->setOnClicked([updates] { updates->installUpdate(); });
                break;
            case UpdateAction::fallbackToTask:
                button = smallButton(KitButtonVariant::outline, s.updateFallbackToTask());
                button->setOnClicked([updates, self] {
                    // The order matters: self is tested after the call, which may take the page
                    // down with it. The toast appears only if the service reports that the task
                    // was created.
                    if (updates->downloadUpdateViaTask() && self) {
                        showSectionToast(self,
                                         Toast{LocaleScope::of(self).updateFallbackTaskCreated(),
                                               std::nullopt, ToastVariant::primary, 3000});
                    }
                });
                break;
        }
        // The switch has a case for each UpdateAction, and each sets the button. A new action
        // needs a case there too, or a null would be added here.
        row->addWidget(button);
    }
    // The stretch keeps the state's buttons at the left and pushes the website link to the right
    // edge.
    row->addStretch(1);
    if (KitButton* site = linkButton(s.officialWebsite(), productSitePage(QString()), "globe",
                                     KitButtonVariant::link)) {
        row->addWidget(site);
    }
    updateBlock_->addWidget(buttons);
    showAddedChildren(updateBlock_->parentWidget());
}

QString AboutContent::statusText() const {
    return statusLabel_ ? statusLabel_->text() : QString();
}

// Takes the row's direct children in the order they were added. The website link sits in the same
// row, so it comes last in this list whenever the product site is configured.
QList<KitButton*> AboutContent::actionButtons() const {
    return actions_ ? actions_->findChildren<KitButton*>(Qt::FindDirectChildrenOnly)
                    : QList<KitButton*>{};
}

QStringList AboutContent::actionLabels() const {
    QStringList labels;
    for (KitButton* button : actionButtons())
        labels << button->text();
    return labels;
}

// Reads the rows back from the widgets, not from the data, so it gives what is on screen, each as
// "label: value". Layout items without a widget, or without both named labels, are skipped.
QStringList AboutContent::productRows() const {
    QStringList rows;
    for (int i = 0; i < productRows_->count(); ++i) {
        QWidget* row = productRows_->itemAt(i)->widget();
        if (!row)
            continue;
        auto* label = row->findChild<KitLabel*>(QStringLiteral("label"));
        auto* value = row->findChild<KitLabel*>(QStringLiteral("value"));
        if (label && value)
            rows << label->text() + QStringLiteral(": ") + value->text();
    }
    return rows;
}

}  // namespace velmora
