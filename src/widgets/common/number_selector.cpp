/*
 * Lets the user pick a number from presets or type one, by swapping a select box and a text field
 * inside one widget. The base class owns the swap and asks its subclasses through virtual methods
 * for the options, the starting text and what to report. Choices go out through a callback and are
 * not stored by the chooser; its own value changes only when the owner calls `setValue`. The
 * thread chooser is also used in a dialog, which gathers the choice in shared state and sends it
 * to the download controller on confirm.
 */
#include "widgets/common/number_selector.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_select.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QTimer>

namespace velmora {

namespace {

// Value of the custom entry in `NumberSelector`. A preset of -1 would be taken for it, so presets
// must not contain that number.
constexpr int kCustomEntry = -1;
const QStringList kThreadPresets = {QStringLiteral("auto"), QStringLiteral("4"),
                                    QStringLiteral("8"),    QStringLiteral("16"),
                                    QStringLiteral("32"),   QStringLiteral("64")};

// The small dropdown mark at the right end of the number field that returns to the select box.
class ReturnMark final : public QWidget {
public:
    ReturnMark(std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), onTap_(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override {
        const double s = kitScale(this);
        return QSize(int(std::ceil(30 * s)), int(std::ceil(14 * s)));
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Counts only when the button is let go inside the mark, so dragging away cancels the tap.
        // The callback is called unchecked and must not be empty.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            onTap_();
    }
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        Icon("chevronDown").paint(*p, p.rect, 14, p.kit().colors.textMuted());
    }

private:
    std::function<void()> onTap_;
};

// The custom-mode box: a field with the return mark inside one border that follows the focus.
class CustomBox final : public QWidget {
public:
    CustomBox(KitInput* field, std::function<void()> onReturn, QWidget* parent)
        : QWidget(parent), field_(field) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        // The field becomes a child of the box, so it goes away with the box when the mode
        // changes.
        field->setParent(this);
        field->setBare(true);
        row->addWidget(field, 1);
        row->addWidget(new ReturnMark(std::move(onReturn), this));
        // Focus changes reach the field, not this box; the filter is what repaints the border for
        // them.
        field->installEventFilter(this);
    }
    QSize sizeHint() const override {
        const double s = kitScale(this);
        return QSize(int(140 * s), int(36 * s));
    }
    QSize minimumSizeHint() const override {
        const double s = kitScale(this);
        return QSize(int(100 * s), int(36 * s));
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)
            update();
        // False lets the field handle the event as usual.
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        const bool focus = field_->hasFocus();
        paintRoundedRect(*p, p.rect, k.metrics.brInput(),
                         focus ? k.colors.inputFocusBackground() : k.colors.inputBackground(),
                         focus ? k.colors.inputFocusBorder() : k.colors.inputBorder());
    }

private:
    KitInput* field_;
};

// Drops the controls of the previous mode; deleted later, since the call may come from one of them.
void clearLayout(QWidget* owner) {
    // Direct children are enough, since what is nested in them is deleted along with them.
    for (QWidget* child : owner->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        owner->layout()->removeWidget(child);
        // Deletion waits for the event loop; hiding keeps the old control from showing beside the
        // new one until then.
        child->hide();
        child->deleteLater();
    }
}

// Focus after the next frame, when the widget still exists.
void focusLater(QWidget* widget) {
    QPointer<QWidget> w(widget);
    QTimer::singleShot(0, widget, [w] {
        if (w)
            w->setFocus(Qt::OtherFocusReason);
    });
}

}  // namespace

// ---- PresetSelector
// ------------------------------------------------------------------------------

PresetSelector::PresetSelector(QWidget* parent) : QWidget(parent) {
    // Only the empty layout is made here. `rebuild` calls pure virtual methods, which cannot be
    // reached while the base is being constructed, so each subclass calls `showMode` from its own
    // constructor once its fields are set.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
}

std::optional<QString> PresetSelector::closedLabel(const QVariant&) const {
    return std::nullopt;
}

void PresetSelector::limitDigits(KitInput* field, int digits) {
    // Zero digits are allowed, so that the field can be emptied while typing.
    field->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("\\d{0,%1}").arg(digits)), field));
    field->setMaxLength(digits);
}

// Leaves `identity_` as it is; `startAfresh` and `exitCustom` are the ways that raise it. `text`
// is ignored when the select box is shown.
void PresetSelector::showMode(bool custom, const QString& text) {
    custom_ = custom;
    rebuild();
    if (custom_)
        field_->setText(text);
}

void PresetSelector::startAfresh(bool custom, const QString& text) {
    ++identity_;
    showMode(custom, text);
}

void PresetSelector::rebuild() {
    clearLayout(this);
    // Cleared first, as the old controls are about to be deleted. Afterwards exactly one of
    // `select_` and `field_` is set, and callers test them to learn the mode.
    select_ = nullptr;
    field_ = nullptr;
    customBox_ = nullptr;
    auto* row = static_cast<QHBoxLayout*>(layout());
    if (!custom_) {
        select_ = new KitSelect(this);
        QList<KitSelectOption> options = presetOptions();
        options.append({customValue(), LocaleScope::of(this).customThreads()});
        select_->setOptions(options);
        const QVariant selected = selectedValue();
        select_->setValue(selected);
        select_->setClosedLabel(closedLabel(selected));
        connect(select_, &KitSelect::chosen, this, [this](const QVariant& chosen) {
            // Tested before anything is reported: the custom entry only switches the mode, and its
            // value never reaches `presetChosen`.
            if (chosen == customValue()) {
                enterCustom();
                return;
            }
            // The select keeps the choice it made until it starts afresh.
            select_->setValue(chosen);
            select_->setClosedLabel(closedLabel(chosen));
            presetChosen(chosen);
        });
        row->addWidget(select_);
        return;
    }
    field_ = new KitInput(this);
    setUpField(field_);
    // `textEdited` fires for the user's typing but not for `setText`, so filling or correcting the
    // field from code does not come back as a new input.
    connect(field_, &QLineEdit::textEdited, this,
            [this](const QString& text) { inputChanged(text); });
    // Return ends the editing by giving up the focus; the field stays in place.
    connect(field_, &QLineEdit::returnPressed, field_, [f = field_] { f->clearFocus(); });
    customBox_ = new CustomBox(
        field_, [this] { exitCustom(); }, this);
    customBox_->setMinimumWidth(int(100 * kitScale(this)));
    customBox_->setMaximumWidth(int(180 * kitScale(this)));
    row->addWidget(customBox_);
}

// Switches without reporting anything; the owner hears of a value once the user types.
void PresetSelector::enterCustom() {
    const QString text = customStartText();
    custom_ = true;
    rebuild();
    field_->setText(text);
    field_->selectAll();
    focusLater(field_);
}

void PresetSelector::exitCustom() {
    // Must be read before `rebuild`, which drops the field.
    const QString text = field_ ? field_->text() : QString();
    custom_ = false;
    ++identity_;
    rebuild();
    // Comes last, so that the select box already exists if the owner answers the report with
    // `setValue` at once.
    customLeft(text);
}

// ---- NumberSelector
// ------------------------------------------------------------------------------

NumberSelector::NumberSelector(Config config, QWidget* parent)
    : PresetSelector(parent), config_(std::move(config)) {
    // A value outside the presets opens the field: with presets 1, 2 and 4, a value of 3 starts in
    // the custom mode showing "3".
    showMode(!config_.presets.contains(config_.value), QString::number(config_.value));
}

// Does not touch `config_.value`; the owner confirms a change by passing it to `setValue`.
void NumberSelector::report(int value) const {
    if (config_.onChanged)
        config_.onChanged(value);
}

QList<KitSelectOption> NumberSelector::presetOptions() const {
    QList<KitSelectOption> options;
    for (int p : config_.presets)
        options.append(
            {p, config_.optionLabelBuilder ? config_.optionLabelBuilder(p) : QString::number(p)});
    return options;
}

QVariant NumberSelector::customValue() const {
    return kCustomEntry;
}

QVariant NumberSelector::selectedValue() const {
    return config_.value;
}

std::optional<QString> NumberSelector::closedLabel(const QVariant& value) const {
    const int n = value.toInt();
    return config_.labelBuilder ? config_.labelBuilder(n) : QString::number(n);
}

void NumberSelector::presetChosen(const QVariant& value) {
    report(value.toInt());
}

void NumberSelector::setUpField(KitInput* field) const {
    // The length follows from the upper bound: a maximum of 500 allows three digits. A number such
    // as 501 can still be typed and is handled in `inputChanged`.
    limitDigits(field, int(QString::number(config_.max).size()));
    field->setPlaceholderText(LocaleScope::of(this).customRangeHint(config_.min, config_.max));
    field->setInputMethodHints(Qt::ImhDigitsOnly);
}

QString NumberSelector::customStartText() const {
    return QString::number(config_.value);
}

// A number in range was reported when it was typed, so only an empty, unreadable or out-of-range
// text needs a report here, and it gives the fallback.
void NumberSelector::customLeft(const QString& text) {
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!(ok && n >= config_.min && n <= config_.max))
        report(config_.fallback);
}

// With a range of 10 to 500, typing "5" reports nothing yet, "50" reports 50, and "501" is
// replaced by "500" and reported as such. A number that is too small stays in the field, since
// more digits may follow.
void NumberSelector::inputChanged(const QString& text) {
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok)
        return;
    if (n > config_.max) {
        field()->setText(QString::number(config_.max));
        field()->setCursorPosition(int(field()->text().size()));
        report(config_.max);
        return;
    }
    if (n >= config_.min)
        report(n);
}

void NumberSelector::setValue(int value) {
    if (value == config_.value)
        return;
    config_.value = value;
    // The owner may echo each reported number. If 8 is a preset and the user is typing "80", the
    // echo of 8 would otherwise swap the field for the select box after the first digit. The value
    // is stored all the same.
    if (field() && field()->hasFocus())
        return;
    startAfresh(!config_.presets.contains(value), QString::number(value));
}

// ---- ThreadSelector
// ------------------------------------------------------------------------------

bool ThreadSelector::isPreset(const QString& value) {
    // True for "auto" as well, which stands in the same list as the numbers.
    return kThreadPresets.contains(value);
}

ThreadSelector::ThreadSelector(std::optional<QString> value, OnChanged onChanged, int revision,
                               QWidget* parent)
    : PresetSelector(parent),
      value_(std::move(value)),
      onChanged_(std::move(onChanged)),
      revision_(revision) {
    // Has to follow the initialisers, because building the controls reads `value_` through the
    // virtual methods.
    detectCustom();
}

void ThreadSelector::report(const std::optional<QString>& value) const {
    if (onChanged_)
        onChanged_(value);
}

void ThreadSelector::detectCustom() {
    // None, "auto" and the listed counts show the select box; "12" opens the field with "12" in
    // it.
    showMode(value_ && *value_ != QLatin1String("auto") && !isPreset(*value_),
             value_.value_or(QString()));
}

void ThreadSelector::setValue(const std::optional<QString>& value, int revision) {
    value_ = value;
    // An unchanged revision keeps the mode, so an owner that echoes typed numbers does not disturb
    // the field. In the select box the selection still follows the new value.
    if (revision != revision_) {
        revision_ = revision;
        detectCustom();
    } else if (select()) {
        select()->setValue(selectedValue());
    }
}

QList<KitSelectOption> ThreadSelector::presetOptions() const {
    const S s = LocaleScope::of(this);
    QList<KitSelectOption> options;
    for (const QString& p : kThreadPresets)
        options.append({p, p == QLatin1String("auto") ? s.auto_() : p});
    return options;
}

QVariant ThreadSelector::customValue() const {
    return QString();
}

QVariant ThreadSelector::selectedValue() const {
    // None and custom numbers both fall back to "auto", so the select box has an entry to show for
    // them.
    return value_ && isPreset(*value_) ? *value_ : QStringLiteral("auto");
}

void ThreadSelector::presetChosen(const QVariant& value) {
    const QString chosen = value.toString();
    // "auto" is reported as none, so the owner receives a value only for a definite count.
    report(chosen == QLatin1String("auto") ? std::nullopt : std::optional<QString>(chosen));
}

void ThreadSelector::setUpField(KitInput* field) const {
    field->setTextPixelSize(14);
    field->setInnerPadding(12, 9);
    limitDigits(field, 3);
    field->setPlaceholderText(LocaleScope::of(this).customThreadsHint());
}

QString ThreadSelector::customStartText() const {
    bool numeric = false;
    if (value_)
        value_->toInt(&numeric);
    // Carries a numeric value over, so "16" can be edited further; none and "auto" start with an
    // empty field.
    return numeric ? *value_ : QString();
}

// Unlike `NumberSelector`, leaving the field drops the typed number and reports none, whatever the
// field held.
void ThreadSelector::customLeft(const QString&) {
    report(std::nullopt);
}

void ThreadSelector::inputChanged(const QString& text) {
    bool ok = false;
    const int n = text.toInt(&ok);
    // Three digits allow up to 999; "300" is replaced by "256" in the field and in the report.
    if (ok && n > 256) {
        field()->setText(QStringLiteral("256"));
        field()->setCursorPosition(3);
        report(QStringLiteral("256"));
        return;
    }
    // An empty field or 0 reports none. Otherwise the text goes out as typed, so "012" keeps its
    // zero until `editThreadsCount` reads it as 12.
    report(ok && n >= 1 ? std::optional<QString>(text) : std::nullopt);
}

// ---- edit threads dialog
// -------------------------------------------------------------------------

int editThreadsCount(const std::optional<QString>& choice) {
    // "12" gives 12 and "300" gives 256, while none, "auto" and "0" all give 0.
    bool ok = false;
    const int n = choice.value_or(QString()).toInt(&ok);
    if (!ok || n < 1)
        return 0;
    return std::min(n, 256);
}

void showEditThreadsDialog(QWidget* context, DownloadController& controller,
                           const DownloadTask& task) {
    if (!context)
        return;
    const S s = LocaleScope::of(context);
    // Shared by the selector's callback and the confirm button, both of which outlive this
    // function. It starts with the task's own count, so confirming without a change sends that
    // count again.
    auto choice = std::make_shared<std::optional<QString>>();
    // A count below 1 leaves the choice at none, which the selector shows as "auto".
    if (task.configuredSegments() >= 1)
        *choice = QString::number(task.configuredSegments());
    auto* dialog = new KitDialog(s.editThreadsTitle());
    auto* selector =
        new ThreadSelector(*choice, [choice](const std::optional<QString>& v) { *choice = v; });
    dialog->body()->addSpacing(16);
    dialog->body()->addWidget(selector, 0, Qt::AlignLeft);
    dialog->body()->addSpacing(12);
    auto* hint = new KitLabel(s.editThreadsResetHint(), 11, QFont::Normal, kit_colors::textMuted);
    hint->setWordWrap(true);
    dialog->body()->addWidget(hint);
    KitButton* cancel = dialog->addAction(KitButtonVariant::outline, s.cancel());
    KitButton* confirm = dialog->addAction(KitButtonVariant::primary, s.confirm());
    QPointer<KitDialog> d(dialog);
    cancel->setOnClicked([d] {
        if (d)
            d->close();
    });
    QPointer<DownloadController> c(&controller);
    // The id is copied because the callback runs later, when the `task` reference may no longer be
    // valid.
    const QString taskId = task.id();
    confirm->setOnClicked([d, c, choice, taskId] {
        // This is the only place that sends the choice; cancelling closes the dialog and leaves
        // the task as it was. A controller that is gone by now is skipped.
        if (c)
            c->setTaskSegments(taskId, editThreadsCount(*choice));
        if (d)
            d->close();
    });
    dialog->show(context);
}

}  // namespace velmora
