/*
 * Builds one column with a switch that writes its setting when toggled and is read back on the
 * provider's changed signal, followed by an optional card which a factory in the links creates.
 */
#include "widgets/settings/notify_section.h"

#include "i18n/locale_scope.h"
#include "models/screen_links.h"
#include "models/settings_provider.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/settings/settings_blocks.h"

#include <QVBoxLayout>

namespace velmora {

NotifyContent::NotifyContent(SettingsProvider& settings, const HomeLinks& links,
                             DownloadController* controller, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    const S s = LocaleScope::of(parent ? parent : this);
    complete_ = new KitSwitch();
    // Set before toggled is connected, so the initial value is not written back.
    complete_->setChecked(settings_.notifyOnComplete());
    connect(complete_, &KitSwitch::toggled, this,
            [this](bool on) { settings_.setNotifyOnComplete(on); });
    connect(&settings_, &SettingsProvider::changed, this,
            [this] { complete_->setChecked(settings_.notifyOnComplete()); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The scale is applied once, at construction, and a fraction is dropped: 17.5 becomes 17.
    layout->setSpacing(int(kSectionSpacing * kitScale(parent ? parent : this)));
    layout->addWidget(
        new SettingsGroup(s.notifyGroupSystem(), std::nullopt,
                          QList<QWidget*>{new SettingRow(s.notifyOnComplete(),
                                                         s.notifyOnCompleteDesc(), complete_)}));
    if (links.makeWebhookSettings) {
        // The factory may be absent or return null; in both cases webhooks_ is null. The
        // controller is only passed on, not kept.
        webhooks_ = links.makeWebhookSettings(settings_, controller, this);
        if (webhooks_)
            layout->addWidget(webhooks_);
    }
    // Takes the spare height, so the cards stay at the top.
    layout->addStretch(1);
}

}  // namespace velmora
