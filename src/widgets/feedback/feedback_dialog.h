// The feedback dialog: type chips, title and description with their counters, the system
// information that goes along, an optional contact, the attach-logs switch and a footer that
// follows the submission.
#pragma once

#include <QWidget>

namespace velmora {

class FeedbackForm;
class OverlayEntry;

// Opens the dialog as a modal kit dialog in the window of `context`.
OverlayEntry* showFeedbackDialog(QWidget* context, FeedbackForm* form = nullptr);

}  // namespace velmora
