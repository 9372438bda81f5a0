// The status bar's popover of the shutdown after downloads: the switch, the countdown with its
// cancel button, delay chips and a minutes field.
#pragma once

#include <functional>

class QWidget;

namespace velmora {

class DownloadController;
class StatusBar;

// `relayout` runs when the popover's height changes.
QWidget* makeShutdownPopover(StatusBar* bar, DownloadController& controller,
                             std::function<void()> relayout);

}  // namespace velmora
