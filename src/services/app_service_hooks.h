// Connects analytics, the changelog dialog and the feedback dialog to the root application
// object's service hooks and the main window's feedback link.
#pragma once

namespace velmora {

// Call once before the root application object starts.
void installAppServiceHooks();

}  // namespace velmora
