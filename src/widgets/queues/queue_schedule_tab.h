// The queue manager's schedule tab: the switch, the start and stop time fields with their grid
// panel, the weekday chips, the summary line and the refusal message. It edits the schedule part
// of the dialog's fields and reports each change; nothing is sent from here.
#pragma once

#include "widgets/kit/kit_control.h"
#include "widgets/queues/queue_manager_logic.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace velmora {

class ChoiceChip;
class KitButton;
class KitLabel;
class KitSwitch;
class OverlayEntry;

// A time of day shown as HH:MM, or a placeholder; a tap opens the grid panel, and the clear
// button at its end (shown while a time is set and the field is enabled) empties it.
class TimePickerField : public KitControl {
    Q_OBJECT

public:
    TimePickerField(const QString& placeholder, std::function<void(const QString&)> onChange,
                    QWidget* parent = nullptr);

    void setValue(const QString& value);
    const QString& value() const { return value_; }
    // Disabled: half opacity, the normal cursor, taps do nothing.
    void setActive(bool active);
    bool isActive() const { return active_; }
    // What the field shows: "07:05" for 7:05, or the placeholder.
    QString shownText() const;
    bool showsClearButton() const;
    // The clear button's box, logical pixels in the field.
    QRectF clearButtonRect() const;

    // Opens the panel below (or above) the field; nothing when the field is not laid out yet.
    void openPanel();
    OverlayEntry* panelEntry() const { return panel_; }

protected:
    QSizeF logicalSizeHint() const override { return {160, 32}; }
    void activate() override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString value_;
    QString placeholder_;
    bool active_ = true;
    std::function<void(const QString&)> onChange_;
    std::optional<QPointF> releasedAt_;
    QPointer<OverlayEntry> panel_;
};

// The floating card with the hour and minute grids and the cancel and confirm buttons.
class TimeGridPanel : public QWidget {
    Q_OBJECT

public:
    TimeGridPanel(std::optional<int> hour, std::optional<int> minute,
                  std::function<void(int hour, int minute)> onConfirm,
                  std::function<void()> onClose, QWidget* parent = nullptr);

    std::optional<int> hour() const { return hour_; }
    std::optional<int> minute() const { return minute_; }
    // Cells in order: 24 hours, then 12 minutes.
    QList<KitControl*> cells() const { return cells_; }
    KitButton* confirmButton() const { return confirm_; }
    KitButton* cancelButton() const { return cancel_; }
    void confirm();

private:
    void choose(bool isHour, int value);

    std::optional<int> hour_;
    std::optional<int> minute_;
    std::function<void(int, int)> onConfirm_;
    std::function<void()> onClose_;
    QList<KitControl*> cells_;
    KitButton* confirm_ = nullptr;
    KitButton* cancel_ = nullptr;
};

class QueueScheduleTab : public QWidget {
    Q_OBJECT

public:
    // `fields` and `error` belong to the dialog and outlive the tab; `changed` runs after each
    // edit made here.
    QueueScheduleTab(QueueManagerFields& fields, QString& error, std::function<void()> changed,
                     QWidget* parent = nullptr);

    // Shows the fields and the message as they are now.
    void sync();

    KitSwitch* scheduleSwitch() const { return switch_; }
    TimePickerField* startField() const { return start_; }
    TimePickerField* stopField() const { return stop_; }
    // Monday first: chip i stands for bit i of the days mask.
    const QList<ChoiceChip*>& dayChips() const { return days_; }
    KitLabel* summaryLabel() const { return summary_; }
    KitLabel* errorLabel() const { return error_; }

private:
    void timeChanged(QString* target, const QString& value);

    QueueManagerFields& fields_;
    QString& errorText_;
    std::function<void()> changed_;
    KitSwitch* switch_ = nullptr;
    TimePickerField* start_ = nullptr;
    TimePickerField* stop_ = nullptr;
    QList<ChoiceChip*> days_;
    QWidget* summaryRow_ = nullptr;
    class SummaryGlyph* summaryGlyph_ = nullptr;
    KitLabel* summary_ = nullptr;
    KitLabel* error_ = nullptr;
};

}  // namespace velmora
