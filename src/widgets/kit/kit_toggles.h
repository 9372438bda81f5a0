// Two-state and choice controls of the kit: switch, check box, chip and segmented control.
#pragma once

#include "widgets/kit/animation.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_control.h"

#include <QList>
#include <QVariant>

namespace velmora {

class KitSwitch : public KitControl {
    Q_OBJECT

public:
    explicit KitSwitch(QWidget* parent = nullptr);
    bool isChecked() const { return checked_; }
    // Changes the state without emitting `toggled`.
    void setChecked(bool checked);

signals:
    void toggled(bool checked);

protected:
    QSizeF logicalSizeHint() const override { return {36, 20}; }
    void activate() override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool checked_ = false;
    KitAnimation thumb_{120};
};

class KitCheckBox : public KitControl {
    Q_OBJECT

public:
    explicit KitCheckBox(const QString& label = {}, QWidget* parent = nullptr);
    bool isChecked() const { return checked_; }
    void setChecked(bool checked);
    void setLabel(const QString& label);

signals:
    void toggled(bool checked);

protected:
    QSizeF logicalSizeHint() const override;
    void activate() override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool checked_ = false;
    QString label_;
};

// A pill that is selected or not; optional trailing icon.
class KitChip : public KitControl {
    Q_OBJECT

public:
    explicit KitChip(const QString& text, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    void setTrailingIcon(const Icon& icon);

protected:
    QSizeF logicalSizeHint() const override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    bool selected_ = false;
    Icon trailing_;
};

// Equal segments on a track; one of them current. Left and Right move the choice.
class KitSegmentedControl : public KitControl {
    Q_OBJECT

public:
    struct Segment {
        QVariant value;
        QString label;
    };
    explicit KitSegmentedControl(QWidget* parent = nullptr);
    void setSegments(QList<Segment> segments);
    void setCurrent(const QVariant& value);
    QVariant current() const { return current_; }
    // Disabled: drawn at 40 % and ignores taps.
    void setInteractive(bool interactive);
    // The segment under a logical x, or -1.
    int segmentAt(double logicalX) const;

signals:
    // Every tap on a segment, also on the current one.
    void segmentTapped(const QVariant& value);

protected:
    QSizeF logicalSizeHint() const override { return {200, 28}; }
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QList<Segment> segments_;
    QVariant current_;
    bool interactive_ = true;
};

}  // namespace velmora
