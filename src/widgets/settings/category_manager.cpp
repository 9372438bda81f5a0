/*
 * Shows the user's download categories as a list of tiles and lets the user edit, hide, reorder,
 * reset and delete them. The manager builds the tiles from the settings and gives each one a set
 * of callbacks; a callback left empty means the action is not offered. Actions change the
 * SettingsProvider, directly or after a dialog, and never the tiles: its changed signal makes the
 * manager throw all tiles away and build new ones. A tile can thus be replaced while its own
 * button is still being handled, which is why old tiles are deleted late and callbacks avoid
 * capturing them.
 */
#include "widgets/settings/category_manager.h"

#include "i18n/locale_scope.h"
#include "models/screen_links.h"
#include "models/settings_provider.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/settings/settings_blocks.h"
#include "widgets/sidebar/sidebar_logic.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

// Sizes are in logical units and are multiplied by kitScale where real pixels are needed. The
// lower height is for a tile without a subtitle.
constexpr double kTileHeight = 52;
constexpr double kTileHeightSingle = 40;
// Used both to place the buttons and to keep the text clear of them, so the two stay in step.
constexpr double kActionSide = 24;
constexpr double kTextLeft = 58;

using ColorFn = std::function<QColor(const KitContext&)>;

// A small glyph button of a tile whose hover background is a soft tint of its colour.
class TileAction final : public KitGlyphButton {
public:
    // The colour is a function called at painting time with the current context, so the button
    // follows a change of the colours.
    TileAction(QString icon, ColorFn color, QWidget* parent)
        : KitGlyphButton(std::move(icon), kActionSide, 14, 120, parent), color_(std::move(color)) {}

protected:
    QColor glyphColor(const KitContext& k) const override { return color_(k); }
    QColor hoverColor(const KitContext& k, const QColor& glyph) const override {
        return k.metrics.soft(glyph);
    }

private:
    ColorFn color_;
};

// An up or down arrow: muted and tappable with an action, in the border colour and inert without.
class MoveArrow final : public KitControl {
public:
    // An empty action is allowed: the arrow still takes its place, which keeps the tiles aligned,
    // but it gets no handler and a plain cursor.
    MoveArrow(bool up, std::function<void()> action, QWidget* parent)
        : KitControl(parent), up_(up), action_(std::move(action)) {
        setFocusPolicy(Qt::NoFocus);
        setLogicalSize({16, 14});
        if (!action_)
            setHoverCursor(Qt::ArrowCursor);
        else
            setOnActivate(action_);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        Icon(up_ ? "chevronUp" : "chevronDown")
            .paint(*p, p.rect, 13, action_ ? k.colors.textMuted() : k.colors.borderDefault());
    }

private:
    bool up_;
    std::function<void()> action_;
};

// The style hint lets Qt choose another fixed-width font where no family of this name is
// installed.
QFont monospace(const QWidget* widget, double px) {
    QFont font = kitFont(widget, px);
    font.setFamily(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    return font;
}

}  // namespace

// ---- tile ---------------------------------------------------------------------------------------

CategoryTile::CategoryTile(const CustomCategory& category, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), category_(category), callbacks_(std::move(callbacks)) {
    setAttribute(Qt::WA_Hover);
    // The callbacks are read from the member, because the parameter has already been moved from at
    // this point.
    up_ = new MoveArrow(true, callbacks_.onMoveUp, this);
    down_ = new MoveArrow(false, callbacks_.onMoveDown, this);
    // Adds a button only if its callback is set, so actions_ lists just what this tile offers. The
    // order of the calls is the order from left to right.
    auto add = [this](const QString& name, const char* icon, ColorFn color,
                      const std::function<void()>& action) {
        if (!action)
            return;
        auto* button = new TileAction(QString::fromLatin1(icon), std::move(color), this);
        button->setOnActivate(action);
        // Hidden until the pointer enters the tile; setHovered shows it.
        button->hide();
        actions_.append({name, button});
    };
    // The category for all downloads gets no edit or reset button even if a callback was passed.
    // The delete button has no such check here and depends on its callback alone.
    const bool all = category_.isAll();
    add(QStringLiteral("visible"), category_.visible ? "eye" : "eyeOff", kit_colors::textMuted,
        callbacks_.onToggleVisible);
    if (!all)
        add(QStringLiteral("edit"), "pencil", kit_colors::textMuted, callbacks_.onEdit);
    if (!all)
        add(QStringLiteral("reset"), "rotateCcw", kit_colors::textMuted, callbacks_.onReset);
    add(
        QStringLiteral("delete"), "trash2", [](const KitContext&) { return status_colors::red; },
        callbacks_.onDelete);
}

QStringList CategoryTile::actionNames() const {
    QStringList names;
    for (const auto& [name, button] : actions_)
        names << name;
    return names;
}

// Runs an action by name, whether or not its button is visible. Only names in actions_ are matched
// and those have a callback, so fn is never empty here. An action this tile does not offer gives
// false and changes nothing.
bool CategoryTile::trigger(const QString& action) {
    for (const auto& [name, button] : actions_) {
        if (name == action) {
            // A copy: the action may replace this tile.
            std::function<void()> fn = name == u"visible" ? callbacks_.onToggleVisible
                                       : name == u"edit"  ? callbacks_.onEdit
                                       : name == u"reset" ? callbacks_.onReset
                                                          : callbacks_.onDelete;
            fn();
            // The loop ends at once after the call, without touching the tile's members again.
            return true;
        }
    }
    return false;
}

// The height depends on whether there is a subtitle. At a scale of 1.5 a tile with one asks for 78
// pixels and a tile without for 60.
QSize CategoryTile::sizeHint() const {
    const S s = LocaleScope::of(this);
    const bool single = categoryTileSubtitle(s, category_).isEmpty();
    return {int(300 * kitScale(this)),
            int(std::lround((single ? kTileHeightSingle : kTileHeight) * kitScale(this)))};
}

bool CategoryTile::event(QEvent* event) {
    if (event->type() == QEvent::Polish || event->type() == QEvent::FontChange) {
        // A new font can change the wanted size, so the layout is told to ask again. The children
        // are placed here too, because no resize event follows if the size stays the same.
        updateGeometry();
        placeChildren();
    }
    return QWidget::event(event);
}

// Qt sends the tile no leave event when the pointer moves onto one of its child buttons, so the
// buttons do not vanish when they are reached for.
void CategoryTile::enterEvent(QEnterEvent* event) {
    setHovered(true);
    QWidget::enterEvent(event);
}

void CategoryTile::leaveEvent(QEvent* event) {
    setHovered(false);
    QWidget::leaveEvent(event);
}

void CategoryTile::setHovered(bool hovered) {
    hovered_ = hovered;
    for (const auto& [name, button] : actions_)
        button->setVisible(hovered);
    // The repaint is needed for more than the background: paintEvent shortens the text while the
    // buttons are shown.
    update();
}

void CategoryTile::resizeEvent(QResizeEvent* event) {
    placeChildren();
    QWidget::resizeEvent(event);
}

// Works in logical units by dividing the real size by the scale, and converts back and rounds only
// when the geometry is set. In a tile 52 high the arrows start at 12 and 26, meeting at the
// middle, and the buttons start at 14.
void CategoryTile::placeChildren() {
    const double k = kitScale(this);
    const double h = height() / k;
    auto place = [k](QWidget* w, double x, double y, double width, double height) {
        w->setGeometry(int(std::lround(x * k)), int(std::lround(y * k)),
                       int(std::lround(width * k)), int(std::lround(height * k)));
    };
    place(up_, 8, h / 2 - 14, 16, 14);
    place(down_, 8, h / 2, 16, 14);
    double x = width() / k - 8;
    // Goes backwards from the right edge, so the last action added ends up rightmost. In a tile
    // 300 wide with four actions the buttons start at 268, 242, 216 and 190.
    for (auto it = actions_.rbegin(); it != actions_.rend(); ++it) {
        x -= kActionSide;
        place(it->second, x, (h - kActionSide) / 2, kActionSide, kActionSide);
        x -= 2;
    }
}

void CategoryTile::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const S s = LocaleScope::of(this);
    paintRoundedRect(*p, p.rect.adjusted(0.5, 0.5, -0.5, -0.5), k.metrics.brMd(),
                     hovered_ ? k.colors.elementHover() : k.colors.surface1(),
                     k.metrics.borderFade(k.colors.borderDefault()));
    const QRectF glyph(32, p.rect.center().y() - 8, 16, 16);
    Icon(categoryIconName(category_.icon)).paint(*p, glyph, 15, k.colors.accent());

    const QString subtitle = categoryTileSubtitle(s, category_);
    // The text may run to 8 before the edge, or to the left of the buttons while they are shown.
    // With a width of 300 and four actions that is 300 - 8 - 104 = 188, just before the first
    // button at 190.
    double right = p.rect.right() - 8;
    if (hovered_)
        right -= actions_.size() * (kActionSide + 2);
    // Without a subtitle the name gets the whole height and is centred in it; with one it takes 8
    // to 26 and the subtitle starts at 27.
    const double nameTop = subtitle.isEmpty() ? 0 : 8;
    const double nameH = subtitle.isEmpty() ? p.rect.height() : 18;
    const QFont nameFont = kitFont(this, 13, QFont::Medium);
    const QString name = categoryLabel(s, category_);
    // The badges follow the name; the name gives way when space is short.
    const QFont badgeFont = kitFont(this, 10.5, QFont::Medium);
    const double badgeW = category_.isBuiltin ? textWidth(badgeFont, s.builtinCategory()) + 12 : 0;
    const double eyeW = category_.visible ? 0 : 18;
    // The room for the badge and the eye is taken off before the name is measured. For a hidden
    // built-in category the parts after the name need 6 + badge + 6 + 14, which is exactly the
    // badge, the 18 for the eye and the 8 subtracted here. The lower bound of 0 keeps a very
    // narrow tile from giving a negative width.
    const double nameMax = std::max(0.0, right - kTextLeft - badgeW - eyeW - 8);
    const double nameW = std::min(textWidth(nameFont, name) + 1, nameMax);
    drawElidedText(*p, QRectF(kTextLeft, nameTop, nameW, nameH), name, nameFont,
                   category_.visible ? k.colors.textPrimary() : k.colors.textMuted());
    // x moves along as parts are drawn, so the eye follows the badge, or the name directly when
    // there is no badge.
    double x = kTextLeft + nameW + 6;
    if (category_.isBuiltin) {
        const QRectF badge(x, nameTop + nameH / 2 - 8, badgeW, 16);
        paintRoundedRect(*p, badge, 4, k.colors.surface3());
        drawElidedText(*p, badge, s.builtinCategory(), badgeFont, k.colors.textSecondary(),
                       Qt::AlignCenter);
        x += badgeW + 6;
    }
    if (!category_.visible)
        Icon("eyeOff").paint(*p, QRectF(x, nameTop + nameH / 2 - 7, 14, 14), 12,
                             k.colors.textMuted());
    // A regular expression is drawn in a fixed-width font, other subtitles in the normal one.
    if (!subtitle.isEmpty()) {
        const QFont font =
            category_.matchMode == MatchMode::regex ? monospace(this, 11.5) : kitFont(this, 11.5);
        drawElidedText(*p, QRectF(kTextLeft, 27, std::max(0.0, right - kTextLeft), 17), subtitle,
                       font, k.colors.textMuted());
    }
}

// ---- manager ------------------------------------------------------------------------------------

CustomCategoryManager::CustomCategoryManager(SettingsProvider& settings, const HomeLinks& links,
                                             QWidget* parent)
    : QWidget(parent), settings_(settings), links_(links) {
    const S s = LocaleScope::of(parent ? parent : this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(std::lround(8 * kitScale(parent))));
    auto* head = new QVBoxLayout();
    head->setSpacing(2);
    head->addWidget(settingsTitleLabel(s.customCategories(), this));
    head->addWidget(settingsNoteLabel(s.categoryPriorityNote(), this));
    layout->addLayout(head);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(6);
    // The stretch comes before the buttons and pushes them to the right.
    buttons->addStretch(1);
    auto makeButton = [this, buttons](const QString& text, const char* icon) {
        auto* b = new KitButton(KitButtonVariant::outline, text, this);
        b->setButtonSize(KitSize::small);
        b->setIcon(Icon(icon), 13);
        buttons->addWidget(b);
        return b;
    };
    folderButton_ = makeButton(s.autoCategoryDirs(), "folderTree");
    folderButton_->setOnClicked([this] { openFolderDialog(); });
    resetAllButton_ = makeButton(s.resetBuiltinCategories(), "rotateCcw");
    resetAllButton_->setOnClicked([this] { openResetAllDialog(); });
    addButton_ = makeButton(s.addCategory(), "plus");
    addButton_->setOnClicked([this] { openEditor(std::nullopt); });
    // The edit dialog is supplied through the links and may be missing. There would be nothing to
    // open then, so the button is hidden.
    addButton_->setVisible(static_cast<bool>(links_.showCategoryEditDialog));
    layout->addLayout(buttons);

    // The tiles have a layout of their own, so rebuild can exchange them without touching the
    // title and the buttons.
    list_ = new QVBoxLayout();
    list_->setSpacing(int(std::lround(4 * kitScale(parent))));
    layout->addLayout(list_);

    // The direct call creates the first tiles, since the signal reports only later changes.
    connect(&settings_, &SettingsProvider::changed, this, &CustomCategoryManager::rebuild);
    rebuild();
}

QString CustomCategoryManager::label(const CustomCategory& category) const {
    return categoryLabel(LocaleScope::of(this), category);
}

// Entries can be null, so they are checked and left out here as they are in rebuild.
QList<CategoryTile*> CustomCategoryManager::tiles() const {
    QList<CategoryTile*> out;
    for (const auto& t : tiles_) {
        if (t)
            out << t;
    }
    return out;
}

// Builds the whole list anew on each changed signal instead of comparing old and new. That keeps
// the positions and category copies captured in the callbacks current.
void CustomCategoryManager::rebuild() {
    const S s = LocaleScope::of(this);
    const auto labelOf = [this](const CustomCategory& c) { return label(c); };
    // The folder button has two roles, and this answer picks the text and the icon.
    // openFolderDialog asks the same question again when the button is clicked.
    const bool applied = settings_.categorySaveDirsApplied(labelOf);
    folderButton_->setText(applied ? s.clearCategoryDirs() : s.autoCategoryDirs());
    folderButton_->setIcon(Icon(applied ? "folderX" : "folderTree"), 13);
    // The category folders are derived from the default folder, so the button is disabled while
    // that is empty or only spaces.
    folderButton_->setEnabled(!settings_.defaultSaveDir().trimmed().isEmpty());

    // The old tiles go after the current event: a tile's own button may have started this.
    for (const auto& t : tiles_) {
        if (!t)
            continue;
        // Hiding and removing take effect at once, so old and new tiles are not seen together
        // although the old objects live a little longer.
        t->hide();
        list_->removeWidget(t);
        t->deleteLater();
    }
    tiles_.clear();
    const QList<CustomCategory> categories = settings_.customCategories();
    for (int i = 0; i < categories.size(); ++i) {
        auto* tile = new CategoryTile(categories[i],
                                      callbacksFor(categories[i], i, int(categories.size())), this);
        list_->addWidget(tile);
        tiles_ << tile;
    }
}

// Decides which actions a tile offers by leaving the others empty. The callbacks hold copies of
// what they need and never the tile. Those that open a dialog go through a guarded pointer to the
// manager, while the others need only the provider.
CategoryTile::Callbacks CustomCategoryManager::callbacksFor(const CustomCategory& category,
                                                            int index, int count) {
    const CategoryTileActions a = categoryTileActions(category, index, count);
    SettingsProvider* p = &settings_;
    QPointer<CustomCategoryManager> self(this);
    CategoryTile::Callbacks c;
    if (links_.showCategoryEditDialog)
        c.onEdit = [self, category] {
            if (self)
                self->openEditor(category);
        };
    if (a.remove)
        c.onDelete = [self, id = category.id] {
            if (self)
                self->openDeleteDialog(id);
        };
    if (a.reset)
        c.onReset = [p, type = category.builtinType.value_or(QString())] {
            p->resetBuiltinCategory(type);
        };
    // The whole category is sent back with only visible flipped. The copy dates from the last
    // rebuild, which is current as long as each change is followed by one.
    c.onToggleVisible = [p, category] {
        CustomCategory changed = category;
        changed.visible = !category.visible;
        p->updateCustomCategory(changed);
    };
    // The list ends are covered by categoryTileActions, as index - 1 and index + 2 are not checked
    // here. The different steps fit a target counted as a gap in the list before the entry is
    // taken out: moving entry 1 behind entry 2 means gap 3.
    if (a.moveUp)
        c.onMoveUp = [p, index] { p->reorderCustomCategories(index, index - 1); };
    if (a.moveDown)
        c.onMoveDown = [p, index] { p->reorderCustomCategories(index, index + 2); };
    return c;
}

// Without a category the dialog adds a new one, with a category it changes that one. The link is
// checked again here, so calling this without a dialog does nothing.
void CustomCategoryManager::openEditor(std::optional<CustomCategory> existing) {
    if (!links_.showCategoryEditDialog)
        return;
    SettingsProvider* p = &settings_;
    // Stays empty for a new category and for the one that covers all downloads, so the dialog
    // receives no delete action for them.
    std::function<void()> onDelete;
    if (existing && !existing->isAll())
        onDelete = [p, id = existing->id] { p->removeCustomCategory(id); };
    // Worked out before existing is moved into the call, as the save callback needs it later to
    // choose between adding and updating.
    const bool adding = !existing;
    links_.showCategoryEditDialog(this, std::move(existing), std::move(onDelete),
                                  [p, adding](const CustomCategory& saved) {
                                      if (adding)
                                          p->addCustomCategory(saved);
                                      else
                                          p->updateCustomCategory(saved);
                                  });
}

// Asks before setting or clearing the folders of the categories. The state is read once when the
// dialog opens and captured, so confirming does what its text announced even if the settings
// change in the meantime.
void CustomCategoryManager::openFolderDialog() {
    const S s = LocaleScope::of(this);
    const auto labelOf = [this](const CustomCategory& c) { return label(c); };
    const bool applied = settings_.categorySaveDirsApplied(labelOf);
    QString example;
    // Looks for the first category, other than the one for all downloads, that gives a usable
    // folder, to show a real path in the question. If there is none, the example stays empty.
    for (const CustomCategory& c : settings_.customCategories()) {
        if (c.isAll())
            continue;
        example = categoryDirUnder(settings_.defaultSaveDir(), label(c));
        if (!example.isEmpty())
            break;
    }
    SettingsProvider* p = &settings_;
    // Only applying needs the manager, to find the current language for the folder names; if it is
    // gone, nothing is applied. Clearing works with the provider alone.
    QPointer<CustomCategoryManager> self(this);
    showSettingsDialog(this, applied ? s.clearCategoryDirs() : s.autoCategoryDirs(),
                       applied ? s.clearCategoryDirsConfirm() : s.autoCategoryDirsConfirm(example),
                       s.cancel(), s.confirm(), false, [p, self, applied] {
                           if (applied) {
                               p->clearCategorySaveDirs();
                           } else if (self) {
                               // The folders follow the names shown now.
                               const S texts = LocaleScope::of(self);
                               p->applyCategorySaveDirs([texts](const CustomCategory& c) {
                                   return categoryLabel(texts, c);
                               });
                           }
                       });
}

void CustomCategoryManager::openResetAllDialog() {
    const S s = LocaleScope::of(this);
    SettingsProvider* p = &settings_;
    // The callback captures only the provider, so it does not depend on this manager still
    // existing when the user confirms.
    showSettingsDialog(this, s.resetBuiltinCategories(), s.resetAllCategoriesConfirm(), s.cancel(),
                       s.confirm(), true, [p] { p->resetAllCategories(); });
}

// Takes the id and not a tile or a position, because the list may be rebuilt while the dialog is
// open. The callback keeps its own copy of the id.
void CustomCategoryManager::openDeleteDialog(const QString& categoryId) {
    const S s = LocaleScope::of(this);
    SettingsProvider* p = &settings_;
    showSettingsDialog(this, s.deleteCategory(), s.deleteCategoryConfirm(), s.cancel(),
                       s.deleteCategory(), true,
                       [p, categoryId] { p->removeCustomCategory(categoryId); });
}

}  // namespace velmora
