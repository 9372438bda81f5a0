// The one in-window overlay layer of a top-level window. Dialogs, context menus, popovers, side
// sheets and tooltips are widgets stacked over the window's content, each optionally over a
// barrier that covers the whole window: a veil for modal dialogs, a transparent one for menus and
// popovers. Toasts stay above all of them. Nothing here opens a native window, so offscreen
// tests see exactly what users see.
#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <vector>

namespace velmora {

class OverlayLayer;

struct OverlayOptions {
    // Covers the window under the content; none for tooltips.
    bool barrier = true;
    QColor barrierColor = Qt::transparent;
    // A primary or secondary press on the barrier closes the entry.
    bool dismissOnBarrier = true;
    // The content takes the keyboard focus, and gets it back from the window while open. Entries
    // with a barrier always do: keys must not reach the window under them.
    bool takeFocus = false;
    // Escape closes the entry (the newest one first: the key goes to the focused entry).
    bool closeOnEscape = false;
    // Widgets under the barrier that also get the click whose press closed the entry (the other
    // chips of a row whose chips each open a popover).
    std::vector<QPointer<QWidget>> pressThrough;
    // Where the content goes, given the window's (logical widget) size and the content's size
    // hint; recomputed when the window resizes. Default: centred.
    std::function<QRect(const QSize& window, const QSize& content)> place;
};

// One open overlay. Closing it removes the barrier and deletes the content.
class OverlayEntry : public QObject {
    Q_OBJECT

public:
    QWidget* content() const { return content_; }
    bool isOpen() const { return open_; }
    // Entries with a barrier are modal for the window below (dialogs, menus, popovers); tooltips
    // and dropdowns without one are not.
    bool hasBarrier() const { return options_.barrier; }
    // Closes the entry; `onClosed` runs once. Safe to call more than once.
    void close();
    // Places the content again (after its size hint changed).
    void relayout();

signals:
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class OverlayLayer;
    OverlayEntry(OverlayLayer* layer, QWidget* content, OverlayOptions options);
    ~OverlayEntry() override;

    OverlayLayer* layer_;
    QPointer<QWidget> content_;
    QPointer<QWidget> barrier_;
    QPointer<QWidget> previousFocus_;
    OverlayOptions options_;
    bool open_ = true;
};

class OverlayLayer : public QObject {
    Q_OBJECT

public:
    // The layer of the top-level window that holds `widget`; made on first use.
    static OverlayLayer& of(QWidget* widget);
    // The layer of that window when one exists.
    static OverlayLayer* find(const QWidget* widget);

    QWidget* host() const { return host_; }

    // Shows `content` (taken over; deleted when the entry closes) above everything open.
    OverlayEntry* push(QWidget* content, OverlayOptions options);
    // Open entries, oldest first.
    const std::vector<OverlayEntry*>& entries() const { return entries_; }
    OverlayEntry* topEntry() const { return entries_.empty() ? nullptr : entries_.back(); }
    // Closes every entry, newest first.
    void closeAll();

    // A widget that stays above every entry (the toast column).
    void setTopmost(QWidget* widget);
    void raiseTopmost();

    // The host's size in logical pixels (divided by the interface scale).
    QSize logicalSize() const;

signals:
    void entriesChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit OverlayLayer(QWidget* host);
    void remove(OverlayEntry* entry);
    void layoutEntry(OverlayEntry* entry);
    // The newest entry with a barrier: nothing under it may hold the keyboard focus.
    OverlayEntry* modalEntry() const;
    // Focus that moved under the modal entry (a button in it was disabled, its content hidden)
    // goes back into it.
    void keepFocusAbove(QWidget* old, QWidget* now);

    friend class OverlayEntry;
    QWidget* host_;
    std::vector<OverlayEntry*> entries_;
    QPointer<QWidget> topmost_;
    bool movingFocus_ = false;
};

// Keeps `rect` inside `bounds` on all four sides (a rectangle larger than the bounds keeps its
// top-left corner at the bounds' top-left).
QRect clampRectInto(const QRect& rect, const QRect& bounds);

}  // namespace velmora
