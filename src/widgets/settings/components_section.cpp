/*
 * Builds the collapsible card of one external tool and keeps it in step with that tool's
 * controller. Buttons and the path field only call the controller; its changed signal leads to
 * onControllerChanged, which updates the kept state, shows a toast for a new result and then
 * rebuilds the status, system path, path warning and install areas. Each area is emptied and
 * filled again from the controller's current values, so what must outlast a rebuild, such as the
 * chosen version or the last action, lives in members. The path field is built once and stays.
 */
#include "widgets/settings/components_section.h"

#include "i18n/locale_scope.h"
#include "widgets/common/dialog_header.h"
#include "widgets/common/pill.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/settings/section_parts.h"
#include "widgets/status_bar/status_popover_parts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace velmora {

using status_bar_parts::px;

namespace {

const QColor kAmber(0xF5, 0x9E, 0x0B);
const QColor kGreen(0x22, 0xC5, 0x5E);

// Lays the widgets out in a row that becomes their parent. The child at stretchIndex takes the
// spare width; with the default of -1 a trailing stretch takes it instead, which packs the
// children to the left.
QWidget* hRow(QList<QWidget*> children, int spacing, int stretchIndex = -1) {
    auto* w = new QWidget();
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (int i = 0; i < children.size(); ++i)
        layout->addWidget(children[i], i == stretchIndex ? 1 : 0);
    if (stretchIndex < 0)
        layout->addStretch(1);
    return w;
}

QVBoxLayout* vBox(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

ThemedIcon* fixedIcon(const char* name, QColor color) {
    // The lambda ignores the context it is given, so these status colours stay the same in every
    // theme.
    return new ThemedIcon(Icon(name), 16, [color](const KitContext&) { return color; });
}

KitLabel* elidedLabel(const QString& text) {
    auto* label = new KitLabel(text, 12, QFont::Normal, kit_colors::textMuted);
    // A minimum of 1 and the Ignored policy let the row squeeze a long path instead of the path
    // widening the card. The tooltip keeps the full text within reach.
    label->setMinimumWidth(1);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setToolTip(text);
    return label;
}

}  // namespace

// The card ----------------------------------------------------------------------------------

ComponentAccordionCard::ComponentAccordionCard(const QString& title, const QString& desc,
                                               QWidget* summary, QWidget* body, QWidget* parent)
    : HighlightHost(title, desc, Look::card, parent), summary_(summary), body_(body) {
    header_ = new QWidget();
    auto* texts = new QWidget();
    auto* textLayout = vBox(texts, px(this, 2));
    textLayout->addWidget(new KitLabel(title, 14, QFont::DemiBold, kit_colors::textPrimary));
    textLayout->addWidget(settingsNoteLabel(desc));
    chevron_ = new ThemedIcon(Icon("chevronDown"), 16, kit_colors::textMuted);
    auto* headerLayout = new QHBoxLayout(header_);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->addWidget(texts, 1);
    headerLayout->addWidget(chevron_, 0, Qt::AlignVCenter);

    // Only the header and the summary toggle the card. The body gets no filter, so clicks on its
    // fields and buttons leave the card open.
    for (QWidget* toggler : {header_, summary_}) {
        toggler->setCursor(Qt::PointingHandCursor);
        toggler->installEventFilter(this);
    }
    auto* layout = vBox(this, px(this, 10));
    layout->setContentsMargins(px(this, 16), px(this, 14), px(this, 16), px(this, 14));
    layout->addWidget(header_);
    layout->addWidget(summary_);
    layout->addWidget(body_);
    body_->setVisible(false);
}

void ComponentAccordionCard::setExpanded(bool expanded) {
    expanded_ = expanded;
    chevron_->setIcon(Icon(expanded ? "chevronUp" : "chevronDown"));
    body_->setVisible(expanded);
}

// Toggles on the release of the left button and consumes that event, so neither the watched widget
// nor its parents handle it as well. Everything else goes on to HighlightHost.
bool ComponentAccordionCard::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == header_ || watched == summary_) &&
        event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        setExpanded(!expanded_);
        return true;
    }
    return HighlightHost::eventFilter(watched, event);
}

// The section -------------------------------------------------------------------------------

ComponentsContent::ComponentsContent(ComponentKind kind, QWidget* parent)
    : QWidget(parent), kind_(kind) {
    // The controller must exist before the body is built, because buildManualPathSection reads the
    // saved path from it.
    if (kind == ComponentKind::Ytdlp)
        controller_ = std::make_unique<YtdlpController>();
    else
        controller_ = std::make_unique<FfmpegController>();
    controller_->initListening();
    // Takes the current result number as already seen, so a result from before this widget existed
    // raises no toast.
    lastSeenResult_ = controller_->resultSeq();

    const S s = LocaleScope::of(parent ? parent : this);
    auto* summary = new QWidget();
    auto* summaryLayout = vBox(summary, px(this, 6));
    // The hosts stay for the life of the card; a rebuild replaces only what is inside their boxes.
    auto* statusHost = new QWidget();
    statusBox_ = vBox(statusHost, 0);
    auto* systemHost = new QWidget();
    systemPathBox_ = vBox(systemHost, 0);
    summaryLayout->addWidget(statusHost);
    summaryLayout->addWidget(systemHost);

    auto* body = new QWidget();
    auto* bodyLayout = vBox(body, px(this, 10));
    bodyLayout->addWidget(new KitDivider(body, 1, true));
    bodyLayout->addWidget(buildManualPathSection());
    bodyLayout->addWidget(new KitDivider(body, 1, true));
    auto* installHost = new QWidget();
    installBox_ = vBox(installHost, px(this, 8));
    bodyLayout->addWidget(installHost);

    card_ = new ComponentAccordionCard(componentTitle(s, kind_), componentDesc(s, kind_), summary,
                                       body);
    vBox(this, 0)->addWidget(card_);

    // Connected only after every box exists and before the first request, so a change reported
    // from within requestStatus is not lost and finds the widgets that the rebuild fills.
    connect(controller_.get(), &ComponentController::changed, this,
            &ComponentsContent::onControllerChanged);
    controller_->requestStatus();
    if (controller_->statusLoaded() && controller_->managedSupported()) {
        // The flag goes up before the call because requestVersions reports a change itself;
        // onControllerChanged would otherwise see it unset and ask again from inside that call.
        versionsRequested_ = true;
        controller_->requestVersions();
    }
    // Fills the areas at once, with the loading row if no status has arrived yet.
    rebuild();
}

ComponentsContent::~ComponentsContent() {
    // Cut off first, so that a change reported during dispose cannot start a rebuild on a widget
    // that is being torn down.
    controller_->disconnect(this);
    controller_->dispose();
}

// Runs once, from the constructor, and is no part of rebuild(), so text being typed survives
// controller changes such as install progress. Only the warning below the field, in
// pathProblemBox_, is refreshed.
QWidget* ComponentsContent::buildManualPathSection() {
    const S s = LocaleScope::of(this);
    const QString name = componentTitle(s, kind_);
    pathField_ = new KitInput();
    pathField_->setPlaceholderText(kind_ == ComponentKind::Ytdlp
                                       ? s.componentsManualPathHintYtdlp()
                                       : s.componentsManualPathHintFfmpeg());
    pathField_->setText(controller_->manualPath());
    connect(pathField_, &QLineEdit::returnPressed, this, [this] { saveManualPath(); });
    auto* save = smallButton(KitButtonVariant::outline, s.componentsManualPathSave());
    save->setOnClicked([this] { saveManualPath(); });
    auto* clear = smallButton(KitButtonVariant::ghost, QString(), "x");
    clear->setToolTip(s.componentsManualPathClear());
    clear->setOnClicked([this] { clearManualPath(); });

    auto* block = new QWidget();
    auto* layout = vBox(block, px(this, 4));
    layout->addWidget(
        new KitLabel(s.componentsManualPathLabel(), 13, QFont::Medium, kit_colors::textPrimary));
    layout->addWidget(settingsNoteLabel(s.componentsManualPathDesc(name)));
    // Index 0 gives the field all the width that the two buttons leave.
    layout->addWidget(hRow({pathField_, save, clear}, px(this, 6), 0));
    auto* problemHost = new QWidget();
    pathProblemBox_ = vBox(problemHost, 0);
    layout->addWidget(problemHost);
    return block;
}

void ComponentsContent::onControllerChanged() {
    const ComponentController& c = *controller_;
    // While the field has focus the user may be typing, so the saved path does not overwrite it.
    // Comparing first avoids setting the same text again.
    if (!pathField_->hasFocus() && pathField_->text() != c.manualPath())
        pathField_->setText(c.manualPath());
    // The latest version is only a first default: once something is selected, a later fetch does
    // not replace it.
    if (!selectedVersion_ && !c.latestVersion().isEmpty())
        selectedVersion_ = c.latestVersion();
    if (!versionsRequested_ && c.statusLoaded() && c.managedSupported()) {
        versionsRequested_ = true;
        controller_->requestVersions();  // notifies again; that pass finds nothing new
    }
    // The changed signal also fires for things other than results, so the number tells a new
    // result from one already shown. With 3 seen, a change carrying 4 raises one toast, and
    // further changes that still carry 4 raise none.
    if (c.resultSeq() != lastSeenResult_) {
        lastSeenResult_ = c.resultSeq();
        // Tests whether an outcome is there at all; the value inside says if it succeeded.
        if (c.lastResultOk())
            showSectionToast(this, componentResultToast(LocaleScope::of(this), kind_, lastAction_,
                                                        *c.lastResultOk(), c.lastResultMessage()));
        // Forgotten once reported, so an uninstall does not lend its wording to a later result
        // that this section did not start.
        lastAction_ = ComponentAction::none;
    }
    rebuild();
}

void ComponentsContent::rebuild() {
    buildStatusRow();
    buildSystemPathRow();
    buildPathProblem();
    buildInstallSection();
}

void ComponentsContent::buildPathProblem() {
    clearLayout(pathProblemBox_);
    const ComponentController& c = *controller_;
    // Right after a save the controller may still hold the status of the old path, which says
    // nothing about the new one. If the save happened at number 5, nothing shows while the number
    // is 5; at 6, a set path with the source "system" brings up the warning.
    if (!c.statusLoaded() || c.statusSeq() <= statusSeqAtSave_ ||
        !customPathRefused(c.manualPath(), c.source()))
        return;
    const S s = LocaleScope::of(this);
    pathProblemBox_->addWidget(
        hRow({fixedIcon("triangleAlert", kAmber),
              new KitLabel(s.componentsManualPathRefused(componentTitle(s, kind_)), 12,
                           QFont::Normal, kit_colors::textSecondary)},
             px(this, 6)));
    showAddedChildren(pathProblemBox_->parentWidget());
}

void ComponentsContent::buildStatusRow() {
    clearLayout(statusBox_);
    const S s = LocaleScope::of(this);
    const ComponentController& c = *controller_;
    const QString name = componentTitle(s, kind_);
    QWidget* row = nullptr;
    // Three cases in this order: no status yet, no tool found, and a tool in use. The source is
    // read only once a status is loaded.
    if (!c.statusLoaded()) {
        row =
            hRow({new KitSpinner(14), settingsNoteLabel(s.componentsStatusLoading())}, px(this, 6));
    } else if (c.source() == u"none") {
        row = hRow({fixedIcon("triangleAlert", kAmber),
                    new KitLabel(c.managedSupported() ? s.componentsStatusNotFound(name)
                                                      : s.componentsStatusNotFoundUnsupported(name),
                                 12, QFont::Normal, kit_colors::textSecondary)},
                   px(this, 6));
    } else {
        QList<QWidget*> head{fixedIcon("circleCheck", kGreen),
                             new Pill(componentSourceLabel(s, c.source()), kit_colors::accent)};
        // The version label is left out when the tool's version is empty, so no bare "v" appears.
        if (!c.version().isEmpty())
            head << new KitLabel(QStringLiteral("v") + c.version(), 12, QFont::Medium,
                                 kit_colors::textPrimary);
        row = new QWidget();
        auto* layout = vBox(row, px(this, 2));
        layout->addWidget(hRow(head, px(this, 6)));
        layout->addWidget(elidedLabel(c.path()));
    }
    statusBox_->addWidget(row);
    showAddedChildren(statusBox_->parentWidget());
}

void ComponentsContent::buildSystemPathRow() {
    clearLayout(systemPathBox_);
    const ComponentController& c = *controller_;
    // Until a status is loaded, an empty system path does not mean that none was found, so the row
    // stays away.
    if (!c.statusLoaded())
        return;
    const S s = LocaleScope::of(this);
    // Shown whatever the source in use is, so the system's copy can be seen even while a manual or
    // managed one runs.
    const QString path =
        c.systemPath().isEmpty() ? s.componentsSystemPathNotFound() : c.systemPath();
    systemPathBox_->addWidget(
        hRow({new ThemedIcon(Icon("terminal"), 14, kit_colors::textMuted),
              new KitLabel(s.componentsSystemPathLabel(), 12, QFont::Normal, kit_colors::textMuted),
              elidedLabel(path)},
             px(this, 6), 2));
    showAddedChildren(systemPathBox_->parentWidget());
}

void ComponentsContent::buildInstallSection() {
    clearLayout(installBox_);
    // The old widgets go with the cleared layout, so the pointers are reset before anything can
    // return. All three stay null where managed installs are unsupported, and uninstallButton_
    // also while there is no managed version.
    versionPicker_ = nullptr;
    installButton_ = nullptr;
    uninstallButton_ = nullptr;
    const S s = LocaleScope::of(this);
    const ComponentController& c = *controller_;
    const QString name = componentTitle(s, kind_);
    // Needs a loaded status: until then the section is built as if installs were supported, with
    // hasManaged false.
    if (c.statusLoaded() && !c.managedSupported()) {
        installBox_->addWidget(settingsInfoLine(s.componentsManagedUnsupported(name), 12));
        showAddedChildren(installBox_->parentWidget());
        return;
    }
    const bool hasManaged = c.statusLoaded() && !c.managedVersion().isEmpty();

    QWidget* refresh = nullptr;
    // The spinner takes the button's place while a fetch runs, so this spot cannot start a second
    // one.
    if (c.versionsLoading()) {
        refresh = new KitSpinner(14);
    } else {
        auto* button = smallButton(KitButtonVariant::ghost, QString(), "refreshCw");
        button->setOnClicked([this] { controller_->requestVersions(); });
        refresh = button;
    }
    refresh->setToolTip(s.componentsFetchVersionsButton());
    // The empty widget at index 1 takes the stretch and pushes the refresh control to the right
    // edge.
    installBox_->addWidget(hRow({new KitLabel(s.componentsInstallSectionTitle(), 13, QFont::Medium,
                                              kit_colors::textPrimary),
                                 new QWidget(), refresh},
                                0, 1));
    installBox_->addWidget(settingsNoteLabel(kind_ == ComponentKind::Ytdlp
                                                 ? s.componentsInstallSectionDescYtdlp()
                                                 : s.componentsInstallSectionDescFfmpeg()));
    if (hasManaged)
        installBox_->addWidget(new KitLabel(s.componentsManagedVersionLabel(c.managedVersion()), 12,
                                            QFont::Normal, kit_colors::textSecondary));
    // A failed fetch adds its message and a retry button but does not end the build: the picker
    // and the install button still follow.
    if (!c.versionsError().isEmpty()) {
        installBox_->addWidget(hRow({fixedIcon("triangleAlert", kAmber),
                                     new KitLabel(s.componentsVersionsLoadFailed(c.versionsError()),
                                                  12, QFont::Normal, kit_colors::textSecondary)},
                                    px(this, 6)));
        auto* retry = smallButton(KitButtonVariant::outline, s.componentsRetryVersions(),
                                  c.versionsLoading() ? "" : "refreshCw");
        retry->setEnabled(!c.versionsLoading());
        retry->setOnClicked([this] { controller_->requestVersions(); });
        installBox_->addWidget(hRow({retry}, 0));
    }

    versionPicker_ = new KitSelect();
    versionPicker_->setLogicalSize({220, 32});
    QList<KitSelectOption> options;
    for (const QString& v : c.versions())
        options.append(KitSelectOption{v, v});
    versionPicker_->setOptions(options);
    if (selectedVersion_ && options.size() > 0)
        versionPicker_->setValue(*selectedVersion_);
    // The selection can be missing from the list, for example before the first fetch is done or
    // when a new list no longer has it. The closed picker then shows a loading or placeholder
    // text.
    if (!selectedVersion_ || !c.versions().contains(*selectedVersion_))
        versionPicker_->setClosedLabel(c.versionsLoading()
                                           ? s.componentsVersionsLoading()
                                           : s.componentsVersionSelectPlaceholder());
    versionPicker_->setEnabled(!options.isEmpty() && !c.installing());
    connect(versionPicker_, &KitSelect::chosen, this, [this](const QVariant& value) {
        // Kept in the member because the picker itself is replaced on the next rebuild, which
        // selects this value again.
        selectedVersion_ = value.toString();
        buildInstallSection();
    });
    installBox_->addWidget(hRow({versionPicker_}, 0));

    installButton_ =
        new KitButton(KitButtonVariant::primary, c.installing() ? s.componentsInstalling()
                                                 : hasManaged   ? s.componentsReinstallButton()
                                                                : s.componentsInstallButton());
    installButton_->setButtonSize(KitSize::small);
    if (!c.installing())
        installButton_->setIcon(Icon("download"), 13);
    installButton_->setEnabled(!c.installing());
    installButton_->setOnClicked([this] { install(); });
    QList<QWidget*> buttons{installButton_};
    // Removal is offered only for a managed copy; a manual or system tool gets no such button.
    // Both buttons are disabled during an install.
    if (hasManaged) {
        uninstallButton_ = smallButton(KitButtonVariant::outline, s.componentsUninstallButton());
        uninstallButton_->setEnabled(!c.installing());
        uninstallButton_->setOnClicked([this] { confirmUninstall(); });
        buttons << uninstallButton_;
    }
    installBox_->addWidget(hRow(buttons, px(this, 8)));

    // The whole section is rebuilt on each change, so the bar and its text are created anew from
    // the current byte counts.
    if (c.installing()) {
        const ComponentProgressView view =
            componentProgressView(s, c.progressDownloaded(), c.progressTotal());
        installBox_->addWidget(new ProgressLine(view.fraction));
        installBox_->addWidget(settingsNoteLabel(view.text));
    }
    showAddedChildren(installBox_->parentWidget());
}

QStringList ComponentsContent::shownTexts() const {
    return velmora::shownTexts(this);
}

ProgressLine* ComponentsContent::progressLine() const {
    // isVisibleTo looks at hidden parents up to this widget, not at whether the window is open. In
    // a collapsed card the body is hidden, so the result is null even during an install.
    for (ProgressLine* line : findChildren<ProgressLine*>())
        if (line->isVisibleTo(this))
            return line;
    return nullptr;
}

void ComponentsContent::install() {
    // Set before the call, so the toast has the right wording even if the controller reports the
    // result from within it. With no version selected, the controller gets an empty string.
    lastAction_ = ComponentAction::install;
    controller_->install(selectedVersion_.value_or(QString()));
}

void ComponentsContent::confirmUninstall() {
    const S s = LocaleScope::of(this);
    const QString name = componentTitle(s, kind_);
    // The dialog's callback may run after this widget is gone; the guarded pointer turns null then
    // and the callback does nothing.
    const QPointer<ComponentsContent> self(this);
    showSettingsDialog(this, s.componentsUninstallConfirmTitle(name),
                       s.componentsUninstallConfirmMsg(name), s.cancel(),
                       s.componentsUninstallButton(), true, [self] {
                           if (!self)
                               return;
                           // Recorded on confirmation rather than when the dialog opens, so a
                           // cancelled dialog leaves the wording for an install result untouched.
                           self->lastAction_ = ComponentAction::uninstall;
                           self->controller_->uninstall();
                       });
}

void ComponentsContent::saveManualPath() {
    // Read before saving: if the save brought a new status at once, a number taken afterwards
    // would already include it, and buildPathProblem would hold back its warning.
    statusSeqAtSave_ = controller_->statusSeq();
    controller_->saveManualPath(pathField_->text().trimmed());
}

void ComponentsContent::clearManualPath() {
    statusSeqAtSave_ = controller_->statusSeq();
    // Emptied here directly, since onControllerChanged leaves the field alone while it has focus.
    pathField_->clear();
    controller_->saveManualPath(QString());
}

QWidget* makeComponentsTab(QWidget* parent) {
    auto* tab = new QWidget(parent);
    auto* layout = vBox(tab, px(tab, int(kSectionSpacing)));
    // Each card creates and owns its own controller, so status, chosen version and last action are
    // kept apart for the two tools.
    layout->addWidget(new ComponentsContent(ComponentKind::Ffmpeg, tab));
    layout->addWidget(new ComponentsContent(ComponentKind::Ytdlp, tab));
    // The cards keep their own height, collapsed or not; the room left stays below them.
    layout->addStretch(1);
    return tab;
}

}  // namespace velmora
