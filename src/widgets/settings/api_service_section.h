// The local API settings: the server switch, its port and access token, LAN access with the host
// the addresses are shown for, permissive CORS, and the four sub-features with their addresses
// and the browser userscript.
#pragma once

#include "services/local_interfaces.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class KitButton;
class KitInput;
class KitLabel;
class KitSelect;
class KitSwitch;
class ReadOnlyValueBox;
class SettingsProvider;
class Timer;

class ApiServiceContent : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRefreshMs = 5000;
    using InterfaceList = std::function<QList<LocalInterface>()>;

    ApiServiceContent(SettingsProvider& settings, InterfaceList interfaces = {},
                      QWidget* parent = nullptr);
    ~ApiServiceContent() override;

    KitSwitch* serverSwitch() const { return server_; }
    KitInput* portField() const { return port_; }
    KitInput* tokenField() const { return token_; }
    KitButton* generateButton() const { return generate_; }
    KitButton* copyTokenButton() const { return copyToken_; }
    KitButton* clearTokenButton() const { return clearToken_; }
    KitSwitch* lanSwitch() const { return lan_; }
    KitSelect* hostPicker() const { return host_; }
    QWidget* hostRow() const { return hostRow_; }
    // The addresses of the four sub-features, in order.
    QStringList addresses() const;
    QList<ReadOnlyValueBox*> addressBoxes() const;
    QList<KitSwitch*> featureSwitches() const;
    const QList<LocalInterface>& interfaces() const { return interfaces_; }

    void commitPort();
    void commitToken();
    void loadLocalIps();
    void copyUserscript();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Feature;
    void refresh();
    void confirmClearToken();
    void clearToken();
    void copy(const QString& text, const QString& done, int ms);

    SettingsProvider& settings_;
    InterfaceList list_;
    QList<LocalInterface> interfaces_;
    std::optional<QString> selectedHost_;
    std::unique_ptr<Timer> refreshTimer_;
    QList<QWidget*> dimmed_;
    KitSwitch* server_;
    KitInput* port_;
    KitInput* token_;
    KitButton* generate_;
    KitButton* copyToken_;
    KitButton* clearToken_;
    KitSwitch* lan_;
    QWidget* hostRow_;
    KitSelect* host_;
    KitLabel* hostNone_;
    KitSwitch* cors_;
    std::vector<std::unique_ptr<Feature>> features_;
};

}  // namespace velmora
