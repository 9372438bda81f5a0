/*
 * Holds the latest plugin and market news from the engine as client state. Stream handlers set up
 * in the constructor copy each message into fields and then emit changed through notify. The
 * request methods send a message and return nothing, so their outcome shows up later through those
 * streams; requestMarket also updates the loading state at once. After dispose the fields keep
 * their last values, but changed is no longer emitted.
 */
#include "models/plugin_provider.h"

#include "base/log.h"
#include "models/engine_send.h"

namespace velmora {

namespace {
const QString kTag = QStringLiteral("Plugin");

QString flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
}  // namespace

PluginProvider::PluginProvider(QObject* parent) : QObject(parent) {
    logInfo(kTag, QStringLiteral("constructor"));
    // The handlers capture `this`, so their subscriptions are kept as members and dropped in
    // dispose, before the object is gone.
    subscriptions_.push_back(
        bindings::signalStream<bindings::PluginList>().listen([this](const auto& pack) {
            plugins_ = pack.message.plugins;
            logInfo(kTag, QStringLiteral("plugin list: ") + QString::number(plugins_.size()) +
                              QStringLiteral(" plugins"));
            notify();
        }));
    subscriptions_.push_back(
        bindings::signalStream<bindings::PluginOpResult>().listen([this](const auto& pack) {
            const auto& r = pack.message;
            lastOpResult_ = r;
            // changed carries no data and fires for every kind of update. A listener that
            // remembers the number sees a step from 3 to 4 as a new result, even when its content
            // equals the last one.
            ++opResultSeq_;
            logInfo(kTag, QStringLiteral("op result: op=") + r.op + QStringLiteral(" identity=") +
                              r.identity + QStringLiteral(" ok=") + flag(r.success) +
                              QStringLiteral(" failedKey=") + r.fieldKey);
            notify();
        }));
    subscriptions_.push_back(bindings::signalStream<bindings::PluginAutoDisabledNotice>().listen(
        [this](const auto& pack) {
            lastAutoDisabled_ = pack.message;
            // Counts notices for the same reason: the same plugin may be switched off twice with
            // the same reason.
            ++autoDisabledSeq_;
            logInfo(kTag, QStringLiteral("auto disabled: identity=") + pack.message.identity +
                              QStringLiteral(" reason=") + pack.message.reason);
            notify();
        }));
    subscriptions_.push_back(
        bindings::signalStream<bindings::MarketIndexLoaded>().listen([this](const auto& pack) {
            const auto& m = pack.message;
            // Loading ends on failure as well as on success.
            marketLoading_ = false;
            if (m.ok) {
                marketEntries_ = m.entries;
                marketError_.clear();
            } else {
                // The entries of an earlier successful load stay available beside the error.
                marketError_ = m.error;
            }
            logInfo(kTag, QStringLiteral("market index loaded: ok=") + flag(m.ok) +
                              QStringLiteral(" entries=") + QString::number(m.entries.size()));
            notify();
        }));
}

PluginProvider::~PluginProvider() {
    dispose();
}

void PluginProvider::dispose() {
    // Lets an owner dispose early; the destructor's own call then does nothing.
    if (disposed_)
        return;
    logInfo(kTag, QStringLiteral("dispose"));
    // Set before the subscriptions go, so that notify is already silent while they are torn down.
    disposed_ = true;
    subscriptions_.clear();
}

void PluginProvider::notify() {
    if (!disposed_)
        emit changed();
}

void PluginProvider::requestPlugins() {
    logInfo(kTag, QStringLiteral("requestPlugins"));
    sendOrLog(kTag, bindings::RequestPlugins{});
}

void PluginProvider::requestMarket() {
    logInfo(kTag, QStringLiteral("requestMarket"));
    // The state changes before the request is sent, so this reset can't overwrite an answer, and
    // listeners see loading start with the old error gone.
    marketLoading_ = true;
    marketError_.clear();
    notify();
    sendOrLog(kTag, bindings::RequestMarketIndex{});
}

void PluginProvider::install(const QByteArray& zipBytes, const QString& dirPath, bool devMode) {
    logInfo(kTag, QStringLiteral("install: dirPath=") + dirPath + QStringLiteral(" devMode=") +
                      flag(devMode) + QStringLiteral(" zipBytes=") +
                      QString::number(zipBytes.size()) + QStringLiteral(" bytes"));
    sendOrLog(kTag, bindings::InstallPlugin{zipBytes, dirPath, devMode});
}

void PluginProvider::installMarket(const QString& id) {
    logInfo(kTag, QStringLiteral("installMarket: ") + id);
    sendOrLog(kTag, bindings::InstallMarketPlugin{id});
}

void PluginProvider::uninstall(const QString& identity) {
    logInfo(kTag, QStringLiteral("uninstall: ") + identity);
    sendOrLog(kTag, bindings::UninstallPlugin{identity});
}

void PluginProvider::setEnabled(const QString& identity, bool enabled) {
    logInfo(kTag, QStringLiteral("setEnabled: ") + identity + QStringLiteral("=") + flag(enabled));
    sendOrLog(kTag, bindings::SetPluginEnabled{identity, enabled});
}

void PluginProvider::saveSettings(const QString& identity,
                                  const QList<bindings::ConfigEntry>& values) {
    // Only the number of entries is logged, which keeps the setting values out of the log.
    logInfo(kTag, QStringLiteral("saveSettings: ") + identity + QStringLiteral(" (") +
                      QString::number(values.size()) + QStringLiteral(" entries)"));
    sendOrLog(kTag, bindings::SavePluginSettings{identity, values});
}

}  // namespace velmora
