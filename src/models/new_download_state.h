// The state of the new-download dialog: over the fields every download form has, the defaults it
// opens with, its own reactions to edits of the entry box (magnet-only flag, category folder),
// the clipboard and text-file imports, torrent files, the magnet file choice and the submit. The
// screen shows and edits these fields and holds nothing of its own.
#pragma once

#include "bindings/messages.h"
#include "bindings/signal_stream.h"
#include "models/bt_file_selection.h"
#include "models/download_controller.h"
#include "models/download_form_state.h"
#include "models/entry_parser.h"
#include "models/file_picker.h"
#include "models/torrent_file.h"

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

// The field that stopped the last submit: it shows its error until it is edited.
enum class SubmitBlock { none, saveDir, entries };

// The wait of a single magnet link for its file list, inside the dialog.
enum class BtStage { none, probing, selecting, error };

class NewDownloadState final : public DownloadFormState {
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
    bool allMagnet() const { return allMagnet_; }
    // The clipboard's text at opening: taken, trimmed, when it holds at least one entry.
    void pasteFromClipboard(const QString& clipboardText);
    // Links from outside (dropped on the floating ball) join the box, those listed already
    // aside; false when the dialog is not taking links now (torrent files listed, a magnet's
    // files awaited, a page being resolved) or none was new.
    bool appendUrls(const QString& text);
    // The import button: picks text files (offered under `fileTypeLabel`) and merges their
    // links into the box.
    void importFromTxt(const QString& fileTypeLabel);

    QList<TargetDevice> targetDevices() const override;
    QList<QuickQueueOption> queues() const override;
    bool submitting() const { return submitting_; }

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
    // Why the file at `path` could not be read here at all (none when the engine read it).
    TorrentFileProblem probeProblem(const QString& path) const {
        return path == probeProblemPath_ ? probeProblem_ : TorrentFileProblem::none;
    }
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
    // The dialog's checksum when one is typed, else the entry's own.
    QString resolveChecksum(const QString& entryChecksum) const;
    QString manualProxyUrl() const override;

    bool httpAuthShown() const override;
    bool threadsShown() const override;
    bool submitBlocked() const override;
    // The entry box's lines count only outside torrent mode.
    bool inputInvalid() const override;
    // Why the last submit could not go ahead; cleared by an edit of that field.
    SubmitBlock submitBlock() const { return submitBlock_; }

    // ---- submit -------------------------------------------------------------------------------
    void startDownload(bool later = false,
                       const std::optional<QString>& queueOverride = {}) override;
    // The resolving state's cancel button.
    void cancelPageResolve();

signals:
    void notice(const NewDownloadNotice& notice);
    // The dialog is done and closes.
    void closeRequested();

protected:
    QList<ParsedEntry> parseEntryText(const QString& text, QStringList* unlinked) const override;
    bool linkListed(const QString& url) const override;
    bool entriesParsed(const QList<ParsedEntry>& entries) override;
    bool siteAuthApplies() const override { return torrentFiles_.isEmpty(); }
    QString storedSiteAuth() const override;
    qint64 globalDefaultSegments() const override;
    std::optional<QString> chooseDirectory(const QString& dialogTitle,
                                           const std::optional<QString>& initial) override;
    void saveDirChanged() override;

private:
    void tryAutoApplySaveDir(const QString& link);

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
    // The engine already has the torrent of the link: no task, no question; the wait ends.
    void onDuplicateTorrent();
    void abortProbingTask();
    std::optional<QString> resolveProbingTaskId() const;
    void setBtClaim(bool on);
    void endMagnetWait();
    void submitEntries(const QList<ParsedEntry>& entries, const QString& saveDir,
                       const QString& queue, bool later, std::function<void()> finish);
    void dispatchEntries(const TargetDevice& device, const QList<ParsedEntry>& entries,
                         const QString& saveDir, std::function<void()> finish);
    void setSubmitBlock(SubmitBlock block);
    // The settings' folder arrived after the dialog opened with none.
    void onSettingsChanged();

    DownloadController& controller_;
    SettingsProvider& settings_;
    FilePicker& picker_;
    NewDownloadHandoffs* handoffs_;

    bool submitting_ = false;
    bool allMagnet_ = false;
    SubmitBlock submitBlock_ = SubmitBlock::none;

    QStringList torrentFiles_;
    QHash<QString, bindings::TorrentMetaResult> torrentMeta_;
    QHash<QString, BtSelection> torrentSelections_;
    bool probing_ = false;
    QString probingPath_;
    QString probeError_;
    TorrentFileProblem probeProblem_ = TorrentFileProblem::none;
    QString probeProblemPath_;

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
    bindings::Subscription duplicateSubscription_;

    QMetaObject::Connection proxyStatusConnection_;
};

}  // namespace velmora
