// The status bar's speed-limit popover: a switch, preset chips and a custom field for the
// download limit and for the upload limit.
#pragma once

class QWidget;

namespace velmora {

class SettingsProvider;
class StatusBar;

QWidget* makeSpeedLimitPopover(StatusBar* bar, SettingsProvider& settings);

}  // namespace velmora
