// What the two download forms (the new-download dialog and the quick download form) share: the
// entry box with its count and the stored site credentials it fills in, the save folder and its
// chooser, the thread choice with its defaults, the target device and queue, the option fields
// of the advanced part and the values derived from them. Each form adds its own rules and its
// submit; the screens render from this state and the parts both forms show read only this.
#pragma once

#include "bindings/messages.h"
#include "models/download_options.h"
#include "models/entry_parser.h"
#include "models/file_picker.h"

#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <optional>

namespace velmora {

// A device the downloads may go to instead of this one.
struct TargetDevice {
    // The account device's id, or the paired local device's fingerprint.
    QString id;
    QString label;
    bool online = true;
    bool local = false;
};

struct QuickQueueOption {
    // "main" and "later" are the built-in queues.
    QString id;
    QString name;
    // 0 or less uses the global default.
    qint64 defaultSegments = 0;
    bool operator==(const QuickQueueOption&) const = default;
};

struct HeaderRow {
    QString name;
    QString value;
    bool operator==(const HeaderRow&) const = default;
};

// A line of the entry box that gives no task, or a link that is a task already.
struct EntryIssue {
    enum class Kind { notALink, tooLong, magnetInvalid, listed };
    Kind kind;
    // The line or the link as typed.
    QString text;
    // A line without a link would be dropped without a word: it goes first. The links are sent
    // as they are (the engine's error says the same in the task list).
    bool blocks() const { return kind == Kind::notALink; }
    bool operator==(const EntryIssue&) const = default;
};

inline constexpr std::array<const char*, 4> kChecksumAlgorithms = {"md5", "sha-1", "sha-256",
                                                                   "sha-512"};

class DownloadFormState : public QObject {
    Q_OBJECT

public:
    // ---- the entry box ------------------------------------------------------------------------
    const QString& urlText() const { return urlText_; }
    // Any change, typed or not, runs the entry rules.
    void setUrlText(const QString& text);
    // Entries in the box.
    int urlCount() const { return urlCount_; }
    // What is wrong with the box's lines: the lines without a link in their order, then the
    // links in theirs.
    const QList<EntryIssue>& entryIssues() const { return entryIssues_; }

    // ---- save folder --------------------------------------------------------------------------
    const QString& saveDir() const { return saveDir_; }
    void setSaveDir(const QString& dir);
    // The user chose the folder with the chooser.
    bool saveDirTouched() const { return saveDirTouched_; }
    // The folder field: a chosen folder replaces the text; a failure emits `pickerFailed`.
    void pickSaveDir(const QString& dialogTitle);
    // A chooser of the form is open: the controls that open one are disabled.
    bool picking() const { return picking_; }
    // The folder exists and this user cannot write to it, or a file stands in its path; a
    // download sent to another device is not checked.
    bool saveDirUnwritable() const { return saveDirUnwritable_ && targetDeviceId_.isEmpty(); }

    // ---- fields -------------------------------------------------------------------------------
    const QString& renameText() const { return renameText_; }
    void setRenameText(const QString& text) { renameText_ = text; }

    TaskProxyChoice proxyChoice() const { return proxyChoice_; }
    void setProxyChoice(TaskProxyChoice choice);
    const QString& customProxyText() const { return customProxyText_; }
    void setCustomProxyText(const QString& text) { customProxyText_ = text; }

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
    // The credential fields hold what the store gave for the link.
    bool authAutofilled() const { return authAutofilled_; }
    bool authUserEdited() const { return authUserEdited_; }
    bool showHttpPassword() const { return showHttpPassword_; }
    void setShowHttpPassword(bool show);
    bool saveSiteAuth() const { return saveSiteAuth_; }
    void setSaveSiteAuth(bool on);

    const QList<HeaderRow>& headerRows() const { return headerRows_; }
    void addHeaderRow();
    void removeHeaderRow(int index);
    void setHeaderName(int index, const QString& name);
    void setHeaderValue(int index, const QString& value);

    // None = automatic.
    const std::optional<QString>& threadsValue() const { return threadsValue_; }
    // The user's change of the thread selector.
    void setThreadsValue(const std::optional<QString>& value);
    bool threadsTouched() const { return threadsTouched_; }
    // The thread choice a queue's default gives; none = automatic.
    std::optional<QString> effectiveSegmentsOption(const QString& queueId) const;

    // The queue the main start button targets.
    const QString& selectedQueueId() const { return selectedQueueId_; }
    // The queues the menus of the start buttons offer.
    virtual QList<QuickQueueOption> queues() const = 0;
    // The queue of `queues` that the main start button targets, if listed.
    std::optional<QuickQueueOption> selectedQueue() const;
    // The queue tasks go to.
    QString queueFor(bool later, const std::optional<QString>& queueOverride) const;

    // Empty = this device.
    const QString& targetDeviceId() const { return targetDeviceId_; }
    void setTargetDeviceId(const QString& id);
    // Devices of the account first, then paired local devices.
    virtual QList<TargetDevice> targetDevices() const = 0;

    bool advancedExpanded() const { return advancedExpanded_; }
    void setAdvancedExpanded(bool open);
    bool ignoreTlsErrors() const { return ignoreTlsErrors_; }
    void setIgnoreTlsErrors(bool on);

    // The system proxy the proxy choice offers.
    bool systemProxyDetected() const { return systemProxyDetected_; }
    const QString& systemProxySummary() const { return systemProxySummary_; }
    void setSystemProxy(bool detected, const QString& summary);

    // A page resolve runs: the form does not submit.
    bool resolving() const { return resolving_; }

    // ---- what the screen shows ----------------------------------------------------------------
    // The HTTP authentication block.
    virtual bool httpAuthShown() const { return urlCount_ <= 1; }
    // The thread selector.
    virtual bool threadsShown() const { return true; }
    // Both split buttons are disabled exactly while this holds.
    virtual bool submitBlocked() const { return false; }
    // A line of the box that the submit waits to see mended (one without a link).
    bool entriesInvalid() const;
    // A marked line or folder that the submit waits to see mended.
    virtual bool inputInvalid() const;

    // ---- derived values -----------------------------------------------------------------------
    QString cookie() const { return cookieText_.trimmed(); }
    // Name to value of each row with a name, both trimmed; a later row replaces an earlier one.
    bindings::TextMap extraHeaders() const;
    // "algorithm=value", or empty without a value.
    QString checksumSpec() const;
    // The global manual proxy, for the proxy choice of that name; empty = none configured.
    virtual QString manualProxyUrl() const = 0;
    QString proxyUrl() const;
    QString userAgent() const { return userAgentText_.trimmed(); }
    // The thread choice as sent: 0 (the engine's default) .. 256.
    qint64 segments() const;

    // ---- submit -------------------------------------------------------------------------------
    // The start button (later false), the later button (true) or a queue of their menus.
    virtual void startDownload(bool later = false,
                               const std::optional<QString>& queueOverride = {}) = 0;

signals:
    void changed();
    // Programmatic changes of texts the screen shows in editable fields.
    void textsChanged();
    void pickerFailed(FilePickerFailReason reason);

protected:
    explicit DownloadFormState(QObject* parent = nullptr);

    // The thread choice the form opens with: the one last made in a dialog ("auto" is
    // automatic), else the default of the selected queue.
    void openThreads(const QString& lastDialogThreads);
    void setResolvingFlag(bool on);

    // The lines without a link go to `unlinked`.
    virtual QList<ParsedEntry> parseEntryText(const QString& text, QStringList* unlinked) const = 0;
    // Whether a task of the list has this link.
    virtual bool linkListed(const QString& url) const {
        (void)url;
        return false;
    }
    // The form's own rules for the entries of the box; returns whether the screen must rebuild.
    virtual bool entriesParsed(const QList<ParsedEntry>& entries) {
        (void)entries;
        return false;
    }
    // Whether the stored credentials may fill the fields for a single link.
    virtual bool siteAuthApplies() const { return true; }
    // The site credential store, as the configuration holds it.
    virtual QString storedSiteAuth() const = 0;
    // 0 or less = automatic.
    virtual qint64 globalDefaultSegments() const = 0;
    // The chosen folder, or nothing when cancelled; failures throw FilePickerException.
    virtual std::optional<QString> chooseDirectory(
        const QString& dialogTitle, const std::optional<QString>& initialDirectory) = 0;
    // The folder text changed.
    virtual void saveDirChanged() {}

    QString selectedQueueId_;
    bool picking_ = false;

private:
    // The entry rules, on every change of the box.
    void onUrlChanged();
    void maybeAutofillSiteAuth(const std::optional<QString>& link);
    void httpAuthEdited();

    QString urlText_;
    int urlCount_ = 0;
    QList<EntryIssue> entryIssues_;
    QString saveDir_;
    bool saveDirTouched_ = false;
    bool saveDirUnwritable_ = false;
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
    bool showHttpPassword_ = false;
    bool saveSiteAuth_ = false;
    bool authAutofilled_ = false;
    bool authUserEdited_ = false;
    bool applyingAuthAutofill_ = false;
    QList<HeaderRow> headerRows_;
    std::optional<QString> threadsValue_;
    bool threadsTouched_ = false;
    QString targetDeviceId_;
    bool advancedExpanded_ = false;
    bool ignoreTlsErrors_ = false;
    bool systemProxyDetected_ = false;
    QString systemProxySummary_;
    bool resolving_ = false;
};

}  // namespace velmora
