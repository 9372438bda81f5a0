// The quick download form's screen: the entry box, the target device, folder and threads, the
// file name, the shared advanced options and actions. Shown in the main window's quick dialog and
// in the quick popup; it has no title of its own.
#pragma once

#include "models/quick_download_form.h"
#include "widgets/new_download/download_form_controls.h"

#include <QWidget>

#include <functional>

namespace velmora {

class KitLabel;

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
    void showQueueMenu(QWidget* dropdown, bool later) { form_->showQueueMenu(dropdown, later); }

    KitTextArea* entryBox() const { return form_->entryBox(); }
    KitLabel* urlCountLabel() const { return form_->urlCountLabel(); }
    QWidget* deviceSection() const { return form_->deviceSection(); }
    KitSelect* deviceSelect() const { return form_->deviceSelect(); }
    DirPickerField* saveDirField() const { return form_->saveDirField(); }
    ThreadSelector* threadSelector() const { return form_->threadSelector(); }
    QWidget* renameSection() const { return form_->renameSection(); }
    KitInput* renameField() const { return form_->renameField(); }
    KitButton* advancedToggle() const { return form_->advancedToggle(); }
    DownloadAdvancedSection* advanced() const { return form_->advanced(); }
    DownloadActionRow* actions() const { return form_->actions(); }

private:
    void build();

    QuickDownloadFormState* state_;
    Options options_;
    DownloadFormControls* form_;
};

}  // namespace velmora
