// Small pieces shared by the webhook screens.
#pragma once

#include "widgets/kit/kit_control.h"
#include "widgets/kit/kit_style.h"
#include "widgets/webhooks/webhook_texts.h"

#include <QLabel>

#include <functional>

namespace velmora {

class WebhookSpinner;

QFont webhookMonoFont(const QWidget* widget, double pixelSize);
QColor webhookToneColor(const KitContext& k, WebhookTone tone);

// A small outlined pill with one line of text.
class WebhookPill : public QWidget {
public:
    using ColorFn = std::function<QColor(const KitContext&)>;
    WebhookPill(const QString& text, ColorFn color, bool mono = false, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    const QString& text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont font() const;
    QString text_;
    ColorFn color_;
    bool mono_;
};

// A small outlined text button; busy shows a spinner and takes no tap.
class WebhookMiniButton : public KitControl {
public:
    WebhookMiniButton(const QString& label, std::function<void()> action, bool danger = false,
                      bool busy = false, QWidget* parent = nullptr);
    const QString& label() const { return label_; }
    bool isBusy() const { return busy_; }
    bool isDanger() const { return danger_; }

protected:
    QSizeF logicalSizeHint() const override;
    void activate() override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString label_;
    std::function<void()> action_;
    bool danger_;
    bool busy_;
    WebhookSpinner* spinner_ = nullptr;
};

// Selectable, non-editable monospaced text in the muted colour; texts from outside stay plain.
class SelectableMonoText : public QLabel {
public:
    SelectableMonoText(const QString& text, double pixelSize, double lineHeight,
                       QWidget* parent = nullptr);
    void setMonoText(const QString& text);
    const QString& monoText() const { return raw_; }

protected:
    bool event(QEvent* event) override;

private:
    void applyStyle();
    double px_;
    double lineHeight_;
    QString raw_;
};

// A label that never reads its text as rich text.
QLabel* plainLabel(QLabel* label);

}  // namespace velmora
