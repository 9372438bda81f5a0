// One external tool's card in the components tab: where the tool in use comes from, its system
// path, a manual path, and installing or removing the copy the application manages.
#pragma once

#include "models/component_controller.h"
#include "widgets/settings/components_logic.h"
#include "widgets/settings/settings_blocks.h"

#include <QWidget>

#include <memory>
#include <optional>

class QVBoxLayout;

namespace velmora {

class KitButton;
class KitInput;
class KitSelect;
class ThemedIcon;

// A card whose header and summary toggle the body below them; controls in the body do not.
class ComponentAccordionCard : public HighlightHost {
    Q_OBJECT

public:
    ComponentAccordionCard(const QString& title, const QString& desc, QWidget* summary,
                           QWidget* body, QWidget* parent = nullptr);
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    QWidget* header() const { return header_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* header_;
    QWidget* summary_;
    QWidget* body_;
    ThemedIcon* chevron_;
    bool expanded_ = false;
};

class ComponentsContent : public QWidget {
    Q_OBJECT

public:
    explicit ComponentsContent(ComponentKind kind, QWidget* parent = nullptr);
    ~ComponentsContent() override;

    ComponentController& controller() const { return *controller_; }
    ComponentAccordionCard* card() const { return card_; }
    KitInput* pathField() const { return pathField_; }
    KitSelect* versionPicker() const { return versionPicker_; }
    KitButton* installButton() const { return installButton_; }
    // None while no managed copy is installed.
    KitButton* uninstallButton() const { return uninstallButton_; }
    const std::optional<QString>& selectedVersion() const { return selectedVersion_; }
    // The texts of the status, system path and install blocks as shown, for checks.
    QStringList shownTexts() const;
    // The progress bar while an install runs.
    class ProgressLine* progressLine() const;

    void install();
    void confirmUninstall();
    void saveManualPath();
    void clearManualPath();

private:
    void onControllerChanged();
    void rebuild();
    void buildStatusRow();
    void buildSystemPathRow();
    void buildInstallSection();
    void buildPathProblem();
    QWidget* buildManualPathSection();

    ComponentKind kind_;
    std::unique_ptr<ComponentController> controller_;
    std::optional<QString> selectedVersion_;
    int lastSeenResult_ = -1;
    ComponentAction lastAction_ = ComponentAction::none;
    bool versionsRequested_ = false;
    ComponentAccordionCard* card_ = nullptr;
    QVBoxLayout* statusBox_ = nullptr;
    QVBoxLayout* systemPathBox_ = nullptr;
    QVBoxLayout* installBox_ = nullptr;
    QVBoxLayout* pathProblemBox_ = nullptr;
    // The status count when the path was last saved: only a later status judges it.
    int statusSeqAtSave_ = -1;
    KitInput* pathField_ = nullptr;
    KitSelect* versionPicker_ = nullptr;
    KitButton* installButton_ = nullptr;
    KitButton* uninstallButton_ = nullptr;
};

// The components tab: the FFmpeg card, then the yt-dlp card.
QWidget* makeComponentsTab(QWidget* parent);

}  // namespace velmora
