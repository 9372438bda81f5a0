// Pieces the account screens share: labels that never read markup (texts from the cloud service
// and other devices are plain text), the rounded card, small icon tiles and pills, a clickable
// row, the account dialogs' frame, and the verification-code step of the account dialogs.
#pragma once

#include "i18n/s.h"
#include "widgets/common/busy_button.h"
#include "widgets/common/pill.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/overlay_layer.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QVBoxLayout;

namespace velmora {

// A theme-following label that shows its text as it is, never as markup.
KitLabel* plainLabel(const QString& text, double px, int weight, KitLabel::ColorFn color,
                     QWidget* parent = nullptr);
KitLabel* errorLabel(QWidget* parent, double px = 11.5);
QColor errorColor(const KitContext& k);
// A borderless square icon button with a tooltip.
KitButton* iconButton(const QString& icon, const QString& tooltip, QWidget* parent = nullptr);
// A tooltip over the whole widget; the text is read when it shows.
void setTooltip(QWidget* widget, std::function<QString()> text);
// Shows the error line with `text`, or hides it.
void showError(KitLabel* label, const std::optional<QString>& text);
// Cancel and confirm side by side, equal widths.
QHBoxLayout* buttonPair(QWidget* first, QWidget* second);

// A dot `side` px wide, in the success colour while the device is online, else muted.
class OnlineDot : public QWidget {
public:
    OnlineDot(bool online, int side, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool online_;
};

// The card around each block of the account section: first surface, medium border, dialog radius.
class AccountCard : public QWidget {
    Q_OBJECT

public:
    explicit AccountCard(QWidget* parent = nullptr);
    QVBoxLayout* body() const { return body_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* body_;
};

// A square tile with an icon in the middle.
class IconTile : public QWidget {
    Q_OBJECT

public:
    IconTile(QString icon, double side, double iconPx, QWidget* parent = nullptr);
    void setIcon(const QString& icon);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString icon_;
    double side_;
    double iconPx_;
};

// A 1 px line in the faded border colour that starts `inset` logical pixels from the left.
class InsetDivider : public QWidget {
    Q_OBJECT

public:
    explicit InsetDivider(double inset, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double inset_;
};

// A row that runs its action on a click anywhere on it, with the hand pointer.
class ClickableRow : public QWidget {
    Q_OBJECT

public:
    explicit ClickableRow(std::function<void()> onClick, QWidget* parent = nullptr);
    void click() {
        if (onClick_)
            onClick_();
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> onClick_;
    bool hover_ = false;
};

// The frame of every account dialog: a title that can change with the step and a body. The
// dialog is alive until its overlay closes; `isOpen` turns false at once, so that an answer
// arriving after the close is dropped.
class AccountDialog : public QWidget {
    Q_OBJECT

public:
    explicit AccountDialog(const QString& title, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    QString title() const;
    QVBoxLayout* body() const { return body_; }
    bool isOpen() const { return open_; }
    void close();
    // Opens it in the window of `context` at most `width` wide.
    void open(QWidget* context, double width, bool dismissible = true,
              std::optional<double> maxHeight = std::nullopt);
    OverlayEntry* entry() const { return entry_; }

signals:
    void closed();

private:
    KitLabel* title_;
    QVBoxLayout* body_;
    QPointer<OverlayEntry> entry_;
    bool open_ = false;
};

// Runs `fn` only while the dialog is still open: the guard of every late cloud answer.
template <typename Dialog, typename Fn>
auto whileOpen(Dialog* dialog, Fn fn) {
    return [guard = QPointer<Dialog>(dialog), fn = std::move(fn)](auto&&... args) mutable {
        if (guard && guard->isOpen())
            fn(std::forward<decltype(args)>(args)...);
    };
}

// A dialog that edits one name: the field, an error line, cancel and confirm. A blank or too long
// name shows `invalidText`; otherwise `send` asks the service and the dialog stays busy until
// `failed` or the close.
class NameEditDialog : public AccountDialog {
    Q_OBJECT

public:
    KitInput* input() const { return input_; }
    const std::optional<QString>& errorText() const { return errorText_; }
    bool busy() const { return busy_; }
    void submit();

protected:
    NameEditDialog(const QString& title, const QString& name, int maxLength, QString invalidText,
                   QWidget* parent);
    virtual void send(const QString& name) = 0;
    void failed(const std::exception_ptr& error);

private:
    void refresh();
    int maxLength_;
    QString invalidText_;
    KitInput* input_;
    KitLabel* error_;
    KitButton* cancel_;
    KitButton* confirm_;
    bool busy_ = false;
    std::optional<QString> errorText_;
};

// A primary (or other) button that shows a spinner in place of its label while busy.
class SpinnerButton : public BusyButton {
    Q_OBJECT

public:
    SpinnerButton(KitButtonVariant variant, const QString& label, QWidget* parent = nullptr);
    void setSpinning(bool spinning);

private:
    QString label_;
};

// ---- verification-code step ---------------------------------------------------------------------

struct CodeVerifyValues {
    QString subtitle;
    qint64 expiresIn = 0;
    qint64 resendIn = 0;
    bool busy = false;
    std::optional<QString> errorText;
};

// What the form shows for its values.
struct CodeVerifyView {
    QString expiryText;
    QString resendLabel;
    bool resendEnabled = false;
    bool inputsEnabled = true;
    bool spinner = false;
};
CodeVerifyView codeVerifyView(const S& s, const CodeVerifyValues& values);

// The code step of the account dialogs. It keeps no state: the host owns the code field and
// every value, and hands them over again on each change.
class CodeVerifyForm : public QWidget {
    Q_OBJECT

public:
    CodeVerifyForm(KitInput* codeField, std::function<void()> onResend,
                   std::function<void()> onSubmit, std::function<void()> onBack,
                   QWidget* parent = nullptr);
    void setValues(const CodeVerifyValues& values);
    // Puts the code field back in its place (a host that also shows it elsewhere took it away).
    void adoptCodeField();

    KitLabel* subtitleLabel() const { return subtitle_; }
    KitLabel* expiryLabel() const { return expiry_; }
    KitButton* resendButton() const { return resend_; }
    KitLabel* errorText() const { return error_; }
    KitButton* backButton() const { return back_; }
    SpinnerButton* submitButton() const { return submit_; }

private:
    KitInput* code_;
    class QVBoxLayout* column_;
    KitLabel* subtitle_;
    KitLabel* expiry_;
    KitButton* resend_;
    KitLabel* error_;
    KitButton* back_;
    SpinnerButton* submit_;
};

}  // namespace velmora
