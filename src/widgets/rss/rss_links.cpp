/*
 * Connects the home page to the RSS screens by storing three capture-free lambdas in the links
 * object. Each one forwards its arguments, so the caller needs only HomeLinks and not the RSS
 * widget headers.
 */
#include "widgets/rss/rss_links.h"

#include "models/screen_links.h"
#include "widgets/rss/rss_item_list.h"
#include "widgets/rss/rss_manager_dialog.h"
#include "widgets/rss/rss_wizard_dialog.h"

namespace velmora {

void installRssLinks(HomeLinks& links) {
    links.makeRssItemList = [](RssProvider& rss, std::function<void(const QString&)> onRevealTask,
                               std::function<void(const QString&)> onEditSource,
                               QWidget* parent) -> QWidget* {
        return new RssItemList(rss, std::move(onRevealTask), std::move(onEditSource), parent);
    };
    links.showRssManagerDialog = [](QWidget* context, RssProvider& rss,
                                    DownloadController& controller, const QString& sourceId) {
        // The dialog pointer this call returns is dropped, because the link only has to open the
        // screen.
        showRssManagerDialog(context, rss, controller, sourceId);
    };
    links.showRssWizardDialog = [](QWidget* context, RssProvider& rss,
                                   DownloadController& controller) {
        showRssWizardDialog(context, rss, controller);
    };
}


}  // namespace velmora
