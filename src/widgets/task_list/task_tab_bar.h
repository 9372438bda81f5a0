// The slot between the header and the task list: empty while manage mode is off, the manage-mode
// bar (select-all toggle, checked count, batch actions) while it is on.
#pragma once

#include "widgets/kit/kit_control.h"

#include <QWidget>

#include <functional>

class QScrollArea;

namespace velmora {

class DownloadController;

// A 28 px row of an icon and a label in one colour; disabled without an action.
class ManageButton : public KitControl {
    Q_OBJECT

public:
    using ColorFn = std::function<QColor(const KitContext&)>;
    explicit ManageButton(QWidget* parent = nullptr);
    void set(const QString& icon, const QString& label, ColorFn color,
             std::function<void()> action);
    const QString& label() const { return label_; }

protected:
    QSizeF logicalSizeHint() const override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString icon_;
    QString label_;
    ColorFn color_;
};

class TaskTabBar : public QWidget {
    Q_OBJECT

public:
    explicit TaskTabBar(DownloadController& controller, QWidget* parent = nullptr);

    ManageButton* selectToggle() const { return toggle_; }
    ManageButton* cleanStaleButton() const { return cleanStale_; }
    ManageButton* deleteButton() const { return delete_; }
    ManageButton* deleteWithFilesButton() const { return deleteFiles_; }
    ManageButton* cancelButton() const { return cancel_; }
    QString countText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void relayout();

    DownloadController& controller_;
    ManageButton* toggle_;
    class CountChip* chip_;
    QScrollArea* actions_;
    ManageButton* cleanStale_;
    ManageButton* delete_;
    ManageButton* deleteFiles_;
    ManageButton* cancel_;
};

}  // namespace velmora
