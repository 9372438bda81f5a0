/*
 * Runs the quick-download popup: a title bar over a form, which gives way to a manifest browser
 * when a preview finds a manifest. Sizes, drags, the submitted form and the relay messages all
 * leave through `channel_`. A submitted link may first go out for a preview: `pendingForm_` holds
 * the form while it waits, `previewSeq_` ties answers to their request, and onRelayMessage then
 * shows the manifest or submits the form plainly. PopupSizeReporter decides which form sizes are
 * worth sending.
 */
#include "popup/popup_shell.h"

#include "bindings/message_codes.h"
#include "i18n/locale_scope.h"
#include "models/quick_download_entry.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_style.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/manifest/manifest_select_view.h"
#include "widgets/new_download/download_form_parts.h"
#include "widgets/quick_download/quick_download_form.h"

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

// ---- size reports -------------------------------------------------------------------------

std::optional<PopupSizeReporter::Report> PopupSizeReporter::form(double titleHeight,
                                                                 double bodyHeight) {
    // The window stops growing at kMaxHeight; a taller form scrolls in the shell's scroll area.
    const double h = std::min(titleHeight + bodyHeight, kMaxHeight);
    // The first form report is a reveal with both dimensions, whatever the size; the later ones
    // are resizes.
    if (!revealed_) {
        revealed_ = true;
        lastHeight_ = h;
        lastWidth_ = kFormWidth;
        return Report{QStringLiteral("reveal"),
                      {{QStringLiteral("height"), h}, {QStringLiteral("width"), kFormWidth}}};
    }
    // Changes under one pixel are dropped without being stored, so they add up: after 400, a
    // height of 400.6 is ignored, but 401.2 is reported because it is still compared with 400.
    if (lastWidth_ == kFormWidth && std::abs(h - lastHeight_) < 1)
        return std::nullopt;
    lastHeight_ = h;
    QVariantMap args{{QStringLiteral("height"), h}};
    // The width is sent only when the last report had another one, as on the way back from the
    // manifest browser.
    if (lastWidth_ != kFormWidth) {
        args.insert(QStringLiteral("width"), kFormWidth);
        lastWidth_ = kFormWidth;
    }
    return Report{QStringLiteral("resize"), args};
}

PopupSizeReporter::Report PopupSizeReporter::manifest(std::optional<double> titleHeight) {
    // Remembered so that the next form() call sees a changed width and reports even at an equal
    // height.
    lastWidth_ = kManifestWidth;
    lastHeight_ = titleHeight.value_or(kTitleFallback) + kManifestHeight;
    return Report{
        QStringLiteral("resize"),
        {{QStringLiteral("width"), kManifestWidth}, {QStringLiteral("height"), lastHeight_}}};
}

// ---- form host ----------------------------------------------------------------------------

PopupFormHost::PopupFormHost(const QuickPopupPayload& payload, MethodChannel channel)
    : payload_(payload), channel_(std::move(channel)) {}

// Turns the channel's asynchronous answer into a return value by running a nested event loop, so
// other events, relay messages among them, can be handled while it waits. Failures are thrown as
// FilePickerException, with one reason for a host that has no chooser and another for a chooser
// that failed.
std::optional<QString> PopupFormHost::pickDirectory(const QString& dialogTitle,
                                                    const std::optional<QString>& initial) {
    // The host runs the chooser over the popup; the form waits for it as for a system dialog.
    QEventLoop loop;
    std::optional<MethodResult> answer;
    channel_.invokeMethod(QStringLiteral("pickFolder"),
                          QVariantMap{{QStringLiteral("title"), dialogTitle},
                                      {QStringLiteral("initialDir"), initial.value_or(QString())}},
                          [&answer, &loop](const MethodResult& r) {
                              answer = r;
                              loop.quit();
                          });
    // The reply may come while invokeMethod still runs. quit() then had no loop to stop, and
    // exec() would wait for an answer already given.
    if (!answer)
        loop.exec();
    if (answer->isNotImplemented())
        throw FilePickerException(FilePickerFailReason::noDialogTool,
                                  QStringLiteral("pickFolder not implemented"));
    if (answer->isError())
        throw FilePickerException(FilePickerFailReason::nativeDialogFailed,
                                  answer->errorCode + QStringLiteral(": ") + answer->errorMessage);
    // Anything but a non-empty string counts as no choice, not as a failure.
    if (answer->value.typeId() != QMetaType::QString || answer->value.toString().isEmpty())
        return std::nullopt;
    return answer->value.toString();
}

// ---- shell --------------------------------------------------------------------------------

PopupShell::PopupShell(QuickPopupPayload payload, QuickDownloadFormController& controller,
                       MethodChannel channel, QWidget* parent)
    : QWidget(parent),
      payload_(std::move(payload)),
      controller_(controller),
      channel_(channel),
      host_(payload_, channel) {
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    // Escape anywhere in the popup window, before any control sees the key (the browser's own
    // Escape would leave it as well, and the key must act once).
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &PopupShell::escape);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildTitleBar();
    column->addWidget(titleBar_);

    const S s = LocaleScope::of(this);
    bodyContent_ = new QWidget(this);
    auto* inner = formColumn(bodyContent_, 0);
    inner->setContentsMargins(20, 4, 20, 20);
    auto* caption = new KitLabel(s.fromBrowserExtension(), 13, QFont::Normal, kit_colors::textMuted,
                                 bodyContent_);
    caption->setWordWrap(true);
    inner->addWidget(caption);
    inner->addSpacing(12);
    QPointer<PopupShell> self(this);
    // The callbacks hold a plain `this`: the form sits under the shell in the widget tree and goes
    // with it.
    form_ =
        new QuickDownloadForm(host_,
                              {.url = payload_.url,
                               .fileName = payload_.fileName,
                               .saveDir = payload_.saveDir,
                               .queueId = payload_.defaultQueueId,
                               .cookies = payload_.cookies,
                               .audioUrl = {},
                               .localDevices = payload_.localDevices,
                               .manualProxyUrl = payload_.manualProxyUrl},
                              {.onSubmit = [this](const QuickDownloadFormResult& r) { submit(r); },
                               .onCancel = [this] { cancel(); },
                               .onCancelResolve = [this] { cancelResolve(); },
                               .controller = &controller_},
                              bodyContent_);
    form_->setSystemProxy(payload_.systemProxyDetected, payload_.systemProxySummary);
    inner->addWidget(form_);
    inner->addStretch(1);
    body_ = new QScrollArea(this);
    body_->setFrameShape(QFrame::NoFrame);
    body_->setWidgetResizable(true);
    body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useThinScrollBars(body_);
    setSeeThroughContent(body_, bodyContent_);
    column->addWidget(body_, 1);
    // The window follows the form's size.
    bodyContent_->installEventFilter(this);
    form_->installEventFilter(this);
    // Leads to the first size report, the reveal.
    scheduleResize();
}

PopupShell::~PopupShell() = default;

void PopupShell::buildTitleBar() {
    const S s = LocaleScope::of(parentWidget() ? parentWidget() : this);
    titleBar_ = new QWidget(this);
    auto* row = formRow(10);
    row->setContentsMargins(16, 12, 12, 8);
    titleBar_->setLayout(row);
    row->addWidget(new DownloadTitleTile(titleBar_));
    row->addWidget(
        new KitLabel(s.newDownload(), 16, QFont::DemiBold, kit_colors::textPrimary, titleBar_));
    // A size below one byte counts as unknown and gets no tag.
    if (payload_.fileSize >= 1)
        row->addWidget(
            new QuickInfoTag(formatQuickFileSize(payload_.fileSize, s.unknownSize()), titleBar_));
    if (!payload_.mimeType.isEmpty()) {
        auto* tag = new QuickInfoTag(payload_.mimeType, titleBar_);
        tag->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        row->addWidget(tag, 0);
    }
    row->addStretch(1);
    auto* close = new KitButton(KitButtonVariant::ghost, QString(), titleBar_);
    close->setObjectName(QStringLiteral("popupClose"));
    close->setButtonSize(KitSize::icon);
    close->setIcon(Icon("x"), 16);
    // Closes what is in view: the browser gives way to the form, and the form ends the popup. A
    // waiting preview does not take this click first, as it does with Escape.
    close->setOnClicked([this] { manifest_ ? exitManifest() : cancel(); });
    row->addWidget(close);
    titleBar_->installEventFilter(this);
}

// Only watches: the base class returns false, so the widgets still get their events.
bool PopupShell::eventFilter(QObject* watched, QEvent* event) {
    if (watched == titleBar_) {
        // A drag anywhere on the bar, its empty parts included, moves the window.
        if (event->type() == QEvent::MouseButtonPress) {
            dragging_ = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        } else if (event->type() == QEvent::MouseMove && dragging_) {
            // Disarmed with the first move, so one press asks for at most one drag however far the
            // pointer goes.
            dragging_ = false;
            call(QStringLiteral("startDrag"));
        } else if (event->type() == QEvent::MouseButtonRelease) {
            dragging_ = false;
        }
    } else if ((watched == bodyContent_ || watched == form_) &&
               event->type() == QEvent::LayoutRequest) {
        scheduleResize();
    }
    return QWidget::eventFilter(watched, event);
}

void PopupShell::call(const QString& method, const QVariant& args, MethodReply reply) {
    channel_.invokeMethod(method, args, std::move(reply));
}

// Many layout requests in one turn of the event loop lead to a single measurement.
void PopupShell::scheduleResize() {
    if (resizeScheduled_)
        return;
    resizeScheduled_ = true;
    // Measured after layout, so a report belongs to a finished frame.
    QTimer::singleShot(0, this, [this] {
        // Cleared before measuring, so a change that follows from it can schedule again.
        resizeScheduled_ = false;
        requestResize();
    });
}

void PopupShell::requestResize() {
    // The browser has its own size report; the hidden form's hints would ask for the form's size
    // instead.
    if (manifest_)
        return;
    // The hints say what the content wants; the actual heights follow the window and would only
    // confirm its present size.
    const double title = titleBar_->sizeHint().height();
    const double body = bodyContent_->sizeHint().height();
    const auto report = sizes_.form(title, body);
    if (!report)
        return;
    if (report->method == QStringLiteral("reveal")) {
        const QVariantMap args = report->args;
        QPointer<PopupShell> self(this);
        // A host that does not carry out the reveal gets the same size as a plain resize. The
        // reporter counts the reveal as done either way and does not send another. The QPointer
        // covers a reply that comes after the shell is gone.
        call(report->method, args, [self, args](const MethodResult& r) {
            if (self && !r.isSuccess())
                self->call(QStringLiteral("resize"), args);
        });
        return;
    }
    call(report->method, report->args);
}

// Asks for a preview only with exactly one entry, a previewable address and no target device. Two
// pasted links, or one link meant for a device, go out plainly.
void PopupShell::submit(const QuickDownloadFormResult& result) {
    const QList<QuickDownloadEntry> entries = parseQuickDownloadEntries(result.urlText);
    if (result.targetDeviceId.trimmed().isEmpty() && entries.size() == 1 &&
        bindings::isPreviewableUrl(entries.first().url))
        return beginPreview(result);
    submitPlain(result);
}

void PopupShell::submitPlain(const QuickDownloadFormResult& result) {
    call(QStringLiteral("submit"), QuickPopupResult{payload_.requestId, result}.toJsonString());
}

// The one place that changes `pendingForm_`, so the form's resolving state cannot drift from it.
void PopupShell::setPending(std::optional<QuickDownloadFormResult> form) {
    pendingForm_ = std::move(form);
    form_->setResolving(pendingForm_.has_value());
}

void PopupShell::beginPreview(const QuickDownloadFormResult& result) {
    // A new number for each preview makes answers to earlier ones recognisable: if 3 was cancelled
    // and 4 runs, a result marked 3 is dropped.
    const qint64 seq = ++previewSeq_;
    setPending(result);
    QPointer<PopupShell> self(this);
    // Success means only that the message was taken; the preview itself arrives later in
    // onRelayMessage. A failure counts only while this same preview still waits, so a form is not
    // submitted after a cancel or a second time.
    call(QStringLiteral("relay"),
         encodePreviewRequest(result, payload_.requestId, seq).toJsonString(),
         [self, result, seq](const MethodResult& r) {
             // Without the main instance's preview the form goes as it is.
             if (r.isSuccess() || !self || self->previewSeq_ != seq || self->pendingForm_ != result)
                 return;
             // Cleared first, so a result that still arrives finds nothing waiting and the form
             // goes out once.
             self->setPending(std::nullopt);
             self->submitPlain(result);
         });
}

void PopupShell::onRelayMessage(const PopupRelayMessage& message) {
    // Drops messages for another popup request, of another kind, from another preview or after the
    // wait has ended.
    if (message.requestId != payload_.requestId || message.kind != relay_kind::kPreviewResult ||
        message.seq != previewSeq_ || !pendingForm_)
        return;
    const PreviewResultManifest read = decodePreviewResultManifest(message);
    // An unreadable answer leaves the form waiting as before; cancelResolve can still end that
    // wait.
    if (!read.readable)
        return;
    // A copy, because the next step empties `pendingForm_`.
    const QuickDownloadFormResult waiting = *pendingForm_;
    setPending(std::nullopt);
    // The answer was readable but holds no manifest, so there is nothing to choose from and the
    // form goes out as it is.
    if (!read.manifest)
        return submitPlain(waiting);
    // Set before showManifest, which takes the folder, cookies, headers and proxy from it.
    lastForm_ = waiting;
    showManifest(*read.manifest);
}

// Swaps the form for the browser. The values of the submitted form win over the payload's; without
// a stored form, the payload gives the folder and cookies, and the queue is `main`.
void PopupShell::showManifest(const bindings::ResolvePreviewResult& manifest) {
    ManifestSelectInput input;
    input.queues = payload_.queues;
    input.manifest = manifest;
    input.sourceUrl = manifest.sourceUrl;
    if (lastForm_) {
        input.saveDir = lastForm_->saveDir;
        input.segments = lastForm_->segments;
        input.cookies = lastForm_->cookies;
        input.userAgent = lastForm_->userAgent;
        input.proxyUrl = lastForm_->proxyUrl;
        input.extraHeaders = lastForm_->extraHeaders;
        input.ignoreTlsErrors = lastForm_->ignoreTlsErrors;
        input.queueId = lastForm_->queueId.isEmpty() ? QStringLiteral("main") : lastForm_->queueId;
    } else {
        input.saveDir = payload_.saveDir;
        input.cookies = payload_.cookies;
        input.queueId = QStringLiteral("main");
    }
    QPointer<PopupShell> self(this);
    // Kept by value, so the submission carries the number of the preview it came from.
    const qint64 seq = previewSeq_;
    manifest_ = new ManifestSelectView(
        input, host_,
        {.onSubmit =
             [self, seq](const ManifestGroupSubmission& selection) {
                 if (self)
                     self->call(QStringLiteral("relay"),
                                encodeGroupSubmit(self->payload_.requestId, seq, selection)
                                    .toJsonString());
             },
         .onCancel =
             [self] {
                 if (self)
                     self->exitManifest();
             },
         .showClose = false},
        this);
    manifest_->setObjectName(QStringLiteral("manifest-") + QString::number(seq));
    // The window takes the browser's size from the report that follows, not from the layout:
    // growing it here would move its centre.
    manifest_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // Hidden, not deleted: the same form is shown again on the return from the browser.
    body_->hide();
    static_cast<QVBoxLayout*>(layout())->addWidget(manifest_, 1);
    manifest_->show();
    // Waits one turn so that the title bar can be laid out. The browser or the whole shell may be
    // gone by then, hence the check.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->manifest_)
            return;
        // A height of 0 means no layout yet, and the reporter uses kTitleFallback instead.
        const int t = self->titleBar_->height();
        const auto report = self->sizes_.manifest(t > 0 ? std::optional<double>(t) : std::nullopt);
        self->call(report.method, report.args);
    });
}

// Goes back from the browser to the form and sends word of it with the preview's number. Without
// an open browser it does nothing, so a repeated call sends no second message.
void PopupShell::exitManifest() {
    if (!manifest_)
        return;
    // Deleted later: this may run from inside the browser's own handler.
    manifest_->hide();
    manifest_->deleteLater();
    // Must be null before the resize scheduled below is measured, or requestResize would skip it
    // and the window would keep the browser's size.
    manifest_ = nullptr;
    lastForm_.reset();
    body_->show();
    call(QStringLiteral("relay"),
         encodeManifestClosed(payload_.requestId, previewSeq_).toJsonString());
    scheduleResize();
}

void PopupShell::cancelResolve() {
    if (!pendingForm_)
        return;
    // Ends the wait before the message goes out: a result already on its way then finds no pending
    // form and is dropped.
    setPending(std::nullopt);
    call(QStringLiteral("relay"),
         encodePreviewCancel(payload_.requestId, previewSeq_).toJsonString());
}

// Only sends the request; the shell does not close its window itself.
void PopupShell::cancel() {
    call(QStringLiteral("cancel"));
}

void PopupShell::escape() {
    // An open menu, popover or dialog takes the key first, as in the main window; the window's
    // shortcut would otherwise close the popup under it.
    if (OverlayLayer* layer = OverlayLayer::find(this)) {
        // Searched from the last entry back, closing one per key press. Entries that are shut or
        // have no barrier are passed over and do not hold the key.
        const auto& entries = layer->entries();
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            if ((*it)->isOpen() && (*it)->hasBarrier()) {
                (*it)->close();
                return;
            }
        }
    }
    // One step back per press: from the browser to the form, from a waiting preview to the form,
    // and only then out of the popup.
    if (manifest_)
        exitManifest();
    else if (pendingForm_)
        cancelResolve();
    else
        cancel();
}

}  // namespace velmora
