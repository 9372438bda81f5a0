// The title bar over the task view: the new-download button, the search field with its results
// under it, and, in the window's top-right corner, the optional tool buttons (pause all, resume
// all, settings, theme).
#pragma once

#include "widgets/header/header_search.h"
#include "widgets/kit/kit_control.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace velmora {

class DownloadController;
class KitButton;
class KitInput;
class OverlayEntry;
class SettingsProvider;
class ThemeProvider;

// The search field: a field box with a search glyph in front and a shortcut chip behind.
class SearchField : public QWidget {
    Q_OBJECT

public:
    explicit SearchField(QWidget* parent = nullptr);
    KitInput* input() const { return input_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString chipText() const;
    void layoutInput();
    KitInput* input_;
};

class HeaderBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kBlurHideDelayMs = 150;
    static constexpr double kSearchMaxWidth = 320;

    explicit HeaderBar(DownloadController& controller, QWidget* parent = nullptr);
    ~HeaderBar() override;

    std::function<void()> onNewDownload;
    std::function<void(const SettingsSearchEntry&)> onOpenSettingsItem;
    std::function<void(const QString& taskId)> onRevealTask;
    // The settings entries searched; none leaves settings out.
    std::function<QList<SettingsSearchEntry>()> settingsItems;

    // Shows the new-download button only when a dialog exists to open.
    void setNewDownloadAvailable(bool available);
    void focusSearch();

    KitInput* searchInput() const;
    KitButton* newDownloadButton() const { return newDownload_; }
    const QList<SearchResult>& results() const { return results_; }
    int highlightIndex() const { return highlight_; }
    bool isResultsShown() const { return overlay_ != nullptr; }
    bool isSearchFocused() const { return searchFocused_; }
    QWidget* resultsPanel() const;
    void selectResult(int index);
    void setHighlight(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    void onSearchChanged();
    void onFocusChanged(bool focused);
    bool handleKey(QKeyEvent* event);
    void showResults();
    void hideResults();
    void leaveSearch();

    DownloadController& controller_;
    KitButton* newDownload_;
    SearchField* field_;
    QList<SearchResult> results_;
    int highlight_ = -1;
    bool searchFocused_ = false;
    QPointer<OverlayEntry> overlay_;
    class SearchResultsPanel* panel_ = nullptr;
};

// A 40 × 40 icon button of the title bar.
class TitlebarToolButton : public KitControl {
    Q_OBJECT

public:
    TitlebarToolButton(QString icon, double iconPx, std::function<QString()> tooltip,
                       QWidget* parent = nullptr);
    void setIconName(const QString& icon) {
        icon_ = icon;
        update();
    }
    void setActive(bool active);
    bool isActive() const { return active_; }
    // A right click (secondary release) on the button.
    std::function<void(const QPoint& globalPos)> onSecondaryTap;

protected:
    QSizeF logicalSizeHint() const override { return {40, 40}; }
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString icon_;
    double iconPx_;
    bool active_ = false;
};

// The tool buttons in the window's top-right corner, each shown while its setting is on.
class WindowControls : public QWidget {
    Q_OBJECT

public:
    WindowControls(DownloadController& controller, ThemeProvider* theme, QWidget* parent = nullptr);

    // The settings button's action; without one the button is left out.
    void setOnSettings(std::function<void()> fn);
    void setSettingsActive(bool active);
    // The application menu's button at the end of the block, given itself as the anchor;
    // without an action the button is left out.
    void setOnMenu(std::function<void(QWidget* anchor)> fn);

    TitlebarToolButton* pauseAllButton() const { return pauseAll_; }
    TitlebarToolButton* resumeAllButton() const { return resumeAll_; }
    TitlebarToolButton* settingsButton() const { return settings_; }
    TitlebarToolButton* themeButton() const { return theme_; }
    TitlebarToolButton* menuButton() const { return menu_; }
    QSize sizeHint() const override;

private:
    void rebuild();
    void offerHide(TitlebarToolButton* button, const QPoint& globalPos,
                   void (SettingsProvider::*setter)(bool));

    DownloadController& controller_;
    QPointer<ThemeProvider> themeProvider_;
    QPointer<SettingsProvider> settingsProvider_;
    std::function<void()> onSettings_;
    std::function<void(QWidget*)> onMenu_;
    TitlebarToolButton* pauseAll_;
    TitlebarToolButton* resumeAll_;
    TitlebarToolButton* settings_;
    TitlebarToolButton* theme_;
    TitlebarToolButton* menu_;
};

}  // namespace velmora
