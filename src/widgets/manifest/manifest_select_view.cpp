/*
 * Builds the page browser as a column of bands around one state object and keeps them in step with
 * it. User actions go from a band's callback into the state, whose changed signal leads to
 * refresh(), which hands current values back to the bands. Keys take another way: an
 * application-wide filter picks out those meant for the browser and passes them to the state.
 * Submitting and leaving come back from the state through the caller's options. The dialog
 * function at the end wraps the view and turns these two outcomes into a single answer.
 */
#include "widgets/manifest/manifest_select_view.h"

#include "bindings/bridge.h"
#include "i18n/locale_scope.h"
#include "models/engine_send.h"
#include "models/queue_group_values.h"
#include "services/file_picker_service.h"
#include "widgets/common/context_menu.h"
#include "widgets/common/dir_picker_field.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_control.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/manifest/manifest_browse_list.h"
#include "widgets/manifest/manifest_chrome.h"
#include "widgets/sidebar/sidebar_logic.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

ManifestSelectView::ManifestSelectView(ManifestSelectInput input, FilePicker& picker,
                                       Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    // The callbacks may end the view: they run last and through a guard.
    QPointer<ManifestSelectView> self(this);
    // The state comes first because the callbacks of the bands below capture it. It is a child of
    // the view, and `input` is moved into it, so later reads go through st->input().
    state_ = new ManifestSelectState(
        std::move(input), picker,
        [self](const ManifestGroupSubmission& submission) {
            if (self && self->options_.onSubmit)
                self->options_.onSubmit(submission);
        },
        [self] {
            if (self && self->options_.onCancel)
                self->options_.onCancel();
        },
        this);
    ManifestSelectState* st = state_;
    const ManifestItems& items = st->items();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The header gets its count, size and link once, here; refresh() leaves it alone, so filtering
    // or ticking files does not alter these numbers. Without showClose the close callback is an
    // empty function.
    header_ = new ManifestSummaryHeader(
        {.itemCount = int(items.size()),
         .totalBytes = manifestTotalSize(items),
         .sourceUrl = st->input().sourceUrl,
         .onClose = options_.showClose ? std::function<void()>([st] { st->cancel(); })
                                       : std::function<void()>()},
        [st](const QString& name) { st->setGroupName(name); }, this);
    header_->nameField()->setText(st->groupName());
    column->addWidget(header_);

    // The extension chips are chosen from the items at this point and stay the same; later updates
    // only tell the toolbar which filter and sort key are active.
    toolbar_ = new ManifestToolbar(manifestTopExtensions(items),
                                   {.searchChanged = [st](const QString& t) { st->setSearch(t); },
                                    .chip = [st](const QString& l) { st->toggleExt(l); },
                                    .selectAll = [st] { st->selectAllVisible(); },
                                    .invert = [st] { st->invertVisible(); },
                                    .clear = [st] { st->clearSelection(); },
                                    .toggleSort = [st] { st->toggleSort(); }},
                                   this);
    column->addWidget(toolbar_);

    // Opening a folder and going up need only the state, while the overflow menu needs a widget to
    // be placed under, so that action goes through the view.
    breadcrumb_ = new ManifestBreadcrumbBar(
        {.open = [st](const QString& path) { st->navigateTo(path); },
         .up = [st] { st->navigateUp(); },
         .overflow =
             [this](QWidget* anchor, const QList<ManifestCrumbSegment>& hidden) {
                 showCrumbMenu(anchor, hidden);
             }},
        this);
    column->addWidget(breadcrumb_);
    column->addWidget(new KitDivider(this));

    list_ =
        new ManifestBrowseList({.toggleDir = [st](const QString& p) { st->toggleDirSubtree(p); },
                                .openDir = [st](const QString& p) { st->navigateTo(p); },
                                .toggleFile = [st](const QString& id) { st->toggleFile(id); }},
                               this);
    // The list takes no focus, so clicking a row does not pull the keyboard away from the view or
    // a text field.
    list_->setFocusPolicy(Qt::NoFocus);
    // The only item with a stretch factor: the list takes the height the bands leave over.
    column->addWidget(list_, 1);
    column->addWidget(new KitDivider(this));

    advanced_ = new ManifestAdvancedPanel(
        {.toggleOpen = [st] { st->toggleAdvancedOpen(); },
         .proxy = [st](const QString& t) { st->setProxyUrl(t); },
         .segments = [st](int n) { st->setSegments(n); },
         .ignoreTls = [st](bool on) { st->setIgnoreTls(on); },
         .inheritUa = [st](bool on) { st->setInheritUserAgent(on); },
         .userAgent = [st](const QString& t) { st->setUserAgent(t); },
         .cookies = [st](const QString& t) { st->setCookies(t); },
         .addHeader = [st] { st->addHeaderRow(); },
         .removeHeader = [st](int i) { st->removeHeaderRow(i); },
         .header = [st](int i, const ManifestHeaderEntry& e) { st->setHeader(i, e); }},
        this);
    column->addWidget(advanced_);
    column->addWidget(new KitDivider(this));

    // The plain buttons submit to fixed targets, "later" with the later flag set or the input's
    // own queue with it cleared. The arrows let the user pick another queue for the same flag.
    footer_ = new ManifestFooterBar(
        {.pick = [this] { state_->pickSaveDir(LocaleScope::of(this).selectSaveDir()); },
         .cancel = [st] { st->cancel(); },
         .later = [st] { st->submit(QStringLiteral("later"), true); },
         .laterMenu = [this](QWidget* arrow) { showQueueMenu(arrow, true); },
         .start = [st] { st->submit(st->input().queueId, false); },
         .startMenu = [this](QWidget* arrow) { showQueueMenu(arrow, false); }},
        this);
    column->addWidget(footer_);

    // Connected once all bands exist, since refresh() uses them without null checks. Whatever the
    // state held before this point is drawn by the refresh() call that ends the constructor.
    connect(state_, &ManifestSelectState::changed, this, &ManifestSelectView::refresh);
    connect(state_, &ManifestSelectState::pickerFailed, this, [this](FilePickerFailReason r) {
        if (VelmSonnerState* toasts = VelmSonner::find(this))
            toasts->show({.title = pickerErrorText(LocaleScope::of(this), r),
                          .variant = ToastVariant::destructive});
    });

    setFocusPolicy(Qt::StrongFocus);
    // Every key of the browser passes here first, text fields included (Escape always leaves).
    qApp->installEventFilter(this);
    // Focus is taken on the next turn of the event loop, because the view has usually not been
    // placed in its window or shown while the constructor runs.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->setFocus(Qt::OtherFocusReason);
    });
    refresh();
}

ManifestSelectView::~ManifestSelectView() {
    // Taken off the application before the children and members are destroyed, so no key event is
    // filtered by a half-dismantled view.
    qApp->removeEventFilter(this);
}

QSize ManifestSelectView::sizeHint() const {
    const double s = kitScale(this);
    return {int(std::lround(780 * s)), int(std::lround(620 * s))};
}

void ManifestSelectView::refresh() {
    const ManifestSelectState& st = *state_;
    const RowsKey key{st.cwd(), st.extFilter(), st.search(), st.selected(), st.sortKey()};
    // shownRows_ starts empty, which differs from any key, so the first call always fills the
    // list. After that, ticking a file changes `selected` and sets the rows again, while editing
    // the proxy leaves the key equal and skips the work. Anything new that affects the rows has to
    // join RowsKey, or the list would keep showing old ones.
    if (shownRows_ != key) {
        shownRows_ = key;
        list_->setRows(st.rows().rows, st.selected());
    }
    breadcrumb_->setModel(st.breadcrumb());
    toolbar_->setView(st.extFilter(), st.sortKey());
    advanced_->setView({.open = st.advancedOpen(),
                        .changed = st.optionsChanged(),
                        .proxy = st.proxyUrl(),
                        .segments = st.segments(),
                        .ignoreTls = st.ignoreTls(),
                        .inheritUa = st.inheritUserAgent(),
                        .userAgent = st.userAgent(),
                        .cookies = st.cookies(),
                        .headers = st.headers()});
    footer_->setView(
        {.targetPath = manifestTargetPath(st.saveDir(), st.groupName(), st.input().manifest.name),
         .picking = st.picking(),
         .stat = st.summary(),
         .queueName = queueName()});
}

// Looks the input's queue id up among the offered queues. An id that is not there, or an empty
// queue list, gives the main queue's name.
QString ManifestSelectView::queueName() const {
    const S s = LocaleScope::of(this);
    const ManifestSelectInput& in = state_->input();
    for (const QuickQueueOption& q : in.queues)
        if (q.id == in.queueId)
            return queueDisplayName(s, q.id, q.name);
    return s.mainQueue();
}

void ManifestSelectView::showQueueMenu(QWidget* anchor, bool later) {
    // The state is asked first; when it answers false, no menu is opened.
    if (!state_->queueArrow(later))
        return;
    // Nothing selected: the arrows are disabled, and a menu would lead nowhere.
    if (!state_->canSubmit() || !anchor || anchor->width() <= 0 || anchor->height() <= 0)
        return;
    const S s = LocaleScope::of(this);
    // The menu opens at the anchor's left edge, a scaled gap below it: for a height of 30 and a
    // scale of 1.5 that is 30 + 9 = 39 pixels down from its top.
    const QPoint at =
        anchor->mapToGlobal(QPoint(0, anchor->height() + int(std::lround(6 * kitScale(anchor)))));
    // Menu entries hold the state through a QPointer, so one tapped after the view has gone does
    // nothing.
    QPointer<ManifestSelectState> st = state_;
    QList<ContextMenuItem> items;
    for (const QuickQueueOption& queue : state_->input().queues) {
        const QString id = queue.id;
        // The two built-in ids get translated names, and other queues show the name they carry.
        // The id and the `later` flag are independent: the "later" queue can also be picked from
        // the start menu, which submits it with the flag false.
        const QString name = id == QLatin1String("main")    ? s.mainQueue()
                             : id == QLatin1String("later") ? s.laterQueue()
                                                            : queue.name;
        items.append(
            {.icon = id == QLatin1String("later") ? Icon("clock") : Icon(queueIconName(id)),
             .label = later ? s.manifestLaterToQueue(name) : s.manifestStartToQueue(name),
             .color = {},
             .onTap =
                 [st, id, later] {
                     if (st)
                         st->submit(id, later);
                 },
             .enabled = true});
    }
    showContextMenu(this, at, items);
}

void ManifestSelectView::showCrumbMenu(QWidget* anchor, const QList<ManifestCrumbSegment>& hidden) {
    if (!anchor || anchor->width() <= 0 || anchor->height() <= 0 || hidden.isEmpty())
        return;
    const QPoint at =
        anchor->mapToGlobal(QPoint(0, anchor->height() + int(std::lround(4 * kitScale(anchor)))));
    QPointer<ManifestSelectState> st = state_;
    QList<ContextMenuItem> items;
    for (const ManifestCrumbSegment& segment : hidden)
        items.append({.icon = Icon("folder"),
                      .label = segment.label,
                      .color = {},
                      .onTap =
                          [st, path = segment.path] {
                              if (st)
                                  st->navigateTo(path);
                          },
                      .enabled = true});
    showContextMenu(this, at, items);
}

// Walks from the focused widget up through its parents, so focus on a part inside an editor counts
// too. A read-only editor is passed over and the walk goes on; with no focus at all the answer is
// false.
bool ManifestSelectView::textFieldFocused() const {
    for (const QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (const auto* line = qobject_cast<const QLineEdit*>(w); line && !line->isReadOnly())
            return true;
        if (const auto* text = qobject_cast<const QPlainTextEdit*>(w); text && !text->isReadOnly())
            return true;
        if (const auto* rich = qobject_cast<const QTextEdit*>(w); rich && !rich->isReadOnly())
            return true;
    }
    return false;
}

// Sees key presses for the whole application and narrows them to one delivery per press. It
// returns false on every path, so the widget still receives the key after the state has acted on
// it.
bool ManifestSelectView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || (target != this && !isAncestorOf(target)))
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Holding a key down acts once, on the first press.
    if (key->isAutoRepeat())
        return false;
    // An ignored key travels up to the parents and is offered here again each time: act where
    // it started, the focused widget (or the browser itself when the focus is elsewhere).
    QWidget* focus = QApplication::focusWidget();
    const bool focusInside = focus && (focus == this || isAncestorOf(focus));
    // With a field focused, the press is handled when offered to that field; when it then travels
    // to the field's parent, the target no longer equals the focus and is skipped.
    if (target != (focusInside ? focus : this))
        return false;
    // A focused button takes Enter itself, and a multi-line field keeps its line breaks.
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (enter && focusInside &&
        (qobject_cast<KitControl*>(focus) || qobject_cast<QPlainTextEdit*>(focus) ||
         qobject_cast<QTextEdit*>(focus))) {
        return false;
    }
    // The state may end the view from here, so nothing after this call touches a member. The focus
    // check is an argument and is therefore done before the key is handled.
    state_->handleKey(key->key(), textFieldFocused());
    return false;
}

// ---- Dialog ---------------------------------------------------------------------------------

OverlayEntry* showManifestSelectDialog(QWidget* context, ManifestSelectInput input,
                                       std::function<void(bool created)> done, FilePicker* picker) {
    // Both values are shared because the view's callbacks are made before the dialog entry exists.
    // `result` has three states: empty while undecided, then true or false.
    auto result = std::make_shared<std::optional<bool>>();
    auto entry = std::make_shared<QPointer<OverlayEntry>>();
    auto finish = [result, entry](bool created) {
        // The first outcome wins: a cancel that follows a submission closes the dialog again at
        // most, and the answer stays true.
        if (!result->has_value())
            *result = created;
        if (*entry)
            (*entry)->close();
    };
    auto* view = new ManifestSelectView(std::move(input), picker ? *picker : systemFilePicker(),
                                        {.onSubmit =
                                             [finish](const ManifestGroupSubmission& submission) {
                                                 sendOrLog(QStringLiteral("ManifestSelect"),
                                                           manifestCreateTaskGroup(submission));
                                                 finish(true);
                                             },
                                         .onCancel = [finish] { finish(false); },
                                         .showClose = true});
    // Clicking outside does not close the dialog, and Escape is left to the view's own key filter,
    // so leaving by key passes through the state like the cancel button.
    OverlayEntry* shown = showKitDialog(context, view,
                                        DialogOptions{.width = 780,
                                                      .barrierDismissible = false,
                                                      .closeOnEscape = false,
                                                      .maxHeight = 620,
                                                      .padding = QMarginsF()});
    *entry = shown;
    // Told once, after the dialog has gone; a close without a choice counts as leaving.
    QObject::connect(shown, &OverlayEntry::closed, shown, [result, done = std::move(done)] {
        if (done)
            done(result->value_or(false));
    });
    return shown;
}

}  // namespace velmora
