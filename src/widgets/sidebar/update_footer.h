// The bottom strip of the sidebar: the application's version, the state of the self-update and
// its two one-click actions (download the update a check found; install it and restart).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace velmora {

class KitSpinner;

enum class UpdateFooterStatus {
    idle,
    checking,
    available,
    upToDate,
    downloading,
    readyToInstall,
    error
};

// What the footer shows of the update front end.
struct UpdateFooterModel {
    UpdateFooterStatus status = UpdateFooterStatus::idle;
    QString currentVersion;
    // Empty while no check result exists.
    QString latestVersion;
    // The byte counts of the last download progress; none before the first one.
    std::optional<qint64> downloaded;
    std::optional<qint64> total;
};

// "v0.4.7", or "v0.4.7 -> v0.5.0" while an update is found, downloading or ready.
QString updateVersionText(const UpdateFooterModel& model);
// The bar's value, 0..1; 0 without progress or with a total below 1.
double updateProgressValue(const UpdateFooterModel& model);
// "50%" (not clamped), or "..." without progress or with a total below 1.
QString updatePercentText(const UpdateFooterModel& model);

// The update front end as the footer reads it (tests put their own in place).
class UpdateFooterSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual UpdateFooterModel model() const = 0;
    virtual void downloadUpdate() = 0;
    virtual void installUpdate() = 0;

signals:
    void changed();
};

class UpdateActionButton;

class UpdateFooter : public QWidget {
    Q_OBJECT

public:
    // Without a source the footer follows the application's update service.
    explicit UpdateFooter(UpdateFooterSource* source = nullptr, QWidget* parent = nullptr);

    UpdateFooterModel model() const;
    // The action button shown now, if any.
    QWidget* actionButton() const;
    QString actionTooltip() const;
    bool isSpinnerShown() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void relayout();

    QPointer<UpdateFooterSource> source_;
    UpdateActionButton* download_;
    UpdateActionButton* install_;
    KitSpinner* spinner_;
};

}  // namespace velmora
