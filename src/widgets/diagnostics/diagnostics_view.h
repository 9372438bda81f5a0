// The diagnostics view of the settings page: runs the engine's checks on opening and on demand,
// shows each check with its outcome, explanation and one-click repair, the environment lines,
// the relay log tail, and copies a plain-text report to the clipboard.
#pragma once

#include "widgets/diagnostics/diagnostics_logic.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QGraphicsOpacityEffect;
class QVBoxLayout;

namespace velmora {

class KitAnimation;

class KitLabel;
class BusyButton;
class KitButton;

class DoctorReportView : public QWidget {
    Q_OBJECT

public:
    // Runs the checks at once. `deps` defaults: the log service, the system's "open" program,
    // the clipboard and the window's toast host.
    explicit DoctorReportView(SettingsProvider* settings, QWidget* parent = nullptr,
                              DoctorDeps deps = {});

    ~DoctorReportView() override;

    DoctorReportState& state() const { return *state_; }

private:
    void refresh();
    void rebuildReport();

    DoctorReportState* state_;
    S s_;
    BusyButton* run_;
    KitLabel* lastRun_;
    KitButton* copy_;
    QWidget* reportBlock_ = nullptr;
    QVBoxLayout* layout_;
    QGraphicsOpacityEffect* dim_ = nullptr;
    std::unique_ptr<KitAnimation> dimAnimation_;
    std::vector<std::pair<QString, BusyButton*>> actionButtons_;
    std::optional<QDateTime> shownAt_;
};

}  // namespace velmora
