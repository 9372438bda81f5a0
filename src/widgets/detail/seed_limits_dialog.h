// The seeding limits of one BitTorrent task: follow the global settings, seed without limits or
// use its own ratio, post-ratio, time and inactive limits; an upload speed limit in every mode.
#pragma once

#include "models/download_task.h"
#include "widgets/detail/detail_texts.h"
#include "widgets/kit/kit_overlays.h"

#include <QPointer>

namespace velmora {

class DownloadController;
class KitInput;
class KitSelect;
class KitSwitch;

class SeedLimitsDialog final : public KitDialog {
    Q_OBJECT

public:
    SeedLimitsDialog(DownloadController& controller, const DownloadTask& task, QWidget* parent);

    // The form as the fields hold it now.
    SeedLimitsForm form() const;
    void setMode(SeedMode mode);
    KitSwitch* switchOf(SeedLimitsForm::Field field) const { return switches_[field]; }
    KitInput* inputOf(SeedLimitsForm::Field field) const { return inputs_[field]; }
    // The error under a field, empty when none.
    QString errorOf(SeedLimitsForm::Field field) const;
    bool customRowsShown() const;
    // Sends the limits and closes, or marks the refused fields and stays open.
    void confirm();

private:
    void relayout();
    QWidget* limitRow(SeedLimitsForm::Field field, const QString& label, const QString& unit,
                      bool enabled, const QString& text);

    QPointer<DownloadController> controller_;
    QString taskId_;
    SeedMode mode_;
    KitSelect* select_ = nullptr;
    QWidget* custom_ = nullptr;
    KitSwitch* switches_[SeedLimitsForm::fieldCount] = {};
    KitInput* inputs_[SeedLimitsForm::fieldCount] = {};
    class KitLabel* errors_[SeedLimitsForm::fieldCount] = {};
};

SeedLimitsDialog* showSeedLimitsDialog(QWidget* context, DownloadController& controller,
                                       const DownloadTask& task);

}  // namespace velmora
