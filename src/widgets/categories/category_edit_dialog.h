// The category editor: name, icon, how files match (extensions or a pattern) and the category's
// own save folder. It stores nothing: a save hands the new category to `onSave`, a confirmed
// delete calls `onDelete`, and the caller stores the list.
#pragma once

#include "models/custom_category.h"
#include "widgets/kit/kit_control.h"
#include "widgets/kit/kit_overlays.h"

#include <functional>
#include <optional>

namespace velmora {

class ChoiceChip;
class DirPickerField;
class FilePicker;
class KitInput;

// The 25 category icons as tiles, in declaration order; a tap reports the tile's icon.
class CategoryIconPicker : public QWidget {
    Q_OBJECT

public:
    explicit CategoryIconPicker(CategoryIcon selected, QWidget* parent = nullptr);
    void setSelected(CategoryIcon icon);
    CategoryIcon selected() const { return selected_; }
    QList<KitControl*> tiles() const { return tiles_; }

signals:
    void chosen(CategoryIcon icon);

private:
    CategoryIcon selected_;
    QList<KitControl*> tiles_;
};

class CategoryEditDialog : public KitDialog {
    Q_OBJECT

public:
    CategoryEditDialog(std::optional<CustomCategory> existing, std::function<void()> onDelete,
                       std::function<void(const CustomCategory&)> onSave, FilePicker& picker,
                       QWidget* parent = nullptr);

    void save();
    void deleteWithConfirm();
    void pickSaveDir();
    void setMatchMode(MatchMode mode);

    const QString& error() const { return error_; }
    bool isPicking() const { return picking_; }
    KitInput* nameField() const { return name_; }
    CategoryIconPicker* iconPicker() const { return icons_; }
    // Hidden for "all" and "other".
    QWidget* matchSection() const { return matchSection_; }
    ChoiceChip* modeChip(MatchMode mode) const;
    KitInput* extensionsField() const { return extensions_; }
    KitInput* regexField() const { return regex_; }
    // None for "all".
    QWidget* saveDirSection() const { return saveDirSection_; }
    DirPickerField* saveDirField() const { return saveDir_; }
    KitButton* restoreButton() const { return restore_; }
    KitButton* deleteButton() const { return delete_; }
    KitButton* confirmButton() const { return confirm_; }
    KitButton* cancelButton() const { return cancel_; }

private:
    void sync();

    std::optional<CustomCategory> existing_;
    std::function<void()> onDelete_;
    std::function<void(const CustomCategory&)> onSave_;
    FilePicker& picker_;
    MatchMode mode_ = MatchMode::extension;
    QString error_;
    bool picking_ = false;

    KitInput* name_ = nullptr;
    CategoryIconPicker* icons_ = nullptr;
    QWidget* matchSection_ = nullptr;
    ChoiceChip* byExtension_ = nullptr;
    ChoiceChip* byRegex_ = nullptr;
    QWidget* extensionsBox_ = nullptr;
    QWidget* regexBox_ = nullptr;
    KitInput* extensions_ = nullptr;
    KitInput* regex_ = nullptr;
    QWidget* saveDirSection_ = nullptr;
    DirPickerField* saveDir_ = nullptr;
    KitButton* restore_ = nullptr;
    class KitLabel* errorLabel_ = nullptr;
    KitButton* delete_ = nullptr;
    KitButton* cancel_ = nullptr;
    KitButton* confirm_ = nullptr;
};

// Opens the editor over the window of `context` and returns at once. `onDelete` empty: no delete
// button. The folder chooser is the system's unless another is given.
CategoryEditDialog* showCategoryEditDialog(QWidget* context, std::optional<CustomCategory> existing,
                                           std::function<void()> onDelete,
                                           std::function<void(const CustomCategory&)> onSave,
                                           FilePicker* picker = nullptr);

}  // namespace velmora
