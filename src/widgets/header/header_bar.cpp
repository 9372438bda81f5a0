/*
 * Lays out the header's new-download button and search field, runs the search with its results
 * popover, and provides the title-bar tool buttons. A change of text or focus in the input leads
 * to onSearchChanged, which fills results_ and then builds a new panel in the overlay layer or
 * closes the old one. Rows, arrow keys and mouse share one highlight kept in HeaderBar, and a row
 * is tied to its result by its index in results_. Choosing a result goes through selectResult,
 * which leaves the search first and then acts. WindowControls stands apart: its rebuild works out
 * which buttons show and where.
 */
#include "widgets/header/header_bar.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "models/settings_provider.h"
#include "theme/theme_provider.h"
#include "widgets/common/context_menu.h"
#include "widgets/common/file_type_icon.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/tooltip.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

constexpr double kBarHeight = 40;
constexpr double kFieldHeight = 30;
constexpr double kInset = 16;
constexpr double kGap = 12;
constexpr double kResultsMaxHeight = 340;
constexpr double kResultRowHeight = 44;

// The new-download button: the primary button at the bar's 30 px height.
class NewDownloadButton final : public KitButton {
public:
    using KitButton::KitButton;

protected:
    QSizeF logicalSizeHint() const override {
        return {KitButton::logicalSizeHint().width(), kFieldHeight};
    }
};

}  // namespace

// ---- search field -------------------------------------------------------------------------------

namespace {
constexpr double kFieldIconPx = 14;
constexpr double kFieldSide = 10;
constexpr double kChipPx = 10.5;
}  // namespace

SearchField::SearchField(QWidget* parent) : QWidget(parent), input_(new KitInput(this)) {
    // The field paints the frame, the icon and the chip itself, so the input inside must bring no
    // frame or padding of its own.
    input_->setBare(true);
    input_->setInnerPadding(0, 0);
    // Focus goes to the inner input, not to this widget, so its focus events have to be watched
    // here. HeaderBar installs a second filter on the same input later, and Qt calls the latest
    // first: what that one swallows does not arrive here.
    input_->installEventFilter(this);
    setCursor(Qt::IBeamCursor);
}

QString SearchField::chipText() const {
    // The modifier this platform actually reads (Command on macOS, Control elsewhere).
    return shortcutText(Qt::ControlModifier, QStringLiteral("F"));
}

QSize SearchField::sizeHint() const {
    const double s = kitScale(this);
    return QSize(int(std::ceil(HeaderBar::kSearchMaxWidth * s)), int(std::ceil(kFieldHeight * s)));
}

QSize SearchField::minimumSizeHint() const {
    const double s = kitScale(this);
    return QSize(int(std::ceil(80 * s)), int(std::ceil(kFieldHeight * s)));
}

bool SearchField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == input_ &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // The chip shows only without focus, and the text gets its room.
        layoutInput();
        update();
    }
    return QWidget::eventFilter(watched, event);
}

void SearchField::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutInput();
}

// Places the input between the icon and the chip, in logical units until the last line. The left
// side takes 10 + 14 + 8 = 32; the right takes 10 with focus, otherwise also the chip's text, its
// 12 of padding and a gap of 6. With a chip text of 30 in a field 300 wide at scale 1, the input
// gets 210 without focus and 258 with it. The font and the 12 must match those in paintEvent, or
// text and chip overlap.
void SearchField::layoutInput() {
    const double s = kitScale(this);
    const double left = kFieldSide + kFieldIconPx + 8;
    double right = kFieldSide;
    if (!input_->hasFocus())
        right += textWidth(kitFont(this, kChipPx, QFont::Medium), chipText()) + 12 + 6;
    input_->setGeometry(int(left * s), 0, std::max(0, int(width() - (left + right) * s)), height());
}

void SearchField::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const bool focused = input_->hasFocus();
    paintRoundedRect(*p, p.rect, k.theme->field.radius,
                     focused ? k.colors.inputFocusBackground() : k.colors.inputBackground(),
                     focused ? k.colors.inputFocusBorder() : k.colors.inputBorder());
    Icon("search").paint(*p, QRectF(kFieldSide, 0, kFieldIconPx, p.rect.height()), kFieldIconPx,
                         focused ? k.colors.accent() : k.colors.textMuted());
    if (!focused) {
        const QFont font = kitFont(this, kChipPx, QFont::Medium);
        const QString text = chipText();
        const double w = textWidth(font, text) + 12;
        // The chip ends 10 before the right edge, in the room that layoutInput left free.
        const QRectF chip(p.rect.right() - kFieldSide - w, p.rect.center().y() - 9, w, 18);
        paintRoundedRect(*p, chip, 4, k.colors.surface2(), k.colors.borderDefault());
        p->setFont(font);
        p->setPen(k.colors.textMuted());
        p->drawText(chip, Qt::AlignCenter, text);
    }
}

// ---- results panel ------------------------------------------------------------------------------

namespace {

class SectionLabel final : public QWidget {
public:
    SectionLabel(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {}
    QSize sizeHint() const override { return QSize(100, int(std::ceil(26 * kitScale(this)))); }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        drawElidedText(*p, p.rect.adjusted(12, 6, -12, 0), text_,
                       kitFont(this, 10.5, QFont::DemiBold), k.colors.textMuted());
    }

private:
    QString text_;
};

}  // namespace

// One clickable result. It keeps its own copy of the result for painting but only an index for
// acting, so it fits just the result list it was built from. The highlight is read from the header
// at paint time: a change of it shows only after the rows are repainted.
class SearchResultRow final : public KitControl {
public:
    SearchResultRow(const SearchResult& result, int index, HeaderBar* header, QWidget* parent)
        : KitControl(parent), result_(result), index_(index), header_(header) {
        // A click must leave the focus in the input, otherwise the press itself would count as
        // leaving the search.
        setFocusPolicy(Qt::NoFocus);
        setOnActivate([this] { header_->selectResult(index_); });
    }
    int index() const { return index_; }

protected:
    QSizeF logicalSizeHint() const override { return {200, kResultRowHeight}; }
    // Hovering moves the same highlight as the arrow keys, so Enter takes the row that was touched
    // last by either.
    void enterEvent(QEnterEvent* event) override {
        KitControl::enterEvent(event);
        header_->setHighlight(index_);
    }
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        const QRectF row = p.rect.adjusted(4, 1, -4, -1);
        if (header_->highlightIndex() == index_)
            paintRoundedRect(*p, row, k.metrics.brMd(), k.colors.elementHover());
        const bool settings = result_.type == SearchResultType::settings;
        const QRectF tile(row.left() + 8, row.center().y() - 14, 28, 28);
        paintRoundedRect(*p, tile, k.metrics.brIconTile(),
                         settings ? k.metrics.soft(k.colors.accent()) : k.colors.surface2());
        Icon(result_.icon)
            .paint(*p, tile, 15, settings ? k.colors.accent() : k.colors.textSecondary());
        const double textLeft = tile.right() + 10;
        // A settings row keeps 30 free on the right for its arrow, whose box begins 26 from the
        // edge; other rows need only a margin of 10.
        const double right = row.right() - (settings ? 30 : 10);
        const QFont titleFont = kitFont(this, 13, QFont::Medium);
        const QFont subFont = kitFont(this, 11);
        const double titleH = QFontMetricsF(titleFont).height();
        const double subH = QFontMetricsF(subFont).height();
        // Title and subtitle are centred as one block with a gap of 1. With heights of 16 and 14
        // the block is 31, so in the row's 42 it starts 5.5 below the top.
        const double top = row.center().y() - (titleH + subH + 1) / 2;
        drawElidedText(*p, QRectF(textLeft, top, right - textLeft, titleH), result_.title,
                       titleFont, k.colors.textPrimary());
        drawElidedText(*p, QRectF(textLeft, top + titleH + 1, right - textLeft, subH),
                       result_.subtitle, subFont, k.colors.textMuted());
        if (settings) {
            Icon("arrowRight")
                .paint(*p, QRectF(row.right() - 26, row.top(), 16, row.height()), 13,
                       k.colors.textMuted());
        }
    }

private:
    SearchResult result_;
    int index_;
    HeaderBar* header_;
};

class SearchResultsPanel final : public QScrollArea {
public:
    SearchResultsPanel(HeaderBar* header, const QList<SearchResult>& results) {
        setFrameShape(QFrame::NoFrame);
        setFocusPolicy(Qt::NoFocus);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        useThinScrollBars(this);
        setWidgetResizable(true);
        auto* column = new QWidget();
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 4, 0, 4);
        layout->setSpacing(0);
        const S s = LocaleScope::of(header);
        bool anyTask = false;
        bool anySettings = false;
        // Both flags are needed before any row is added, as the labels and the divider depend on
        // which groups exist. A type other than task counts as settings here.
        for (const SearchResult& r : results)
            (r.type == SearchResultType::task ? anyTask : anySettings) = true;
        // Rows keep the order of the results, so keys and eyes agree.
        auto addRows = [&](SearchResultType type) {
            // The row gets its index in the full list, not its place in the group: with tasks at 0
            // and 1, the first settings row carries 2. selectResult and the highlight rely on
            // this.
            for (int i = 0; i < results.size(); ++i) {
                if (results[i].type == type) {
                    // The column owns the rows as their parent; rows_ only points to them and must
                    // not delete them.
                    auto* row = new SearchResultRow(results[i], i, header, column);
                    rows_.append(row);
                    layout->addWidget(row);
                }
            }
        };
        if (anyTask) {
            layout->addWidget(new SectionLabel(s.searchGroupTasks(), column));
            addRows(SearchResultType::task);
        }
        if (anyTask && anySettings)
            layout->addWidget(new KitDivider(column, 9));
        if (anySettings) {
            layout->addWidget(new SectionLabel(s.searchGroupSettings(), column));
            addRows(SearchResultType::settings);
        }
        setSeeThroughContent(this, column);
    }

    QSize sizeHint() const override {
        const double s = kitScale(this);
        // The column's hint is in scaled pixels, so it is divided by the scale before the cap of
        // 340 applies. At scale 2 a content height of 1000 becomes 500, is cut to 340 and returned
        // as 680; the rest scrolls.
        const double h = std::min(widget()->sizeHint().height() / s, kResultsMaxHeight);
        return QSize(int(std::ceil(240 * s)), int(std::ceil(h * s)));
    }

    void repaintRows() {
        for (SearchResultRow* row : rows_)
            row->update();
    }
    // Searches by the stored index, because rows_ is in group order and its positions need not
    // match the results. Gives null when no row has the index, as for a highlight of -1.
    SearchResultRow* row(int index) const {
        for (SearchResultRow* r : rows_) {
            if (r->index() == index)
                return r;
        }
        return nullptr;
    }

private:
    QList<SearchResultRow*> rows_;
};

// ---- header bar ---------------------------------------------------------------------------------

HeaderBar::HeaderBar(DownloadController& controller, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      newDownload_(new NewDownloadButton(KitButtonVariant::primary, QString(), this)),
      field_(new SearchField(this)) {
    newDownload_->setIcon(Icon("plus"), 14);
    newDownload_->setFocusPolicy(Qt::NoFocus);
    newDownload_->setOnClicked([this] {
        if (onNewDownload)
            onNewDownload();
    });
    // The button's width depends on its text, so new texts have to be followed by a relayout. The
    // function runs once below for the first texts and is then handed to the locale watch.
    auto applyTexts = [this] {
        const S s = LocaleScope::of(this);
        newDownload_->setText(s.newDownload());
        searchInput()->setPlaceholderText(s.searchPlaceholder());
        relayout();
    };
    applyTexts();
    LocaleScope::watch(this, applyTexts);

    KitInput* input = searchInput();
    // This also fires when leaveSearch clears the text, which is how the results get emptied.
    connect(input, &QLineEdit::textChanged, this, [this] { onSearchChanged(); });
    input->installEventFilter(this);
}

void HeaderBar::paintEvent(QPaintEvent*) {
    // The bar's own surface, like the sidebar and the list's header beside and under it; left
    // unpainted it showed the native window's background (a flat grey in the light theme).
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    p->fillRect(p.rect, k.colors.surface1());
    p->fillRect(QRectF(0, p.rect.height() - 1, p.rect.width(), 1), k.colors.borderDefault());
}

HeaderBar::~HeaderBar() {
    // The popover is parented to the overlay layer's host, not to this bar, so it would outlive
    // it. Its rows hold a plain pointer to the bar and would then use a dead object.
    if (overlay_)
        overlay_->close();
}

KitInput* HeaderBar::searchInput() const {
    return field_->input();
}

QWidget* HeaderBar::resultsPanel() const {
    return overlay_ ? panel_ : nullptr;
}

// A hidden button gives up its space: the relayout moves the field to the bar's left inset.
void HeaderBar::setNewDownloadAvailable(bool available) {
    newDownload_->setVisible(available);
    relayout();
}

void HeaderBar::focusSearch() {
    searchInput()->setFocus(Qt::ShortcutFocusReason);
}

void HeaderBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// Positions are worked out in logical units and scaled when set. At scale 1, a bar 800 wide with a
// button of 120 starts the field at 16 + 120 + 12 = 148 and leaves 800 - 148 - 16 = 636 for it,
// before the limit on its width.
void HeaderBar::relayout() {
    const double s = kitScale(this);
    const double w = width() / s;
    double x = kInset;
    const double top = (kBarHeight - kFieldHeight) / 2;
    // isVisibleTo asks whether the button would show if the bar did. isVisible is false until the
    // window is shown, which would leave the button out of an early layout.
    if (newDownload_->isVisibleTo(this)) {
        const QSize hint = newDownload_->sizeHint();
        newDownload_->setGeometry(int(x * s), int(top * s), hint.width(), hint.height());
        // The button's hint is already scaled, so it is used as it is for the geometry and divided
        // by the scale to advance x.
        x += hint.width() / s + kGap;
    }
    // The field shrinks with the bar; it never grows past its own width.
    const double fieldW = std::max(0.0, std::min(kSearchMaxWidth, w - x - kInset));
    field_->setGeometry(int(x * s), int(top * s), int(fieldW * s), int(kFieldHeight * s));
}

// Only a key that handleKey has used is swallowed. Other keys go on to the input as typing, and
// focus events pass on so that the input and SearchField's filter still get them.
bool HeaderBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == searchInput()) {
        switch (event->type()) {
            case QEvent::FocusIn:
                onFocusChanged(true);
                break;
            case QEvent::FocusOut:
                onFocusChanged(false);
                break;
            case QEvent::KeyPress:
                if (handleKey(static_cast<QKeyEvent*>(event)))
                    return true;
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Searches the current text against the tasks, groups and settings as they are now. An empty query
// closes the panel and drops the results, after which handleKey leaves all keys to the input.
void HeaderBar::onSearchChanged() {
    const QString query = normalizeSearchQuery(searchInput()->text());
    if (query.isEmpty()) {
        hideResults();
        results_.clear();
        return;
    }
    SearchSources sources;
    sources.tasks = controller_.tasks();
    sources.groups = controller_.groups();
    if (settingsItems)
        sources.settings = settingsItems();
    sources.fileIcon = [](const QString& extension) { return fileTypeIcon(extension).name(); };
    results_ = searchAll(query, LocaleScope::of(this), sources);
    // The first result is highlighted at once, so Enter works without an arrow key. This must be
    // set before showResults, since the new rows read it when they paint.
    highlight_ = results_.isEmpty() ? -1 : 0;
    if (results_.isEmpty())
        hideResults();
    else
        showResults();
}

void HeaderBar::onFocusChanged(bool focused) {
    if (focused) {
        // Searching again on focus reopens the panel for text that was left in the field, with
        // tasks and groups read afresh.
        onSearchChanged();
        searchFocused_ = true;
        return;
    }
    // Late enough for a click on a result to land first.
    Clock::instance().singleShot(kBlurHideDelayMs, this, [this] {
        // The focus may have come back during the delay, and then the panel has to stay. Otherwise
        // only the panel goes; the text and results_ are kept.
        if (searchInput()->hasFocus())
            return;
        hideResults();
        searchFocused_ = false;
    });
}

bool HeaderBar::handleKey(QKeyEvent* event) {
    // Without results even Escape and Enter are left to the input.
    if (results_.isEmpty())
        return false;
    const int count = static_cast<int>(results_.size());
    switch (event->key()) {
        case Qt::Key_Down:
            setHighlight(moveSearchHighlight(highlight_, count, +1));
            return true;
        case Qt::Key_Up:
            setHighlight(moveSearchHighlight(highlight_, count, -1));
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter is swallowed even when the highlight is out of range, but then selects
            // nothing.
            if (highlight_ >= 0 && highlight_ < count)
                selectResult(highlight_);
            return true;
        case Qt::Key_Escape:
            leaveSearch();
            return true;
        default:
            return false;
    }
}

void HeaderBar::setHighlight(int index) {
    if (index == highlight_)
        return;
    highlight_ = index;
    // All rows are repainted because both the old and the new one change. The scroll keeps the
    // highlight in view when the arrow keys move it past the visible part.
    if (overlay_ && panel_) {
        panel_->repaintRows();
        if (QWidget* row = panel_->row(index))
            panel_->ensureWidgetVisible(row, 0, 0);
    }
}

// Clearing a text that is not empty emits textChanged, so onSearchChanged runs inside the first
// call, closes the panel and empties results_. With an already empty text there is no signal, and
// the last call still closes a panel. Callers must not use references into results_ across this.
void HeaderBar::leaveSearch() {
    searchInput()->clear();
    searchInput()->clearFocus();
    hideResults();
}

void HeaderBar::selectResult(int index) {
    if (index < 0 || index >= results_.size())
        return;
    // A copy, not a reference: leaveSearch below empties results_ before the result is acted on.
    const SearchResult result = results_[index];
    leaveSearch();
    // A group id decides first, whatever the result's type. Only without one do the type and its
    // matching id choose the callback, and an unset callback leaves the choice without effect.
    if (result.groupId) {
        controller_.selectGroup(result.groupId);
    } else if (result.type == SearchResultType::task && result.taskId) {
        if (onRevealTask)
            onRevealTask(*result.taskId);
    } else if (result.type == SearchResultType::settings && result.settingsItem) {
        if (onOpenSettingsItem)
            onOpenSettingsItem(*result.settingsItem);
    }
}

// May be called with nothing open. Both pointers are reset together, as the panel belongs to the
// overlay's content.
void HeaderBar::hideResults() {
    if (overlay_)
        overlay_->close();
    overlay_ = nullptr;
    panel_ = nullptr;
}

void HeaderBar::showResults() {
    // Built anew for each result list; the old one goes.
    hideResults();
    // With a hidden or zero-width field there is nothing to hang the popover on. The results stay,
    // so the keys still act on them.
    if (!field_->isVisible() || field_->width() <= 0)
        return;
    OverlayLayer& layer = OverlayLayer::of(this);
    panel_ = new SearchResultsPanel(this, results_);
    auto* surface = new KitSurface(
        panel_, [](const KitContext& k) { return popoverSurfaceStyle(k, QMarginsF()); });
    surface->setParent(layer.host());
    // The placing function is kept by the layer and may run after the field is gone; the guarded
    // pointer then gives an empty rectangle.
    QPointer<SearchField> field = field_;
    OverlayOptions options;
    options.barrier = false;
    options.place = [surface, field](const QSize&, const QSize& size) {
        if (!field)
            return QRect();
        const QRectF f = logicalRectInWindow(field);
        const QMarginsF m = surface->shadowMargins();
        // The size includes the surface's shadow, which is taken off to get the visible box: 300
        // high with margins of 10 and 20 leaves 270.
        const double h = size.height() - m.top() - m.bottom();
        // The box lines up with the field's left edge, 4 below it. Its width follows the field
        // within limits: a field of 200 gives 240, one of 500 gives 380.
        const QRectF box(f.left(), f.bottom() + 4, std::clamp(f.width(), 240.0, 380.0), h);
        return surfaceRectForBox(*surface, box);
    };
    overlay_ = layer.push(surface, options);
}

// ---- title-bar tool buttons ---------------------------------------------------------------------

TitlebarToolButton::TitlebarToolButton(QString icon, double iconPx,
                                       std::function<QString()> tooltip, QWidget* parent)
    : KitControl(parent), icon_(std::move(icon)), iconPx_(iconPx) {
    setFocusPolicy(Qt::NoFocus);
    TooltipController::instance().attach(this, std::move(tooltip), 400);
}

void TitlebarToolButton::setActive(bool active) {
    active_ = active;
    update();
}

void TitlebarToolButton::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    // Active wins over hover, so an active button looks the same under the mouse.
    if (active_)
        p->fillRect(p.rect, k.colors.accentBackground());
    else if (isHovered())
        p->fillRect(p.rect, k.colors.surface2());
    Icon(icon_).paint(*p, p.rect, iconPx_, active_ ? k.colors.accent() : k.colors.textSecondary());
}

void TitlebarToolButton::mouseReleaseEvent(QMouseEvent* event) {
    // A right click ends here, with or without a handler, so KitControl does not see its release
    // and cannot take it for an activation.
    if (event->button() == Qt::RightButton) {
        if (onSecondaryTap)
            onSecondaryTap(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    KitControl::mouseReleaseEvent(event);
}

WindowControls::WindowControls(DownloadController& controller, ThemeProvider* theme,
                               QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      themeProvider_(theme),
      settingsProvider_(SettingsProvider::globalInstance()) {
    // Turns a text method into a tooltip function that looks the locale up when called, so the
    // tooltip is not tied to the language at construction.
    auto text = [this](QString (S::*member)() const) {
        return [this, member] { return (LocaleScope::of(this).*member)(); };
    };
    pauseAll_ = new TitlebarToolButton(QStringLiteral("circlePause"), 16, text(&S::pauseAll), this);
    pauseAll_->setOnActivate([this] { controller_.pauseAll(); });
    resumeAll_ =
        new TitlebarToolButton(QStringLiteral("circlePlay"), 16, text(&S::resumeAll), this);
    resumeAll_->setOnActivate([this] { controller_.resumeAll(); });
    settings_ = new TitlebarToolButton(QStringLiteral("settings"), 16, text(&S::settings), this);
    settings_->setOnActivate([this] {
        if (onSettings_)
            onSettings_();
    });
    theme_ = new TitlebarToolButton(
        QStringLiteral("moon"), 15,
        [this] {
            const S s = LocaleScope::of(this);
            // The tooltip names the theme the click leads to, not the current one; rebuild picks
            // the icon the same way, a sun while dark.
            return themeProvider_ && themeProvider_->isDark() ? s.toggleToLight()
                                                              : s.toggleToDark();
        },
        this);
    theme_->setOnActivate([this] {
        if (themeProvider_)
            themeProvider_->toggleTheme();
    });
    menu_ = new TitlebarToolButton(QStringLiteral("menu"), 16, text(&S::menuButton), this);
    menu_->setOnActivate([this] {
        if (onMenu_)
            onMenu_(menu_);
    });

    // A right click on these four buttons offers to hide them, each with its own setter. The menu
    // button gets no such handler here.
    pauseAll_->onSecondaryTap = [this](const QPoint& at) {
        offerHide(pauseAll_, at, &SettingsProvider::setShowTitlebarPauseAll);
    };
    resumeAll_->onSecondaryTap = [this](const QPoint& at) {
        offerHide(resumeAll_, at, &SettingsProvider::setShowTitlebarResumeAll);
    };
    settings_->onSecondaryTap = [this](const QPoint& at) {
        offerHide(settings_, at, &SettingsProvider::setShowTitlebarSettings);
    };
    theme_->onSecondaryTap = [this](const QPoint& at) {
        offerHide(theme_, at, &SettingsProvider::setShowTitlebarTheme);
    };

    if (settingsProvider_)
        connect(settingsProvider_, &SettingsProvider::changed, this, &WindowControls::rebuild);
    if (themeProvider_)
        connect(themeProvider_, &ThemeProvider::changed, this, &WindowControls::rebuild);
    rebuild();
}

// The button shows only while it has a handler, so setting or clearing one needs a rebuild.
// setOnMenu does the same for the menu button.
void WindowControls::setOnSettings(std::function<void()> fn) {
    onSettings_ = std::move(fn);
    rebuild();
}

void WindowControls::setOnMenu(std::function<void(QWidget*)> fn) {
    onMenu_ = std::move(fn);
    rebuild();
}

void WindowControls::setSettingsActive(bool active) {
    settings_->setActive(active);
}

void WindowControls::offerHide(TitlebarToolButton* button, const QPoint& globalPos,
                               void (SettingsProvider::*setter)(bool)) {
    // Without a settings provider the choice could not be stored, so no menu is offered.
    if (!settingsProvider_ || !button->isVisible())
        return;
    const S s = LocaleScope::of(this);
    // The menu entry may be chosen after the provider is gone, so it holds a guarded pointer and
    // checks it.
    QPointer<SettingsProvider> settings = settingsProvider_;
    const KitContext k = KitContext::of(this);
    showContextMenu(this, globalPos,
                    {ContextMenuItem{Icon("eyeOff"), s.hideButton(), k.colors.textSecondary(),
                                     [settings, setter] {
                                         if (settings)
                                             (settings->*setter)(false);
                                     }}});
}

// Works out visibility first, then positions, then the block's own size, as each step depends on
// the one before. Without a settings provider no button is hidden by preference, but settings and
// menu still need a handler and the theme button a theme provider.
void WindowControls::rebuild() {
    const SettingsProvider* sp = settingsProvider_;
    pauseAll_->setVisible(!sp || sp->showTitlebarPauseAll());
    resumeAll_->setVisible(!sp || sp->showTitlebarResumeAll());
    settings_->setVisible(static_cast<bool>(onSettings_) && (!sp || sp->showTitlebarSettings()));
    theme_->setVisible(themeProvider_ && (!sp || sp->showTitlebarTheme()));
    menu_->setVisible(static_cast<bool>(onMenu_));
    theme_->setIconName(themeProvider_ && themeProvider_->isDark() ? QStringLiteral("sun")
                                                                   : QStringLiteral("moon"));
    const double s = kitScale(this);
    int x = 0;
    for (TitlebarToolButton* b : {pauseAll_, resumeAll_, settings_, theme_, menu_}) {
        if (!b->isVisibleTo(this))
            continue;
        // Visible buttons are packed without gaps: at scale 1.25 each is 50 wide, so three stand
        // at 0, 50 and 100. The rounding must match sizeHint, or the block would be too narrow or
        // too wide for them.
        b->setGeometry(x, 0, int(std::ceil(40 * s)), int(std::ceil(40 * s)));
        x += int(std::ceil(40 * s));
    }
    updateGeometry();
    // The block sits in the window's top-right corner: a change of width keeps its right edge.
    const QSize hint = sizeHint();
    // QRect's right() is the last pixel inside, hence the + 1. A block at 700 with a width of 200
    // ends at 900; shrunk to 160 it moves to 740.
    setGeometry(geometry().right() + 1 - hint.width(), y(), hint.width(), hint.height());
}

QSize WindowControls::sizeHint() const {
    const int side = int(std::ceil(40 * kitScale(this)));
    int count = 0;
    for (TitlebarToolButton* b : {pauseAll_, resumeAll_, settings_, theme_, menu_})
        count += b->isVisibleTo(this) ? 1 : 0;
    return QSize(side * count, side);
}

}  // namespace velmora
