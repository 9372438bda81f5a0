// The controls both download forms show over a DownloadFormState: the entry box with its header,
// the target device, the save folder with the threads, the file name, the advanced toggle and
// section, and the actions with their queue menus. The owner builds them in its own order (which
// is also the focus order), places them in its own layout and adds what only it shows; a refresh
// renders them from the state.
#pragma once

#include "models/download_form_state.h"

#include <QObject>

#include <functional>

class QGridLayout;
class QHBoxLayout;

namespace velmora {

class DirPickerField;
class DownloadActionRow;
class DownloadAdvancedSection;
class KitButton;
class KitInput;
class KitLabel;
class KitSelect;
class KitTextArea;
class ThreadSelector;

class DownloadFormControls final : public QObject {
    Q_OBJECT

public:
    // What tells the two forms apart on screen.
    struct Look {
        // The entry box's fixed height; 0: it grows with its text from two lines to six.
        double entryBoxHeight = 0;
        // The label over the file name: "save as" (else "file name").
        bool saveAsLabel = false;
        // Offline and local devices are marked with tags (else in the label's text).
        bool deviceTags = false;
        // With two or more links the checksum hides and the cookie text speaks of several.
        bool batchHidesOptions = false;
    };

    // `state` and `owner` must outlive the controls; the owner's texts and theme apply.
    DownloadFormControls(DownloadFormState& state, Look look, QWidget* owner);

    // Each part is built once; `parent` is where it lives.
    QHBoxLayout* buildEntryHeader(QWidget* parent);
    KitTextArea* buildEntryBox(QWidget* parent);
    // What is wrong with the box's lines, under the box.
    KitLabel* buildEntryIssues(QWidget* parent);
    QWidget* buildDeviceSection(QWidget* parent, int topMargin);
    // The folder in the first column (its label, the field, then a line when it cannot be
    // written; the owner may add rows from the fourth on), the threads in the second.
    QGridLayout* buildSaveRow(QWidget* parent);
    QWidget* buildRenameSection(QWidget* parent);
    QHBoxLayout* buildAdvancedToggle(QWidget* parent);
    DownloadAdvancedSection* buildAdvanced(QWidget* parent);
    DownloadActionRow* buildActions(QWidget* parent, std::function<void()> cancel,
                                    std::function<void()> cancelResolve);

    // Everything but the typed texts.
    void refresh();
    // The texts the state changed rather than the user.
    void refreshTexts();
    // The split button's queue menu, or a start at once when there are no queues.
    void showQueueMenu(QWidget* dropdown, bool later);
    // What Enter in a one-line field, or Ctrl+Enter anywhere in the form, runs: by default the
    // start button's main part while it is enabled.
    void setPrimaryAction(std::function<void()> primary) { primary_ = std::move(primary); }

    KitLabel* urlCountLabel() const { return urlCount_; }
    KitLabel* entryIssuesLabel() const { return entryIssues_; }
    KitLabel* saveDirIssueLabel() const { return saveDirIssue_; }
    KitTextArea* entryBox() const { return entryBox_; }
    QWidget* deviceSection() const { return deviceSection_; }
    KitSelect* deviceSelect() const { return deviceSelect_; }
    DirPickerField* saveDirField() const { return saveDirField_; }
    QWidget* threadsColumn() const { return threadsColumn_; }
    ThreadSelector* threadSelector() const { return threads_; }
    QWidget* renameSection() const { return renameSection_; }
    KitInput* renameField() const { return rename_; }
    KitButton* advancedToggle() const { return advancedToggle_; }
    DownloadAdvancedSection* advanced() const { return advanced_; }
    DownloadActionRow* actions() const { return actions_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshDevices();
    void runPrimary();

    DownloadFormState& state_;
    Look look_;
    QWidget* owner_;
    std::function<void()> primary_;

    KitLabel* urlCount_ = nullptr;
    KitTextArea* entryBox_ = nullptr;
    KitLabel* entryIssues_ = nullptr;
    KitLabel* saveDirIssue_ = nullptr;
    QWidget* deviceSection_ = nullptr;
    KitSelect* deviceSelect_ = nullptr;
    DirPickerField* saveDirField_ = nullptr;
    QWidget* threadsColumn_ = nullptr;
    ThreadSelector* threads_ = nullptr;
    QWidget* renameSection_ = nullptr;
    KitInput* rename_ = nullptr;
    KitButton* advancedToggle_ = nullptr;
    DownloadAdvancedSection* advanced_ = nullptr;
    DownloadActionRow* actions_ = nullptr;
};

}  // namespace velmora
