// The RSS screens the home page opens, handed to it through its links.
#pragma once

namespace velmora {

struct HomeLinks;

// Fills the RSS entries of `links`: the item list, the manager dialog and the subscribe wizard.
void installRssLinks(HomeLinks& links);

}  // namespace velmora
