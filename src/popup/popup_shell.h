// The screen of one quick popup opening: a title bar that drags the window, the quick form for the
// request, and the resolved-page browser when the main instance finds one. It talks to the main
// instance only through the host ("velmora/popup_child"): reports its size, asks for a page
// preview and sends the user's decision.
#pragma once

#include "models/file_picker.h"
#include "models/quick_download_form.h"
#include "models/quick_popup_json.h"
#include "platform/method_channel.h"
#include "widgets/manifest/manifest_select_view.h"

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QStackedLayout;

namespace velmora {

class QuickDownloadForm;

// The size reports of the shell: the first one reveals the window, later ones resize it, and
// changes under a point are not sent.
class PopupSizeReporter {
public:
    static constexpr double kMaxHeight = 640;
    static constexpr double kFormWidth = 520;
    static constexpr double kManifestWidth = 780;
    static constexpr double kManifestHeight = 620;
    static constexpr double kTitleFallback = 44;

    struct Report {
        QString method;  // "reveal" or "resize"
        QVariantMap args;
    };
    // The form's size: title bar plus form body, at most 640.
    std::optional<Report> form(double titleHeight, double bodyHeight);
    // The browser's size: 780 wide, the title bar plus 620 high.
    Report manifest(std::optional<double> titleHeight);
    bool revealed() const { return revealed_; }

private:
    bool revealed_ = false;
    double lastHeight_ = 0;
    double lastWidth_ = kFormWidth;
};

// What the quick form reads in the popup: the payload's values, and the host's folder chooser
// (a wait on "pickFolder").
class PopupFormHost final : public QuickDownloadFormHost, public FilePicker {
public:
    PopupFormHost(const QuickPopupPayload& payload, MethodChannel channel);

    QList<QuickDeviceOption> devices() const override { return payload_.devices; }
    qint64 defaultSegments() const override { return payload_.defaultSegments; }
    QList<QuickQueueOption> queues() const override { return payload_.queues; }
    QString lastDialogThreads() const override { return payload_.lastDialogThreads; }
    QString siteAuthCredentials() const override { return payload_.siteAuthCredentials; }
    std::optional<QString> pickDirectory(const QString& dialogTitle,
                                         const std::optional<QString>& initialDirectory) override;
    std::optional<QStringList> pickFiles(const QStringList&, const QString&, bool) override {
        return std::nullopt;
    }

private:
    QuickPopupPayload payload_;
    MethodChannel channel_;
};

class PopupShell final : public QWidget {
    Q_OBJECT

public:
    PopupShell(QuickPopupPayload payload, QuickDownloadFormController& controller,
               MethodChannel channel, QWidget* parent = nullptr);
    ~PopupShell() override;

    // A relay from the main instance (the app passes the ones it can read).
    void onRelayMessage(const PopupRelayMessage& message);
    // Escape: leaves the browser, else cancels a pending preview, else closes the popup.
    void escape();

    QuickDownloadForm* form() const { return form_; }
    ManifestSelectView* manifestView() const { return manifest_; }
    QWidget* titleBar() const { return titleBar_; }
    bool resolving() const { return pendingForm_.has_value(); }
    qint64 previewSeq() const { return previewSeq_; }
    const PopupSizeReporter& sizes() const { return sizes_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildTitleBar();
    void submit(const QuickDownloadFormResult& result);
    void submitPlain(const QuickDownloadFormResult& result);
    void beginPreview(const QuickDownloadFormResult& result);
    void setPending(std::optional<QuickDownloadFormResult> form);
    void showManifest(const bindings::ResolvePreviewResult& manifest);
    void exitManifest();
    void cancelResolve();
    void cancel();
    void requestResize();
    void scheduleResize();
    void call(const QString& method, const QVariant& args = {}, MethodReply reply = {});

    QuickPopupPayload payload_;
    QuickDownloadFormController& controller_;
    MethodChannel channel_;
    PopupFormHost host_;
    PopupSizeReporter sizes_;
    QWidget* titleBar_ = nullptr;
    QScrollArea* body_ = nullptr;
    QWidget* bodyContent_ = nullptr;
    QuickDownloadForm* form_ = nullptr;
    QPointer<ManifestSelectView> manifest_;
    QStackedLayout* stack_ = nullptr;
    std::optional<QuickDownloadFormResult> pendingForm_;
    std::optional<QuickDownloadFormResult> lastForm_;
    qint64 previewSeq_ = 0;
    bool resizeScheduled_ = false;
    bool dragging_ = false;
};

}  // namespace velmora
