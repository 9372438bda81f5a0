// The main window's quick download dialog: the quick form under a title with the request's size
// and type. A single web link is first offered for a page resolve; everything else, and a link
// that is no page of files, goes to the quick submitter.
#pragma once

#include "models/quick_download_form.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QScrollArea;

namespace velmora {

class FilePicker;
class KitLabel;
class NewDownloadHandoffs;
class OverlayEntry;
class QuickDownloadForm;
class QuickInfoTag;
class S;

struct QuickDialogDeps {
    // Devices, the dispatch to them and the page resolve; may be null. Must outlive the dialog
    // and its dispatches.
    NewDownloadHandoffs* handoffs = nullptr;
    // The folder chooser; the system's when null.
    FilePicker* picker = nullptr;
};

class QuickDownloadDialog final : public QWidget {
    Q_OBJECT

public:
    QuickDownloadDialog(const QuickDownloadRequest& request, QuickDialogDeps deps,
                        QWidget* parent = nullptr);
    ~QuickDownloadDialog() override;

    QuickDownloadForm* form() const { return form_; }
    const QuickDownloadRequest& request() const { return request_; }
    bool resolving() const { return resolving_; }
    KitLabel* description() const { return description_; }
    QList<QuickInfoTag*> infoTags() const;
    void close();
    // Shown, not closing.
    bool isOpen() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend QuickDownloadDialog* showQuickDownloadDialog(QWidget*, QuickDownloadRequest,
                                                        QuickDialogDeps, std::function<void()>);
    void onSubmit(const QuickDownloadFormResult& result);
    void cancelResolve();
    void setResolving(bool resolving);
    // Under the title: where the request came from.
    QString sourceText(const S& s) const;
    void submit(const QuickDownloadFormResult& result);
    void fitHeight();

    QuickDownloadRequest request_;
    QuickDialogDeps deps_;
    std::unique_ptr<QuickDownloadFormHost> host_;
    QPointer<OverlayEntry> entry_;
    // The window the dialog opened over: the dispatch toasts still show there after it closed.
    QPointer<QWidget> window_;
    bool resolving_ = false;
    KitLabel* description_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QuickDownloadForm* form_ = nullptr;
};

// The toast in `window` telling how sending a download to another device went.
void showDispatchResultToast(QWidget* window, const QString& deviceName, bool ok);

// Opens the dialog over the window of `context` without animation, over a barrier that a press
// does not dismiss, and returns at once. Without a folder from the request, a category folder
// for the file name and link replaces `request.saveDir`. `closed` runs once when it has closed.
QuickDownloadDialog* showQuickDownloadDialog(QWidget* context, QuickDownloadRequest request,
                                             QuickDialogDeps deps = {},
                                             std::function<void()> closed = {});

// Links from outside (dropped on the floating ball) for a download dialog open in the window
// of `context`, new-download or quick: they join its entry box, unless it is busy with
// something that uses no links (torrent files, a magnet's files, a page being resolved). False
// when no such dialog is open; a second one is never stacked on it.
bool addToOpenDownloadDialog(QWidget* context, const QString& links);

}  // namespace velmora
