// The components section's rules that need no widget: the tool's texts, the source badge, the
// install progress line and the toast for an install or removal result.
#pragma once

#include "i18n/s.h"
#include "models/component_controller.h"
#include "widgets/common/velm_sonner.h"

#include <QWidget>

#include <QString>

#include <optional>

namespace velmora {

QString componentTitle(const S& s, ComponentKind kind);
QString componentDesc(const S& s, ComponentKind kind);
// "manual", "managed", anything else is a tool found on the system.
QString componentSourceLabel(const S& s, const QString& source);

// The engine runs a custom path whenever it can: a status that names another source for a set
// path means the path was refused.
bool customPathRefused(const QString& manualPath, const QString& source);

struct ComponentProgressView {
    std::optional<double> fraction;  // none: no size reported, the bar runs without an end
    QString text;
};
ComponentProgressView componentProgressView(const S& s, qint64 downloaded, qint64 total);

enum class ComponentAction { none, install, uninstall };
// The toast for a result; the texts follow the action the section started last.
Toast componentResultToast(const S& s, ComponentKind kind, ComponentAction lastAction, bool ok,
                           const QString& message);

}  // namespace velmora
