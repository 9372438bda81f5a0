/*
 * Builds the new-download dialog and keeps it in step with one state object, which holds the
 * links, torrent files, magnet stage and errors. The widgets are made once; user edits go into the
 * state, its change signal leads to a refresh that reads everything back, and the refresh picks
 * which section is visible, what is enabled and how tall the scrolling body may be. The sections
 * are links, torrent files and the wait for a magnet's file list, and one of them shows at a time.
 * Showing the dialog hands it to an overlay entry, which later closes it and lays it out again.
 */
#include "widgets/new_download/new_download_dialog.h"

#include "i18n/locale_scope.h"
#include "models/screen_links.h"
#include "models/settings_provider.h"
#include "services/file_picker_service.h"
#include "widgets/bt_files/bt_file_selection_view.h"
#include "widgets/common/dialog_header.h"
#include "widgets/common/dir_picker_field.h"
#include "widgets/common/overflow_tooltip_text.h"
#include "widgets/common/split_action_button.h"
#include "widgets/common/task_proxy_selector.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_text_area.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/kit/tooltip.h"
#include "widgets/manifest/manifest_page_resolve.h"
#include "widgets/new_download/download_form_parts.h"

#include <QAction>
#include <QClipboard>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Logical units, not pixels: the overlay takes the value as it is, while fitHeight multiplies it
// by the kit scale.
constexpr double kDialogWidth = 560;
// Room the dialog leaves above and below itself in the window.
constexpr double kWindowMargin = 150;

// The error line under a field whose content stops the submit; hidden until then.
KitLabel* errorLabel(const QString& text, QWidget* parent) {
    // The colour is a function of the kit context instead of a fixed value, as ErrorNotice does
    // for its icon.
    auto* label = new KitLabel(
        text, 11.5, QFont::Normal, [](const KitContext&) { return status_colors::red; }, parent);
    label->setWordWrap(true);
    label->hide();
    return label;
}

}  // namespace

// The state has to be initialised before the form, because the form's initialiser dereferences it;
// members follow their order in the class, so that order must stay.
NewDownloadDialog::NewDownloadDialog(DownloadController& controller, SettingsProvider& settings,
                                     NewDownloadHandoffs* handoffs, QWidget* parent)
    : QWidget(parent),
      state_(new NewDownloadState(controller, settings, systemFilePicker(), handoffs, this)),
      form_(new DownloadFormControls(*state_,
                                     {.entryBoxHeight = 120,
                                      .saveAsLabel = true,
                                      .deviceTags = true,
                                      .batchHidesOptions = false},
                                     this)) {
    // Comes before the connections and the first refresh, since refresh uses the widgets made here
    // without null checks.
    build();
    connect(state_, &NewDownloadState::changed, this, &NewDownloadDialog::refresh);
    // Texts have a signal of their own, so a plain state change runs refresh without passing
    // through refreshTexts.
    connect(state_, &NewDownloadState::textsChanged, form_, &DownloadFormControls::refreshTexts);
    connect(state_, &NewDownloadState::notice, this, &NewDownloadDialog::showNotice);
    connect(state_, &NewDownloadState::closeRequested, this, &NewDownloadDialog::close);
    // The signals only report later changes, so the starting state is put into the widgets by
    // hand, texts first.
    form_->refreshTexts();
    refresh();
}

NewDownloadDialog::~NewDownloadDialog() = default;

// This and the accessors below go through parts of the form that build() creates, so they are
// usable once the constructor has run that far.
QWidget* NewDownloadDialog::httpAuthSection() const {
    return form_->advanced()->httpAuthSection();
}

SplitActionButton* NewDownloadDialog::startButton() const {
    return form_->actions()->startButton();
}

SplitActionButton* NewDownloadDialog::laterButton() const {
    return form_->actions()->laterButton();
}

KitButton* NewDownloadDialog::cancelButton() const {
    return form_->actions()->cancelButton();
}

// Closing goes through the overlay entry. Before showNewDownloadDialog has set it there is nothing
// to close and the call does nothing.
void NewDownloadDialog::close() {
    if (entry_)
        entry_->close();
}

bool NewDownloadDialog::isOpen() const {
    return entry_ && entry_->isOpen();
}

// Creates the widgets of every mode once; refresh later chooses between them by visibility alone.
// Fixed captions take their language here, whereas the picker titles are looked up at each click.
void NewDownloadDialog::build() {
    const S s = LocaleScope::of(this);
    auto* outer = formColumn(this, 0);

    // Title and description.
    auto* titleRow = formRow(10);
    titleRow->addWidget(new DownloadTitleTile(this));
    titleRow->addWidget(
        new KitLabel(s.newDownload(), 16, QFont::DemiBold, kit_colors::textPrimary, this));
    titleRow->addStretch(1);
    outer->addLayout(titleRow);
    outer->addSpacing(8);
    // The text is only a start value: refresh replaces it while a page resolves or a magnet waits.
    description_ =
        new KitLabel(s.batchDownloadDesc(), 13, QFont::Normal, kit_colors::textSecondary, this);
    description_->setWordWrap(true);
    outer->addWidget(description_);
    outer->addSpacing(16);

    // The body scrolls when the window is too low for it.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, so with the horizontal bar off long texts wrap
    // instead of being cut at the side. That makes the body's height depend on its width, which
    // fitHeight has to allow for.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    useThinScrollBars(scroll);
    scroll_ = scroll;
    body_ = new QWidget();
    scroll->setWidget(body_);
    // The scroll area, its viewport and the body each paint their own background, so all three
    // have to be see-through for the dialog's surface to show.
    for (QWidget* w : {static_cast<QWidget*>(scroll), scroll->viewport(), body_}) {
        w->setAutoFillBackground(false);
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, Qt::transparent);
        w->setPalette(pal);
    }
    // Whatever changes the body's height fits the dialog again.
    body_->installEventFilter(this);
    outer->addWidget(scroll);
    // The order in which sections join this column matters later: buildMagnetWait finds its place
    // by looking up torrentSection_ in it.
    auto* b = formColumn(body_, 0);

    // Entry mode.
    entrySection_ = new QWidget(body_);
    auto* e = formColumn(entrySection_);
    e->addLayout(form_->buildEntryHeader(entrySection_));
    e->addWidget(form_->buildEntryBox(entrySection_));
    entryError_ = errorLabel(s.newDownloadNeedsLink(), entrySection_);
    e->addWidget(entryError_);
    e->addWidget(form_->buildEntryIssues(entrySection_));
    auto* pickRow = formRow(4);
    torrentButton_ = formBorderlessButton(s.openTorrentFile(), Icon("fileUp"), entrySection_);
    importButton_ = formBorderlessButton(s.importTxtFile(), Icon("fileText"), entrySection_);
    torrentButton_->setOnClicked(
        [this] { state_->pickTorrentFiles(LocaleScope::of(this).selectTorrentFile()); });
    importButton_->setOnClicked(
        [this] { state_->importFromTxt(LocaleScope::of(this).importTxtFile()); });
    pickRow->addWidget(torrentButton_);
    pickRow->addWidget(importButton_);
    pickRow->addStretch(1);
    e->addLayout(pickRow);
    e->addWidget(form_->buildDeviceSection(entrySection_, 6));
    b->addWidget(entrySection_);

    // Torrent mode: a row per file, then more files or back to links.
    torrentSection_ = new QWidget(body_);
    auto* torrentColumn = formColumn(torrentSection_, 10);
    torrentRows_ = new QWidget(torrentSection_);
    // Called for the layout it installs on torrentRows_, which rebuildTorrentRows fetches again
    // through layout() to fill and clear.
    formColumn(torrentRows_, 14);
    torrentColumn->addWidget(torrentRows_);
    auto* t = formRow();
    torrentMoreButton_ =
        new KitButton(KitButtonVariant::outline, s.openTorrentFile(), torrentSection_);
    torrentMoreButton_->setButtonSize(KitSize::small);
    torrentMoreButton_->setIcon(Icon("fileUp"), 13);
    torrentMoreButton_->setOnClicked(
        [this] { state_->pickTorrentFiles(LocaleScope::of(this).selectTorrentFile()); });
    auto* backToLinks = new KitButton(KitButtonVariant::link, s.cancel(), torrentSection_);
    // Despite its caption this button leaves the dialog open: it drops the chosen torrent files,
    // and the next refresh goes back to the links if that ends torrent mode.
    backToLinks->setOnClicked([this] { state_->clearTorrentFiles(); });
    t->addWidget(torrentMoreButton_);
    t->addWidget(backToLinks);
    t->addStretch(1);
    torrentColumn->addLayout(t);
    b->addWidget(torrentSection_);
    b->addSpacing(14);

    // Save folder and threads.
    QGridLayout* saveRow = form_->buildSaveRow(body_);
    saveDirError_ = errorLabel(s.newDownloadNeedsFolder(), body_);
    // The error sits in row 3, column 0 of a grid that buildSaveRow laid out, so a change to that
    // grid's rows has to be matched here.
    saveRow->addWidget(saveDirError_, 3, 0);
    b->addLayout(saveRow);
    b->addWidget(form_->buildRenameSection(body_));
    b->addSpacing(10);
    b->addLayout(form_->buildAdvancedToggle(body_));
    b->addWidget(form_->buildAdvanced(body_));
    b->addStretch(1);

    // Actions.
    outer->addSpacing(20);
    // Added to the outer column, not to the body, so the buttons neither scroll away nor get
    // dimmed and disabled with the body while a page resolves.
    outer->addWidget(form_->buildActions(
        this, [this] { close(); }, [this] { state_->cancelPageResolve(); }));
    // Has to come last: it parents its buttons to the action row made just above and needs
    // torrentSection_ to be in the column already.
    buildMagnetWait(b);
}

namespace {

// A box in the subtle error colours: a warning icon, a line of text and an optional detail.
class ErrorNotice final : public QWidget {
public:
    // The detail line starts empty and hidden; an owner that has one sets its text and shows it
    // through detail(). Torrent rows use the box without it.
    ErrorNotice(const QString& text, QWidget* parent) : QWidget(parent) {
        auto* r = new QHBoxLayout(this);
        r->setContentsMargins(12, 10, 12, 10);
        r->setSpacing(8);
        r->addWidget(new ThemedIcon(
                         Icon("triangleAlert"), 16,
                         [](const KitContext&) { return status_colors::red; }, this),
                     0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto* title = new KitLabel(text, 13, QFont::Medium, kit_colors::textPrimary, this);
        title->setWordWrap(true);
        texts->addWidget(title);
        detail_ = new KitLabel(QString(), 11.5, QFont::Normal, kit_colors::textMuted, this);
        detail_->setWordWrap(true);
        detail_->hide();
        texts->addWidget(detail_);
        r->addLayout(texts, 1);
    }
    KitLabel* detail() const { return detail_; }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        // With no usable painter the box is left unpainted, because the lines below dereference
        // it.
        if (!p)
            return;
        const KitContext& k = p.kit();
        p->setRenderHint(QPainter::Antialiasing);
        paintRoundedRect(*p, p.rect, k.metrics.brMd(), k.metrics.subtle(status_colors::red));
        p->setPen(QPen(k.metrics.borderFaint(status_colors::red), 1));
        p->setBrush(Qt::NoBrush);
        // Moving the outline in by half a pixel keeps a pen of width 1 inside the widget: on a box
        // 200 wide the line is centred at 0.5 and 199.5, so it covers 0 to 1 and 199 to 200
        // instead of being half clipped.
        p->drawRoundedRect(p.rect.adjusted(0.5, 0.5, -0.5, -0.5), k.metrics.brMd(),
                           k.metrics.brMd());
    }

private:
    KitLabel* detail_;
};

// A spinner above or beside a muted text, centred.
QWidget* busyLine(double spinnerSize, const QString& text, bool stacked, QWidget* parent) {
    // Stacked gives a column with a large margin, used for the magnet wait; otherwise a compact
    // row, used inside a torrent's row.
    auto* w = new QWidget(parent);
    QBoxLayout* l = stacked ? static_cast<QBoxLayout*>(new QVBoxLayout(w))
                            : static_cast<QBoxLayout*>(new QHBoxLayout(w));
    l->setContentsMargins(0, stacked ? 24 : 6, 0, stacked ? 24 : 6);
    l->setSpacing(stacked ? 12 : 8);
    auto* spinner = new KitSpinner(spinnerSize, w);
    auto* label = new KitLabel(text, 12.5, QFont::Normal, kit_colors::textMuted, w);
    // Alignment centres the items across a column, but in a row it only acts within each item's
    // cell, so stretches on both sides push the pair to the middle.
    if (!stacked)
        l->addStretch(1);
    l->addWidget(spinner, 0, Qt::AlignCenter);
    l->addWidget(label, 0, Qt::AlignCenter);
    if (!stacked)
        l->addStretch(1);
    return w;
}

}  // namespace

// Makes the three faces of the magnet wait, a busy line, a file chooser and an error box, in one
// section, plus the buttons that go with them. refreshMagnetWait shows the face that fits the
// stage.
void NewDownloadDialog::buildMagnetWait(QVBoxLayout* body) {
    const S s = LocaleScope::of(this);
    btSection_ = new QWidget(body_);
    auto* m = formColumn(btSection_, 0);
    btProbingBody_ = busyLine(28, s.btResolvingMagnet(), true, btSection_);
    m->addWidget(btProbingBody_);
    btView_ = new BtFileSelectionView(btSection_);
    btView_->setMaxHeight(340);
    // The chooser's edits go to the state; the selection, the confirm caption and its enabled
    // state are then read back from there in refreshMagnetWait.
    btView_->setOnChanged([this](const BtSelection& next) { state_->setBtSelected(next); });
    m->addWidget(btView_);
    auto* error = new ErrorNotice(s.btResolveFailed(), btSection_);
    btErrorBody_ = error;
    btErrorText_ = error->detail();
    m->addWidget(btErrorBody_);
    // Inserted, not appended, as the column is already complete. The links section has index 0 and
    // the torrent section 1, so this lands at 2 and moves the spacing and save row down, taking
    // the same place on screen as the other two.
    body->insertWidget(body->indexOf(torrentSection_) + 1, btSection_);

    // Its buttons stand in for the action row's while it waits.
    auto* btActions = new QWidget(form_->actions());
    auto* a = formRow();
    btActions->setLayout(a);
    btCancel_ = new KitButton(KitButtonVariant::outline, s.cancel(), btActions);
    btCancel_->setOnClicked([this] { state_->cancelBtSelection(); });
    btConfirm_ = new KitButton(KitButtonVariant::primary, QString(), btActions);
    btConfirm_->setIcon(Icon("download"), 13);
    btConfirm_->setIconColor(QColor(Qt::white));
    btConfirm_->setForeground(QColor(Qt::white));
    btConfirm_->setOnClicked([this] { state_->confirmBtSelection(); });
    btClose_ = new KitButton(KitButtonVariant::outline, s.close(), btActions);
    btClose_->setOnClicked([this] { state_->closeBtError(); });
    // All three buttons sit in the row permanently. Probing shows cancel, selecting shows cancel
    // and confirm, and an error shows close alone.
    a->addWidget(btCancel_);
    a->addWidget(btClose_);
    a->addWidget(btConfirm_);
    form_->actions()->setOwnActions(btActions);
    // While the magnet's files are shown, Enter confirms them.
    form_->setPrimaryAction([this] {
        const BtStage stage = state_->btStage();
        // While the magnet is probed or has failed neither branch applies, so Enter does nothing.
        // Outside the magnet wait it starts the download, unless a page is resolving or the submit
        // is blocked.
        if (stage == BtStage::selecting)
            btConfirm_->trigger();
        else if (stage == BtStage::none && !state_->resolving() && !state_->submitBlocked())
            state_->startDownload();
    });
}

void NewDownloadDialog::refreshMagnetWait() {
    const NewDownloadState& st = *state_;
    const BtStage stage = st.btStage();
    btSection_->setVisible(stage != BtStage::none);
    // The parts inside keep their last contents here, which is harmless because the section around
    // them is hidden and they are all set again when a stage begins.
    if (stage == BtStage::none)
        return;
    const S s = LocaleScope::of(this);
    btProbingBody_->setVisible(stage == BtStage::probing);
    btView_->setVisible(stage == BtStage::selecting);
    btErrorBody_->setVisible(stage == BtStage::error);
    btErrorText_->setText(st.btError());
    btErrorText_->setVisible(!st.btError().isEmpty());
    if (stage == BtStage::selecting) {
        // The files go in before the selection, since the selection refers to them. Both are set
        // again on each refresh in this stage, unlike the torrent rows, which are kept while their
        // shape stays the same.
        btView_->setFiles(st.btFiles());
        btView_->setSelection(st.btSelected());
    }
    btCancel_->setVisible(stage != BtStage::error);
    btClose_->setVisible(stage == BtStage::error);
    btConfirm_->setVisible(stage == BtStage::selecting);
    btConfirm_->setText(
        s.btFileSelectConfirm(st.btSelected().size(), formatBtFileSize(st.btSelectedBytes())));
    // An empty selection cannot be confirmed; cancel remains the way out.
    btConfirm_->setEnabled(!st.btSelected().isEmpty());
}

// Gives null for a path without a chooser, such as a file still being probed or one whose probe
// failed.
BtFileSelectionView* NewDownloadDialog::torrentView(const QString& path) const {
    return torrentViews_.value(path);
}

// Compares a text key of the rows with the key of the last build and makes the rows anew only when
// they differ; selections are pushed into the choosers either way.
void NewDownloadDialog::rebuildTorrentRows() {
    const NewDownloadState& st = *state_;
    // The rows are made again only when what they show changes, so that a chooser keeps its
    // mode, its folds and its scroll while its selection changes.
    QString shape;
    // Each file adds its path, a letter for its stage, a mark for a probe error and a digit for
    // its problem, closed by separators. A file going from probing to known contents turns its p
    // into m, so the rows are rebuilt. A changed selection is left out on purpose, and so leaves
    // the key alone. Anything new that a row shows must be added here, or the row would go stale.
    for (const QString& path : st.torrentFiles()) {
        const bool probingThis = st.probing() && st.probingPath() == path;
        const bool meta = st.torrentMeta(path) != nullptr;
        shape += path + u'\x1f' +
                 QChar(probingThis ? u'p'
                       : meta      ? u'm'
                                   : u'-') +
                 QChar(!st.probeError().isEmpty() ? u'e' : u'-') +
                 QChar(u'0' + int(st.probeProblem(path))) + u'\x1e';
    }
    if (shape != torrentShape_) {
        torrentShape_ = shape;
        // The rows and the map of choosers are emptied together, before buildTorrentRow fills both
        // again; otherwise the map would keep entries for choosers whose rows are gone.
        clearLayout(torrentRows_->layout());
        torrentViews_.clear();
        for (int i = 0; i < st.torrentFiles().size(); ++i)
            torrentRows_->layout()->addWidget(buildTorrentRow(i));
        // Once the dialog is on screen the rows are created under a visible parent, and Qt does
        // not show such children by itself at creation.
        showAddedChildren(torrentRows_);
    }
    // Runs on every refresh, so kept choosers also follow selection changes that came from the
    // state.
    for (auto it = torrentViews_.cbegin(); it != torrentViews_.cend(); ++it) {
        if (*it)
            (*it)->setSelection(st.torrentSelection(it.key()));
    }
}

// Builds one row from the state as it is now: a head with name, size and remove button, then a
// busy line, an error or a file chooser. A file that is waiting its turn has no metadata and no
// error, so it gets the head alone. The index must be valid in the current file list.
QWidget* NewDownloadDialog::buildTorrentRow(int index) {
    const S s = LocaleScope::of(this);
    const NewDownloadState& st = *state_;
    const QString path = st.torrentFiles()[index];
    const bindings::TorrentMetaResult* meta = st.torrentMeta(path);
    auto* w = new QWidget(torrentRows_);
    w->setObjectName(QStringLiteral("torrent-row:") + path);
    auto* c = formColumn(w, 8);
    auto* head = formRow(8);
    head->addWidget(new ThemedIcon(Icon("fileBox"), 16, kit_colors::accent, w));
    // The name inside the torrent replaces the file's own name as soon as the metadata is known.
    auto* name =
        new OverflowTooltipText(meta ? meta->name : QFileInfo(path).fileName(),
                                OverflowTextStyle{.pixelSize = 13, .weight = QFont::Medium}, 1, w);
    head->addWidget(name, 1);
    if (meta)
        head->addWidget(formSmallText(formatBtFileSize(meta->totalSize), w), 0, Qt::AlignVCenter);
    auto* remove = new KitButton(KitButtonVariant::ghost, QString(), w);
    remove->setObjectName(QStringLiteral("torrent-remove"));
    remove->setButtonSize(KitSize::icon);
    remove->setIcon(Icon("x"), 14);
    remove->setLogicalSize({24, 24});
    // The handler holds the path and looks up its position at the click, so it does not depend on
    // the index the row was built with. The timer is tied to the dialog and is dropped if the
    // dialog goes first.
    remove->setOnClicked([this, path] {
        const int at = int(state_->torrentFiles().indexOf(path));
        // Later on this turn: the button goes with its row.
        QTimer::singleShot(0, this, [this, at] { state_->removeTorrentFile(at); });
    });
    head->addWidget(remove);
    c->addLayout(head);
    if (st.probing() && st.probingPath() == path) {
        c->addWidget(busyLine(14, s.btProbing(), false, w));
    } else if (!st.probeError().isEmpty() && !meta) {
        // The error flag is shared by the whole probe, so any file without metadata gets a notice,
        // while files already read keep their chooser. A file with no problem of its own shows the
        // general text.
        const TorrentFileProblem problem = st.probeProblem(path);
        c->addWidget(
            new ErrorNotice(problem == TorrentFileProblem::none
                                ? s.btProbeError()
                                : torrentFileProblemText(s, problem, QFileInfo(path).fileName()),
                            w));
    } else if (meta) {
        auto* view = new BtFileSelectionView(w);
        view->setObjectName(QStringLiteral("torrent-file-selection:") + path);
        view->setMaxHeight(260);
        view->setFiles(meta->files);
        view->setSelection(st.torrentSelection(path));
        // Set after the first fill, so putting in the files and selection above cannot be reported
        // back as an edit by the user.
        view->setOnChanged(
            [this, path](const BtSelection& next) { state_->setTorrentSelection(path, next); });
        torrentViews_.insert(path, view);
        c->addWidget(view);
    }
    return w;
}

// Derives the whole dialog from the state and can be called at any time after build. It runs on
// each change signal, so steps that would disturb the user, such as moving the focus or rebuilding
// rows, are guarded to act on real differences.
void NewDownloadDialog::refresh() {
    const S s = LocaleScope::of(this);
    const NewDownloadState& st = *state_;
    const bool torrents = st.torrentMode();

    // Covers the probing, selecting and error stages alike; it takes precedence over torrent mode
    // when the sections are chosen below.
    const bool waiting = st.btStage() != BtStage::none;
    description_->setText(st.resolving() ? s.manifestResolvingLabel()
                          : waiting      ? s.btWaitingFiles()
                                         : s.batchDownloadDesc());
    // In the error stage the line above has still picked the waiting text, which would contradict
    // the error box, so the description is hidden.
    description_->setVisible(st.btStage() != BtStage::error);

    entrySection_->setVisible(!torrents && !waiting);
    torrentSection_->setVisible(torrents && !waiting);
    torrentButton_->setEnabled(!st.picking());
    // More files can't be added during a probe either, while the link mode's button only waits for
    // an open picker.
    torrentMoreButton_->setEnabled(!st.picking() && !st.probing());
    rebuildTorrentRows();
    refreshMagnetWait();
    importButton_->setEnabled(!st.picking());
    form_->refresh();

    // The field is marked red for two reasons, a stopped submit or a folder that can't be written,
    // but the line under it asks for a folder and so belongs to the stopped submit alone. The
    // links box below follows the same pattern.
    const bool folderBlocks = st.submitBlock() == SubmitBlock::saveDir;
    saveDirField()->setInvalid(folderBlocks || st.saveDirUnwritable());
    saveDirError_->setVisible(folderBlocks);
    const bool entriesBlock = st.submitBlock() == SubmitBlock::entries;
    entryBox()->setInvalid(entriesBlock || st.entriesInvalid());
    entryError_->setVisible(entriesBlock);
    // The field that stopped the submit takes the focus, ready for the fix.
    if (st.submitBlock() != shownBlock_) {
        // Remembering the last block moves the focus once per change; without it each refresh
        // would pull the cursor back while the user types elsewhere. A cleared block is remembered
        // too, so the same block can take the focus again later.
        shownBlock_ = st.submitBlock();
        if (folderBlocks)
            saveDirField()->setFocus(Qt::OtherFocusReason);
        else if (entriesBlock)
            entryBox()->editor()->setFocus(Qt::OtherFocusReason);
    }

    // While a page resolves nothing in the body reacts and only its cancel button works.
    const bool resolving = st.resolving();
    // The effect on the scroll area doubles as the record of whether it is dimmed, so repeated
    // refreshes don't stack up new ones. The widget owns its effect, and setting null deletes it.
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(scroll_->graphicsEffect());
    if (resolving && !fade) {
        fade = new QGraphicsOpacityEffect(scroll_);
        fade->setOpacity(0.5);
        scroll_->setGraphicsEffect(fade);
    } else if (!resolving && fade) {
        scroll_->setGraphicsEffect(nullptr);
    }
    // Both lines are needed: the attribute lets mouse input, the wheel included, pass by the
    // scroll area, and disabling the body stops the keyboard.
    scroll_->setAttribute(Qt::WA_TransparentForMouseEvents, resolving);
    body_->setEnabled(!resolving);
    form_->actions()->showOwnActions(waiting);

    if (torrents) {
        // The caption with count and size needs the contents of every torrent. With two files and
        // five entries chosen it speaks of 5 entries; if one of the two has no metadata, or
        // nothing is chosen, it falls back to the 2 torrent files.
        const qint64 count = st.torrentSelectedCount();
        startButton()->setLabel(
            st.probing() ? s.btProbing()
            : st.allTorrentsHaveMeta() && count > 0
                ? s.btStartWithSelection(count, formatBtFileSize(st.torrentSelectedBytes()))
                : s.startBatchDownload(st.torrentFiles().size()));
    }
    // Last, because the visibility and texts set above decide how tall the body wants to be.
    fitHeight();
}

// Gives the scroll area the body's wanted height, cut to what the window allows. In a layer 900
// high at scale 1.25 that is (900 - 300) * 1.25 = 750 pixels: a body wanting 400 gets 400, one
// wanting 820 gets 750 and scrolls.
void NewDownloadDialog::fitHeight() {
    if (!body_->layout())
        return;
    // Applies pending layout changes first, so that the sizes read below are not those from before
    // the last show or hide.
    body_->layout()->activate();
    const double scale = kitScale(this);
    int available = int(800 * scale);
    if (const OverlayLayer* layer = OverlayLayer::find(this))
        available = int((layer->logicalSize().height() - kWindowMargin * 2) * scale);
    // In a very low window the margins could leave next to nothing or a negative height; 160
    // logical units stay usable regardless.
    available = std::max(available, int(160 * scale));
    // Wrapped descriptions grow with the width the body really gets.
    const int width = scroll_->width() > 0 ? scroll_->width() : int((kDialogWidth - 48) * scale);
    // The size hint does not know the real width, so wrapped texts could come out too short; the
    // larger of both figures is taken. Before the first layout the width is assumed to be 560 - 48
    // = 512 logical units.
    int wanted = body_->sizeHint().height();
    if (body_->layout()->hasHeightForWidth())
        wanted = std::max(wanted, body_->layout()->totalHeightForWidth(width));
    const int height = std::min(wanted, available);
    // Fixing the height causes a resize, and resizeEvent calls this method again; stopping when
    // nothing differs ends that circle. The maximum is checked as well, since the height may match
    // by chance before it has ever been fixed.
    if (scroll_->height() != height || scroll_->maximumHeight() != height) {
        scroll_->setFixedHeight(height);
        if (entry_)
            entry_->relayout();
    }
}

bool NewDownloadDialog::eventFilter(QObject* watched, QEvent* event) {
    // Waits until the event loop's next turn so the body can handle the request itself first. The
    // event is only observed and goes on to its usual handling.
    if (watched == body_ && event->type() == QEvent::LayoutRequest)
        QTimer::singleShot(0, this, &NewDownloadDialog::fitHeight);
    return QWidget::eventFilter(watched, event);
}

void NewDownloadDialog::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width wraps the texts differently and so changes the height the body needs.
    fitHeight();
}

// Turns a notice from the state into a toast. Without a toast host around the dialog the notice is
// dropped.
void NewDownloadDialog::showNotice(const NewDownloadNotice& notice) {
    VelmSonnerState* toasts = VelmSonner::find(this);
    if (!toasts)
        return;
    const S s = LocaleScope::of(this);
    QString title;
    // There is no default case, so a new kind needs its own branch here or its toast would have an
    // empty title.
    switch (notice.kind) {
        case NewDownloadNotice::Kind::importNoUrls:
            title = s.importTxtNoUrls();
            break;
        case NewDownloadNotice::Kind::importFound:
            title = s.importTxtFound(notice.count);
            break;
        case NewDownloadNotice::Kind::pickerFailed:
            title = filePickerErrorText(s, notice.reason);
            break;
        case NewDownloadNotice::Kind::dispatched:
            title = s.dispatchedToDevice(notice.device);
            break;
        case NewDownloadNotice::Kind::dispatchFailed:
            title = s.dispatchFailed();
            break;
    }
    toasts->show(
        {.title = title,
         .variant = notice.destructive() ? ToastVariant::destructive : ToastVariant::primary});
}

NewDownloadDialog* showNewDownloadDialog(QWidget* context, DownloadController& controller,
                                         SettingsProvider& settings,
                                         NewDownloadHandoffs* handoffs) {
    auto* dialog = new NewDownloadDialog(controller, settings, handoffs);
    // A click beside the dialog doesn't close it, so typed links aren't lost by a slip; Escape
    // still does.
    dialog->entry_ = showKitDialog(
        context, dialog,
        DialogOptions{.width = kDialogWidth, .barrierDismissible = false, .closeOnEscape = true});
    // The constructor's refresh ran before the dialog had a parent or an entry. This one repeats
    // the sizing now that the overlay has it.
    dialog->refresh();
    // The focus waits for the next turn, after the dialog has been put up. The guarded pointer
    // covers a dialog that is destroyed before then.
    QTimer::singleShot(0, dialog->entryBox(), [dialog = QPointer<NewDownloadDialog>(dialog)] {
        if (dialog)
            dialog->entryBox()->setFocus(Qt::OtherFocusReason);
    });
    // Links on the clipboard fill the empty box.
    if (const QClipboard* clipboard = QGuiApplication::clipboard())
        dialog->state_->pasteFromClipboard(clipboard->text());
    return dialog;
}

void installNewDownloadLink(HomeLinks& links) {
    links.showNewDownloadDialog = [](QWidget* context, DownloadController& controller,
                                     SettingsProvider& settings) {
        // A single web link may be a page of files: its browser opens over the dialog.
        auto* resolve = new ManifestPageResolve(context, &controller);
        // The two need each other, so the order is fixed: the resolver comes first because the
        // dialog takes its handoffs at construction, then the resolver is bound to the finished
        // dialog.
        resolve->bindTo(showNewDownloadDialog(context, controller, settings, resolve->handoffs()));
    };
}

}  // namespace velmora
