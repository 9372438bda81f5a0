// The status bar's proxy popover: the proxy modes with what each would use, and the way to the
// proxy settings.
#pragma once

#include <functional>

class QWidget;

namespace velmora {

class SettingsProvider;
class StatusBar;

// `onConfigure` is empty where no settings page exists; `relayout` runs when the popover's height
// changes.
QWidget* makeProxyPopover(StatusBar* bar, SettingsProvider& settings,
                          std::function<void()> onConfigure, std::function<void()> relayout);

}  // namespace velmora
