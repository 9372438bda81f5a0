// The quick download form's screen: the entry box, the target device, folder and threads, the
// file name, the shared advanced options and actions. Shown in the main window's quick dialog and
// in the quick popup; it has no title of its own.
#pragma once

#include "models/quick_download_form.h"

#include <QWidget>

#include <functional>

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

// A section label in the secondary text colour (the quick dialog's and popup's sections).
KitLabel* makeQuickSectionLabel(const QString& text, QWidget* parent);

// A muted one-line text cut with an ellipsis on a small tag.
class QuickInfoTag final : public QWidget {
    Q_OBJECT

public:
    QuickInfoTag(const QString& text, QWidget* parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    const QString& text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
};

class QuickDownloadForm final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        std::function<void(const QuickDownloadFormResult&)> onSubmit;
        std::function<void()> onCancel;
        std::function<void()> onCancelResolve;
        // Lets the popup append links into this form.
        QuickDownloadFormController* controller = nullptr;
    };

    // `host` must outlive the form.
    QuickDownloadForm(QuickDownloadFormHost& host, QuickDownloadFormState::Params params,
                      Options options, QWidget* parent = nullptr);
    ~QuickDownloadForm() override;

    QuickDownloadFormState& state() const { return *state_; }
    void setResolving(bool resolving);
    void setSystemProxy(bool detected, const QString& summary);

    // The split button's queue menu, or a start at once when the host has no queues.
    void showQueueMenu(QWidget* dropdown, bool later);

    KitTextArea* entryBox() const { return entryBox_; }
    KitLabel* urlCountLabel() const { return urlCount_; }
    QWidget* deviceSection() const { return deviceSection_; }
    KitSelect* deviceSelect() const { return deviceSelect_; }
    DirPickerField* saveDirField() const { return saveDirField_; }
    ThreadSelector* threadSelector() const { return threads_; }
    QWidget* renameSection() const { return renameSection_; }
    KitInput* renameField() const { return rename_; }
    KitButton* advancedToggle() const { return advancedToggle_; }
    DownloadAdvancedSection* advanced() const { return advanced_; }
    DownloadActionRow* actions() const { return actions_; }

private:
    void build();
    void refresh();
    void refreshTexts();

    QuickDownloadFormState* state_;
    Options options_;
    bool systemProxyDetected_ = false;
    QString systemProxySummary_;

    KitLabel* urlCount_ = nullptr;
    KitTextArea* entryBox_ = nullptr;
    QWidget* deviceSection_ = nullptr;
    KitSelect* deviceSelect_ = nullptr;
    DirPickerField* saveDirField_ = nullptr;
    ThreadSelector* threads_ = nullptr;
    QWidget* renameSection_ = nullptr;
    KitInput* rename_ = nullptr;
    KitButton* advancedToggle_ = nullptr;
    DownloadAdvancedSection* advanced_ = nullptr;
    DownloadActionRow* actions_ = nullptr;
};

}  // namespace velmora
