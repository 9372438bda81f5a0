// The file categories of the general settings: their order, visibility, editing, reset, and one
// step that gives every category a sub-folder of the default save folder. Every change goes
// through the category operations of the settings object; the editor is the category dialog.
#pragma once

#include "models/custom_category.h"
#include "widgets/settings/settings_logic.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace velmora {

struct HomeLinks;
class KitButton;
class KitGlyphButton;
class SettingsProvider;

// One category line: move arrows, glyph, name, badges, subtitle, and its actions while hovered.
class CategoryTile : public QWidget {
    Q_OBJECT

public:
    struct Callbacks {
        std::function<void()> onEdit, onDelete, onReset, onToggleVisible, onMoveUp, onMoveDown;
    };
    CategoryTile(const CustomCategory& category, Callbacks callbacks, QWidget* parent = nullptr);

    const CustomCategory& category() const { return category_; }
    bool isHovered() const { return hovered_; }
    // The actions shown while hovered, by name ("visible", "edit", "reset", "delete").
    QStringList actionNames() const;
    // Runs the action with the name as its button would; false when the tile has none.
    bool trigger(const QString& action);
    QWidget* moveUpArrow() const { return up_; }
    QWidget* moveDownArrow() const { return down_; }

protected:
    QSize sizeHint() const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void setHovered(bool hovered);
    void placeChildren();

    CustomCategory category_;
    Callbacks callbacks_;
    bool hovered_ = false;
    QWidget* up_;
    QWidget* down_;
    QList<std::pair<QString, KitGlyphButton*>> actions_;
};

class CustomCategoryManager : public QWidget {
    Q_OBJECT

public:
    CustomCategoryManager(SettingsProvider& settings, const HomeLinks& links,
                          QWidget* parent = nullptr);

    QList<CategoryTile*> tiles() const;
    KitButton* folderButton() const { return folderButton_; }
    KitButton* resetAllButton() const { return resetAllButton_; }
    KitButton* addButton() const { return addButton_; }

    // The three dialogs of the buttons and of a tile's delete.
    void openFolderDialog();
    void openResetAllDialog();
    void openDeleteDialog(const QString& categoryId);

private:
    void rebuild();
    CategoryTile::Callbacks callbacksFor(const CustomCategory& category, int index, int count);
    void openEditor(std::optional<CustomCategory> existing);
    QString label(const CustomCategory& category) const;

    SettingsProvider& settings_;
    const HomeLinks& links_;
    KitButton* folderButton_;
    KitButton* resetAllButton_;
    KitButton* addButton_;
    QVBoxLayout* list_;
    QList<QPointer<CategoryTile>> tiles_;
};

}  // namespace velmora
