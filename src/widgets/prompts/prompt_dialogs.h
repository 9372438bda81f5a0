// The dialogs of the engine's three questions: torrent files, stream quality and resolver
// variant. Each sends exactly one answer: its button's, or on any other way out (Escape, the
// window going) the dismissal's: -1 for files and variants, the selected quality for a stream.
#pragma once

#include "bindings/messages.h"
#include "models/bt_file_selection.h"
#include "services/prompt_services.h"
#include "widgets/kit/kit_overlays.h"

#include <QList>
#include <QPointer>

#include <functional>

namespace velmora {

class BtFileSelectionView;

// The first answer goes; every later one, the dismissal's included, is dropped.
class PromptAnswer {
public:
    explicit PromptAnswer(std::function<void()> onDismiss) : onDismiss_(std::move(onDismiss)) {}
    bool answered() const { return answered_; }
    void send(const std::function<void()>& fn) {
        if (answered_)
            return;
        answered_ = true;
        fn();
    }
    void dismiss() { send(onDismiss_); }

private:
    std::function<void()> onDismiss_;
    bool answered_ = false;
};

// The base of the three: the answer, its dismissal when the dialog goes, and `onClosed`.
class PromptDialog : public KitDialog {
    Q_OBJECT

public:
    PromptDialog(std::function<void()> onDismiss, std::function<void()> onClosed);
    ~PromptDialog() override;
    // Shows it without animation over a barrier a press does not dismiss.
    void open(QWidget* context, double width);
    bool answered() const { return answer_.answered(); }

protected:
    bool event(QEvent* event) override;
    // The dismissal's answer now; for a subclass whose answer reads its own members.
    void dismissNow() { answer_.dismiss(); }
    // Sends with `fn` and closes; nothing after the first answer.
    void answerAndClose(const std::function<void()>& fn);

private:
    // The dismissal's answer unless one went, then `onClosed`; once.
    void finish();

    PromptAnswer answer_;
    std::function<void()> onClosed_;
};

class BtFileSelectionDialog : public PromptDialog {
    Q_OBJECT

public:
    BtFileSelectionDialog(const QString& taskId, const QList<bindings::BtFileEntry>& files,
                          std::function<void()> onClosed);
    BtFileSelectionView* view() const { return view_; }
    KitButton* confirmButton() const { return confirm_; }
    KitButton* cancelButton() const { return cancel_; }
    const BtSelection& selection() const { return selection_; }
    void setSelection(const BtSelection& selection);
    void confirm();
    void cancel();

private:
    QString taskId_;
    QList<bindings::BtFileEntry> files_;
    BtSelection selection_;
    BtFileSelectionView* view_;
    KitButton* confirm_;
    KitButton* cancel_;
};

// One choice of a quality or variant: a radio mark, a title, an optional detail and badge.
class PromptOptionTile : public QWidget {
    Q_OBJECT

public:
    struct Content {
        QString title;
        QString detail;
        // The detail beside the title (quality) instead of under it (variant).
        bool detailInline = false;
        bool best = false;
    };
    PromptOptionTile(Content content, std::function<void()> onTap, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    const Content& content() const { return content_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    Content content_;
    std::function<void()> onTap_;
    bool selected_ = false;
};

// Shared by the quality and variant dialogs: tiles with one selected, and a confirm button.
class OptionPromptDialog : public PromptDialog {
    Q_OBJECT

public:
    using PromptDialog::PromptDialog;
    const QList<PromptOptionTile*>& tiles() const { return tiles_; }
    // Position in the engine's list of the selected option; -1 with no options.
    int selectedPosition() const { return selected_; }
    // A tap on the tile at `tilePos` (display order).
    void choose(int tilePos);
    KitButton* confirmButton() const { return confirm_; }
    virtual void confirm() = 0;

protected:
    // `order`: engine positions in display order.
    void build(const QString& title, const QString& description,
               const QList<PromptOptionTile::Content>& contents, const QList<int>& order,
               int initial);

private:
    QList<PromptOptionTile*> tiles_;
    QList<int> order_;
    int selected_ = -1;
    KitButton* confirm_ = nullptr;
};

class HlsQualityDialog : public OptionPromptDialog {
    Q_OBJECT

public:
    HlsQualityDialog(const QString& taskId, const QList<bindings::HlsQualityOption>& options,
                     std::function<void()> onClosed);
    ~HlsQualityDialog() override;
    void confirm() override;

private:
    void sendSelected();
    QString taskId_;
    QList<bindings::HlsQualityOption> options_;
};

class ResolveVariantDialog : public OptionPromptDialog {
    Q_OBJECT

public:
    ResolveVariantDialog(const QString& taskId, qint64 defaultIndex,
                         const QList<bindings::ResolveVariantOption>& options,
                         std::function<void()> onClosed);
    void confirm() override;

private:
    QString taskId_;
    QList<bindings::ResolveVariantOption> options_;
};

// The prompt services' dialogs, over the content `context` gives (null while there is none).
class ScreenPromptDialogs final : public PromptDialogHost {
public:
    explicit ScreenPromptDialogs(std::function<QWidget*()> context)
        : context_(std::move(context)) {}
    QWidget* context() const override { return context_ ? context_() : nullptr; }
    void showBtFileSelection(QWidget* context, const QString& taskId,
                             const QList<bindings::BtFileEntry>& files,
                             std::function<void()> onClosed) override;
    void showHlsQuality(QWidget* context, const QString& taskId,
                        const QList<bindings::HlsQualityOption>& options,
                        std::function<void()> onClosed) override;
    void showResolveVariant(QWidget* context, const QString& taskId, qint64 defaultIndex,
                            const QList<bindings::ResolveVariantOption>& options,
                            std::function<void()> onClosed) override;

private:
    std::function<QWidget*()> context_;
};

BtFileSelectionDialog* showBtFileSelectionDialog(QWidget* context, const QString& taskId,
                                                 const QList<bindings::BtFileEntry>& files,
                                                 std::function<void()> onClosed = {});
HlsQualityDialog* showHlsQualityDialog(QWidget* context, const QString& taskId,
                                       const QList<bindings::HlsQualityOption>& options,
                                       std::function<void()> onClosed = {});
ResolveVariantDialog* showResolveVariantDialog(QWidget* context, const QString& taskId,
                                               qint64 defaultIndex,
                                               const QList<bindings::ResolveVariantOption>& options,
                                               std::function<void()> onClosed = {});

}  // namespace velmora
