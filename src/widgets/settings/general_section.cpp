/*
 * Builds a page of switch rows, where a row ties a getter of the settings provider to the code
 * that runs when the user flips it. The constructor creates the rows through addSwitch, which also
 * records them in rows_, and then hands them to titled groups. A toggle goes out to the provider
 * or to a callback in the links; the changed signals of the provider and of the device sources
 * come back into refresh, which reads the getters again and sets the switches. The provider and
 * the links are held by reference, so both must outlive the page.
 */
#include "widgets/settings/general_section.h"

#include "i18n/locale_scope.h"
#include "models/screen_links.h"
#include "models/settings_provider.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/settings/category_manager.h"
#include "widgets/settings/settings_blocks.h"
#include "widgets/sidebar/sidebar_logic.h"

#include <QPointer>
#include <QVBoxLayout>

namespace velmora {

GeneralContent::GeneralContent(SettingsProvider& settings, const HomeLinks& links, QWidget* parent)
    : QWidget(parent), settings_(settings), links_(links) {
    // The texts are taken once, here. refresh renews the switch states but not the titles and
    // descriptions.
    const S s = LocaleScope::of(parent ? parent : this);
    SettingsProvider* p = &settings_;

    // Turns a getter into a closure that is called again on each refresh, so a row shows the live
    // value and not the one from construction. The pointers are captured by value because the
    // closure outlives this constructor.
    auto bind = [p](bool (SettingsProvider::*getter)() const) {
        return [p, getter] { return (p->*getter)(); };
    };
    auto set = [p](void (SettingsProvider::*setter)(bool)) {
        return [p, setter](bool v) { (p->*setter)(v); };
    };

    // Start-up at login has its own handler because its setter reports success or failure through
    // a callback; the other two rows write their setting directly.
    QList<QWidget*> startup = {
        addSwitch(s.autoStartup(), s.autoStartupDesc(), bind(&SettingsProvider::autoStartup),
                  [this](bool v) { changeAutoStartup(v); }),
        addSwitch(s.closeToTray(), s.closeToTrayDesc(), bind(&SettingsProvider::closeToTray),
                  set(&SettingsProvider::setCloseToTray)),
        addSwitch(s.startMinimizedToTray(), s.startMinimizedToTrayDesc(),
                  bind(&SettingsProvider::startMinimizedToTray),
                  set(&SettingsProvider::setStartMinimizedToTray)),
    };

    // The group ends up with seven rows when the floating ball service is linked, and with five
    // otherwise.
    QList<QWidget*> system;
    // The ball's rows work through its service, which its own part of the application links.
    if (links_.setFloatingBallEnabled) {
        // This points at the caller's links object, not at a copy, so the callbacks use whatever
        // it holds when the switch is flipped.
        const HomeLinks* l = &links_;
        system << addSwitch(s.floatingBall(), s.floatingBallDesc(),
                            bind(&SettingsProvider::floatingBallEnabled),
                            [l](bool v) { l->setFloatingBallEnabled(v); });
        // Kept aside so that refresh can hide it while the ball is off. It stays nullptr when the
        // service is not linked.
        activeOnlyRow_ = addSwitch(s.floatingBallActiveOnly(), s.floatingBallActiveOnlyDesc(),
                                   bind(&SettingsProvider::floatingBallActiveOnly), [p, l](bool v) {
                                       // The setting is stored first, so that a ball refresh which
                                       // reads it finds the new value. The refresh callback is
                                       // checked on its own, as only the enabling callback was
                                       // tested above.
                                       p->setFloatingBallActiveOnly(v);
                                       if (l->refreshFloatingBall)
                                           l->refreshFloatingBall();
                                   });
        system << activeOnlyRow_;
    }
    system << addSwitch(s.torrentFileAssociation(), s.torrentFileAssociationDesc(),
                        bind(&SettingsProvider::fileAssociationEnabled),
                        [p](bool v) {
                            // Flipping the switch by hand, on or off, also marks the association
                            // question as prompted.
                            p->setFileAssociation(v);
                            p->markTorrentAssocPrompted();
                        })
           << addSwitch(s.ed2kLinkAssociation(), s.ed2kLinkAssociationDesc(),
                        bind(&SettingsProvider::ed2kProtocolEnabled),
                        set(&SettingsProvider::setEd2kProtocolAssociation))
           << addSwitch(s.magnetLinkAssociation(), s.magnetLinkAssociationDesc(),
                        bind(&SettingsProvider::magnetProtocolEnabled),
                        set(&SettingsProvider::setMagnetProtocolAssociation))
           << addSwitch(s.keepAwakeWhileDownloading(), s.keepAwakeWhileDownloadingDesc(),
                        bind(&SettingsProvider::keepAwakeWhileDownloading),
                        set(&SettingsProvider::setKeepAwakeWhileDownloading))
           << addSwitch(s.analyticsEnabled(), s.analyticsEnabledDesc(),
                        bind(&SettingsProvider::analyticsEnabled),
                        set(&SettingsProvider::setAnalyticsEnabled));

    const HomeLinks* l = &links_;
    // The device switch shows a derived value: the stored choice together with whether remote or
    // local devices exist. A source that is null counts as having no devices. The setter still
    // writes only the stored choice, and the result can change without it, which is why the
    // sources' changed signals are connected below.
    auto deviceShown = [p, l] {
        const bool remote = l->accountDevices && !l->accountDevices->remoteDevices().isEmpty();
        const bool local = l->localPairing && !l->localPairing->devices().isEmpty();
        return deviceSectionShown(p->showSidebarDevice(), remote, local);
    };
    QList<QWidget*> sidebar = {
        addSwitch(s.showSidebarStatus(), s.showSidebarStatusDesc(),
                  bind(&SettingsProvider::showSidebarStatus),
                  set(&SettingsProvider::setShowSidebarStatus)),
        addSwitch(s.showSidebarQueues(), s.showSidebarQueuesDesc(),
                  bind(&SettingsProvider::showSidebarQueues),
                  set(&SettingsProvider::setShowSidebarQueues)),
        addSwitch(s.showSidebarRss(), s.showSidebarRssDesc(),
                  bind(&SettingsProvider::showSidebarRss),
                  set(&SettingsProvider::setShowSidebarRss)),
        addSwitch(s.showSidebarCategory(), s.showSidebarCategoryDesc(),
                  bind(&SettingsProvider::showSidebarCategory),
                  set(&SettingsProvider::setShowSidebarCategory)),
        addSwitch(s.showSidebarDevice(), s.showSidebarDeviceDesc(), deviceShown,
                  set(&SettingsProvider::setShowSidebarDevice)),
    };
    QList<QWidget*> titlebar = {
        addSwitch(s.showTitlebarPauseAll(), s.showTitlebarPauseAllDesc(),
                  bind(&SettingsProvider::showTitlebarPauseAll),
                  set(&SettingsProvider::setShowTitlebarPauseAll)),
        addSwitch(s.showTitlebarResumeAll(), s.showTitlebarResumeAllDesc(),
                  bind(&SettingsProvider::showTitlebarResumeAll),
                  set(&SettingsProvider::setShowTitlebarResumeAll)),
        addSwitch(s.showTitlebarSettings(), s.showTitlebarSettingsDesc(),
                  bind(&SettingsProvider::showTitlebarSettings),
                  set(&SettingsProvider::setShowTitlebarSettings)),
        addSwitch(s.showTitlebarTheme(), s.showTitlebarThemeDesc(),
                  bind(&SettingsProvider::showTitlebarTheme),
                  set(&SettingsProvider::setShowTitlebarTheme)),
    };

    auto* manager = new CustomCategoryManager(settings_, links_);
    auto* sections = new AdaptiveSections(
        {new SettingsGroup(s.settingsGroupStartupTray(), std::nullopt, startup),
         new SettingsGroup(s.settingsGroupSystem(), std::nullopt, system),
         new SettingsGroup(s.sidebarVisibility(), s.sidebarVisibilityDesc(), sidebar),
         new SettingsGroup(s.titlebarButtons(), s.titlebarButtonsDesc(), titlebar),
         new WeightedSection(
             10, new HighlightRegion(s.customCategories(), s.customCategoriesDesc(), manager))},
        this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sections);

    // Connected once the rows exist, since refresh walks them.
    connect(&settings_, &SettingsProvider::changed, this, &GeneralContent::refresh);
    if (links_.accountDevices)
        connect(links_.accountDevices, &AccountDeviceSource::changed, this,
                &GeneralContent::refresh);
    if (links_.localPairing)
        connect(links_.localPairing, &LocalPairingSource::changed, this, &GeneralContent::refresh);
    // addSwitch has already set the switches; this call gives the active-only row its first
    // visibility.
    refresh();
}

SettingRow* GeneralContent::addSwitch(const QString& title, const QString& desc,
                                      std::function<bool()> value,
                                      std::function<void(bool)> onChange) {
    auto* control = new KitSwitch();
    auto* row = new SettingRow(title, desc, control);
    // Set before toggled is connected, so showing the initial value does not write it back to the
    // settings.
    control->setChecked(value());
    connect(control, &KitSwitch::toggled, this, [onChange](bool on) { onChange(on); });
    // The getter is moved away here, so the call that reads the initial value has to stay above
    // this line.
    rows_.push_back({row, control, std::move(value)});
    return row;
}

// Reads every row again, whichever setting changed, so a new row needs no code here beyond its
// addSwitch call.
void GeneralContent::refresh() {
    for (const Bound& b : rows_)
        b.control->setChecked(b.value());
    if (activeOnlyRow_)
        activeOnlyRow_->setVisible(settings_.floatingBallEnabled());
}

// The outcome arrives through a callback, by which time the page may be gone; the guarded pointer
// turns null in that case. On failure the switch goes back to what the provider reports, then the
// dialog tells the user.
void GeneralContent::changeAutoStartup(bool on) {
    QPointer<GeneralContent> self(this);
    settings_.setAutoStartup(on, [self](bool ok) {
        // The pointer is tested before it is used, and a page that is not visible raises no
        // dialog.
        if (ok || !self || !self->isVisible())
            return;
        self->refresh();
        const S s = LocaleScope::of(self);
        showSettingsDialog(self, s.settingFailed(), s.autoStartupFailedDesc(), std::nullopt,
                           s.confirm(), false, {});
    });
}

SettingRow* GeneralContent::row(const QString& title) const {
    for (const Bound& b : rows_) {
        // isHidden is true only for a row hidden explicitly, so rows are found even before the
        // page itself is on screen. With equal titles the first row not hidden wins.
        if (b.row->highlightTitle() == title && !b.row->isHidden())
            return b.row;
    }
    return nullptr;
}

// Unlike row, this also finds the switch of a hidden row, such as the active-only one while the
// ball is off.
KitSwitch* GeneralContent::switchOf(const QString& title) const {
    for (const Bound& b : rows_) {
        if (b.row->highlightTitle() == title)
            return b.control;
    }
    return nullptr;
}

}  // namespace velmora
