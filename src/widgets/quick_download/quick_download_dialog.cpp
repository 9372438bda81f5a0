/*
 * Shows one quick download request in a form and decides where its submit goes. Submitting passes
 * through `onSubmit()`: a single http or https link that the hand-offs can resolve is sent for a
 * page resolve first, and everything else goes straight to `submit()`, which hands the result over
 * and closes the dialog. The `resolving_` flag ties this together: it marks a resolve in progress,
 * decides whether an outcome still counts and tells the destructor whether to cancel. The free
 * functions at the end open the dialog over a window, report a dispatch there and pass later links
 * to a dialog that is already open.
 */
#include "widgets/quick_download/quick_download_dialog.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "models/new_download_state.h"
#include "models/quick_download_entry.h"
#include "models/settings_provider.h"
#include "models/system_proxy_status_service.h"
#include "services/file_picker_service.h"
#include "services/link/quick_download_submit.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/new_download/download_form_parts.h"
#include "widgets/new_download/new_download_dialog.h"
#include "widgets/quick_download/quick_download_form.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {

namespace {

// Logical pixels: `fitHeight()` multiplies by `kitScale()` before sizing a widget.
constexpr double kDialogWidth = 560;
// Room the dialog leaves above and below itself in the window.
constexpr double kWindowMargin = 60;

// What the form reads in the main window: the settings and queues of this instance, the account
// devices of the hand-offs and the system folder chooser.
class MainWindowFormHost final : public QuickDownloadFormHost {
public:
    MainWindowFormHost(NewDownloadHandoffs* handoffs, FilePicker& picker)
        : handoffs_(handoffs), picker_(picker) {}

    QList<QuickDeviceOption> devices() const override { return options(false); }
    // The paired local devices, which the form lists after the account's.
    QList<QuickDeviceOption> localDevices() const { return options(true); }
    // 0 when there are no settings.
    qint64 defaultSegments() const override {
        const SettingsProvider* s = SettingsProvider::globalInstance();
        return s ? s->defaultSegments() : 0;
    }
    QList<QuickQueueOption> queues() const override {
        QList<QuickQueueOption> out;
        if (const DownloadController* c = DownloadController::globalInstance()) {
            for (const DownloadQueue& q : c->queues())
                out.append({q.queueId, q.name, q.defaultSegments});
        }
        return out;
    }
    QString lastDialogThreads() const override {
        const SettingsProvider* s = SettingsProvider::globalInstance();
        return s ? s->lastDialogThreads() : QString();
    }
    QString siteAuthCredentials() const override {
        const SettingsProvider* s = SettingsProvider::globalInstance();
        return s ? s->siteAuthCredentials() : QString();
    }
    // Compares the exact text, so the same address with a trailing slash or different letter case
    // counts as a new link. False without a controller.
    bool hasTaskWithLink(const QString& url) const override {
        const DownloadController* c = DownloadController::globalInstance();
        if (!c)
            return false;
        const QList<DownloadTask>& tasks = c->tasks();
        return std::any_of(tasks.begin(), tasks.end(),
                           [&url](const DownloadTask& t) { return t.url() == url; });
    }
    std::optional<QString> pickDirectory(const QString& dialogTitle,
                                         const std::optional<QString>& initial) override {
        return picker_.pickDirectory(dialogTitle, initial);
    }

private:
    // Splits the one list of target devices by its `local` flag, so a device shows up in either
    // `devices()` or `localDevices()`, not in both. Empty without hand-offs.
    QList<QuickDeviceOption> options(bool local) const {
        QList<QuickDeviceOption> out;
        if (!handoffs_)
            return out;
        for (const TargetDevice& d : handoffs_->targetDevices()) {
            if (d.local == local)
                out.append({d.id, d.label, QString(), d.online});
        }
        return out;
    }

    // Borrowed and possibly null; `options()` checks it before use.
    NewDownloadHandoffs* handoffs_;
    FilePicker& picker_;
};

// Empty both without settings and when the settings yield no manual proxy.
QString manualProxyUrl() {
    const SettingsProvider* s = SettingsProvider::globalInstance();
    if (!s)
        return {};
    return manualProxyUrlFromSettings(*s).value_or(QString());
}

}  // namespace

QuickDownloadDialog::QuickDownloadDialog(const QuickDownloadRequest& request, QuickDialogDeps deps,
                                         QWidget* parent)
    : QWidget(parent), request_(request), deps_(deps) {
    FilePicker& picker = deps_.picker ? *deps_.picker : systemFilePicker();
    // The typed pointer is kept beside `host_` because `localDevices()` is not part of the form's
    // host interface. Members are destroyed before QWidget deletes its children, so the host is
    // already gone when the form's destructor runs.
    auto* host = new MainWindowFormHost(deps_.handoffs, picker);
    host_.reset(host);
    const S s = LocaleScope::of(parent ? parent : this);

    auto* outer = formColumn(this, 0);
    auto* titleRow = formRow(10);
    titleRow->addWidget(new DownloadTitleTile(this));
    titleRow->addWidget(
        new KitLabel(s.newDownload(), 16, QFont::DemiBold, kit_colors::textPrimary, this));
    if (request_.fileSize >= 1)
        titleRow->addWidget(
            new QuickInfoTag(formatQuickFileSize(request_.fileSize, s.unknownSize()), this));
    // Brings the gap between the two tags to 6: the spacer adds to the row's own spacing, so with
    // a spacing of 10 it is -4.
    if (request_.fileSize > 0 && !request_.mimeType.isEmpty())
        titleRow->addSpacing(6 - titleRow->spacing());
    if (!request_.mimeType.isEmpty())
        titleRow->addWidget(new QuickInfoTag(request_.mimeType, this));
    titleRow->addStretch(1);
    outer->addLayout(titleRow);
    outer->addSpacing(8);
    description_ = new KitLabel(sourceText(s), 13, QFont::Normal, kit_colors::textSecondary, this);
    description_->setWordWrap(true);
    outer->addWidget(description_);
    outer->addSpacing(16);

    QPointer<QuickDownloadDialog> self(this);
    form_ = new QuickDownloadForm(
        *host,
        {.url = request_.url,
         .fileName = request_.fileName,
         .saveDir = request_.saveDir,
         .queueId = request_.queueId,
         .cookies = request_.cookies,
         .audioUrl = request_.audioUrl,
         .localDevices = host->localDevices(),
         .manualProxyUrl = manualProxyUrl()},
        {.onSubmit = [this](const QuickDownloadFormResult& r) { onSubmit(r); },
         .onCancel = [this] { close(); },
         .onCancelResolve = [this] { cancelResolve(); },
         .controller = nullptr},
        this);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useThinScrollBars(scroll_);
    setSeeThroughContent(scroll_, form_);
    // Lets `eventFilter()` notice when the form's content changes size.
    form_->installEventFilter(this);
    outer->addWidget(scroll_);

    // The form gets the values known now, and the connection is made before `refresh()` so that a
    // change it reports reaches the form too. With `this` as context, the connection ends with the
    // dialog.
    SystemProxyStatusService& proxy = SystemProxyStatusService::instance();
    connect(&proxy, &SystemProxyStatusService::changed, this, [this] {
        const SystemProxyStatusService& p = SystemProxyStatusService::instance();
        form_->setSystemProxy(p.enabled(), p.summary());
    });
    form_->setSystemProxy(proxy.enabled(), proxy.summary());
    proxy.refresh();
}

// A resolve still running has no dialog left to report to, so it is cancelled. This reads
// `handoffs`, which is why it must outlive the dialog.
QuickDownloadDialog::~QuickDownloadDialog() {
    if (resolving_ && deps_.handoffs)
        deps_.handoffs->cancelPageResolve();
}

QList<QuickInfoTag*> QuickDownloadDialog::infoTags() const {
    return findChildren<QuickInfoTag*>(Qt::FindDirectChildrenOnly);
}

void QuickDownloadDialog::close() {
    if (entry_)
        entry_->close();
}

bool QuickDownloadDialog::isOpen() const {
    return entry_ && entry_->isOpen();
}

// The one place that changes `resolving_`, which keeps the flag, the form and the line under the
// title in step.
void QuickDownloadDialog::setResolving(bool resolving) {
    resolving_ = resolving;
    form_->setResolving(resolving);
    const S s = LocaleScope::of(this);
    description_->setText(resolving ? s.manifestResolvingLabel() : sourceText(s));
}

QString QuickDownloadDialog::sourceText(const S& s) const {
    switch (request_.source) {
        case QuickRequestSource::openedLink:
            return s.fromOpenedLink();
        case QuickRequestSource::floatingBall:
            return s.fromFloatingBall();
        case QuickRequestSource::browserExtension:
            break;
    }
    return s.fromBrowserExtension();
}

void QuickDownloadDialog::onSubmit(const QuickDownloadFormResult& result) {
    const QList<QuickDownloadEntry> entries = parseQuickDownloadEntries(result.urlText);
    NewDownloadHandoffs* handoffs = deps_.handoffs;
    // The size test comes before `entries.first()`, which must not be called on an empty list. Two
    // pasted links, a magnet link, a chosen target device or a request with a separate audio link
    // all make this false and go to `submit()` unresolved.
    const bool previewable = request_.audioUrl.isEmpty() &&
                             result.targetDeviceId.trimmed().isEmpty() && !resolving_ &&
                             entries.size() == 1 &&
                             (entries.first().url.startsWith(u"http://", Qt::CaseInsensitive) ||
                              entries.first().url.startsWith(u"https://", Qt::CaseInsensitive)) &&
                             handoffs && handoffs->canResolvePage(entries.first().url);
    if (!previewable)
        return submit(result);

    // Recorded before the resolve, because the `submitted` outcome closes the dialog without
    // passing through `submit()`. The thread count is stored only if the user changed it: 0
    // becomes "auto", 8 becomes "8".
    if (SettingsProvider* settings = SettingsProvider::globalInstance()) {
        settings->recordLastSaveDir(result.saveDir.trimmed());
        if (result.threadsUserModified)
            settings->setLastDialogThreads(result.segments < 1 ? QStringLiteral("auto")
                                                               : QString::number(result.segments));
    }
    // Must come before `resolvePage()`: the callback ignores an outcome while `resolving_` is
    // false, so one delivered at once would be lost.
    setResolving(true);
    QPointer<QuickDownloadDialog> self(this);
    const PageResolveRequest page{
        .url = entries.first().url,
        .cookies = result.cookies,
        .referrer = request_.referrer,
        .userAgent = result.userAgent,
        .extraHeaders = result.extraHeaders,
        .ignoreTlsErrors = result.ignoreTlsErrors,
        .queueId = result.queueId.isEmpty() ? QStringLiteral("main") : result.queueId,
        .saveDir = result.saveDir,
        .proxyUrl = result.proxyUrl,
        .segments = result.segments};
    // The resolve can outlast the dialog, so the callback holds a guarded pointer and its own copy
    // of the result. An outcome is dropped when the dialog is gone or `resolving_` is false, as
    // after `cancelResolve()`.
    handoffs->resolvePage(page, [self, result](PageResolveOutcome outcome) {
        if (!self || !self->resolving_)
            return;
        // Cleared before acting on the outcome, so that closing does not make the destructor
        // cancel a resolve that has already ended.
        self->setResolving(false);
        switch (outcome) {
            case PageResolveOutcome::plainDownload:
                return self->submit(result);
            case PageResolveOutcome::submitted:
                return self->close();
            case PageResolveOutcome::stayOpen:
                return;
        }
    });
}

void QuickDownloadDialog::submit(const QuickDownloadFormResult& result) {
    // The toast callback captures the window, not the dialog, since the dialog closes right below
    // and the dispatch may report later. If the window is gone by then, no toast is shown.
    QPointer<QWidget> window = window_;
    submitQuickDownload(
        request_.fileSize, request_.referrer, result, {},
        {.handoffs = deps_.handoffs, .showResultToast = [window](const QString& device, bool ok) {
             showDispatchResultToast(window, device, ok);
         }});
    close();
}

void QuickDownloadDialog::cancelResolve() {
    if (!resolving_)
        return;
    // Cleared before the cancel call, so an outcome reported from within it is ignored.
    setResolving(false);
    if (deps_.handoffs)
        deps_.handoffs->cancelPageResolve();
}

// Gives the scroll area the form's full height, up to what the window allows; beyond that the form
// scrolls. At scale 1 a layer 800 high leaves 800 - 120 - 110 = 570, while one 300 high would
// leave 70 and is raised to the minimum of 160. Without a layer the limit is 800.
void QuickDownloadDialog::fitHeight() {
    if (!form_->layout())
        return;
    form_->layout()->activate();
    const double scale = kitScale(this);
    int available = int(800 * scale);
    if (const OverlayLayer* layer = OverlayLayer::find(this))
        available = int((layer->logicalSize().height() - kWindowMargin * 2 - 110) * scale);
    available = std::max(available, int(160 * scale));
    // Before the first layout the scroll area has no width, so the content width is taken as 560 -
    // 48 = 512, scaled.
    const int width = scroll_->width() > 0 ? scroll_->width() : int((kDialogWidth - 48) * scale);
    // Wrapped text can need more height at this width than the size hint says, so the larger of
    // the two counts.
    int wanted = form_->sizeHint().height();
    if (form_->layout()->hasHeightForWidth())
        wanted = std::max(wanted, form_->layout()->totalHeightForWidth(width));
    const int height = std::min(wanted, available);
    // An unchanged height is left alone, so a fit that alters nothing starts no new layout round.
    // The maximum is checked too, because the height may match by chance before it has been fixed.
    if (scroll_->height() != height || scroll_->maximumHeight() != height) {
        scroll_->setFixedHeight(height);
        if (entry_)
            entry_->relayout();
    }
}

// The filter runs before the form handles the request itself, so the fit waits for the next turn
// of the event loop. The timer is dropped if the dialog is destroyed first.
bool QuickDownloadDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == form_ && event->type() == QEvent::LayoutRequest)
        QTimer::singleShot(0, this, &QuickDownloadDialog::fitHeight);
    return QWidget::eventFilter(watched, event);
}

// Does nothing when the window is null or has no toast host.
void showDispatchResultToast(QWidget* window, const QString& deviceName, bool ok) {
    VelmSonnerState* toasts = window ? VelmSonner::find(window) : nullptr;
    if (!toasts)
        return;
    const S s = LocaleScope::of(window);
    toasts->show({.title = ok ? s.dispatchedToDevice(deviceName) : s.dispatchFailed(),
                  .variant = ok ? ToastVariant::primary : ToastVariant::destructive});
}

QuickDownloadDialog* showQuickDownloadDialog(QWidget* context, QuickDownloadRequest request,
                                             QuickDialogDeps deps, std::function<void()> closed) {
    // A folder that came with the request wins. Otherwise the category folder replaces `saveDir`,
    // which stays as it was when no category gives one.
    if (!request.saveDirFromRequest) {
        if (const SettingsProvider* settings = SettingsProvider::globalInstance()) {
            const QString category =
                settings->resolveCategorySaveDir(request.fileName, request.url);
            if (!category.isEmpty())
                request.saveDir = category;
        }
    }
    // `context` is the parent only during construction, where the texts take their locale from it.
    // The dialog is detached again before `showKitDialog()` receives it.
    auto* dialog = new QuickDownloadDialog(request, deps, context);
    dialog->window_ = context ? context->window() : nullptr;
    dialog->setParent(nullptr);
    dialog->entry_ = showKitDialog(
        context, dialog,
        DialogOptions{.width = kDialogWidth, .barrierDismissible = false, .closeOnEscape = true});
    // Bound to the entry rather than the dialog, so the callback does not depend on the dialog
    // still existing.
    if (dialog->entry_ && closed)
        QObject::connect(dialog->entry_, &OverlayEntry::closed, dialog->entry_,
                         [closed = std::move(closed)] { closed(); });
    // Comes after `entry_` is set, so that a changed height also lays out the entry again.
    dialog->fitHeight();
    return dialog;
}

// An open new-download dialog is preferred to a quick one, and dialogs that are closing are passed
// over. True means that an open dialog was found, not that the links were added: a quick dialog
// that is resolving leaves them out.
bool addToOpenDownloadDialog(QWidget* context, const QString& links) {
    QWidget* window = context ? context->window() : nullptr;
    if (!window)
        return false;
    for (NewDownloadDialog* dialog : window->findChildren<NewDownloadDialog*>()) {
        if (dialog->isOpen()) {
            dialog->state().appendUrls(links);
            return true;
        }
    }
    for (QuickDownloadDialog* dialog : window->findChildren<QuickDownloadDialog*>()) {
        if (dialog->isOpen()) {
            if (!dialog->resolving())
                dialog->form()->state().appendUrls(links);
            return true;
        }
    }
    return false;
}

}  // namespace velmora
