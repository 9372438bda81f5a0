// The new-download dialog: links typed, pasted or imported into an entry box, the save folder,
// the thread count, a file name and the advanced options, with start and later buttons whose
// menus pick a queue. It shows the state object's fields and sends every edit back to it.
#pragma once

#include "models/new_download_state.h"
#include "widgets/new_download/download_form_controls.h"

#include <QHash>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace velmora {

struct HomeLinks;
class BtFileSelectionView;
class KitButton;
class KitLabel;
class OverlayEntry;
class SplitActionButton;

class NewDownloadDialog : public QWidget {
    Q_OBJECT

public:
    NewDownloadDialog(DownloadController& controller, SettingsProvider& settings,
                      NewDownloadHandoffs* handoffs, QWidget* parent = nullptr);
    ~NewDownloadDialog() override;

    NewDownloadState& state() const { return *state_; }
    void close();
    // Shown, not closing.
    bool isOpen() const;

    // Controls, for tests and for the owner's focus.
    KitTextArea* entryBox() const { return form_->entryBox(); }
    DirPickerField* saveDirField() const { return form_->saveDirField(); }
    // The errors under the entry box and the folder field of a submit that could not go ahead.
    KitLabel* entryError() const { return entryError_; }
    KitLabel* saveDirError() const { return saveDirError_; }
    KitLabel* entryIssues() const { return form_->entryIssuesLabel(); }
    KitLabel* saveDirIssue() const { return form_->saveDirIssueLabel(); }
    ThreadSelector* threadSelector() const { return form_->threadSelector(); }
    KitInput* renameField() const { return form_->renameField(); }
    KitButton* importButton() const { return importButton_; }
    KitButton* torrentButton() const { return torrentButton_; }
    KitButton* torrentMoreButton() const { return torrentMoreButton_; }
    // The chooser of a listed torrent file, while it shows one.
    BtFileSelectionView* torrentView(const QString& path) const;
    // One row per listed torrent file.
    QWidget* torrentRows() const { return torrentRows_; }
    // The magnet wait: its body, its chooser and its buttons.
    QWidget* btSection() const { return btSection_; }
    BtFileSelectionView* btView() const { return btView_; }
    KitButton* btCancelButton() const { return btCancel_; }
    KitButton* btConfirmButton() const { return btConfirm_; }
    KitButton* btCloseButton() const { return btClose_; }
    KitLabel* description() const { return description_; }
    KitButton* advancedToggle() const { return form_->advancedToggle(); }
    QWidget* httpAuthSection() const;
    QWidget* deviceSection() const { return form_->deviceSection(); }
    KitSelect* deviceSelect() const { return form_->deviceSelect(); }
    SplitActionButton* startButton() const;
    SplitActionButton* laterButton() const;
    KitButton* cancelButton() const;
    QWidget* body() const { return body_; }

    // The menu of a split button's drop-down part.
    void showQueueMenu(QWidget* dropdown, bool later) { form_->showQueueMenu(dropdown, later); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend NewDownloadDialog* showNewDownloadDialog(QWidget*, DownloadController&,
                                                    SettingsProvider&, NewDownloadHandoffs*);
    void build();
    void buildMagnetWait(QVBoxLayout* body);
    void rebuildTorrentRows();
    QWidget* buildTorrentRow(int index);
    void refreshMagnetWait();
    void refresh();
    void fitHeight();
    void showNotice(const NewDownloadNotice& notice);

    NewDownloadState* state_;
    DownloadFormControls* form_;
    QPointer<OverlayEntry> entry_;

    KitLabel* description_ = nullptr;
    QWidget* scroll_ = nullptr;
    QWidget* body_ = nullptr;
    QWidget* entrySection_ = nullptr;
    QWidget* torrentSection_ = nullptr;
    QWidget* torrentRows_ = nullptr;
    QString torrentShape_;
    QHash<QString, QPointer<BtFileSelectionView>> torrentViews_;
    QWidget* btSection_ = nullptr;
    QWidget* btProbingBody_ = nullptr;
    BtFileSelectionView* btView_ = nullptr;
    QWidget* btErrorBody_ = nullptr;
    KitLabel* btErrorText_ = nullptr;
    KitButton* btCancel_ = nullptr;
    KitButton* btConfirm_ = nullptr;
    KitButton* btClose_ = nullptr;
    KitLabel* entryError_ = nullptr;
    KitButton* torrentButton_ = nullptr;
    KitButton* torrentMoreButton_ = nullptr;
    KitButton* importButton_ = nullptr;
    KitLabel* saveDirError_ = nullptr;
    SubmitBlock shownBlock_ = SubmitBlock::none;
};

// Opens the dialog over the window of `context`, without animation, over a barrier that a press
// does not dismiss; returns at once. The clipboard's links, if any, fill the entry box. The
// dialog state lives as long as the dialog. `handoffs` may be null and must outlive the dialog
// and its device dispatches, which go on after it closed.
NewDownloadDialog* showNewDownloadDialog(QWidget* context, DownloadController& controller,
                                         SettingsProvider& settings,
                                         NewDownloadHandoffs* handoffs = nullptr);

// Makes a window's add actions open this dialog.
void installNewDownloadLink(HomeLinks& links);

}  // namespace velmora
