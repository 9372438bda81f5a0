// The about settings: the product and its version, software updates (automatic check, channel
// and the update block over the update service), the browser extension's listings, the log
// export card and the sponsor card.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace velmora {

class KitButton;
class KitLabel;
class KitSelect;
class KitSpinner;
class KitSwitch;
class SettingsProvider;
class UpdateService;

// How many log files there are and their size, the size cap, the log folder and the export into
// one ZIP archive.
class LogExportCard : public QWidget {
    Q_OBJECT

public:
    LogExportCard(SettingsProvider& settings, QWidget* parent = nullptr);

    bool isExporting() const { return exporting_; }
    KitButton* exportButton() const { return export_; }
    KitSelect* capSelect() const { return cap_; }
    QString infoText() const;
    void exportLogs();
    void openLogDir();

private:
    void refresh();
    void runExport(const QString& path);
    void finish();

    SettingsProvider& settings_;
    bool exporting_ = false;
    KitLabel* info_;
    KitSelect* cap_;
    KitButton* export_;
};

class AboutContent : public QWidget {
    Q_OBJECT

public:
    AboutContent(SettingsProvider& settings, UpdateService& updates, QWidget* parent = nullptr);

    KitSwitch* autoCheckSwitch() const { return autoCheck_; }
    KitSelect* channelSelect() const { return channel_; }
    // The update block's status text and button labels, as shown.
    QString statusText() const;
    QStringList actionLabels() const;
    QList<KitButton*> actionButtons() const;
    // The product card's rows, "label: value".
    QStringList productRows() const;
    LogExportCard* logCard() const { return logCard_; }

private:
    void refresh();
    void rebuildProduct();
    void rebuildUpdateBlock();

    SettingsProvider& settings_;
    UpdateService& updates_;
    QVBoxLayout* productRows_;
    KitSwitch* autoCheck_;
    KitSelect* channel_;
    QVBoxLayout* updateBlock_;
    QPointer<KitLabel> statusLabel_;
    QPointer<QWidget> actions_;
    LogExportCard* logCard_;
};

}  // namespace velmora
