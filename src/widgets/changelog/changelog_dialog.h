// The changelog dialog: the release notes of the versions an update brings, newest first, with
// Later and Update now.
#pragma once

#include "models/changelog_release.h"

#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace velmora {

class OverlayEntry;

// Each button closes the dialog first, then runs its action; dismissing it runs neither.
OverlayEntry* showUpdateChangelogDialog(QWidget* context, const QString& latestVersion,
                                        std::function<void()> onLater,
                                        std::function<void()> onUpdate,
                                        const QList<ChangelogRelease>& releases);

}  // namespace velmora
