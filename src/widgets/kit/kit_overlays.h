// Popovers, modal dialogs and side sheets of the kit, all hosted by the window's overlay layer.
#pragma once

#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/overlay_layer.h"

#include <QMarginsF>
#include <QPointer>
#include <QVBoxLayout>

#include <functional>
#include <optional>

namespace velmora {

// ---- placement (pure) ---------------------------------------------------------------------------

enum class PopoverSide { below, above };
enum class PopoverAlign { start, center, end };

struct PopoverPlacement {
    PopoverSide side = PopoverSide::below;
    PopoverAlign align = PopoverAlign::start;
    double gap = 6;
    // Space kept free at the window's edges.
    double margin = 4;
};

// The box of a popover of `box` size next to `anchor` (both logical, window coordinates), kept
// inside the window on all four sides. A popover that does not fit below goes above when there
// is more room there.
QRectF placePopover(const QRectF& anchor, const QSizeF& box, const QSizeF& window,
                    const PopoverPlacement& placement);

// The anchor's rectangle in the logical coordinates of its window's overlay layer.
QRectF logicalRectInWindow(const QWidget* widget, const QRect& local = {});

// ---- popover ------------------------------------------------------------------------------------

// Surface1 box with the default border, card radius and a soft shadow.
KitSurfaceStyle popoverSurfaceStyle(const KitContext& k, const QMarginsF& padding = {});

// Shows `content` in a popover at the anchor; a press outside closes it, and a click on one of
// `pressThrough` also reaches that widget. Escape closes it too.
OverlayEntry* showPopover(QWidget* anchor, QWidget* content, const PopoverPlacement& placement = {},
                          const QMarginsF& padding = {},
                          const std::vector<QWidget*>& pressThrough = {});

// ---- dialogs ------------------------------------------------------------------------------------

KitSurfaceStyle dialogSurfaceStyle(const KitContext& k, const QMarginsF& padding);

struct DialogOptions {
    // Box width in logical pixels.
    double width = 400;
    // A press on the veil closes the dialog without action.
    bool barrierDismissible = true;
    bool closeOnEscape = true;
    // Tallest the box grows (logical); the content scrolls or shrinks within it.
    std::optional<double> maxHeight;
    // Space between the box's edge and the content.
    QMarginsF padding{24, 24, 24, 24};
};

// A modal dialog over the theme's `dialog.barrier` veil, centred in the window, without opening
// or closing effects. `content` is taken over.
OverlayEntry* showKitDialog(QWidget* context, QWidget* content, const DialogOptions& options = {});

// The usual content of a dialog: a title, an optional description, a body and a row of action
// buttons at the bottom right.
class KitDialog : public QWidget {
    Q_OBJECT

public:
    explicit KitDialog(const QString& title, const QString& description = {},
                       QWidget* parent = nullptr);

    void setDescription(const QString& description);
    // Widgets between the description and the actions.
    QVBoxLayout* body() const { return body_; }
    KitButton* addAction(KitButtonVariant variant, const QString& text, const Icon& icon = {});
    // The dialog's overlay entry (set by `show`).
    OverlayEntry* entry() const { return entry_; }
    // Closes the dialog; does nothing when it is closed already.
    void close();
    // Opens the dialog in the window of `context`.
    OverlayEntry* show(QWidget* context, const DialogOptions& options = {});
    // Keys the dialog handles itself (Enter and the like); return true when handled.
    void setKeyHandler(std::function<bool(QKeyEvent*)> handler) {
        keyHandler_ = std::move(handler);
    }
    // Takes the keyboard focus once it is shown, so keys reach the handler at once.
    void setTakesFocus(bool takes);
    // The button that Enter presses (Ctrl+Enter inside a multi-line field) while it is enabled;
    // a focused button takes Enter itself.
    void setDefaultAction(KitButton* button);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class KitLabel* description_;
    QVBoxLayout* body_;
    QHBoxLayout* actions_;
    QPointer<OverlayEntry> entry_;
    std::function<bool(QKeyEvent*)> keyHandler_;
    bool takesFocus_ = false;
    QPointer<KitButton> defaultAction_;
};

// ---- side sheet ---------------------------------------------------------------------------------

// A panel along the window's right edge, full height, `width` logical pixels wide, over the veil.
OverlayEntry* showSideSheet(QWidget* context, QWidget* content, double width);

// ---- shortcut texts -----------------------------------------------------------------------------

// The modifier of a key as this platform shows and reads it: "Ctrl+A" on Linux, "⌘A" on macOS,
// where Qt's Control modifier is the Command key.
QString shortcutText(Qt::KeyboardModifiers modifiers, const QString& key);
// The hardware Control key (not Command on macOS).
Qt::KeyboardModifier hardwareControlModifier();

}  // namespace velmora
