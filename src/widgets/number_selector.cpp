/*
 * Builds two pickers that swap between a drop-down list and a typed number, and a dialog that uses
 * one of them to change a task's connection count. In both pickers custom_ selects the mode and
 * rebuild() replaces the old controls with those of that mode, so callers set custom_ first and
 * fill the field afterwards. Choices and keystrokes go out through the owner's callback, while the
 * stored value changes only when the owner calls setValue(). NumberSelector protects an open field
 * by its focus, ThreadSelector by a revision number.
 */
#include "widgets/number_selector.h"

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

// Marks the "custom" option in the number list. It shares the list with the presets, so -1 cannot
// serve as a preset: choosing it would open the field.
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
    // The tap counts on a left release inside the mark, so dragging off it before letting go
    // cancels. onTap_ leads to exitCustom(), which hides this mark and schedules its deletion, so
    // it stays the last thing done here.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            onTap_();
    }
    void paintEvent(QPaintEvent*) override {
        KitPainter p(this);
        if (!KitContext::available(this))
            return;
        Icon("chevronDown").paint(*p, p.rect, 14, KitContext::of(this).colors.textMuted());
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
        field->setParent(this);
        field->setBare(true);
        row->addWidget(field, 1);
        row->addWidget(new ReturnMark(std::move(onReturn), this));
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
    // The border colour depends on the field's focus, and a focus change in the child does not
    // repaint this box. update() only queues the repaint, so hasFocus() is current by the time of
    // painting. Returning false lets the field handle the event itself.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)
            update();
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        KitPainter p(this);
        if (!KitContext::available(this))
            return;
        const KitContext k = KitContext::of(this);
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
    // Direct children are enough: the field and the mark sit inside their box and go with it.
    // Hiding matters because the old control lives on until the event loop deletes it. The owner
    // must already have a layout, which both constructors install before their first rebuild.
    for (QWidget* child : owner->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        owner->layout()->removeWidget(child);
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

// ---- NumberSelector
// ------------------------------------------------------------------------------

NumberSelector::NumberSelector(Config config, QWidget* parent)
    : QWidget(parent), config_(std::move(config)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // A value outside the presets opens in the field: presets 1, 3, 5 with value 4 give a field
    // holding "4". rebuild() leaves the field empty, so the text is set after it.
    custom_ = !config_.presets.contains(config_.value);
    rebuild();
    if (custom_)
        field_->setText(QString::number(config_.value));
}

QString NumberSelector::label(int value) const {
    return config_.labelBuilder ? config_.labelBuilder(value) : QString::number(value);
}

// Afterwards exactly one of select_ and field_ is set, as custom_ says; other methods test these
// pointers, or use field_ unchecked once custom_ is true.
void NumberSelector::rebuild() {
    clearLayout(this);
    select_ = nullptr;
    field_ = nullptr;
    customBox_ = nullptr;
    auto* row = static_cast<QHBoxLayout*>(layout());
    if (!custom_) {
        select_ = new KitSelect(this);
        QList<KitSelectOption> options;
        for (int p : config_.presets)
            options.append({p, config_.optionLabelBuilder ? config_.optionLabelBuilder(p)
                                                          : QString::number(p)});
        options.append({kCustomEntry, LocaleScope::of(this).customThreads()});
        select_->setOptions(options);
        select_->setValue(config_.value);
        // Set apart from the value because the value may be no preset, for example a typed 12 kept
        // on return to the list, and then no entry matches it.
        select_->setClosedLabel(label(config_.value));
        connect(select_, &KitSelect::chosen, this, [this](const QVariant& v) {
            const int chosen = v.toInt();
            if (chosen == kCustomEntry) {
                enterCustom();
                return;
            }
            select_->setValue(chosen);
            select_->setClosedLabel(label(chosen));
            // The callback comes last because the owner may answer with setValue(), which rebuilds
            // and replaces select_.
            if (config_.onChanged)
                config_.onChanged(chosen);
        });
        row->addWidget(select_);
        return;
    }
    field_ = new KitInput(this);
    // The largest value decides the length: a maximum of 256 gives three digits and the pattern
    // \d{0,3}. That still admits 999, which onInputChanged() lowers to 256, and an empty field.
    const int digits = int(QString::number(config_.max).size());
    field_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("\\d{0,%1}").arg(digits)), field_));
    field_->setMaxLength(digits);
    field_->setPlaceholderText(LocaleScope::of(this).customRangeHint(config_.min, config_.max));
    field_->setInputMethodHints(Qt::ImhDigitsOnly);
    connect(field_, &QLineEdit::textEdited, this, &NumberSelector::onInputChanged);
    // Giving up the focus on Enter also lets the next differing setValue() choose the mode again.
    connect(field_, &QLineEdit::returnPressed, field_, [f = field_] { f->clearFocus(); });
    customBox_ = new CustomBox(
        field_, [this] { exitCustom(); }, this);
    customBox_->setMinimumWidth(int(100 * kitScale(this)));
    customBox_->setMaximumWidth(int(180 * kitScale(this)));
    row->addWidget(customBox_);
}

void NumberSelector::enterCustom() {
    custom_ = true;
    rebuild();
    // setText() does not emit textEdited, so opening the field reports nothing to the owner.
    field_->setText(QString::number(config_.value));
    field_->selectAll();
    focusLater(field_);
}

void NumberSelector::exitCustom() {
    // Read before rebuild(), which clears field_.
    const QString text = field_ ? field_->text() : QString();
    bool ok = false;
    const int n = text.toInt(&ok);
    custom_ = false;
    ++identity_;
    rebuild();
    // A number in range was reported while it was typed, or is the one the field opened with, so
    // it needs no second report. With a range of 1 to 32, an empty field or "0" reports the
    // fallback and "12" reports nothing.
    if (!(ok && n >= config_.min && n <= config_.max) && config_.onChanged)
        config_.onChanged(config_.fallback);
}

void NumberSelector::onInputChanged(const QString& text) {
    bool ok = false;
    const int n = text.toInt(&ok);
    // A cleared field reports nothing yet; exitCustom() settles it.
    if (!ok)
        return;
    if (n > config_.max) {
        field_->setText(QString::number(config_.max));
        field_->setCursorPosition(int(field_->text().size()));
        if (config_.onChanged)
            config_.onChanged(config_.max);
        return;
    }
    // A number below the minimum may be the start of a longer one: with a minimum of 10, "1" stays
    // in the field unreported and "12" is reported.
    if (n >= config_.min && config_.onChanged)
        config_.onChanged(n);
}

void NumberSelector::setValue(int value) {
    if (value == config_.value)
        return;
    config_.value = value;
    // An owner may echo what was typed. With 16 among the presets, typing "16" would otherwise
    // swap the field for the list while the user is still in it. The value is stored all the same,
    // so a later mode change starts from it.
    if (field_ && field_->hasFocus())
        return;
    custom_ = !config_.presets.contains(value);
    ++identity_;
    rebuild();
    if (custom_)
        field_->setText(QString::number(value));
}

// ---- ThreadSelector
// ------------------------------------------------------------------------------

bool ThreadSelector::isPreset(const QString& value) {
    return kThreadPresets.contains(value);
}

ThreadSelector::ThreadSelector(std::optional<QString> value, OnChanged onChanged, int revision,
                               QWidget* parent)
    : QWidget(parent),
      value_(std::move(value)),
      onChanged_(std::move(onChanged)),
      revision_(revision) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    detectCustom();
}

void ThreadSelector::detectCustom() {
    // No value and "auto" lead to the list, as do the presets; "12" opens the field.
    custom_ = value_ && *value_ != QLatin1String("auto") && !isPreset(*value_);
    rebuild();
    if (custom_)
        field_->setText(*value_);
}

void ThreadSelector::setValue(const std::optional<QString>& value, int revision) {
    value_ = value;
    // A new revision takes the value afresh, mode included. With the same revision the mode stays:
    // an open field keeps its text, and the list shows a value that is no preset, such as "12", as
    // "auto".
    if (revision != revision_) {
        revision_ = revision;
        detectCustom();
    } else if (select_) {
        select_->setValue(value_ && isPreset(*value_) ? *value_ : QStringLiteral("auto"));
    }
}

void ThreadSelector::rebuild() {
    clearLayout(this);
    select_ = nullptr;
    field_ = nullptr;
    customBox_ = nullptr;
    auto* row = static_cast<QHBoxLayout*>(layout());
    const S s = LocaleScope::of(this);
    if (!custom_) {
        select_ = new KitSelect(this);
        QList<KitSelectOption> options;
        for (const QString& p : kThreadPresets)
            options.append({p, p == QLatin1String("auto") ? s.auto_() : p});
        options.append({QString(), s.customThreads()});
        select_->setOptions(options);
        select_->setValue(value_ && isPreset(*value_) ? *value_ : QStringLiteral("auto"));
        connect(select_, &KitSelect::chosen, this, [this](const QVariant& v) {
            const QString chosen = v.toString();
            if (chosen.isEmpty()) {
                enterCustom();
                return;
            }
            // The select keeps the choice it made until it starts afresh.
            select_->setValue(chosen);
            // Automatic goes out as no value, so the owner receives either nothing or the text of
            // a number.
            if (onChanged_)
                onChanged_(chosen == QLatin1String("auto") ? std::nullopt
                                                           : std::optional<QString>(chosen));
        });
        row->addWidget(select_);
        return;
    }
    field_ = new KitInput(this);
    field_->setTextPixelSize(14);
    field_->setInnerPadding(12, 9);
    field_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,3}")), field_));
    field_->setMaxLength(3);
    field_->setPlaceholderText(s.customThreadsHint());
    connect(field_, &QLineEdit::textEdited, this, &ThreadSelector::onInputChanged);
    connect(field_, &QLineEdit::returnPressed, field_, [f = field_] { f->clearFocus(); });
    customBox_ = new CustomBox(
        field_, [this] { exitCustom(); }, this);
    customBox_->setMinimumWidth(int(100 * kitScale(this)));
    customBox_->setMaximumWidth(int(180 * kitScale(this)));
    row->addWidget(customBox_);
}

void ThreadSelector::enterCustom() {
    // Without a number to start from, as with "auto", the field opens empty and shows its hint;
    // "16" is put in and selected, so the first key replaces it.
    bool numeric = false;
    if (value_)
        value_->toInt(&numeric);
    custom_ = true;
    rebuild();
    field_->setText(numeric ? *value_ : QString());
    field_->selectAll();
    focusLater(field_);
}

// Leaving the field reports automatic whatever was typed, unlike NumberSelector, which keeps a
// number in range.
void ThreadSelector::exitCustom() {
    custom_ = false;
    ++identity_;
    rebuild();
    if (onChanged_)
        onChanged_(std::nullopt);
}

void ThreadSelector::onInputChanged(const QString& text) {
    bool ok = false;
    const int n = text.toInt(&ok);
    // Three digits allow up to 999, so "300" turns into "256" here, both in the field and in the
    // report.
    if (ok && n > 256) {
        field_->setText(QStringLiteral("256"));
        field_->setCursorPosition(3);
        if (onChanged_)
            onChanged_(QStringLiteral("256"));
        return;
    }
    // An empty field and 0 count as automatic. Other text is passed on as typed, so "08" stays
    // "08" until editThreadsCount() reads it as 8.
    if (onChanged_)
        onChanged_(ok && n >= 1 ? std::optional<QString>(text) : std::nullopt);
}

// ---- edit threads dialog
// -------------------------------------------------------------------------

int editThreadsCount(const std::optional<QString>& choice) {
    bool ok = false;
    // No value reads as blank text and "auto" is not a number, so both give 0; "300" gives 256.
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
    // Shared by the selector's callback and the confirm handler, which both run after this
    // function has returned. It starts empty, meaning automatic, when the task has no configured
    // count of at least 1.
    auto choice = std::make_shared<std::optional<QString>>();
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
    // The controller may be gone by the time of the confirm, so it is tracked rather than captured
    // by reference. The id is copied because the task reference is only good for this call.
    QPointer<DownloadController> c(&controller);
    const QString taskId = task.id();
    confirm->setOnClicked([d, c, choice, taskId] {
        if (c)
            c->setTaskSegments(taskId, editThreadsCount(*choice));
        if (d)
            d->close();
    });
    dialog->show(context);
}

}  // namespace velmora
