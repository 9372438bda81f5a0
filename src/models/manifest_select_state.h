// The resolved-page browser without pixels: the folder shown, the selection, the filter and
// search, the shared options and the one submission a browser makes.
#pragma once

#include "models/file_picker.h"
#include "models/manifest_model.h"
#include "models/quick_download_form.h"

#include <QObject>

#include <functional>

namespace velmora {

// What the caller hands the browser.
struct ManifestSelectInput {
    QList<QuickQueueOption> queues;
    bindings::ResolvePreviewResult manifest;
    QString sourceUrl;
    QString saveDir;
    QString queueId;
    int segments = 0;
    QString cookies;
    QString userAgent;
    QString proxyUrl;
    bindings::TextMap extraHeaders;
    bool ignoreTlsErrors = false;
    QString referrer;
};

// Connections the browser offers; anything else reads as automatic (0).
int manifestSegmentsChoice(int segments);

class ManifestSelectState : public QObject {
    Q_OBJECT
public:
    using SubmitFn = std::function<void(const ManifestGroupSubmission&)>;

    ManifestSelectState(ManifestSelectInput input, FilePicker& picker, SubmitFn onSubmit,
                        std::function<void()> onCancel, QObject* parent = nullptr);

    const ManifestSelectInput& input() const { return input_; }
    const ManifestItems& items() const { return input_.manifest.items; }

    // ---- browsing
    const QString& cwd() const { return cwd_; }
    const ManifestIdSet& selected() const { return selected_; }
    const ManifestExtFilter& extFilter() const { return extFilter_; }
    const QString& search() const { return search_; }
    ManifestSortKey sortKey() const { return sortKey_; }
    ManifestRowsResult rows() const;
    ManifestBreadcrumbModel breadcrumb() const;
    ManifestSelectionStat summary() const;

    void navigateTo(const QString& path);
    void navigateUp();
    void toggleFile(const QString& id);
    void toggleDirSubtree(const QString& path);
    void selectAllVisible();
    void invertVisible();
    void clearSelection();
    void toggleExt(const QString& label);
    void toggleSort();
    void setSearch(const QString& text);

    // ---- options
    const QString& groupName() const { return groupName_; }
    void setGroupName(const QString& name);
    bool advancedOpen() const { return advOpen_; }
    void toggleAdvancedOpen();
    bool ignoreTls() const { return ignoreTls_; }
    void setIgnoreTls(bool on);
    bool inheritUserAgent() const { return inheritUa_; }
    void setInheritUserAgent(bool on);
    int segments() const { return segments_; }
    void setSegments(int segments);
    const QString& userAgent() const { return userAgent_; }
    void setUserAgent(const QString& text);
    const QString& cookies() const { return cookies_; }
    void setCookies(const QString& text);
    const QString& proxyUrl() const { return proxyUrl_; }
    void setProxyUrl(const QString& text);
    const QList<ManifestHeaderEntry>& headers() const { return headers_; }
    void setHeader(qsizetype index, const ManifestHeaderEntry& entry);
    void addHeaderRow();
    void removeHeaderRow(qsizetype index);
    ManifestAdvancedOptions advancedOptions() const;
    // The dot on the advanced panel's header.
    bool optionsChanged() const { return manifestAdvancedOptionsDirty(advancedOptions()); }

    // ---- save folder
    const QString& saveDir() const { return saveDir_; }
    bool picking() const { return picking_; }
    void pickSaveDir(const QString& dialogTitle);

    // ---- leaving
    bool submitting() const { return submitting_; }
    bool canSubmit() const { return !submitting_ && !selected_.isEmpty(); }
    // At most once per browser, and never with nothing selected.
    void submit(const QString& queueId, bool paused);
    // The arrow of a split button: without queues it submits at once ("later" paused for the
    // later button, the given queue otherwise) and returns false; true asks for the menu.
    bool queueArrow(bool later);
    // Key-down only; Escape always leaves, Backspace goes up outside text fields.
    void handleKey(int key, bool textFieldFocused);
    void cancel();

signals:
    void changed();
    void pickerFailed(FilePickerFailReason reason);

private:
    void setCwd(const QString& path);
    void setSelected(ManifestIdSet selection);

    ManifestSelectInput input_;
    FilePicker& picker_;
    SubmitFn onSubmit_;
    std::function<void()> onCancel_;

    QString groupName_;
    QString cwd_;
    ManifestIdSet selected_;
    ManifestExtFilter extFilter_;
    QString search_;
    ManifestSortKey sortKey_ = ManifestSortKey::name;
    bool advOpen_ = false;
    bool ignoreTls_ = false;
    bool inheritUa_ = true;
    int segments_ = 0;
    QString userAgent_;
    QString cookies_;
    QString proxyUrl_;
    QList<ManifestHeaderEntry> headers_;
    QString saveDir_;
    bool picking_ = false;
    bool submitting_ = false;
};

}  // namespace velmora
