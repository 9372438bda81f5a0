// Remembers the main window's position, size and maximised state across runs and restores them,
// within fixed bounds, before the window is first shown.
#pragma once

#include "platform/window_control.h"

#include <QRectF>

#include <memory>
#include <optional>

class QWidget;

namespace velmora {

class Timer;

class WindowStateService {
public:
    static constexpr double kDefaultWidth = 1280;
    static constexpr double kDefaultHeight = 720;
    static constexpr double kMinWidth = 900;
    static constexpr double kMinHeight = 500;
    static constexpr double kMinPosition = -500;
    static constexpr double kMaxPosition = 20000;
    static constexpr int kSaveDebounceMs = 500;

    static WindowStateService& instance();
    static void resetForTests();
    ~WindowStateService();

    // The window whose bounds are saved and restored.
    void setWindow(std::unique_ptr<WindowControl> window);
    // Convenience: controls `window` and follows its moves, resizes and maximised state.
    void attach(QWidget* window);

    void loadState();
    void applyState();

    // The saved size with the defaults and lower bounds applied.
    double savedWidth() const;
    double savedHeight() const;
    bool isMaximized() const { return isMaximized_; }

    void onMaximized();
    void onUnmaximized();
    // Saves 500 ms after the last call.
    void debounceSave();
    // Saves at once, also while the window is hidden or minimised, and flushes the store.
    void saveNow();
    void dispose();

private:
    WindowStateService() = default;
    void save(bool forced);

    std::unique_ptr<WindowControl> window_;
    std::optional<double> savedLeft_, savedTop_, savedWidth_, savedHeight_;
    bool savedMaximized_ = false;
    bool isMaximized_ = false;
    std::optional<QRectF> lastNormalBounds_;
    std::unique_ptr<Timer> debounce_;
};

}  // namespace velmora
