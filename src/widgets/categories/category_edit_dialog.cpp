/*
 * Builds the category editor and turns its widgets into one category. The constructor fills the
 * fields from the category being edited, or with blanks. After that mode_, error_ and picking_
 * hold the state and sync() pushes them to the widgets, so code that changes one of them calls
 * sync() next. save() gathers the fields and lets readCategoryEdit() judge them: a refusal becomes
 * error_ and the dialog stays open, while an accepted category closes it and goes to onSave_.
 * Deletion passes through a second dialog. Folder choice goes through picker_, a reference that
 * has to outlive the editor.
 */
#include "widgets/categories/category_edit_dialog.h"

#include "base/log.h"
#include "i18n/locale_scope.h"
#include "models/file_picker.h"
#include "services/file_picker_service.h"
#include "widgets/categories/category_edit_logic.h"
#include "widgets/common/choice_chip.h"
#include "widgets/common/dir_picker_field.h"
#include "widgets/kit/animation.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/sidebar/sidebar_logic.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace velmora {

namespace {

constexpr int kIconColumns = 13;

KitLabel* fieldLabel(const QString& text, QWidget* parent) {
    return new KitLabel(text, 12.5, QFont::Medium, kit_colors::textSecondary, parent);
}

// One selectable icon. fade_ runs between 0 (plain) and 1 (chosen), and painting mixes its colours
// by that value, so a change of choice blends instead of jumping.
class IconTile final : public KitControl {
public:
    IconTile(CategoryIcon icon, QWidget* parent)
        : KitControl(parent), icon_(categoryIconName(icon)) {
        fade_.setOnTick([this] { update(); });
    }
    void setChosen(bool chosen) {
        if (chosen == chosen_)
            return;
        chosen_ = chosen;
        // A hidden tile takes its end value at once (true becomes 1, false 0). The picker's
        // constructor relies on this: the first selection appears without an animation.
        isVisible() ? (chosen ? fade_.forward() : fade_.reverse()) : fade_.setValue(chosen);
        update();
    }
    bool isChosen() const { return chosen_; }

protected:
    QSizeF logicalSizeHint() const override { return {28, 28}; }
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        const double t = fade_.value();
        // Hover shows through the plain colour only, so it fades out as the tile becomes chosen.
        const QColor plain = isHovered() ? k.colors.elementHover() : QColor(Qt::transparent);
        paintRoundedRect(*p, p.rect.adjusted(0.5, 0.5, -0.5, -0.5), k.metrics.brSm(),
                         mixColors(plain, k.colors.accentBackground(), t),
                         mixColors(k.colors.borderDefault(), k.colors.accent(), t));
        paintFocusRing(*p, p.rect, k.metrics.brSm());
        icon_.paint(*p, p.rect, 15, mixColors(k.colors.textSecondary(), k.colors.accent(), t));
    }

private:
    Icon icon_;
    bool chosen_ = false;
    KitAnimation fade_{120};
};

// Wall-clock time in microseconds, the unit newCategoryId() expects.
qint64 epochMicrosNow() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- icon picker --------------------------------------------------------------------------------

CategoryIconPicker::CategoryIconPicker(CategoryIcon selected, QWidget* parent)
    : QWidget(parent), selected_(selected) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    const auto& names = EnumInfo<CategoryIcon>::names;
    // The index serves as the enum value, so CategoryIcon must count up from 0 without gaps and in
    // the order of its names. tiles_ keeps the same order, which setSelected() depends on.
    for (int i = 0; i < int(names.size()); ++i) {
        const auto icon = CategoryIcon(i);
        auto* tile = new IconTile(icon, this);
        tile->setChosen(icon == selected);
        // The selection is updated before the signal, so a listener that calls selected() gets the
        // new icon. setSelected() called from code emits nothing.
        tile->setOnActivate([this, icon] {
            setSelected(icon);
            emit chosen(icon);
        });
        // With 13 columns, tile 12 ends row 0 and tile 13 starts row 1 at column 0.
        grid->addWidget(tile, i / kIconColumns, i % kIconColumns);
        tiles_.append(tile);
    }
    // The empty column after the last tile takes the spare width, which keeps the tiles packed to
    // the left.
    grid->setColumnStretch(kIconColumns, 1);
}

void CategoryIconPicker::setSelected(CategoryIcon icon) {
    selected_ = icon;
    for (int i = 0; i < tiles_.size(); ++i)
        static_cast<IconTile*>(tiles_[i])->setChosen(CategoryIcon(i) == icon);
}

// ---- the editor ---------------------------------------------------------------------------------

CategoryEditDialog::CategoryEditDialog(std::optional<CustomCategory> existing,
                                       std::function<void()> onDelete,
                                       std::function<void(const CustomCategory&)> onSave,
                                       FilePicker& picker, QWidget* parent)
    : KitDialog(
          existing ? LocaleScope::of(parent).editCategory() : LocaleScope::of(parent).addCategory(),
          QString(), parent),
      existing_(std::move(existing)),
      onDelete_(std::move(onDelete)),
      onSave_(std::move(onSave)),
      picker_(picker) {
    const S s = LocaleScope::of(parent);
    // The argument `existing` has been moved from by now, so the body reads existing_. The title
    // above could still use the argument because the base class is initialised before the members.
    mode_ = existing_ ? existing_->matchMode : MatchMode::extension;
    auto* form = new QVBoxLayout();
    form->setContentsMargins(0, 16, 0, 0);
    form->setSpacing(6);

    form->addWidget(fieldLabel(s.categoryName(), this));
    name_ = new KitInput(this);
    name_->setPlaceholderText(s.categoryNameHint());
    name_->setText(existing_ ? existing_->name : QString());
    form->addWidget(name_);
    form->addSpacing(8);

    form->addWidget(fieldLabel(s.categoryIcon(), this));
    icons_ = new CategoryIconPicker(existing_ ? existing_->icon : CategoryIcon::file, this);
    form->addWidget(icons_);
    form->addSpacing(8);

    matchSection_ = new QWidget(this);
    auto* match = new QVBoxLayout(matchSection_);
    match->setContentsMargins(0, 0, 0, 8);
    match->setSpacing(6);
    match->addWidget(fieldLabel(s.matchMode(), matchSection_));
    auto* chips = new QHBoxLayout();
    chips->setSpacing(6);
    byExtension_ = new ChoiceChip(s.matchByExtension(), ChoiceChipLook::bordered, matchSection_);
    byRegex_ = new ChoiceChip(s.matchByRegex(), ChoiceChipLook::bordered, matchSection_);
    byExtension_->setOnActivate([this] { setMatchMode(MatchMode::extension); });
    byRegex_->setOnActivate([this] { setMatchMode(MatchMode::regex); });
    chips->addWidget(byExtension_);
    chips->addWidget(byRegex_);
    chips->addStretch(1);
    match->addLayout(chips);
    // Label and input share one box, so sync() can hide both together. The input is handed back
    // through `field`, the box as the result.
    auto textBox = [&](const QString& label, const QString& hint, const QString& text,
                       KitInput** field) {
        auto* box = new QWidget(matchSection_);
        auto* l = new QVBoxLayout(box);
        l->setContentsMargins(0, 4, 0, 0);
        l->setSpacing(6);
        l->addWidget(fieldLabel(label, box));
        *field = new KitInput(box);
        (*field)->setPlaceholderText(hint);
        (*field)->setText(text);
        l->addWidget(*field);
        match->addWidget(box);
        return box;
    };
    extensionsBox_ = textBox(s.extensionsLabel(), s.extensionsHint(),
                             existing_ ? joinCategoryExtensions(existing_->extensions) : QString(),
                             &extensions_);
    regexBox_ = textBox(s.regexLabel(), s.regexHint(),
                        existing_ ? existing_->regexPattern : QString(), &regex_);
    form->addWidget(matchSection_);
    // Hidden, not left out: save() and sync() use the inputs and chips in this section for every
    // category.
    matchSection_->setVisible(!isSpecialBuiltinCategory(existing_));

    // Without this section saveDir_ and restore_ stay null, which is why sync(), pickSaveDir() and
    // save() test saveDir_ first.
    if (categoryHasSaveDir(existing_)) {
        saveDirSection_ = new QWidget(this);
        auto* dir = new QVBoxLayout(saveDirSection_);
        dir->setContentsMargins(0, 0, 0, 0);
        dir->setSpacing(6);
        dir->addWidget(fieldLabel(s.categorySaveDir(), saveDirSection_));
        auto* desc = new KitLabel(s.categorySaveDirDesc(), 12, QFont::Normal, kit_colors::textMuted,
                                  saveDirSection_);
        desc->setWordWrap(true);
        dir->addWidget(desc);
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        saveDir_ = new DirPickerField(saveDirSection_);
        saveDir_->setPath(existing_ ? existing_->saveDir : QString());
        saveDir_->setOnPick([this] { pickSaveDir(); });
        row->addWidget(saveDir_, 1);
        restore_ =
            new KitButton(KitButtonVariant::outline, s.restoreDefaultPath(), saveDirSection_);
        // An empty path stands for the default folder. sync() then hides this button, as there is
        // nothing left to restore.
        restore_->setOnClicked([this] {
            saveDir_->setPath(QString());
            sync();
        });
        row->addWidget(restore_);
        dir->addLayout(row);
        form->addWidget(saveDirSection_);
    }

    errorLabel_ = new KitLabel(
        QString(), 12.5, QFont::Normal, [](const KitContext&) { return status_colors::red; }, this);
    errorLabel_->setWordWrap(true);
    form->addSpacing(4);
    form->addWidget(errorLabel_);
    body()->addLayout(form);

    // delete_ stays null when no delete action was given, so users of deleteButton() must allow
    // for that.
    if (onDelete_) {
        delete_ = addAction(KitButtonVariant::destructive, s.deleteCategory());
        delete_->setOnClicked([this] { deleteWithConfirm(); });
    }
    cancel_ = addAction(KitButtonVariant::outline, s.cancel());
    confirm_ = addAction(KitButtonVariant::primary, s.confirm());
    cancel_->setOnClicked([this] { close(); });
    confirm_->setOnClicked([this] { save(); });
    // Comes last because sync() touches the chips, both boxes and the error label, which must all
    // exist.
    sync();
}

ChoiceChip* CategoryEditDialog::modeChip(MatchMode mode) const {
    return mode == MatchMode::extension ? byExtension_ : byRegex_;
}

// Drops the old message, since it may concern the field that is about to be hidden. The text typed
// for the other mode stays in its input and is back when the user switches again.
void CategoryEditDialog::setMatchMode(MatchMode mode) {
    mode_ = mode;
    error_.clear();
    sync();
}

// Brings the widgets in line with the state. It is cheap to repeat and reads nothing but members,
// so call it after any change to them.
void CategoryEditDialog::sync() {
    byExtension_->setChosen(mode_ == MatchMode::extension);
    byRegex_->setChosen(mode_ == MatchMode::regex);
    extensionsBox_->setVisible(mode_ == MatchMode::extension);
    regexBox_->setVisible(mode_ == MatchMode::regex);
    if (saveDir_) {
        saveDir_->setEnabled(!picking_);
        restore_->setVisible(!saveDir_->path().isEmpty());
    }
    errorLabel_->setText(error_);
    errorLabel_->setVisible(!error_.isEmpty());
    // Showing or hiding a box or the message changes the height, so the overlay has to be laid out
    // again. The entry is tested because the constructor calls sync() before the dialog is shown.
    if (entry())
        entry()->relayout();
}

void CategoryEditDialog::pickSaveDir() {
    // One chooser at a time: picking_ stays set until the call below returns, and a second request
    // in between is ignored.
    if (picking_ || !saveDir_)
        return;
    picking_ = true;
    sync();
    const QString current = saveDir_->path().trimmed();
    // The dialog may be destroyed while the chooser is open, so no member may be touched after the
    // call until this pointer has been checked.
    QPointer<CategoryEditDialog> self = this;
    std::optional<QString> chosen;
    try {
        chosen = picker_.pickDirectory(LocaleScope::of(this).categorySaveDir(),
                                       current.isEmpty() ? std::nullopt : std::optional(current));
    } catch (const FilePickerException& e) {
        // A failure is logged and not shown. `chosen` stays empty, so it ends like a cancelled
        // choice and picking_ is still reset below.
        logError(QStringLiteral("CategoryEdit"), QStringLiteral("folder picker failed"),
                 e.toString());
    }
    if (!self)
        return;
    // No choice leaves the earlier path in place.
    if (chosen)
        saveDir_->setPath(*chosen);
    picking_ = false;
    sync();
}

void CategoryEditDialog::save() {
    CategoryEditInput input;
    input.name = name_->text();
    input.icon = icons_->selected();
    input.matchMode = mode_;
    input.extensions = extensions_->text();
    input.regex = regex_->text();
    input.saveDir = saveDir_ ? saveDir_->path() : QString();
    // Both inputs are passed whatever the mode; readCategoryEdit() picks the one that counts. The
    // time matters for a new category alone, as the source of its id.
    auto result = readCategoryEdit(LocaleScope::of(this), existing_, input, epochMicrosNow());
    // A string in the result is the reason for refusal. Returning here keeps the dialog and
    // everything typed, so the user can correct it.
    if (const QString* message = std::get_if<QString>(&result)) {
        error_ = *message;
        sync();
        return;
    }
    const CustomCategory category = std::get<CustomCategory>(result);
    // Callback and category are local copies, so the call after close() works even if closing
    // destroys this dialog.
    auto onSave = onSave_;
    close();
    if (onSave)
        onSave(category);
}

// Asks before deleting. Cancelling closes the question alone and leaves the editor open with its
// input.
void CategoryEditDialog::deleteWithConfirm() {
    const S s = LocaleScope::of(this);
    auto* confirm = new KitDialog(s.deleteCategory(), s.deleteCategoryConfirm(), this);
    auto* cancel = confirm->addAction(KitButtonVariant::outline, s.cancel());
    auto* remove = confirm->addAction(KitButtonVariant::destructive, s.deleteCategory());
    // Either dialog can be gone by the time a button is clicked, so the handlers hold guarded
    // pointers to both.
    QPointer<KitDialog> c = confirm;
    QPointer<CategoryEditDialog> self = this;
    cancel->setOnClicked([c] {
        if (c)
            c->close();
    });
    remove->setOnClicked([c, self] {
        if (c)
            c->close();
        if (!self)
            return;
        // Copied out before close() for the same reason as in save(). By the time the action runs,
        // the question and the editor have both been told to close.
        auto onDelete = self->onDelete_;
        self->close();
        if (onDelete)
            onDelete();
    });
    confirm->show(this, DialogOptions{.width = 380});
}

CategoryEditDialog* showCategoryEditDialog(QWidget* context, std::optional<CustomCategory> existing,
                                           std::function<void()> onDelete,
                                           std::function<void(const CustomCategory&)> onSave,
                                           FilePicker* picker) {
    auto* dialog =
        new CategoryEditDialog(std::move(existing), std::move(onDelete), std::move(onSave),
                               picker ? *picker : systemFilePicker(), context);
    dialog->show(context, DialogOptions{.width = 460});
    KitInput* name = dialog->nameField();
    // Focus waits for the next turn of the event loop, after the dialog has been shown. With the
    // input as context object, the timer does nothing if the input is destroyed first.
    QTimer::singleShot(0, name, [name] { name->setFocus(Qt::PopupFocusReason); });
    return dialog;
}

}  // namespace velmora
