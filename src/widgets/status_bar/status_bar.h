// The strip along the bottom of the main window: activity, speeds, task counts, a summary of what
// the list shows, and the controls of the global speed limits, shutdown after downloads, the
// proxy mode and feedback. The first three open popovers above themselves.
#pragma once

#include "widgets/kit/kit_control.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace velmora {

class DownloadController;
struct HomeLinks;
class OverlayEntry;
class SettingsProvider;
class ViewPrefsStore;

// A trigger of the strip: an icon, a label and (for popovers) a small dropdown mark, in one
// colour.
class StatusTrigger : public KitControl {
    Q_OBJECT

public:
    using ColorFn = std::function<QColor(const KitContext&)>;
    StatusTrigger(QString icon, bool dropdown, QWidget* parent = nullptr);
    void set(const QString& label, ColorFn color);
    const QString& label() const { return label_; }

protected:
    QSizeF logicalSizeHint() const override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString icon_;
    bool dropdown_;
    QString label_;
    ColorFn color_;
};

class StatusBar : public QWidget {
    Q_OBJECT

public:
    // `links` are the window's; the bar reads them each time it needs one.
    StatusBar(DownloadController& controller, SettingsProvider& settings, ViewPrefsStore& viewPrefs,
              const HomeLinks& links, std::function<void()> onOpenProxySettings,
              QWidget* parent = nullptr);
    ~StatusBar() override;

    // The texts of the strip, as painted.
    QString activityText() const;
    QString downloadSpeedText() const;
    // Empty while nothing uploads or seeds.
    QString uploadSpeedText() const;
    QString summaryText() const;
    QString scopeText() const;

    StatusTrigger* speedLimitTrigger() const { return speedTrigger_; }
    StatusTrigger* shutdownTrigger() const { return shutdownTrigger_; }
    StatusTrigger* proxyTrigger() const { return proxyTrigger_; }
    StatusTrigger* feedbackTrigger() const { return feedbackTrigger_; }
    // The open popover's content, if any.
    QWidget* openPopover() const;

    // The texts of the three fields (they outlive the popovers that edit them).
    QString downloadField;
    QString uploadField;
    QString minutesField;

    // Speed limits: what the switches, chips and fields do.
    void toggleLimit(bool upload, bool on);
    void applyPreset(bool upload, qint64 kbs);
    void applyCustomInput(bool upload);
    // Shutdown: the switch, the chips and the minutes field.
    void toggleShutdown(bool on);
    void applyShutdownPreset(int minutes);
    void applyShutdownMinutesInput();
    void selectProxyMode(const QString& mode);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class Popover { none, speed, shutdown, proxy };
    void rebuild();
    void relayout();
    void onSettingsChanged();
    void togglePopover(Popover which, StatusTrigger* anchor);
    void onPopoverClosed(Popover which);
    QWidget* makePopover(Popover which);
    qint64& rememberedLimit(bool upload) { return upload ? lastUpload_ : lastDownload_; }

    DownloadController& controller_;
    SettingsProvider& settings_;
    ViewPrefsStore& viewPrefs_;
    const HomeLinks& links_;
    std::function<void()> onOpenProxySettings_;
    StatusTrigger* speedTrigger_;
    StatusTrigger* shutdownTrigger_;
    StatusTrigger* proxyTrigger_;
    StatusTrigger* feedbackTrigger_;
    qint64 lastDownload_ = -1;
    qint64 lastUpload_ = -1;
    Popover open_ = Popover::none;
    QPointer<OverlayEntry> entry_;
    // Where the left texts end; the triggers start after the scope summary.
    double triggersLeft_ = 0;
};

}  // namespace velmora
