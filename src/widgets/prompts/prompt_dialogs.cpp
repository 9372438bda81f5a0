/*
 * Asks the user one of the engine's questions and sends the choice back through the bridge. An
 * opener builds a dialog and open() shows it. A button goes through answerAndClose(), which sends
 * first and then closes, while any other end reaches finish(), whose dismissal counts only if no
 * answer went before. Both paths meet in the one PromptAnswer of the base class, so closing after
 * a button press sends nothing more. The option dialogs keep two orders apart: tiles are counted
 * in display order, but the selection is a position in the engine's list.
 */
#include "widgets/prompts/prompt_dialogs.h"

#include "bindings/bridge.h"
#include "i18n/locale_scope.h"
#include "models/prompt_options.h"
#include "widgets/bt_files/bt_file_selection_view.h"
#include "widgets/common/dialog_header.h"
#include "widgets/kit/kit_style.h"
#include "widgets/kit/kit_surface.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

namespace {

constexpr double kFilesDialogWidth = 560;
constexpr double kOptionsDialogWidth = 460;
const QString kBest = QStringLiteral("Best");
const QString kBtTag = QStringLiteral("BtFileSelectionSvc");
const QString kHlsTag = QStringLiteral("HlsQualitySvc");
const QString kVariantTag = QStringLiteral("ResolveVariantSvc");

// The gap of 16 closes the header with or without a description, so the caller adds its content
// straight after this call.
void addHeader(KitDialog* dialog, const Icon& icon, const QString& title,
               const QString& description) {
    dialog->body()->addWidget(makeDialogHeader(icon, title, nullptr, dialog));
    if (!description.isEmpty()) {
        dialog->body()->addSpacing(8);
        auto* d = new KitLabel(description, 13, QFont::Normal, kit_colors::textSecondary, dialog);
        d->setWordWrap(true);
        dialog->body()->addWidget(d);
    }
    dialog->body()->addSpacing(16);
}

// Takes either chosen file indices or the single entry -1, which stands for a cancelled choice. It
// is a free function so that a dismissal needs only a copied task id and no living dialog.
void sendBtFiles(const QString& taskId, const QList<qint64>& indices) {
    sendPromptAnswer(bindings::SelectBtFiles{.taskId = taskId, .selectedFileIndices = indices},
                     kBtTag);
}

}  // namespace

// ---- base ---------------------------------------------------------------------------------------

PromptDialog::PromptDialog(std::function<void()> onDismiss, std::function<void()> onClosed)
    : KitDialog(QString()), answer_(std::move(onDismiss)), onClosed_(std::move(onClosed)) {}

// Covers a dialog deleted without its overlay reporting closed; after a normal close both steps of
// finish() are already spent. Members of the subclasses are gone by now, so a dismissal that runs
// here may use only what it captured by value.
PromptDialog::~PromptDialog() {
    finish();
}

// The answer goes before `onClosed_`, so whoever waits for the close can count on the dismissal
// having run.
void PromptDialog::finish() {
    answer_.dismiss();
    // The exchange empties the member before the call, so a second finish(), even one started from
    // inside the callback, finds nothing to run.
    if (auto closed = std::exchange(onClosed_, {}))
        closed();
}

bool PromptDialog::event(QEvent* event) {
    // A chooser that changes height (mode, folds) refits the dialog around it.
    if (event->type() == QEvent::LayoutRequest && entry())
        QTimer::singleShot(0, this, [this] {
            // Checked again because the overlay entry may have gone between the request and this
            // later turn of the event loop. A deleted dialog is no concern: the timer has it as
            // context and is then dropped.
            if (entry())
                entry()->relayout();
        });
    return KitDialog::event(event);
}

// The closed signal can be connected only after show(), which creates the entry. Escape stays a
// way out and counts as a dismissal, while a stray press outside cannot use up the one answer.
void PromptDialog::open(QWidget* context, double width) {
    OverlayEntry* entry = show(
        context, DialogOptions{.width = width, .barrierDismissible = false, .closeOnEscape = true});
    // Gone by any way but a button: the dismissal answers, at once, not when it is deleted.
    connect(entry, &OverlayEntry::closed, this, [this] { finish(); });
}

void PromptDialog::answerAndClose(const std::function<void()>& fn) {
    // A second press before the dialog has gone neither sends nor closes again.
    if (answer_.answered())
        return;
    // Sending must come before closing. Closing leads to finish(), and if that came first the
    // dismissal would take the only answer and the user's choice would be dropped.
    answer_.send(fn);
    close();
}

// ---- torrent files ------------------------------------------------------------------------------

BtFileSelectionDialog::BtFileSelectionDialog(const QString& taskId,
                                             const QList<bindings::BtFileEntry>& files,
                                             std::function<void()> onClosed)
    : PromptDialog([taskId] { sendBtFiles(taskId, {-1}); }, std::move(onClosed)),
      taskId_(taskId),
      files_(files) {
    const S s = LocaleScope::of(this);
    addHeader(this, Icon("folderOpen"), s.btFileSelectTitle(),
              files.size() <= 1 ? s.btFileSelectDescSingle() : s.btFileSelectDesc(files.size()));
    view_ = new BtFileSelectionView(this);
    view_->setMaxHeight(340);
    view_->setFiles(files_);
    // The view only reports a change. The dialog owns the selection and hands it back through
    // setSelection(), so the list, the button text and the value sent agree.
    view_->setOnChanged([this](const BtSelection& next) { setSelection(next); });
    body()->addWidget(view_);
    cancel_ = addAction(KitButtonVariant::outline, s.cancel());
    cancel_->setOnClicked([this] { cancel(); });
    confirm_ = addAction(KitButtonVariant::primary, QString(), Icon("download"));
    confirm_->setOnClicked([this] { confirm(); });
    setDefaultAction(confirm_);
    // Starts with every file selected. This has to be the last step, since setSelection() writes
    // to both the view and the confirm button.
    const QList<qint64> all = btFileIndices(files_);
    setSelection(BtSelection(all.begin(), all.end()));
}

// The single way to change the selection, from the view or from outside. Each change recomputes
// the confirm text from the number of chosen files and their total size.
void BtFileSelectionDialog::setSelection(const BtSelection& selection) {
    selection_ = selection;
    view_->setSelection(selection_);
    const S s = LocaleScope::of(this);
    confirm_->setText(s.btFileSelectConfirm(selection_.size(),
                                            formatBtFileSize(btSelectedBytes(files_, selection_))));
    // An empty choice cannot be confirmed; refusing all files is what cancel is for.
    confirm_->setEnabled(!selection_.isEmpty());
}

void BtFileSelectionDialog::confirm() {
    // Repeats the button's rule because confirm() is public and can be called without the button.
    if (selection_.isEmpty())
        return;
    answerAndClose([this] { sendBtFiles(taskId_, sortedBtSelection(selection_)); });
}

// Sends the same -1 as the dismissal, but before the close instead of as a result of it.
void BtFileSelectionDialog::cancel() {
    answerAndClose([this] { sendBtFiles(taskId_, {-1}); });
}

// ---- option tiles -------------------------------------------------------------------------------

PromptOptionTile::PromptOptionTile(Content content, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), content_(std::move(content)), onTap_(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
}

// OptionPromptDialog sets every tile on each tap, so the early return limits repainting to the
// tiles that really change.
void PromptOptionTile::setSelected(bool selected) {
    if (selected_ == selected)
        return;
    selected_ = selected;
    update();
}

// Only a detail placed under the title needs the taller tile. At a scale of 1.25 such a tile asks
// for 375 by 70, and a one-line tile for 375 by 58, rounded from 57.5.
QSize PromptOptionTile::sizeHint() const {
    const bool twoLines = !content_.detailInline && !content_.detail.isEmpty();
    return {int(300 * kitScale(this)), int(std::lround((twoLines ? 56 : 46) * kitScale(this)))};
}

void PromptOptionTile::paintEvent(QPaintEvent*) {
    KitPaint p(this, 0.5);
    if (!p)
        return;
    const KitContext& k = p.kit();
    p->setRenderHint(QPainter::Antialiasing);
    const QColor accent = k.colors.accent();
    const double border = selected_ ? 1.5 : 1;
    QPainterPath frame;
    // A stroke is centred on its path, so the box shrinks by half the border to keep the whole
    // line inside the widget: 0.75 on each side when selected, 0.5 otherwise.
    const QRectF box = p.rect.adjusted(border / 2, border / 2, -border / 2, -border / 2);
    frame.addRoundedRect(box, k.metrics.brMd(), k.metrics.brMd());
    p->fillPath(frame, selected_ ? k.metrics.subtle(accent) : k.colors.surface1());
    p->setPen(QPen(selected_ ? accent : k.colors.borderDefault(), border));
    p->drawPath(frame);

    // The radio mark.
    const QRectF mark(14, p.rect.center().y() - 9, 18, 18);
    if (selected_) {
        p->setPen(Qt::NoPen);
        p->setBrush(accent);
        p->drawEllipse(mark);
        p->setBrush(Qt::white);
        p->drawEllipse(QRectF(mark.center() - QPointF(3, 3), QSizeF(6, 6)));
    } else {
        p->setBrush(Qt::NoBrush);
        p->setPen(QPen(k.colors.textMuted(), 1.5));
        // The ring is inset by half its pen of 1.5, so its outer edge matches the filled disc of
        // 18 and the mark does not change size when selected.
        p->drawEllipse(mark.adjusted(0.75, 0.75, -0.75, -0.75));
    }

    // The right limit of the text, moved left when a badge takes room. In a tile 400 wide it
    // starts at 386; a badge text of 22 makes a pill of 36 from 350 to 386, and the limit becomes
    // 340.
    double right = p.rect.width() - 14;
    if (content_.best) {
        const QFont badgeFont = kitFont(this, 10, QFont::DemiBold);
        const double w = textWidth(badgeFont, kBest) + 14;
        const QRectF badge(right - w, p.rect.center().y() - 10, w, 20);
        QPainterPath pill;
        pill.addRoundedRect(badge, 10, 10);
        p->fillPath(pill, k.metrics.muted(accent));
        drawElidedText(*p, badge, kBest, badgeFont, accent, Qt::AlignCenter);
        right = badge.left() - 10;
    }
    // The text starts at 44: 14 of margin, 18 of mark and 12 of gap.
    const double left = mark.right() + 12;
    const QFont titleFont = kitFont(this, 13, QFont::DemiBold);
    const QFont detailFont = kitFont(this, 11.5);
    if (content_.detailInline && !content_.detail.isEmpty()) {
        // The title takes its own width first and the detail gets the rest. With 296 of room and a
        // title of 90, the detail has 198 after the gap of 8.
        const double tw = std::min(textWidth(titleFont, content_.title), right - left);
        drawElidedText(*p, QRectF(left, 0, tw, p.rect.height()), content_.title, titleFont,
                       k.colors.textPrimary());
        drawElidedText(*p, QRectF(left + tw + 8, 0, right - left - tw - 8, p.rect.height()),
                       content_.detail, detailFont, k.colors.textMuted());
    } else if (content_.detail.isEmpty()) {
        drawElidedText(*p, QRectF(left, 0, right - left, p.rect.height()), content_.title,
                       titleFont, k.colors.textPrimary());
    } else {
        // The two lines are placed around the middle instead of from the top. In a tile 56 high
        // the title sits on the line at 28 and the detail starts at 30.
        const double mid = p.rect.center().y();
        drawElidedText(*p, QRectF(left, mid - 19, right - left, 19), content_.title, titleFont,
                       k.colors.textPrimary(), Qt::AlignLeft | Qt::AlignBottom);
        drawElidedText(*p, QRectF(left, mid + 2, right - left, 17), content_.detail, detailFont,
                       k.colors.textMuted(), Qt::AlignLeft | Qt::AlignTop);
    }
}

// Reacts to the press and not the release, so the selection moves as soon as the button goes down.
void PromptOptionTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onTap_)
        onTap_();
}

// ---- option dialogs -----------------------------------------------------------------------------

void OptionPromptDialog::build(const QString& title, const QString& description,
                               const QList<PromptOptionTile::Content>& contents,
                               const QList<int>& order, int initial) {
    addHeader(this, Icon("sparkles"), title, description);
    // Kept because a tap knows only its place on screen. With an order of {2, 0, 1} the first tile
    // shows engine option 2, and choose(0) has to turn 0 back into 2.
    order_ = order;
    auto* list = new QWidget(this);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    for (int pos = 0; pos < order.size(); ++pos) {
        // Two kinds of position meet here: `contents` is read by engine position, while the
        // callback carries the display position that choose() expects.
        auto* tile = new PromptOptionTile(
            contents[order[pos]], [this, pos] { choose(pos); }, list);
        tiles_.append(tile);
        column->addWidget(tile);
    }
    body()->addWidget(list);
    confirm_ = addAction(KitButtonVariant::primary, LocaleScope::of(this).confirm());
    confirm_->setOnClicked([this] { confirm(); });
    setDefaultAction(confirm_);
    confirm_->setEnabled(!order.isEmpty());
    selected_ = initial;
    // `initial` is an engine position, so it is compared through `order_`. With {2, 0, 1} and an
    // initial 0 the second tile is marked; -1 matches none.
    for (int pos = 0; pos < tiles_.size(); ++pos)
        tiles_[pos]->setSelected(order_[pos] == selected_);
}

// Only moves the selection; nothing is sent until the dialog is confirmed or dismissed. A place
// outside the list is ignored.
void OptionPromptDialog::choose(int tilePos) {
    if (tilePos < 0 || tilePos >= order_.size())
        return;
    selected_ = order_[tilePos];
    for (int pos = 0; pos < tiles_.size(); ++pos)
        tiles_[pos]->setSelected(pos == tilePos);
}

// The dismissal captures `this` before the members exist, which works because the base only stores
// it. It reads the selection, the task id and the options when it runs, so it must run while they
// are still alive.
HlsQualityDialog::HlsQualityDialog(const QString& taskId,
                                   const QList<bindings::HlsQualityOption>& options,
                                   std::function<void()> onClosed)
    // No cancel: whichever way it goes, the quality selected then is the answer.
    : OptionPromptDialog([this] { sendSelected(); }, std::move(onClosed)),
      taskId_(taskId),
      options_(options) {
    const S s = LocaleScope::of(this);
    const QList<int> order = hlsQualityOrder(options_);
    QList<PromptOptionTile::Content> contents;
    // Filled in the engine's order, because build() looks the entries up by engine position and
    // applies the display order itself.
    for (const bindings::HlsQualityOption& o : options_) {
        // Without a usable size the bandwidth becomes the title and is left out of the detail, so
        // it is not shown twice. A sized option has its resolution as title, with bandwidth and
        // audio in the detail.
        const bool sized = o.width >= 1 && o.height >= 1;
        // The audio track is named where the stream offers a choice of it.
        QStringList detail;
        if (sized)
            detail << formatHlsBandwidth(o.bandwidth);
        if (!o.audio.isEmpty())
            detail << o.audio;
        contents.append({.title = sized ? formatHlsResolution(o.width, o.height)
                                        : formatHlsBandwidth(o.bandwidth),
                         .detail = detail.join(QStringLiteral(" \u00b7 ")),
                         .detailInline = true});
    }
    // The badge follows the display order and the preselection follows hlsAutoChoice(), so the
    // tile marked best need not be the one selected at the start.
    if (!order.isEmpty())
        contents[order.first()].best = true;
    build(s.hlsQualityTitle(), s.hlsQualityDesc(), contents, order,
          hlsAutoChoice(options_).value_or(-1));
}

HlsQualityDialog::~HlsQualityDialog() {
    // The dismissal reads members of this class, which are destroyed before the base destructor
    // calls finish(). Sending here is the last moment they can be read; after an earlier answer it
    // does nothing.
    dismissNow();
}

// Shared by confirm() and the dismissal. The message carries the option's own index, not its
// position in the list. With no option selected there is nothing to read, and it returns without a
// message.
void HlsQualityDialog::sendSelected() {
    const int pos = selectedPosition();
    if (pos < 0 || pos >= options_.size())
        return;
    sendPromptAnswer(bindings::SelectHlsQuality{.taskId = taskId_, .index = options_[pos].index},
                     kHlsTag);
}

void HlsQualityDialog::confirm() {
    answerAndClose([this] { sendSelected(); });
}

// The dismissal owns a copy of the task id and sends a fixed -1, so unlike the stream dialog it
// can still run from the base destructor.
ResolveVariantDialog::ResolveVariantDialog(const QString& taskId, qint64 defaultIndex,
                                           const QList<bindings::ResolveVariantOption>& options,
                                           std::function<void()> onClosed)
    : OptionPromptDialog(
          [taskId] {
              sendPromptAnswer(bindings::SelectResolveVariant{.taskId = taskId, .index = -1},
                               kVariantTag);
          },
          std::move(onClosed)),
      taskId_(taskId),
      options_(options) {
    const S s = LocaleScope::of(this);
    // The engine names the default by its index; this is the matching position in the list, or
    // nothing. An empty value equals no `i` below, and then no tile gets the badge.
    const std::optional<int> def = variantDefaultPosition(options_, defaultIndex);
    QList<PromptOptionTile::Content> contents;
    QList<int> order;
    for (int i = 0; i < options_.size(); ++i) {
        contents.append({.title = options_[i].label,
                         .detail = variantDetailLine(options_[i]),
                         .best = def == i});
        // Tiles keep the engine's order, so display and engine positions are the same here.
        order.append(i);
    }
    // Preselects the default, or the first option when there is none, so a list with entries
    // always opens with a choice made. An empty list gives -1 and a disabled confirm button.
    build(s.resolveVariantTitle(),
          options_.size() > 1 ? s.resolveVariantDesc() : s.resolveVariantDescSingle(), contents,
          order, options_.isEmpty() ? -1 : def.value_or(0));
}

void ResolveVariantDialog::confirm() {
    const int pos = selectedPosition();
    // Tested before answerAndClose(), so a confirm without a valid choice leaves the dialog open
    // and its one answer unused.
    if (pos < 0 || pos >= options_.size())
        return;
    answerAndClose([this, pos] {
        sendPromptAnswer(
            bindings::SelectResolveVariant{.taskId = taskId_, .index = options_[pos].index},
            kVariantTag);
    });
}

// ---- openers ------------------------------------------------------------------------------------

BtFileSelectionDialog* showBtFileSelectionDialog(QWidget* context, const QString& taskId,
                                                 const QList<bindings::BtFileEntry>& files,
                                                 std::function<void()> onClosed) {
    auto* dialog = new BtFileSelectionDialog(taskId, files, std::move(onClosed));
    dialog->open(context, kFilesDialogWidth);
    return dialog;
}

HlsQualityDialog* showHlsQualityDialog(QWidget* context, const QString& taskId,
                                       const QList<bindings::HlsQualityOption>& options,
                                       std::function<void()> onClosed) {
    auto* dialog = new HlsQualityDialog(taskId, options, std::move(onClosed));
    dialog->open(context, kOptionsDialogWidth);
    return dialog;
}

ResolveVariantDialog* showResolveVariantDialog(QWidget* context, const QString& taskId,
                                               qint64 defaultIndex,
                                               const QList<bindings::ResolveVariantOption>& options,
                                               std::function<void()> onClosed) {
    auto* dialog = new ResolveVariantDialog(taskId, defaultIndex, options, std::move(onClosed));
    dialog->open(context, kOptionsDialogWidth);
    return dialog;
}

// The dialog pointer is dropped here and in the two methods below. The caller learns of the end
// through `onClosed` alone.
void ScreenPromptDialogs::showBtFileSelection(QWidget* context, const QString& taskId,
                                              const QList<bindings::BtFileEntry>& files,
                                              std::function<void()> onClosed) {
    showBtFileSelectionDialog(context, taskId, files, std::move(onClosed));
}

void ScreenPromptDialogs::showHlsQuality(QWidget* context, const QString& taskId,
                                         const QList<bindings::HlsQualityOption>& options,
                                         std::function<void()> onClosed) {
    showHlsQualityDialog(context, taskId, options, std::move(onClosed));
}

void ScreenPromptDialogs::showResolveVariant(QWidget* context, const QString& taskId,
                                             qint64 defaultIndex,
                                             const QList<bindings::ResolveVariantOption>& options,
                                             std::function<void()> onClosed) {
    showResolveVariantDialog(context, taskId, defaultIndex, options, std::move(onClosed));
}

}  // namespace velmora
