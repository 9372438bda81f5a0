// The kit's select box: a field-styled box showing the chosen option, opening a list of options
// below it. Keyboard: Space, Enter or Down opens; Up and Down move; Enter chooses; Escape closes.
#pragma once

#include "widgets/kit/kit_control.h"
#include "widgets/kit/overlay_layer.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QVariant>

namespace velmora {

struct KitSelectOption {
    QVariant value;
    QString label;
    // A second line in the muted colour under the label.
    QString detail;
    // A row that cannot be chosen is drawn muted.
    bool enabled = true;
    // The label in the muted colour (an offline device).
    bool muted = false;
    // Small tags after the label.
    QStringList tags;
};

class KitSelect : public KitControl {
    Q_OBJECT

public:
    explicit KitSelect(QWidget* parent = nullptr);

    void setOptions(QList<KitSelectOption> options);
    const QList<KitSelectOption>& options() const { return options_; }
    // The value shown; an unknown value shows `closedLabel` or nothing.
    void setValue(const QVariant& value);
    QVariant value() const { return value_; }
    // Text of the closed box instead of the option's label.
    void setClosedLabel(std::optional<QString> label);
    const std::optional<QString>& closedLabel() const { return closedLabel_; }
    // Drops an open list and any choice in progress (a new identity of the control).
    void reset();

    bool isOpen() const { return entry_ != nullptr; }
    void open();
    // A set size is the least width taken: the texts of the closed box are never cut.
    QSize sizeHint() const override;
    // Chooses an option as a click in the list would; rows that cannot be chosen are ignored.
    void choose(int index);

signals:
    // The user chose an option (also the one already shown).
    void chosen(const QVariant& value);

protected:
    QSizeF logicalSizeHint() const override;
    void activate() override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The widest text the closed box may show, with its padding and chevron (logical).
    double labelsWidth() const;

    QList<KitSelectOption> options_;
    QVariant value_;
    std::optional<QString> closedLabel_;
    QPointer<OverlayEntry> entry_;
};

// A spinning progress ring.
class KitSpinner : public QWidget {
public:
    explicit KitSpinner(double logicalSize = 16, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    void setColor(std::optional<QColor> color) { color_ = color; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double size_;
    std::optional<QColor> color_;
    std::unique_ptr<class KitAnimation> spin_;
};

}  // namespace velmora
