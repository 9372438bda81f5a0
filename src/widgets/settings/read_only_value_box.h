// A value shown in a field-like frame that cannot be edited, selected or copied ("—" when
// empty), and its labelled form. A section that offers copying puts its own button beside it.
#pragma once

#include <QColor>
#include <QWidget>

namespace velmora {

class KitLabel;
struct KitContext;

class ReadOnlyValueBox : public QWidget {
    Q_OBJECT

public:
    explicit ReadOnlyValueBox(const QString& value = {}, QWidget* parent = nullptr);
    void setValue(const QString& value);
    const QString& value() const { return value_; }
    // What the box shows, and in which colour.
    QString shownText() const;
    QColor textColor(const KitContext& k) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString value_;
};

// A label at the left and a read-only box taking the rest of the row.
class ReadOnlyLabeledField : public QWidget {
    Q_OBJECT

public:
    ReadOnlyLabeledField(const QString& label, const QString& value, QWidget* parent = nullptr);
    ReadOnlyValueBox* box() const { return box_; }

private:
    ReadOnlyValueBox* box_;
};

}  // namespace velmora
