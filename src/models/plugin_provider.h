// PluginProvider: the client's state of installed plugins and of the engine's notices about
// them; the home page turns each automatic switch-off into a toast.
#pragma once

#include "bindings/messages.h"
#include "bindings/signal_stream.h"

#include <QList>
#include <QObject>

#include <optional>
#include <vector>

namespace velmora {

class PluginProvider : public QObject {
    Q_OBJECT

public:
    explicit PluginProvider(QObject* parent = nullptr);
    ~PluginProvider() override;
    void dispose();

    QList<bindings::PluginInfoSignal> plugins() const { return plugins_; }
    const std::optional<bindings::PluginOpResult>& lastOpResult() const { return lastOpResult_; }
    int opResultSeq() const { return opResultSeq_; }
    const std::optional<bindings::PluginAutoDisabledNotice>& lastAutoDisabledNotice() const {
        return lastAutoDisabled_;
    }
    int autoDisabledSeq() const { return autoDisabledSeq_; }
    QList<bindings::MarketEntrySignal> marketEntries() const { return marketEntries_; }
    bool marketLoading() const { return marketLoading_; }
    const QString& marketError() const { return marketError_; }

    void requestPlugins();
    void requestMarket();
    // A zip install passes bytes and no folder; a folder install passes the folder and no bytes.
    void install(const QByteArray& zipBytes = {}, const QString& dirPath = {},
                 bool devMode = false);
    void installMarket(const QString& id);
    void uninstall(const QString& identity);
    void setEnabled(const QString& identity, bool enabled);
    // `values` keep the order in which the form lists its fields.
    void saveSettings(const QString& identity, const QList<bindings::ConfigEntry>& values);

signals:
    void changed();

private:
    void notify();

    QList<bindings::PluginInfoSignal> plugins_;
    std::optional<bindings::PluginOpResult> lastOpResult_;
    int opResultSeq_ = 0;
    std::optional<bindings::PluginAutoDisabledNotice> lastAutoDisabled_;
    int autoDisabledSeq_ = 0;
    QList<bindings::MarketEntrySignal> marketEntries_;
    bool marketLoading_ = false;
    QString marketError_;
    std::vector<bindings::Subscription> subscriptions_;
    bool disposed_ = false;
};

}  // namespace velmora
