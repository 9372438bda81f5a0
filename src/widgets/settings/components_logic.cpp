/*
 * Turns component state into what the settings section shows, without touching a widget. The
 * functions keep no state: each gets the localized strings and raw values and returns a text, a
 * flag or a small struct. componentResultToast builds on componentTitle; the others stand alone.
 */
#include "widgets/settings/components_logic.h"

#include "services/update_service.h"

#include <algorithm>

namespace velmora {

QString componentTitle(const S& s, ComponentKind kind) {
    return kind == ComponentKind::Ytdlp ? s.componentsYtdlpTitle() : s.componentsFfmpegTitle();
}

QString componentDesc(const S& s, ComponentKind kind) {
    return kind == ComponentKind::Ytdlp ? s.componentsYtdlpDesc() : s.componentsFfmpegDesc();
}

bool customPathRefused(const QString& manualPath, const QString& source) {
    // A path of nothing but blanks counts as unset, so it is never reported as refused.
    return !manualPath.trimmed().isEmpty() && source != u"manual";
}

QString componentSourceLabel(const S& s, const QString& source) {
    if (source == u"manual")
        return s.componentsSourceManual();
    if (source == u"managed")
        return s.componentsSourceManaged();
    return s.componentsSourceSystem();
}

ComponentProgressView componentProgressView(const S& s, qint64 downloaded, qint64 total) {
    // Without a size there is no fraction, and this also keeps the division below from a zero
    // total.
    if (total < 1)
        return {std::nullopt, UpdateService::formatBytes(downloaded) + QStringLiteral(" · ") +
                                  s.componentsInstallUnknownSize()};
    // 512 of 2048 bytes gives 0.25 and "25.0%". With 1100 of 1000 the bar stops at 1.0, while the
    // text still names both real sizes.
    const double fraction = std::clamp(double(downloaded) / double(total), 0.0, 1.0);
    return {fraction, QString::number(fraction * 100, 'f', 1) + QStringLiteral("%  ") +
                          UpdateService::formatBytes(downloaded) + QStringLiteral(" / ") +
                          UpdateService::formatBytes(total)};
}

Toast componentResultToast(const S& s, ComponentKind kind, ComponentAction lastAction, bool ok,
                           const QString& message) {
    // An action of none falls to the install texts.
    const bool removal = lastAction == ComponentAction::uninstall;
    const QString name = componentTitle(s, kind);
    if (ok)
        return Toast{
            removal ? s.componentsUninstallSuccess(name) : s.componentsInstallSuccess(name),
            std::nullopt, ToastVariant::primary, 2000};
    return Toast{
        removal ? s.componentsUninstallFailed(message) : s.componentsInstallFailed(message),
        std::nullopt, ToastVariant::destructive, std::nullopt};
}

}  // namespace velmora
