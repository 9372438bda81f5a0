// The proxy settings: a choice of none, the system's proxy (read by the engine and shown read
// only), a manual proxy with its fields and a connection test, or automatic. Every keystroke is
// stored; the settings object writes the proxy keys shortly after the last one. A system or
// manual proxy and multi-node CDN downloading exclude each other: choosing one asks first.
#pragma once

#include "base/clock.h"
#include "bindings/messages.h"
#include "bindings/signal_stream.h"
#include "widgets/kit/animation.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_control.h"

#include <QWidget>

#include <memory>
#include <optional>

class QVBoxLayout;

namespace velmora {

class KitButton;
class KitInput;
class KitLabel;
class KitSelect;
class KitSpinner;
class SettingsProvider;

// One mode: icon and label, selected or not.
class ProxyModeTile : public KitControl {
    Q_OBJECT

public:
    ProxyModeTile(const QString& mode, const Icon& icon, const QString& label,
                  QWidget* parent = nullptr);
    const QString& mode() const { return mode_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }

protected:
    QSizeF logicalSizeHint() const override { return {120, 64}; }
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString mode_;
    Icon icon_;
    QString label_;
    bool selected_ = false;
    KitAnimation hover_{150};
    KitAnimation select_{150};
};

class ProxySettingsCard : public QWidget {
    Q_OBJECT

public:
    // Engine work the card waits for, with a margin: the engine gives a test up after 15 s.
    static constexpr int kTestTimeoutMs = 20'000;
    static constexpr int kDetectTimeoutMs = 10'000;

    explicit ProxySettingsCard(SettingsProvider& settings, QWidget* parent = nullptr);

    // A tile's click.
    void chooseMode(const QString& mode);
    void testProxy();

    bool isTesting() const { return testing_; }
    bool isDetecting() const { return detecting_; }
    KitButton* testButton() const { return testButton_; }
    KitLabel* resultLabel() const { return result_; }
    KitInput* hostField() const { return host_; }
    KitInput* portField() const { return port_; }
    KitInput* passwordField() const { return password_; }
    QList<ProxyModeTile*> tiles() const { return tiles_; }
    // The texts of the system pane, in order; for tests.
    QStringList systemPaneTexts() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyMode(const QString& mode);
    void requestDetect();
    void onTestResult(bool success, qint64 latencyMs, const QString& error);
    void onSystemProxy(const bindings::SystemProxyInfo& info);
    void refresh();
    void rebuildSystemPane();
    void refreshTestRow();
    QWidget* buildManualForm();

    SettingsProvider& settings_;
    QList<ProxyModeTile*> tiles_;
    QWidget* autoPane_ = nullptr;
    QWidget* systemPane_ = nullptr;
    QVBoxLayout* systemLayout_ = nullptr;
    QWidget* manualPane_ = nullptr;
    QWidget* divider_ = nullptr;
    KitSelect* type_ = nullptr;
    KitInput* host_ = nullptr;
    KitInput* port_ = nullptr;
    KitInput* username_ = nullptr;
    KitInput* password_ = nullptr;
    KitInput* noList_ = nullptr;
    KitButton* testButton_ = nullptr;
    KitSpinner* testSpinner_ = nullptr;
    KitLabel* result_ = nullptr;

    bool testing_ = false;
    std::optional<bool> testSucceeded_;
    qint64 latencyMs_ = 0;
    QString testError_;
    bool detecting_ = false;
    bool detectTimedOut_ = false;
    bindings::SystemProxyInfo system_;
    std::unique_ptr<Timer> testTimeout_;
    std::unique_ptr<Timer> detectTimeout_;
    bindings::Subscription testSub_;
    bindings::Subscription systemSub_;
};

class ProxyContent : public QWidget {
    Q_OBJECT

public:
    explicit ProxyContent(SettingsProvider& settings, QWidget* parent = nullptr);
    ProxySettingsCard* card() const { return card_; }

private:
    ProxySettingsCard* card_;
};

}  // namespace velmora
