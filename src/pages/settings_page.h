// The settings view of the main window: a title bar with the way back, a sidebar with the search
// field and the categories (its width dragged within 160..320), and the chosen category's header
// and section in one scroll view. The page owns the current highlight request, with which a
// setting found by the search opens its tab, scrolls into view and flashes.
#pragma once

#include "models/screen_links.h"
#include "pages/settings_sections.h"
#include "widgets/kit/kit_control.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace velmora {

class HighlightScope;
class KitButton;
class KitInput;
class ResizeHandle;
class SectionHeader;

// A category entry of the sidebar.
class SettingsNavItem : public KitControl {
    Q_OBJECT

public:
    SettingsNavItem(SettingsCategory category, QString label, QWidget* parent = nullptr);
    SettingsCategory category() const { return category_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }

protected:
    QSizeF logicalSizeHint() const override { return {160, 34}; }
    void paintEvent(QPaintEvent* event) override;

private:
    SettingsCategory category_;
    QString label_;
    bool selected_ = false;
};

// One search result of the sidebar: the entry's glyph, its title and its category.
class SettingsResultItem : public KitControl {
    Q_OBJECT

public:
    SettingsResultItem(SettingsSearchItem item, QString categoryLabel, QWidget* parent = nullptr);
    const SettingsSearchItem& item() const { return item_; }

protected:
    QSizeF logicalSizeHint() const override { return {160, 44}; }
    void paintEvent(QPaintEvent* event) override;

private:
    SettingsSearchItem item_;
    QString categoryLabel_;
};

class SettingsSidebar : public QWidget {
    Q_OBJECT

public:
    SettingsSidebar(QList<SettingsCategory> categories, QWidget* parent = nullptr);

    std::function<void(SettingsCategory)> onSelectCategory;
    std::function<void(const SettingsSearchItem&)> onSearchSelect;
    // Which results the page can show; all of the listed categories' when empty.
    std::function<bool(const SettingsSearchItem&)> shows;

    void setSelected(SettingsCategory category);
    KitInput* searchInput() const { return input_; }
    const QString& query() const { return query_; }
    // The results shown for the query, in table order.
    const QList<SettingsSearchItem>& results() const { return results_; }
    QList<SettingsNavItem*> navItems() const { return navItems_; }
    QList<SettingsResultItem*> resultItems() const;
    bool showsNoResults() const;
    // Chooses a result as a tap would.
    void select(const SettingsSearchItem& item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void onTextChanged(const QString& text);
    void showResults();

    QList<SettingsCategory> categories_;
    KitInput* input_;
    QWidget* field_;
    QStackedWidget* stack_;
    QWidget* resultsColumn_;
    QVBoxLayout* resultsLayout_;
    QLabel* noResults_;
    QList<SettingsNavItem*> navItems_;
    QString query_;
    QList<SettingsSearchItem> results_;
};

// The chosen category's header and section.
class SettingsContent : public QWidget {
    Q_OBJECT

public:
    SettingsContent(SettingsSectionContext context, QWidget* parent = nullptr);

    HighlightScope& scope() const { return *scope_; }
    // Shows a category (with the request to act on, which may name one of its tabs).
    void show(SettingsCategory category, std::optional<SettingsHighlightRequest> request);
    void selectTab(const QString& tabId);

    SettingsCategory category() const { return category_; }
    QString activeTab() const;
    // "category:tab" of the section shown.
    const QString& bodyKey() const { return bodyKey_; }
    QWidget* body() const { return body_; }
    SectionHeader* header() const { return header_; }
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void routeHighlightToTab(const SettingsHighlightRequest& request);
    void build();
    void placeColumn();

    SettingsSectionContext context_;
    HighlightScope* scope_;
    SettingsCategory category_ = SettingsCategory::general;
    bool shownOnce_ = false;
    QMap<SettingsCategory, QString> tabSelection_;
    qint64 lastRoutedSerial_ = 0;
    QString bodyKey_;
    QWidget* column_;
    QVBoxLayout* columnLayout_;
    SectionHeader* header_ = nullptr;
    QScrollArea* scroll_;
    QWidget* scrollBody_;
    QVBoxLayout* scrollLayout_;
    QPointer<QWidget> body_;
};

class SettingsPage : public QWidget {
    Q_OBJECT

public:
    // `links` are the window's; the page reads them while it lives.
    SettingsPage(const SettingsPageArgs& args, const HomeLinks& links, QWidget* parent = nullptr);

    SettingsCategory selected() const { return selected_; }
    double sidebarWidth() const { return sidebarWidth_; }
    const std::optional<SettingsHighlightRequest>& highlight() const;

    void selectCategory(SettingsCategory category);
    void onSearchSelect(const SettingsSearchItem& item);
    void dragSidebar(double delta);

    SettingsSidebar* sidebar() const { return sidebar_; }
    SettingsContent* content() const { return content_; }
    KitButton* backButton() const { return back_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void relayout();

    SettingsPageArgs args_;
    SettingsCategory selected_ = SettingsCategory::general;
    double sidebarWidth_ = kSettingsSidebarWidth;
    qint64 serial_ = 0;
    QWidget* titleBar_;
    KitButton* back_;
    QLabel* title_;
    SettingsSidebar* sidebar_;
    SettingsContent* content_;
    ResizeHandle* handle_;
};

// Fills the window's settings links: the page and the header search's entries.
void installSettingsLinks(HomeLinks& links);

}  // namespace velmora
