// The toast host: short self-dismissing messages stacked at the bottom-right corner of a UI
// instance's window, above pages and dialogs. The shell makes one per window; screens reach it
// with `VelmSonner::of(widget)` and call `show`.
#pragma once

#include "base/clock.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace velmora {

class KitAnimation;

enum class ToastVariant { primary, destructive };

struct Toast {
    QString title;
    std::optional<QString> description;
    ToastVariant variant = ToastVariant::primary;
    // Absent: 5 s.
    std::optional<int> durationMs;
};

using ToastId = quint64;

class VelmSonnerState : public QObject {
    Q_OBJECT

public:
    static constexpr int kDefaultDurationMs = 5000;
    static constexpr int kAnimationMs = 200;

    ~VelmSonnerState() override;

    // Shows the toast at once (200 ms entry) and hides it after its lifetime; returns its id.
    ToastId show(const Toast& toast);
    // Hides the toast with that id; `done` runs after the hide animation. Unknown ids are ignored.
    void hide(ToastId id, std::function<void()> done = {});

    struct EntryView {
        ToastId id;
        Toast toast;
        double shown;      // the entry animation's value, 0..1
        bool timerActive;  // its lifetime is running
    };
    // The visible toasts, oldest first.
    std::vector<EntryView> entries() const;

    // The pointer entered or left the column of toasts.
    void pauseTimers();
    void resumeTimers();

    QWidget* host() const { return host_; }
    QWidget* column() const;

signals:
    void entriesChanged();

protected:
    explicit VelmSonnerState(QWidget* host);

private:
    struct Entry;
    Entry* find(ToastId id) const;
    void startTimer(Entry& entry);
    void removeNow(ToastId id);
    void relayout();

    friend class ToastColumn;
    QPointer<QWidget> host_;
    std::vector<std::unique_ptr<Entry>> entries_;
    ToastId nextId_ = 1;
    class ToastColumn* column_ = nullptr;
};

// The host element: installs the toast host on `host` (a UI instance's top-level widget).
class VelmSonner final : public VelmSonnerState {
    Q_OBJECT

public:
    explicit VelmSonner(QWidget* host);

    // The host of the window that holds `context`. No host there is a programming error: throws
    // std::logic_error.
    static VelmSonnerState& of(const QWidget* context);
    static VelmSonnerState* find(const QWidget* context);
};

}  // namespace velmora
