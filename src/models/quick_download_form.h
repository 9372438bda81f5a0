// The quick download form without its widgets: what it returns, what it reads from its
// surroundings (the main window or the quick popup), its fields with their rules (segment
// defaults, stored site credentials, appended links, start refusals) and the controller through
// which the popup appends links into a live form.
#pragma once

#include "bindings/messages.h"
#include "models/download_options.h"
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

struct QuickQueueOption {
    // "main" and "later" are the built-in queues.
    QString id;
    QString name;
    // 0 or less uses the global default.
    qint64 defaultSegments = 0;
    bool operator==(const QuickQueueOption&) const = default;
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
    // The chosen folder, or nothing when cancelled; failures throw FilePickerException.
    virtual std::optional<QString> pickDirectory(
        const QString& dialogTitle, const std::optional<QString>& initialDirectory) = 0;
};

// What a request or a drop opens the quick form with.
struct QuickDownloadRequest {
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

struct QuickHeaderRow {
    QString name;
    QString value;
    bool operator==(const QuickHeaderRow&) const = default;
};

class QuickDownloadFormState : public QObject {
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

    const QString& urlText() const { return urlText_; }
    void setUrlText(const QString& text);
    int entryCount() const { return entryCount_; }

    const QString& saveDir() const { return saveDir_; }
    void setSaveDir(const QString& dir);
    const QString& renameText() const { return renameText_; }
    void setRenameText(const QString& text) { renameText_ = text; }

    TaskProxyChoice proxyChoice() const { return proxyChoice_; }
    void setProxyChoice(TaskProxyChoice choice);
    const QString& customProxyText() const { return customProxyText_; }
    void setCustomProxyText(const QString& text) { customProxyText_ = text; }
    void setManualProxyUrl(const QString& url) { params_.manualProxyUrl = url; }
    const QString& manualProxyUrl() const { return params_.manualProxyUrl; }

    const QString& userAgentText() const { return userAgentText_; }
    // Typing: the preset becomes the one the text is.
    void setUserAgentText(const QString& text);
    const QString& uaPreset() const { return uaPreset_; }
    // A preset writes its text (none for "default"); "custom" keeps the text.
    void setUaPreset(const QString& preset);

    const QString& cookieText() const { return cookieText_; }
    void setCookieText(const QString& text) { cookieText_ = text; }
    const QString& checksumText() const { return checksumText_; }
    void setChecksumText(const QString& text) { checksumText_ = text; }
    const QString& checksumAlgorithm() const { return checksumAlgorithm_; }
    void setChecksumAlgorithm(const QString& algorithm);

    const QString& httpUser() const { return httpUser_; }
    const QString& httpPassword() const { return httpPassword_; }
    // Typed by the user: the form never fills or clears the credentials again.
    void editHttpUser(const QString& text);
    void editHttpPassword(const QString& text);
    bool credentialsFilled() const { return credentialsFilled_; }
    bool credentialsEdited() const { return credentialsEdited_; }
    bool passwordRevealed() const { return passwordRevealed_; }
    void setPasswordRevealed(bool on);
    bool saveSiteAuth() const { return saveSiteAuth_; }
    void setSaveSiteAuth(bool on);

    const QList<QuickHeaderRow>& headerRows() const { return headerRows_; }
    void addHeaderRow();
    void removeHeaderRow(int index);
    void setHeaderName(int index, const QString& name);
    void setHeaderValue(int index, const QString& value);

    const QString& targetDeviceId() const { return targetDeviceId_; }
    void setTargetDeviceId(const QString& id);
    // The local devices the target select offers after the host's devices.
    QList<QuickDeviceOption> localDeviceOptions() const;

    // None = automatic.
    const std::optional<QString>& segmentChoice() const { return segmentChoice_; }
    // The user's change of the segment selector.
    void chooseSegments(const std::optional<QString>& choice);
    bool threadsUserModified() const { return threadsUserModified_; }
    // The segment choice a queue's default gives; none = automatic.
    std::optional<QString> effectiveSegmentsOption(const QString& queueId) const;

    const QString& selectedQueueId() const { return selectedQueueId_; }
    // The queue of the host's list that the main start button targets, if listed.
    std::optional<QuickQueueOption> selectedQueue() const;

    bool advancedOpen() const { return advancedOpen_; }
    void setAdvancedOpen(bool open);
    bool ignoreTlsErrors() const { return ignoreTlsErrors_; }
    void setIgnoreTlsErrors(bool on);
    bool pickingFolder() const { return pickingFolder_; }

    bool resolving() const { return resolving_; }
    void setResolving(bool on);

    // The links of `text` not in the entry text yet, appended; returns how many.
    int appendUrls(const QString& text);
    // Builds the result and emits `submitted`; refuses (silently) while resolving, without a
    // folder and without links.
    void startDownload(const std::optional<QString>& queueOverride = {}, bool startLater = false);
    // The folder chooser; a failure emits `pickerFailed`.
    void pickSaveDir(const QString& dialogTitle);

signals:
    void changed();
    // Programmatic changes of texts the screen shows in editable fields.
    void textsChanged();
    void submitted(const QuickDownloadFormResult& result);
    void pickerFailed(FilePickerFailReason reason);

private:
    void onUrlChanged();
    void maybeAutofillSiteAuth(const std::optional<QString>& link);
    void credentialsEditedByUser();

    QuickDownloadFormHost& host_;
    Params params_;
    QString urlText_;
    QString saveDir_;
    QString renameText_;
    QString customProxyText_;
    TaskProxyChoice proxyChoice_ = TaskProxyChoice::followGlobal;
    QString userAgentText_;
    QString uaPreset_ = QStringLiteral("default");
    QString cookieText_;
    QString checksumText_;
    QString checksumAlgorithm_ = QStringLiteral("sha-256");
    QString httpUser_;
    QString httpPassword_;
    bool passwordRevealed_ = false;
    bool saveSiteAuth_ = false;
    bool credentialsFilled_ = false;
    bool credentialsEdited_ = false;
    bool filling_ = false;
    QList<QuickHeaderRow> headerRows_;
    QString targetDeviceId_;
    std::optional<QString> segmentChoice_;
    QString selectedQueueId_;
    bool threadsUserModified_ = false;
    bool advancedOpen_ = false;
    bool ignoreTlsErrors_ = false;
    int entryCount_ = 0;
    bool pickingFolder_ = false;
    bool resolving_ = false;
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
