// The quick download form without its widgets: what it returns, what it reads from its
// surroundings (the main window or the quick popup), what it adds to the fields every download
// form has (the request it opens with, appended links, the result and its start refusals) and
// the controller through which the popup appends links into a live form.
#pragma once

#include "bindings/messages.h"
#include "models/download_form_state.h"
#include "models/file_picker.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace velmora {

// What the form submits; the quick popup carries it as JSON between the two UI instances.
struct QuickDownloadFormResult {
    // The entry text exactly as typed.
    QString urlText;
    // Trimmed; never empty.
    QString saveDir;
    // Trimmed; empty keeps the entry's or the server's name.
    QString rename;
    // 0 (automatic) .. 256.
    qint32 segments = 0;
    // Empty follows the global proxy setting.
    QString proxyUrl;
    QString userAgent;
    QString queueId;
    QString cookies;
    // "algorithm=value", or empty.
    QString checksum;
    bool ignoreTlsErrors = false;
    bool threadsUserModified = false;
    QString audioUrl;
    bindings::TextMap extraHeaders;
    // The credentials travel only for a text of at most one entry. The password is secret.
    QString httpUser;
    QString httpPassword;
    bool saveSiteAuth = false;
    bool startLater = false;
    // Empty = this device.
    QString targetDeviceId;

    bool operator==(const QuickDownloadFormResult&) const = default;
};

struct QuickDeviceOption {
    // A cloud device id, or the fingerprint of a paired local-network device.
    QString deviceId;
    QString name;
    QString platform;
    bool isOnline = false;
    bool operator==(const QuickDeviceOption&) const = default;
};

// What the form reads from its surroundings.
class QuickDownloadFormHost {
public:
    virtual ~QuickDownloadFormHost() = default;
    // Account devices offered as download targets.
    virtual QList<QuickDeviceOption> devices() const = 0;
    // 0 or less = automatic.
    virtual qint64 defaultSegments() const = 0;
    virtual QList<QuickQueueOption> queues() const = 0;
    // Empty, "auto" or a decimal number.
    virtual QString lastDialogThreads() const = 0;
    // The stored site credentials, as the configuration holds them.
    virtual QString siteAuthCredentials() const = 0;
    // Whether a task of the list has this link (a host that sees no list: never).
    virtual bool hasTaskWithLink(const QString& url) const {
        (void)url;
        return false;
    }
    // The chosen folder, or nothing when cancelled; failures throw FilePickerException.
    virtual std::optional<QString> pickDirectory(
        const QString& dialogTitle, const std::optional<QString>& initialDirectory) = 0;
};

// Where a request for the quick dialog came from; its description says so.
enum class QuickRequestSource {
    browserExtension,
    // Given to the application: its command line, a second start, a link or file it opens.
    openedLink,
    floatingBall,
};

// What a request or a drop opens the quick form with.
struct QuickDownloadRequest {
    QuickRequestSource source = QuickRequestSource::browserExtension;
    QString url;
    QString fileName;
    // 0 when not given.
    qint64 fileSize = 0;
    QString mimeType;
    QString cookies;
    QString referrer;
    QString audioUrl;
    // Empty = "main".
    QString queueId;
    QString saveDir;
    // The folder came with the request: no category folder lookup.
    bool saveDirFromRequest = false;
};

using QuickHeaderRow = HeaderRow;

class QuickDownloadFormState final : public DownloadFormState {
    Q_OBJECT

public:
    struct Params {
        QString url;
        QString fileName;
        QString saveDir;
        QString queueId;
        QString cookies;
        QString audioUrl;
        // Used instead of the host's paired local devices.
        std::optional<QList<QuickDeviceOption>> localDevices;
        // The global manual proxy, for the proxy choice of that name.
        QString manualProxyUrl;
    };

    // `host` must outlive the state.
    QuickDownloadFormState(QuickDownloadFormHost& host, Params params, QObject* parent = nullptr);

    QuickDownloadFormHost& host() const { return host_; }

    void setManualProxyUrl(const QString& url) { params_.manualProxyUrl = url; }
    QString manualProxyUrl() const override { return params_.manualProxyUrl; }

    QList<TargetDevice> targetDevices() const override;
    // The local devices the target select offers after the host's devices.
    QList<QuickDeviceOption> localDeviceOptions() const;
    QList<QuickQueueOption> queues() const override { return host_.queues(); }

    void setResolving(bool on) { setResolvingFlag(on); }

    // The links of `text` not in the entry text yet, appended; returns how many.
    int appendUrls(const QString& text);
    // Builds the result and emits `submitted`; refuses (silently) while resolving, without a
    // folder, without links and while a line or the folder is marked.
    void startDownload(bool later = false,
                       const std::optional<QString>& queueOverride = {}) override;

signals:
    void submitted(const QuickDownloadFormResult& result);

protected:
    QList<ParsedEntry> parseEntryText(const QString& text, QStringList* unlinked) const override;
    bool linkListed(const QString& url) const override { return host_.hasTaskWithLink(url); }
    QString storedSiteAuth() const override { return host_.siteAuthCredentials(); }
    qint64 globalDefaultSegments() const override { return host_.defaultSegments(); }
    std::optional<QString> chooseDirectory(const QString& dialogTitle,
                                           const std::optional<QString>& initial) override {
        return host_.pickDirectory(dialogTitle, initial);
    }

private:
    QuickDownloadFormHost& host_;
    Params params_;
};

// Lets the quick popup append links into the form it shows.
class QuickDownloadFormController {
public:
    void attach(QuickDownloadFormState* state) { state_ = state; }
    // Detaches only when `state` is the attached one.
    void detach(QuickDownloadFormState* state) {
        if (state_ == state)
            state_ = nullptr;
    }
    bool attached() const { return !state_.isNull(); }
    // How many entries the attached form appended; 0 without a form.
    int appendUrls(const QString& text) { return state_ ? state_->appendUrls(text) : 0; }

private:
    QPointer<QuickDownloadFormState> state_;
};

}  // namespace velmora
