#include "models/plugin_provider.h"

#include "bindings/bridge.h"
#include "services/log.h"

namespace velmora {

namespace {
const QString kTag = QStringLiteral("Plugin");
}

PluginProvider::PluginProvider(QObject* parent) : QObject(parent) {
    logInfo(kTag, QStringLiteral("constructor"));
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
            ++opResultSeq_;
            logInfo(kTag, QStringLiteral("op result: op=") + r.op + QStringLiteral(" identity=") +
                              r.identity + QStringLiteral(" ok=") +
                              (r.success ? QStringLiteral("true") : QStringLiteral("false")) +
                              QStringLiteral(" failedKey=") + r.fieldKey);
            notify();
        }));
    subscriptions_.push_back(bindings::signalStream<bindings::PluginAutoDisabledNotice>().listen(
        [this](const auto& pack) {
            lastAutoDisabled_ = pack.message;
            ++autoDisabledSeq_;
            logInfo(kTag, QStringLiteral("auto disabled: identity=") + pack.message.identity +
                              QStringLiteral(" reason=") + pack.message.reason);
            notify();
        }));
    subscriptions_.push_back(
        bindings::signalStream<bindings::MarketIndexLoaded>().listen([this](const auto& pack) {
            const auto& m = pack.message;
            marketLoading_ = false;
            if (m.ok) {
                marketEntries_ = m.entries;
                marketError_.clear();
            } else {
                marketError_ = m.error;
            }
            logInfo(kTag, QStringLiteral("market index loaded: ok=") +
                              (m.ok ? QStringLiteral("true") : QStringLiteral("false")) +
                              QStringLiteral(" entries=") + QString::number(m.entries.size()));
            notify();
        }));
}

PluginProvider::~PluginProvider() {
    dispose();
}

void PluginProvider::dispose() {
    if (disposed_)
        return;
    logInfo(kTag, QStringLiteral("dispose"));
    disposed_ = true;
    subscriptions_.clear();
}

void PluginProvider::notify() {
    if (!disposed_)
        emit changed();
}

void PluginProvider::requestPlugins() {
    logInfo(kTag, QStringLiteral("requestPlugins"));
    try {
        bindings::sendToEngine(bindings::RequestPlugins{});
    } catch (const std::exception& e) {
        logError(kTag, QStringLiteral("failed to send RequestPlugins"),
                 QString::fromUtf8(e.what()));
    }
}

}  // namespace velmora
