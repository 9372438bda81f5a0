// The subscribe wizard: the user enters a feed address and has the engine check it; once the
// engine answers without an error, the feed's title and first items show with the queue, save
// folder and auto-download choices, and subscribing creates the source.
#pragma once

#include "base/clock.h"
#include "bindings/messages.h"
#include "widgets/kit/kit_overlays.h"

#include <memory>
#include <optional>

namespace velmora {

class DownloadController;
class KitInput;
class KitLabel;
class KitSelect;
class KitSwitch;
class RssProvider;

class RssWizardDialog : public KitDialog {
    Q_OBJECT

public:
    // A little longer than the engine's own 30 s limit on a feed fetch.
    static constexpr int kValidateTimeoutMs = 40000;

    RssWizardDialog(RssProvider& rss, DownloadController& controller, QWidget* parent);
    ~RssWizardDialog() override;

    void validate();
    void subscribe();

    bool isValidating() const { return validating_; }
    // A good answer to this dialog's last validation is in.
    bool isValidated() const { return result_ && result_->error.isEmpty(); }
    const QString& requestId() const { return requestId_; }
    // The error box's text; empty while none shows.
    QString errorText() const;

    KitInput* urlField() const { return url_; }
    KitInput* saveDirField() const { return saveDir_; }
    KitSelect* queueSelect() const { return queue_; }
    KitSwitch* autoDownloadSwitch() const { return autoDownload_; }
    KitButton* primaryButton() const { return primary_; }
    QWidget* feedCard() const { return card_; }

private:
    void onRssChanged();
    void onUrlEdited();
    void timedOut();
    void sync();
    void rebuildCard();

    RssProvider& rss_;
    DownloadController& controller_;
    QString requestId_;
    qint64 lastRequestMicros_ = 0;
    bool validating_ = false;
    int seenSeq_ = 0;
    std::optional<bindings::RssValidateResult> result_;
    // Our own error (a validation that got no answer in time).
    QString localError_;
    QString queueId_ = QStringLiteral("main");
    std::unique_ptr<Timer> timeout_;

    KitInput* url_ = nullptr;
    QWidget* busy_ = nullptr;
    QWidget* errorBox_ = nullptr;
    KitLabel* errorLabel_ = nullptr;
    QWidget* step2_ = nullptr;
    QWidget* cardHost_ = nullptr;
    QWidget* card_ = nullptr;
    KitSelect* queue_ = nullptr;
    KitInput* saveDir_ = nullptr;
    KitSwitch* autoDownload_ = nullptr;
    KitButton* primary_ = nullptr;
};

RssWizardDialog* showRssWizardDialog(QWidget* context, RssProvider& rss,
                                     DownloadController& controller);

}  // namespace velmora
