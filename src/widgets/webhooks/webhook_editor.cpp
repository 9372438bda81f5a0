/*
 * Builds the dialog that adds or edits a webhook endpoint: a scrolling form on the left, a live
 * request preview on the right, and test, cancel and save below. The controls and a few members
 * (preset_, events_, queueId_) hold the edited state. Nearly every change ends in refresh(), which
 * derives notes, visibility, preview and button states from it. values() gathers that state and
 * draft() turns it into an endpoint for testing and saving. The result goes to the done callback
 * once, guarded by finished_, whichever way the dialog closes.
 */
#include "widgets/webhooks/webhook_editor.h"

#include "i18n/locale_scope.h"
#include "models/webhook_preview.h"
#include "models/webhook_provider.h"
#include "widgets/common/switch_row.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_text_area.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/status_bar/status_popover_parts.h"
#include "widgets/webhooks/webhook_marks.h"
#include "widgets/webhooks/webhook_parts.h"
#include "widgets/webhooks/webhook_spinner.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

using status_bar_parts::ChipFlow;
using status_bar_parts::LineDivider;

constexpr double kFieldText = 12.5;
constexpr int kCopiedToastMs = 2000;

int px(const QWidget* w, double logical) {
    return int(std::lround(logical * kitScale(w)));
}

// The compact field style of the editor.
KitInput* compactInput(QWidget* parent) {
    auto* input = new KitInput(parent);
    input->setTextPixelSize(kFieldText);
    input->setInnerPadding(10, 5);
    return input;
}

KitLabel* smallNote(QWidget* parent) {
    auto* label = new KitLabel({}, 11.5, QFont::Normal, kit_colors::textMuted, parent);
    label->setWordWrap(true);
    plainLabel(label);
    return label;
}

// Returns a function, not a colour, so the tone is resolved against the context the label passes
// in. The tone is captured by value because the function outlives this call.
KitLabel::ColorFn toneFn(WebhookTone tone) {
    return [tone](const KitContext& k) { return webhookToneColor(k, tone); };
}

// One preset: its mark above its name; the chosen one outlined in the accent colour.
class PresetChoice final : public KitControl {
public:
    // The selection is fixed at construction; a new choice is shown by building new tiles in
    // rebuildPresets(). The mark has no size until the first resizeEvent() places it.
    PresetChoice(const bindings::WebhookPresetEntry& preset, bool selected, QWidget* parent)
        : KitControl(parent), name_(preset.name), selected_(selected) {
        auto* tile = new WebhookPresetTile(preset.id, 26, this);
        tile->setGeometry(0, 0, 0, 0);
        tile_ = tile;
    }

protected:
    QSizeF logicalSizeHint() const override { return {82, 58}; }
    void resizeEvent(QResizeEvent*) override {
        // At scale 1 and the hinted 82 by 58, the mark sits at x = 28 and spans y = 8 to 34, which
        // leaves the name its band from 38 to 54.
        const int side = px(this, 26);
        tile_->setGeometry((width() - side) / 2, px(this, 8), side, side);
    }
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        const QColor border = selected_ ? k.colors.accent() : k.colors.borderDefault();
        // A chosen preset keeps its tint under the pointer, because selection is tested before
        // hover.
        const QColor fill = selected_     ? k.metrics.subtle(k.colors.accent())
                            : isHovered() ? k.colors.elementHover()
                                          : Qt::transparent;
        paintRoundedRect(*p, p.rect.adjusted(0.5, 0.5, -0.5, -0.5), k.metrics.tokens().radiusMd(),
                         fill, border);
        drawElidedText(*p, QRectF(4, 38, p.rect.width() - 8, 16), name_, kitFont(this, 11),
                       selected_ ? k.colors.accent() : k.colors.textSecondary(), Qt::AlignCenter);
        if (showsFocusRing())
            paintFocusRing(*p, p.rect, k.metrics.tokens().radiusMd());
    }

private:
    QString name_;
    bool selected_;
    QWidget* tile_;
};

}  // namespace

// The base class is built first, so edited can still be tested for the title before it is moved
// into edited_. Texts and sizes come from parent, which must not be null where the scale is taken.
WebhookEndpointEditor::WebhookEndpointEditor(std::optional<WebhookEndpoint> edited,
                                             QList<DownloadQueue> queues, WebhookProvider& provider,
                                             Done done, QWidget* parent)
    : KitDialog(edited ? LocaleScope::of(parent).webhookDialogEditTitle()
                       : LocaleScope::of(parent).webhookDialogAddTitle(),
                LocaleScope::of(parent).webhookDialogDesc(), parent),
      edited_(std::move(edited)),
      queues_(std::move(queues)),
      provider_(provider),
      done_(std::move(done)) {
    const S s = LocaleScope::of(parent);
    // Clears what an earlier dialog's test left in the shared provider. It runs before the
    // connection to changed is made, so no signal from it can reach a half-built editor.
    provider_.resetTestState();
    const WebhookEditorValues initial =
        edited_ ? WebhookEditorValues::of(*edited_) : WebhookEditorValues{};
    // Must be set before buildForm(), which already marks the chosen preset while it builds the
    // tiles.
    preset_ = initial.preset;
    events_ = initial.events;
    queueId_ = initial.queueId;

    auto* bodyBox = new QWidget(this);
    // The height is fixed, so opening the advanced part makes the form scroll instead of making
    // the dialog grow.
    bodyBox->setFixedHeight(px(parent, kBodyHeight));
    auto* columns = new QHBoxLayout(bodyBox);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    auto* formScroll = new QScrollArea(bodyBox);
    formScroll->setFrameShape(QFrame::NoFrame);
    formScroll->setWidgetResizable(true);
    formScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSeeThroughContent(formScroll, buildForm());
    useThinScrollBars(formScroll);
    columns->addWidget(formScroll, 1);
    auto* divider = new LineDivider(bodyBox);
    divider->setFixedWidth(1);
    divider->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    columns->addSpacing(px(parent, 12));
    columns->addWidget(divider);
    columns->addSpacing(px(parent, 12));
    columns->addWidget(buildPreview());
    body()->addWidget(bodyBox);
    body()->addSpacing(px(parent, 12));
    body()->addWidget(new KitDivider(this));
    body()->addSpacing(px(parent, 10));

    auto* footer = new QHBoxLayout();
    footer->setSpacing(px(parent, 8));
    testSpinner_ = new WebhookSpinner(QColor(), 10, this);
    footer->addWidget(testSpinner_);
    test_ = new KitButton(KitButtonVariant::outline, s.webhookSendTest(), this);
    test_->setButtonSize(KitSize::small);
    // Tests what is in the form now, saved or not.
    test_->setOnClicked([this] { provider_.testEndpoint(draft()); });
    footer->addWidget(test_);
    testResult_ = new KitLabel({}, 11.5, QFont::Normal, kit_colors::textMuted, this);
    plainLabel(testResult_);
    testResult_->setMinimumWidth(px(parent, 40));
    // The result takes the free width between the test button and the others, whose sizes are
    // fixed below, so a long answer does not stretch them.
    footer->addWidget(testResult_, 1);
    auto* cancelButton = new KitButton(KitButtonVariant::outline, s.cancel(), this);
    cancelButton->setOnClicked([this] { cancel(); });
    footer->addWidget(cancelButton);
    save_ = new KitButton(KitButtonVariant::primary, s.webhookSaveEndpoint(), this);
    save_->setOnClicked([this] { save(); });
    footer->addWidget(save_);
    for (KitButton* button : {test_, cancelButton, save_})
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    body()->addLayout(footer);

    // Return and the keypad's Enter are separate keys in Qt, so each needs its own shortcut. They
    // work from any field of the dialog and bypass the save button, which is why save() checks
    // canSave() itself.
    for (const auto& key : {QKeySequence(Qt::ControlModifier | Qt::Key_Return),
                            QKeySequence(Qt::ControlModifier | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { save(); });
    }
    // The presets and variables come from the provider and may change while the dialog is open, so
    // both groups are built again before the rest is refreshed.
    connect(&provider_, &WebhookProvider::changed, this, [this] {
        rebuildPresets();
        rebuildVariables();
        refresh();
    });
    refresh();
}

WebhookEndpointEditor::~WebhookEndpointEditor() = default;

// Puts a caption above a field. The box has no parent until the caller adds it to a layout. With a
// null content the caller adds its own rows below the caption; some callers cast the layout back
// to QVBoxLayout, so it must stay one.
QWidget* WebhookEndpointEditor::labelled(const QString& label, QWidget* content) {
    auto* box = new QWidget();
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(px(this, 6));
    v->addWidget(new KitLabel(label, 12, QFont::Medium, kit_colors::textSecondary, box));
    if (content)
        v->addWidget(content);
    return box;
}

// Each control gets its initial value before its signal is connected. refresh() touches the
// preview, test and save controls, which do not exist yet at this point, so a signal fired during
// the build would reach unset pointers.
QWidget* WebhookEndpointEditor::buildForm() {
    const S s = LocaleScope::of(this);
    const WebhookEditorValues initial =
        edited_ ? WebhookEditorValues::of(*edited_) : WebhookEditorValues{};
    auto* form = new QWidget();
    auto* v = new QVBoxLayout(form);
    v->setContentsMargins(0, 0, px(this, 8), 0);
    v->setSpacing(px(this, 14));

    presetBox_ = new ChipFlow();
    static_cast<ChipFlow*>(presetBox_)->setGap(6);
    v->addWidget(labelled(s.webhookFieldPreset(), presetBox_));
    // Comes after the box has been placed under its caption: rebuildPresets() swaps the flow
    // inside its parent's layout.
    rebuildPresets();

    auto* nameUrl = new QHBoxLayout();
    nameUrl->setSpacing(px(this, 10));
    name_ = compactInput(form);
    name_->setText(initial.name);
    connect(name_, &QLineEdit::textChanged, this, [this] { refresh(); });
    auto* nameBox = labelled(s.webhookFieldName(), name_);
    nameBox->setFixedWidth(px(this, 170));
    nameUrl->addWidget(nameBox, 0, Qt::AlignTop);
    url_ = compactInput(form);
    url_->setText(initial.url);
    connect(url_, &QLineEdit::textChanged, this, [this] { refresh(); });
    // Marks the address as finished once the user presses Enter or leaves the field, so that
    // refresh() does not complain about a half-typed one.
    connect(url_, &QLineEdit::editingFinished, this, [this] {
        urlTouched_ = true;
        refresh();
    });
    auto* urlBox = labelled(s.webhookFieldUrl(), url_);
    urlNote_ = smallNote(urlBox);
    urlBox->layout()->addWidget(urlNote_);
    nameUrl->addWidget(urlBox, 1);
    v->addLayout(nameUrl);

    auto* events = new ChipFlow();
    for (const QString& name : webhookEventNames()) {
        auto* chip = new KitChip(s.webhookEventLabel(name));
        chip->setOnActivate([this, name] {
            // remove() is false when the event was not chosen, and then it is inserted: one tap
            // toggles it. refresh() brings the chip's look in line.
            if (!events_.remove(name))
                events_.insert(name);
            refresh();
        });
        // Chips are stored in the order of webhookEventNames(), and refresh() matches them to the
        // names by index.
        eventChips_.append(chip);
        events->add(chip);
    }
    auto* eventsBox = labelled(s.webhookFieldEvents(), nullptr);
    eventsNote_ = smallNote(eventsBox);
    eventsBox->layout()->addWidget(eventsNote_);
    eventsBox->layout()->addWidget(events);
    v->addWidget(eventsBox);

    queue_ = new KitSelect(form);
    // The empty id means every queue and is what a new endpoint starts from if its values hold
    // none.
    QList<KitSelectOption> options = {{QString(), s.webhookQueueAll()}};
    for (const DownloadQueue& q : queues_)
        options.append({q.queueId, q.name});
    queue_->setOptions(options);
    queue_->setLogicalSize({220, 30});
    connect(queue_, &KitSelect::chosen, this, [this](const QVariant& value) {
        queueId_ = value.toString();
        refresh();
    });
    auto* queueRow = new QHBoxLayout();
    queueRow->addWidget(queue_);
    queueRow->addStretch(1);
    auto* queueBox = labelled(s.webhookFieldQueue(), nullptr);
    static_cast<QVBoxLayout*>(queueBox->layout())->addLayout(queueRow);
    v->addWidget(queueBox);

    advanced_ = new KitButton(KitButtonVariant::ghost, s.webhookAdvanced(), form);
    advanced_->setButtonSize(KitSize::small);
    advanced_->setOnClicked([this] {
        advancedOpen_ = !advancedOpen_;
        refresh();
    });
    auto* advancedRow = new QHBoxLayout();
    advancedRow->addWidget(advanced_);
    advancedRow->addStretch(1);
    v->addLayout(advancedRow);

    advancedBox_ = new QWidget(form);
    auto* adv = new QVBoxLayout(advancedBox_);
    adv->setContentsMargins(0, 0, 0, 0);
    adv->setSpacing(px(this, 14));

    // Holds the header rows. Its layout must exist before the stored headers are added below,
    // since addHeaderRow() appends to it.
    headerBox_ = new QWidget(advancedBox_);
    auto* headers = new QVBoxLayout(headerBox_);
    headers->setContentsMargins(0, 0, 0, 0);
    headers->setSpacing(px(this, 6));
    addHeader_ = new KitButton(KitButtonVariant::outline, s.webhookAddHeader(), advancedBox_);
    addHeader_->setButtonSize(KitSize::small);
    addHeader_->setIcon(Icon("plus"), 12);
    addHeader_->setOnClicked([this] {
        addHeaderRow({}, {});
        refresh();
    });
    auto* headersBox = labelled(s.webhookFieldHeaders(), headerBox_);
    auto* addRow = new QHBoxLayout();
    addRow->addWidget(addHeader_);
    addRow->addStretch(1);
    static_cast<QVBoxLayout*>(headersBox->layout())->addLayout(addRow);
    adv->addWidget(headersBox);
    for (const auto& [name, value] : initial.headerRows)
        addHeaderRow(name, value);

    template_ = new KitTextArea(advancedBox_);
    template_->setLines(4);
    template_->setPlaceholderText(s.webhookTemplatePlaceholder());
    template_->editor()->setFont(webhookMonoFont(this, 12));
    template_->setText(initial.bodyTemplate);
    connect(template_, &KitTextArea::textChanged, this, [this] { refresh(); });
    auto* templateBox = labelled(s.webhookFieldTemplate(), template_);
    auto* templateHint = smallNote(templateBox);
    templateHint->setText(s.webhookTemplateHint());
    templateBox->layout()->addWidget(templateHint);
    variableBox_ = new ChipFlow();
    templateBox->layout()->addWidget(variableBox_);
    adv->addWidget(templateBox);
    // Runs once the flow sits in the template's box, so that the filled flow can take its place
    // there.
    rebuildVariables();

    sign_ = new KitSwitch(advancedBox_);
    sign_->setChecked(initial.signEnabled);
    secret_ = compactInput(advancedBox_);
    secret_->setEchoMode(QLineEdit::Password);
    secret_->setText(initial.secret);
    connect(secret_, &QLineEdit::textChanged, this, [this] { refresh(); });
    // Signing needs a secret, so one is made when the field is blank. A secret already there
    // survives switching off and on again.
    connect(sign_, &KitSwitch::toggled, this, [this](bool on) {
        if (on && secret_->text().trimmed().isEmpty())
            secret_->setText(generateWebhookSecret());
        refresh();
    });
    adv->addWidget(switchRow(s.webhookFieldSign(), s.webhookSignDesc(), sign_, advancedBox_));
    secretRow_ = new QWidget(advancedBox_);
    auto* secretLine = new QHBoxLayout(secretRow_);
    secretLine->setContentsMargins(0, 0, 0, 0);
    secretLine->setSpacing(px(this, 6));
    secretLine->addWidget(secret_, 1);
    auto* regenerate = new KitButton(KitButtonVariant::outline, s.webhookRegenerate(), secretRow_);
    regenerate->setButtonSize(KitSize::small);
    // Replacing the text fires textChanged, and that connection does the refresh.
    regenerate->setOnClicked([this] { secret_->setText(generateWebhookSecret()); });
    secretLine->addWidget(regenerate);
    auto* copy = new KitButton(KitButtonVariant::outline, s.webhookCopy(), secretRow_);
    copy->setButtonSize(KitSize::small);
    copy->setOnClicked([this] {
        // Copies the secret itself, although the field masks it on screen. The toast is optional:
        // without a toast host the copy has still been made.
        QGuiApplication::clipboard()->setText(secret_->text());
        if (VelmSonnerState* toasts = VelmSonner::find(this)) {
            toasts->show(Toast{.title = LocaleScope::of(this).webhookCopied(),
                               .durationMs = kCopiedToastMs});
        }
    });
    secretLine->addWidget(copy);
    adv->addWidget(secretRow_);

    allowHttp_ = new KitSwitch(advancedBox_);
    allowHttp_->setChecked(initial.allowHttp);
    connect(allowHttp_, &KitSwitch::toggled, this, [this] { refresh(); });
    adv->addWidget(
        switchRow(s.webhookFieldAllowHttp(), s.webhookAllowHttpDesc(), allowHttp_, advancedBox_));
    // Not connected to refresh(): neither the preview nor the save state depends on it, and
    // values() reads the switch when needed.
    useProxy_ = new KitSwitch(advancedBox_);
    useProxy_->setChecked(initial.useProxy);
    adv->addWidget(
        switchRow(s.webhookFieldUseProxy(), s.webhookUseProxyDesc(), useProxy_, advancedBox_));
    v->addWidget(advancedBox_);
    v->addStretch(1);

    // Opens the advanced part at once when the endpoint uses something in it, so no active setting
    // is hidden. An endpoint with just plain HTTP allowed opens it; a new one follows the default
    // values.
    advancedOpen_ = !initial.headerRows.isEmpty() || !initial.bodyTemplate.isEmpty() ||
                    initial.signEnabled || initial.allowHttp || initial.useProxy;
    return form;
}

// Makes the column empty; the constructor's closing refresh() puts in the first text. The fixed
// width leaves all remaining room to the form.
QWidget* WebhookEndpointEditor::buildPreview() {
    const S s = LocaleScope::of(this);
    auto* column = new QWidget();
    column->setFixedWidth(px(this, kPreviewWidth));
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(px(this, 8));
    v->addWidget(new KitLabel(s.webhookPreviewTitle(), 12, QFont::Medium, kit_colors::textSecondary,
                              column));
    auto* scroll = new QScrollArea(column);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::StyledPanel);
    preview_ = new SelectableMonoText({}, 10.8, 1.6);
    preview_->setContentsMargins(px(this, 8), px(this, 8), px(this, 8), px(this, 8));
    setSeeThroughContent(scroll, preview_);
    useThinScrollBars(scroll);
    v->addWidget(scroll, 1);
    auto* meta = smallNote(column);
    meta->setText(s.webhookPreviewMeta());
    v->addWidget(meta);
    return column;
}

// Builds a new set of tiles and swaps it for the old one in the layout. The old ones go through
// deleteLater() because a tile's own activation leads here by way of choosePreset(), and deleting
// it at once would destroy the object whose handler is still running.
void WebhookEndpointEditor::rebuildPresets() {
    auto* flow = static_cast<ChipFlow*>(presetBox_);
    for (QWidget* chip : flow->chips())
        chip->deleteLater();
    auto* fresh = new ChipFlow();
    fresh->setGap(6);
    for (const auto& preset : provider_.presets()) {
        auto* choice = new PresetChoice(preset, preset.id == preset_, fresh);
        choice->setOnActivate([this, id = preset.id] { choosePreset(id); });
        fresh->add(choice);
    }
    if (QLayout* parentLayout =
            presetBox_->parentWidget() ? presetBox_->parentWidget()->layout() : nullptr) {
        parentLayout->replaceWidget(presetBox_, fresh);
        presetBox_->deleteLater();
        presetBox_ = fresh;
        fresh->show();
    } else {
        // With no layout to swap in, the new flow is dropped and the same choices are added to the
        // existing one.
        delete fresh;
        for (const auto& preset : provider_.presets()) {
            auto* choice = new PresetChoice(preset, preset.id == preset_, flow);
            choice->setOnActivate([this, id = preset.id] { choosePreset(id); });
            flow->add(choice);
        }
    }
}

void WebhookEndpointEditor::rebuildVariables() {
    // This runs on every provider change, so an unchanged list leaves the buttons in place instead
    // of replacing them under the pointer. A flow without a parent is built regardless.
    if (shownVariables_ == provider_.templateVariables() && variableBox_->parentWidget())
        return;
    shownVariables_ = provider_.templateVariables();
    auto* fresh = new ChipFlow();
    fresh->setGap(4);
    for (const QString& variable : shownVariables_) {
        auto* chip = new KitButton(KitButtonVariant::outline, variable, fresh);
        chip->setButtonSize(KitSize::small);
        chip->setTextPixelSize(11);
        // The text is captured by value, since shownVariables_ is replaced whenever the list
        // changes.
        chip->setOnClicked([this, variable] { insertVariable(variable); });
        fresh->add(chip);
    }
    if (QWidget* holder = variableBox_->parentWidget()) {
        holder->layout()->replaceWidget(variableBox_, fresh);
        variableBox_->deleteLater();
        fresh->show();
    }
    variableBox_ = fresh;
}

// preset_ has to change first, because the new tiles read it as they are built. The name and
// address already typed are kept; refresh() changes only their placeholders, the hint and the
// preview.
void WebhookEndpointEditor::choosePreset(const QString& id) {
    preset_ = id;
    rebuildPresets();
    refresh();
}

// Adds one name and value pair, empty for a new row. It does not refresh by itself: the add button
// does so afterwards, and during the build the constructor does it at the end.
void WebhookEndpointEditor::addHeaderRow(const QString& name, const QString& value) {
    const S s = LocaleScope::of(this);
    auto* row = new QWidget(headerBox_);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(px(this, 6));
    auto* nameField = compactInput(row);
    // headerFields() finds the two inputs by these object names, so they must be the same in both
    // places.
    nameField->setObjectName(QStringLiteral("headerName"));
    nameField->setPlaceholderText(s.webhookHeaderName());
    nameField->setText(name);
    nameField->setFixedWidth(px(this, 150));
    auto* valueField = compactInput(row);
    valueField->setObjectName(QStringLiteral("headerValue"));
    valueField->setPlaceholderText(s.webhookHeaderValue());
    valueField->setText(value);
    connect(nameField, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(valueField, &QLineEdit::textChanged, this, [this] { refresh(); });
    auto* remove = new KitButton(KitButtonVariant::ghost, {}, row);
    remove->setButtonSize(KitSize::icon);
    remove->setIcon(Icon("x"), 13);
    // The row leaves headerRows_ first, so the refresh and any later draft no longer count it. It
    // is deleted later because the running handler belongs to a button inside that row.
    remove->setOnClicked([this, row] {
        headerRows_.removeOne(row);
        row->hide();
        row->deleteLater();
        refresh();
    });
    h->addWidget(nameField);
    h->addWidget(valueField, 1);
    h->addWidget(remove);
    headerBox_->layout()->addWidget(row);
    row->show();
    headerRows_.append(row);
}

QList<std::pair<KitInput*, KitInput*>> WebhookEndpointEditor::headerFields() const {
    QList<std::pair<KitInput*, KitInput*>> out;
    for (QWidget* row : headerRows_) {
        out.append(std::pair(row->findChild<KitInput*>(QStringLiteral("headerName")),
                             row->findChild<KitInput*>(QStringLiteral("headerValue"))));
    }
    return out;
}

// Takes a snapshot of the form as it stands: texts are not trimmed and blank header rows are
// included. It is read by draft(), for testing as well as saving.
WebhookEditorValues WebhookEndpointEditor::values() const {
    WebhookEditorValues v;
    v.name = name_->text();
    v.url = url_->text();
    v.bodyTemplate = template_->text();
    v.secret = secret_->text();
    v.preset = preset_;
    v.events = events_;
    v.queueId = queueId_;
    for (const auto& [name, value] : headerFields())
        v.headerRows.append(std::pair(name->text(), value->text()));
    v.signEnabled = sign_->isChecked();
    v.allowHttp = allowHttp_->isChecked();
    v.useProxy = useProxy_->isChecked();
    return v;
}

WebhookEndpoint WebhookEndpointEditor::draft() const {
    // The endpoint being edited goes along as the base for the draft; null means a new one is
    // being added.
    return webhookDraft(values(), edited_ ? &*edited_ : nullptr);
}

bool WebhookEndpointEditor::canSave() const {
    // Only the name, the address and the HTTP switch count. Choosing no event brings a warning
    // note but does not block saving.
    return webhookCanSave(name_->text(), url_->text(), allowHttp_->isChecked());
}

void WebhookEndpointEditor::save() {
    if (finished_ || !canSave())
        return;
    // Set before the callback and before closing. Closing leads to cancel() through the overlay's
    // closed signal, which would otherwise report an empty result after the real one.
    finished_ = true;
    const WebhookEndpoint result = draft();
    if (done_)
        done_(result);
    close();
}

// Serves both the cancel button and the overlay's closed signal. After a save, or on the second
// pass that its own close() sets off, finished_ is already true and no further result is given.
void WebhookEndpointEditor::cancel() {
    if (!finished_) {
        finished_ = true;
        if (done_)
            done_(std::nullopt);
    }
    close();
}

// Puts a placeholder into the body template. The selection is passed on only while the editor has
// focus; otherwise both ends are -1, so a caret left behind earlier does not decide the place.
void WebhookEndpointEditor::insertVariable(const QString& placeholder) {
    QPlainTextEdit* editor = template_->editor();
    const QTextCursor cursor = editor->textCursor();
    const bool focused = editor->hasFocus();
    int caret = 0;
    const QString text =
        insertWebhookVariable(template_->text(), focused ? cursor.selectionStart() : -1,
                              focused ? cursor.selectionEnd() : -1, placeholder, &caret);
    template_->setText(text);
    QTextCursor moved = editor->textCursor();
    // The caret is an index into the new text, so it can be set only after setText(). textCursor()
    // returns a copy, which has to be handed back to take effect.
    moved.setPosition(caret);
    editor->setTextCursor(moved);
    editor->setFocus();
    refresh();
}

QString WebhookEndpointEditor::urlMessage() const {
    return urlNote_->text();
}

QString WebhookEndpointEditor::previewText() const {
    return preview_->monoText();
}

QString WebhookEndpointEditor::testResultText() const {
    return testResult_->text();
}

// Brings every dependent control in line with the current state. It may run on each keystroke and
// needs the whole dialog built.
void WebhookEndpointEditor::refresh() {
    const S s = LocaleScope::of(this);
    // May be null when the provider does not know the id; the placeholders are then empty.
    const auto* preset = provider_.presetById(preset_);
    name_->setPlaceholderText(preset ? preset->name : QString());
    url_->setPlaceholderText(preset ? preset->url : QString());
    const auto error = webhookUrlError(s, url_->text(), allowHttp_->isChecked());
    // An error shows once the address has been finished for the first time, and from then on it
    // follows each keystroke. Until then the hint stays, although saving may already be disabled.
    if (urlTouched_ && error) {
        urlNote_->setText(*error);
        urlNote_->setColor(toneFn(WebhookTone::warning));
    } else {
        urlNote_->setText(preset_ == u"ntfy" ? s.webhookUrlHintNtfy() : s.webhookUrlHint());
        urlNote_->setColor(kit_colors::textMuted);
    }
    eventsNote_->setText(events_.isEmpty() ? s.webhookEventsEmpty() : s.webhookEventsHint());
    eventsNote_->setColor(events_.isEmpty() ? toneFn(WebhookTone::warning)
                                            : KitLabel::ColorFn(kit_colors::textMuted));
    for (qsizetype i = 0; i < eventChips_.size(); ++i)
        eventChips_[i]->setSelected(events_.contains(webhookEventNames()[i]));
    queue_->setValue(queueId_);
    // Starts from the id itself, so a queue that is not in the list is still named: with queueId_
    // "q7" and no such queue the label reads "q7". An empty id shows the text for all queues.
    QString queueName = queueId_.isEmpty() ? s.webhookQueueAll() : queueId_;
    for (const DownloadQueue& q : queues_) {
        if (!queueId_.isEmpty() && q.queueId == queueId_)
            queueName = q.name;
    }
    queue_->setClosedLabel(queueName);
    advanced_->setIcon(Icon(advancedOpen_ ? "chevronDown" : "chevronRight"), 13);
    advancedBox_->setVisible(advancedOpen_);
    secretRow_->setVisible(sign_->isChecked());

    // The preview is built from these five values. Custom headers and the secret are not passed
    // in, so the secret cannot appear in the preview text.
    WebhookPreviewInput input;
    input.url = url_->text();
    input.preset = preset;
    input.events = events_;
    input.signing = sign_->isChecked();
    input.bodyTemplate = template_->text();
    preview_->setMonoText(buildWebhookPreview(input));

    const bool testing = provider_.testing();
    test_->setText(testing ? s.webhookTesting() : s.webhookSendTest());
    // A test needs just an address that is not blank; it does not wait for the form to be ready to
    // save. One runs at a time.
    test_->setEnabled(!testing && !url_->text().trimmed().isEmpty());
    testSpinner_->setVisible(testing);
    if (const auto& result = provider_.lastTestResult()) {
        testResult_->setText(webhookTestResultText(s, *result));
        testResult_->setColor(toneFn(result->success ? WebhookTone::success : WebhookTone::error));
        testResult_->show();
    } else {
        // Emptied rather than hidden, so the label keeps its stretch and the buttons on the right
        // stay where they are.
        testResult_->clear();
    }
    save_->setEnabled(canSave());
}

// Opens the editor over context, which must not be null, and returns it. done receives the
// endpoint on saving and nullopt otherwise.
WebhookEndpointEditor* showWebhookEndpointDialog(QWidget* context,
                                                 std::optional<WebhookEndpoint> edited,
                                                 const QList<DownloadQueue>& queues,
                                                 WebhookProvider& provider,
                                                 WebhookEndpointEditor::Done done) {
    auto* editor = new WebhookEndpointEditor(std::move(edited), queues, provider, done, context);
    // Converts the window's width to logical units and keeps 32 of them free beside the dialog: a
    // window of 500 at scale 1 allows 468, and the smaller of that and kWidth is used.
    const double windowWidth = context->window()->width() / kitScale(context) - 32;
    OverlayEntry* entry = editor->show(
        context, DialogOptions{.width = std::min(WebhookEndpointEditor::kWidth, windowWidth)});
    // Any other way of closing gives no result.
    QObject::connect(entry, &OverlayEntry::closed, editor, [editor] { editor->cancel(); });
    return editor;
}

}  // namespace velmora
