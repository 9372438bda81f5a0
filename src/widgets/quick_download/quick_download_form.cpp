/*
 * Assembles the quick form out of sections that one DownloadFormControls builds over one
 * QuickDownloadFormState. The state's signals drive the controls' refreshes, hand a submitted
 * result to the caller's callback and turn a failed picker into a toast. A controller given in the
 * options is attached to the state in the constructor and detached in the destructor. The tag
 * widget stands apart from the form and paints a single elided text.
 */
#include "widgets/quick_download/quick_download_form.h"

#include "i18n/locale_scope.h"
#include "widgets/common/dir_picker_field.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_text_area.h"
#include "widgets/new_download/download_form_parts.h"

#include <QVBoxLayout>

#include <cmath>

namespace velmora {

KitLabel* makeQuickSectionLabel(const QString& text, QWidget* parent) {
    return formSectionLabel(text, parent);
}

QuickInfoTag::QuickInfoTag(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    // Never wider than its text; narrower, cut with an ellipsis, when the row is short of room.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

// The 16 is the 8 of padding that paintEvent() takes off at each side. Rounding up keeps a
// fraction of a pixel from forcing an ellipsis: at scale 1 a text 40.3 wide gives 56.3, so 57.
QSize QuickInfoTag::sizeHint() const {
    const double scale = kitScale(this);
    const QFont font = kitFont(this, 11);
    return {int(std::ceil(textWidth(font, text_) + 16 * scale)), int(std::ceil(20 * scale))};
}

// This smaller width is what lets a layout squeeze the tag below its text; the height stays that
// of the size hint.
QSize QuickInfoTag::minimumSizeHint() const {
    return {int(std::ceil(24 * kitScale(this))), sizeHint().height()};
}

void QuickInfoTag::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    paintRoundedRect(*p, p.rect, k.metrics.brSm(), k.colors.surface3());
    const double pad = 8 * kitScale(this);
    drawElidedText(*p, p.rect.adjusted(pad, 0, -pad, 0), text_, kitFont(this, 11),
                   k.colors.textMuted());
}

QuickDownloadForm::QuickDownloadForm(QuickDownloadFormHost& host,
                                     QuickDownloadFormState::Params params, Options options,
                                     QWidget* parent)
    : QWidget(parent),
      state_(new QuickDownloadFormState(host, std::move(params), this)),
      options_(std::move(options)),
      form_(new DownloadFormControls(*state_,
                                     {.entryBoxHeight = 0,
                                      .saveAsLabel = false,
                                      .deviceTags = false,
                                      .batchHidesOptions = true},
                                     this)) {
    // The sections are built before any refresh is connected or called. `state_` is declared
    // before `form_` in the class, so it already exists when the controls take a reference to it.
    build();
    connect(state_, &QuickDownloadFormState::changed, form_, &DownloadFormControls::refresh);
    connect(state_, &QuickDownloadFormState::textsChanged, form_,
            &DownloadFormControls::refreshTexts);
    connect(state_, &QuickDownloadFormState::submitted, this,
            [this](const QuickDownloadFormResult& result) {
                // The callbacks are optional, and calling an empty std::function throws, so each
                // one is tested first.
                if (options_.onSubmit)
                    options_.onSubmit(result);
            });
    connect(state_, &QuickDownloadFormState::pickerFailed, this, [this](FilePickerFailReason r) {
        // With no toast host found for this widget the failure message is dropped.
        if (VelmSonnerState* toasts = VelmSonner::find(this))
            toasts->show({.title = pickerErrorText(LocaleScope::of(this), r),
                          .variant = ToastVariant::destructive});
    });
    if (options_.controller)
        options_.controller->attach(state_);
    // Anything the state emitted before the connects above went unheard, so the first fill is
    // asked for directly.
    form_->refreshTexts();
    form_->refresh();
}

// The destructor body runs before QObject deletes the children, so `state_` is still alive for the
// detach. The controller is held as a plain pointer and must outlive the form.
QuickDownloadForm::~QuickDownloadForm() {
    if (options_.controller)
        options_.controller->detach(state_);
}

// The order of calls is the order on screen, top to bottom. The column adds the gaps between
// groups itself, except above the device section, which is given its 14 as an argument.
void QuickDownloadForm::build() {
    auto* b = formColumn(this, 0);
    b->addLayout(form_->buildEntryHeader(this));
    b->addSpacing(6);
    b->addWidget(form_->buildEntryBox(this));
    b->addWidget(form_->buildEntryIssues(this));
    b->addWidget(form_->buildDeviceSection(this, 14));
    b->addSpacing(14);
    b->addLayout(form_->buildSaveRow(this));
    b->addWidget(form_->buildRenameSection(this));
    b->addSpacing(10);
    b->addLayout(form_->buildAdvancedToggle(this));
    b->addWidget(form_->buildAdvanced(this));
    b->addSpacing(20);
    b->addWidget(form_->buildActions(
        this,
        [this] {
            if (options_.onCancel)
                options_.onCancel();
        },
        [this] {
            if (options_.onCancelResolve)
                options_.onCancelResolve();
        }));
}

void QuickDownloadForm::setResolving(bool resolving) {
    state_->setResolving(resolving);
}

void QuickDownloadForm::setSystemProxy(bool detected, const QString& summary) {
    state_->setSystemProxy(detected, summary);
}

}  // namespace velmora
