// The state of the new-download dialog: every field, the defaults it opens with, the reactions
// to edits of the entry box (entry count, magnet-only flag, stored site credentials, category
// folder), the values the submit derives and the submit itself. The screen shows and edits these
// fields and holds nothing of its own.
#pragma once

#include "bindings/messages.h"
#include "bindings/signal_stream.h"
#include "models/bt_file_selection.h"
#include "models/download_controller.h"
#include "models/download_options.h"
#include "models/entry_parser.h"
#include "models/file_picker.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velmora {

class SettingsProvider;

// A device the downloads may go to instead of this one.
struct TargetDevice {
    // The account device's id, or the paired local device's fingerprint.
    QString id;
    QString label;
    bool online = true;
    bool local = false;
};

enum class PageResolveOutcome {
    // No page of files: the link becomes a plain download.
    plainDownload,
    // The page's files were submitted: the dialog closes.
    submitted,
    // Cancelled or left without a submit: the dialog stays open.
    stayOpen,
};

// A single web link offered for a page resolve, with what the request needs to reach the page
// and what the page's browser starts from (the queues come from the download controller).
struct PageResolveRequest {
    QString url;
    QString cookies;
    QString referrer;
    QString userAgent;
    bindings::TextMap extraHeaders;
    bool ignoreTlsErrors = false;
    QString queueId;
    QString saveDir;
    QString proxyUrl;
    qint32 segments = 0;
};

// What the dialog hands over to other screens and services: devices to send to and the page
// resolve. Each is absent by default, and the dialog then hides its control or skips its branch.
class NewDownloadHandoffs {
public:
    virtual ~NewDownloadHandoffs() = default;

    // Devices of the account first, then paired local devices.
    virtual QList<TargetDevice> targetDevices() const { return {}; }
    // Sends one link to a device; `done` tells whether it was accepted. Runs one at a time.
    virtual void dispatchToDevice(const TargetDevice& device, const QString& url,
                                  const QString& saveDir, const std::optional<QString>& fileName,
                                  std::function<void(bool ok)> done) {
        (void)device, (void)url, (void)saveDir, (void)fileName;
        done(false);
    }

    // Whether a page resolve applies to the link.
    virtual bool canResolvePage(const QString& url) const {
        (void)url;
        return false;
    }
    virtual void resolvePage(const PageResolveRequest& request,
                             std::function<void(PageResolveOutcome)> done) {
        (void)request;
        done(PageResolveOutcome::plainDownload);
    }
    virtual void cancelPageResolve() {}
};

// A message for the dialog's toast host.
struct NewDownloadNotice {
    enum class Kind { importNoUrls, importFound, pickerFailed, dispatched, dispatchFailed };
    Kind kind;
    qint64 count = 0;
    FilePickerFailReason reason = FilePickerFailReason::unknown;
    QString device;
    bool destructive() const { return kind == Kind::pickerFailed || kind == Kind::dispatchFailed; }
};

struct HeaderRow {
    QString key;
    QString value;
};

// The field that stopped the last submit: it shows its error until it is edited.
enum class SubmitBlock { none, saveDir, entries };

// The wait of a single magnet link for its file list, inside the dialog.
enum class BtStage { none, probing, selecting, error };

inline constexpr std::array<const char*, 4> kChecksumAlgorithms = {"md5", "sha-1", "sha-256",
                                                                   "sha-512"};
inline constexpr std::array<const char*, 6> kDialogUaPresets = {"default", "chrome", "firefox",
                                                                "edge",    "safari", "custom"};

class NewDownloadState : public QObject {
    Q_OBJECT

public:
    // Fills the defaults. `picker` opens the file and folder choosers. `handoffs` may be null;
    // it must outlive the state and any device dispatch the state started, which goes on after
    // the dialog closes.
    NewDownloadState(DownloadController& controller, SettingsProvider& settings, FilePicker& picker,
                     NewDownloadHandoffs* handoffs = nullptr, QObject* parent = nullptr);
    ~NewDownloadState() override;

    DownloadController& controller() const { return controller_; }
    SettingsProvider& settings() const { return settings_; }
    NewDownloadHandoffs* handoffs() const { return handoffs_; }

    // ---- the entry box ------------------------------------------------------------------------
    const QString& urlText() const { return urlText_; }
    // Any change, typed or not, runs the entry rules.
    void setUrlText(const QString& text);
    int urlCount() const { return urlCount_; }
    bool allMagnet() const { return allMagnet_; }
    // The clipboard's text at opening: taken, trimmed, when it holds at least one entry.
    void pasteFromClipboard(const QString& clipboardText);
    // The import button: picks text files (offered under `fileTypeLabel`) and merges their
    // links into the box.
    void importFromTxt(const QString& fileTypeLabel);

    // ---- fields -------------------------------------------------------------------------------
    const QString& saveDir() const { return saveDir_; }
    bool saveDirTouched() const { return saveDirTouched_; }
    // The folder field: a chosen folder replaces the text and stops the category rule.
    void pickSaveDir(const QString& dialogTitle);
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
    // Choosing a preset writes its text (none for "default"); "custom" keeps the text.
    void setUaPreset(const QString& preset);

    const QString& cookieText() const { return cookieText_; }
    void setCookieText(const QString& text) { cookieText_ = text; }
    const QString& checksumText() const { return checksumText_; }
    void setChecksumText(const QString& text) { checksumText_ = text; }
    const QString& checksumAlgorithm() const { return checksumAlgorithm_; }
    void setChecksumAlgorithm(const QString& algorithm);

    const QString& httpUser() const { return httpUser_; }
    const QString& httpPassword() const { return httpPassword_; }
    // Typed by the user: stops the autofill for good.
    void editHttpUser(const QString& text);
    void editHttpPassword(const QString& text);
    bool showHttpPassword() const { return showHttpPassword_; }
    void setShowHttpPassword(bool show);
    bool saveSiteAuth() const { return saveSiteAuth_; }
    void setSaveSiteAuth(bool on);
    bool authAutofilled() const { return authAutofilled_; }

    const QList<HeaderRow>& headerRows() const { return headerRows_; }
    void addHeaderRow();
    void removeHeaderRow(int index);
    void setHeaderKey(int index, const QString& key);
    void setHeaderValue(int index, const QString& value);

    const std::optional<QString>& threadsValue() const { return threadsValue_; }
    void setThreadsValue(const std::optional<QString>& value);
    bool threadsTouched() const { return threadsTouched_; }

    const QString& selectedQueueId() const { return selectedQueueId_; }
    const std::optional<QString>& targetDeviceId() const { return targetDeviceId_; }
    // The empty text is this device.
    void setTargetDeviceId(const QString& id);
    QList<TargetDevice> targetDevices() const;

    bool advancedExpanded() const { return advancedExpanded_; }
    void setAdvancedExpanded(bool open);
    bool ignoreTlsErrors() const { return ignoreTlsErrors_; }
    void setIgnoreTlsErrors(bool on);

    bool picking() const { return picking_; }
    bool submitting() const { return submitting_; }
    bool resolving() const { return resolving_; }

    // ---- torrent files -------------------------------------------------------------------------
    const QStringList& torrentFiles() const { return torrentFiles_; }
    // The open-torrent buttons: picks ".torrent" files (offered under `fileTypeLabel`).
    void pickTorrentFiles(const QString& fileTypeLabel);
    // Lists the paths not listed yet, in order, and reads the last one if it is not read yet.
    void addTorrentFiles(const QStringList& paths);
    void removeTorrentFile(int index);
    // Back to the entry box, whose text stays.
    void clearTorrentFiles();
    // Replaces the list as is (metadata and selections of paths that stay are kept).
    void setTorrentFiles(const QStringList& paths);
    void setTorrentMeta(const QString& path, const bindings::TorrentMetaResult& meta);
    void setTorrentSelection(const QString& path, const BtSelection& indices);
    const bindings::TorrentMetaResult* torrentMeta(const QString& path) const;
    BtSelection torrentSelection(const QString& path) const {
        return torrentSelections_.value(path);
    }
    bool torrentMode() const { return !torrentFiles_.isEmpty(); }
    bool probing() const { return probing_; }
    const QString& probingPath() const { return probingPath_; }
    // The last failed read's text; it marks every file without metadata.
    const QString& probeError() const { return probeError_; }
    bool hasAnyTorrentSelection() const;
    bool allTorrentsProbed() const;
    bool allTorrentsHaveMeta() const;
    // Selected files and their bytes over every listed torrent.
    qint64 torrentSelectedCount() const;
    qint64 torrentSelectedBytes() const;

    // ---- magnet file choice --------------------------------------------------------------------
    BtStage btStage() const { return btStage_; }
    const std::optional<QString>& btTaskId() const { return btTaskId_; }
    const QString& btError() const { return btError_; }
    const QList<bindings::BtFileEntry>& btFiles() const { return btFiles_; }
    const BtSelection& btSelected() const { return btSelected_; }
    qint64 btSelectedBytes() const { return velmora::btSelectedBytes(btFiles_, btSelected_); }
    void setBtSelected(const BtSelection& selection);
    void confirmBtSelection();
    void cancelBtSelection();
    // The error view's close button.
    void closeBtError();

    // ---- derived values -----------------------------------------------------------------------
    QString cookie() const { return cookieText_.trimmed(); }
    bindings::TextMap extraHeaders() const;
    QString checksumSpec() const;
    // The dialog's checksum when one is typed, else the entry's own.
    QString resolveChecksum(const QString& entryChecksum) const;
    QString manualProxyUrl() const;
    QString proxyUrl() const;
    QString userAgent() const { return userAgentText_.trimmed(); }
    // The thread choice as sent: 0 (the engine's default) .. 256.
    qint64 segments() const;
    // The segments a queue's default gives the thread selector; none = automatic.
    std::optional<QString> effectiveSegmentsOption(const QString& queueId) const;
    // The queue tasks go to.
    QString queueFor(bool later, const std::optional<QString>& queueOverride) const;

    // Both split buttons are disabled exactly while this holds.
    bool submitBlocked() const;
    // Why the last submit could not go ahead; cleared by an edit of that field.
    SubmitBlock submitBlock() const { return submitBlock_; }

    // ---- submit -------------------------------------------------------------------------------
    // The start button (later false), the later button (true) or a queue of their menus.
    void startDownload(bool later = false, const std::optional<QString>& queueOverride = {});
    // The resolving state's cancel button.
    void cancelPageResolve();

signals:
    void changed();
    // Programmatic changes of texts the screen shows in editable fields.
    void textsChanged();
    void notice(const NewDownloadNotice& notice);
    // The dialog is done and closes.
    void closeRequested();

private:
    void onUrlChanged();
    void maybeAutofillSiteAuth(const std::optional<QString>& link);
    void tryAutoApplySaveDir(const QString& link);
    void httpAuthEdited();

    // Runs the branches in their order; `finish` runs once when the submit is over.
    void startDownloadInner(bool later, const std::optional<QString>& queueOverride,
                            std::function<void()> finish);
    void submitTorrents(const QString& saveDir, const QString& queue, bool later);
    void probeTorrentFile(const QString& path);
    void onTorrentMetaResult(const bindings::TorrentMetaResult& result);
    void startMagnetFileChoice(const QString& saveDir, const QString& url,
                               const CreateTaskOptions& options);
    bool claimBtFilesInfo(const bindings::BtFilesInfo& info);
    void onBtTaskProgress(const bindings::TaskProgress& progress);
    void abortProbingTask();
    std::optional<QString> resolveProbingTaskId() const;
    void setBtClaim(bool on);
    void endMagnetWait();
    void submitEntries(const QList<ParsedEntry>& entries, const QString& saveDir,
                       const QString& queue, bool later, std::function<void()> finish);
    void dispatchEntries(const TargetDevice& device, const QList<ParsedEntry>& entries,
                         const QString& saveDir, std::function<void()> finish);
    void pickerFailed(const FilePickerException& error);
    void setSaveDir(const QString& dir);
    void setSubmitBlock(SubmitBlock block);
    // The settings' folder arrived after the dialog opened with none.
    void onSettingsChanged();

    DownloadController& controller_;
    SettingsProvider& settings_;
    FilePicker& picker_;
    NewDownloadHandoffs* handoffs_;

    QString urlText_;
    QString saveDir_;
    QString renameText_;
    QString customProxyText_;
    TaskProxyChoice proxyChoice_ = TaskProxyChoice::followGlobal;
    QString userAgentText_;
    QString cookieText_;
    QString checksumText_;
    QString checksumAlgorithm_ = QStringLiteral("sha-256");
    QString httpUser_;
    QString httpPassword_;
    bool showHttpPassword_ = false;
    bool saveSiteAuth_ = false;
    bool authAutofilled_ = false;
    bool authUserEdited_ = false;
    QList<HeaderRow> headerRows_;
    std::optional<QString> threadsValue_;
    QString uaPreset_ = QStringLiteral("default");
    QString selectedQueueId_;
    std::optional<QString> targetDeviceId_;
    bool threadsTouched_ = false;
    bool advancedExpanded_ = false;
    bool ignoreTlsErrors_ = false;
    bool submitting_ = false;
    bool resolving_ = false;
    int urlCount_ = 0;
    bool allMagnet_ = false;
    bool picking_ = false;
    bool saveDirTouched_ = false;
    SubmitBlock submitBlock_ = SubmitBlock::none;

    QStringList torrentFiles_;
    QHash<QString, bindings::TorrentMetaResult> torrentMeta_;
    QHash<QString, BtSelection> torrentSelections_;
    bool probing_ = false;
    QString probingPath_;
    QString probeError_;

    BtStage btStage_ = BtStage::none;
    std::optional<QString> btTaskId_;
    QString btProbeUrl_;
    QString btError_;
    QList<bindings::BtFileEntry> btFiles_;
    BtSelection btSelected_;
    bool btAborted_ = false;
    QSet<QString> preExistingTaskIds_;
    quint64 btClaim_ = 0;
    // The wait's clean-up runs when the dialog goes, which may be after the controller.
    QPointer<DownloadController> controllerAlive_;

    bindings::Subscription metaSubscription_;
    bindings::Subscription progressSubscription_;

    QMetaObject::Connection proxyStatusConnection_;
};

}  // namespace velmora
