/*
 * Builds the feedback dialog's widgets around a FeedbackForm, which holds the state and does the
 * sending. Edits reach the form through its setters, the form emits changed(), and refresh()
 * writes its state back into the widgets. The setters ignore a value they already hold, which ends
 * the loop when refresh() itself makes a widget signal. The content widget owns the form and marks
 * it closed when it goes, so a late result is dropped. showFeedbackDialog() builds the content
 * first and hands it its overlay entry afterwards.
 */
#include "widgets/feedback/feedback_dialog.h"

#include "base/app_version.h"
#include "i18n/locale_scope.h"
#include "widgets/common/busy_button.h"
#include "widgets/common/dialog_header.h"
#include "widgets/feedback/feedback_form.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_text_area.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/kit/overlay_layer.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

KitLabel* fieldLabel(const QString& text, QWidget* parent) {
    return new KitLabel(text, 12.5, QFont::Medium, kit_colors::textSecondary, parent);
}

// Small muted hint text; it wraps, so a long translation grows downwards instead of widening the
// dialog.
KitLabel* note(const QString& text, QWidget* parent) {
    auto* label = new KitLabel(text, 11.5, QFont::Normal, kit_colors::textMuted, parent);
    label->setWordWrap(true);
    return label;
}

QColor typeColor(FeedbackType type, const KitContext& k) {
    switch (type) {
        case FeedbackType::feature:
            return status_colors::amber;
        case FeedbackType::bug:
            return status_colors::red;
        // Leaves the switch for the accent colour below, which also serves a value that matches no
        // case.
        case FeedbackType::other:
            break;
    }
    return k.colors.accent();
}

// One type chip: a rounded box with an icon and a label, drawn in the type's colour when chosen.
class TypeChip final : public KitControl {
public:
    TypeChip(FeedbackType type, const Icon& icon, const QString& label, QWidget* parent)
        : KitControl(parent), type_(type), icon_(icon), label_(label) {}
    // Changes the look only. A press goes to the form, and refresh() then sets each chip by
    // comparing its type with the form's, so at most one chip is chosen.
    void setSelected(bool selected) {
        selected_ = selected;
        update();
    }

protected:
    QSizeF logicalSizeHint() const override {
        // Measured in the medium weight of the chosen state even when the chip is not chosen, so
        // the width stays the same when the choice moves. A label 50 wide gives 12 + 14 + 6 + 50 +
        // 12 = 94.
        const double textW = textWidth(kitFont(this, 12.5, QFont::Medium), label_);
        return {12 + 14 + 6 + textW + 12, 32};
    }
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        const QColor color = typeColor(type_, k);
        // Half a unit in on each side, so a one-unit border stroked along this edge stays within
        // the widget.
        const QRectF box = p.rect.adjusted(0.5, 0.5, -0.5, -0.5);
        if (selected_) {
            paintRoundedRect(*p, box, k.theme->radius, k.metrics.soft(color),
                             k.metrics.borderStrong(color));
        } else {
            // Hover shows only on a chip that is not chosen; the chosen look above ignores it.
            paintRoundedRect(*p, box, k.theme->radius,
                             isHovered() ? blendOver(k.colors.elementHover(), k.colors.surface2())
                                         : k.colors.surface2(),
                             k.colors.borderDefault());
        }
        const QColor fg = selected_ ? color : k.colors.textMuted();
        const QFont font = kitFont(this, 12.5, selected_ ? QFont::Medium : QFont::Normal);
        // Measured again in the font actually drawn, so the lighter text of an unchosen chip is
        // centred by its own width.
        const double textW = textWidth(font, label_);
        const double contentW = 14 + 6 + textW;
        // Centres icon, gap and label as one block: in a chip 94 wide with a label of 50, the
        // content is 70 and x is 12.
        const double x = (p.rect.width() - contentW) / 2;
        icon_.paint(*p, QRectF(x, p.rect.center().y() - 7, 14, 14), 14, fg);
        // The text starts 20 after x, past the 14 of the icon and the gap of 6. The one spare unit
        // of width keeps rounding from cutting a label that just fits.
        drawElidedText(*p, QRectF(x + 20, 0, textW + 1, p.rect.height()), label_, font, fg);
        paintFocusRing(*p, p.rect, k.theme->radius);
    }

private:
    FeedbackType type_;
    Icon icon_;
    QString label_;
    bool selected_ = false;
};

// The read-only system information box.
class InfoBox final : public QWidget {
public:
    InfoBox(QStringList lines, QWidget* parent) : QWidget(parent), lines_(std::move(lines)) {}
    QSize sizeHint() const override {
        const QFontMetricsF fm(kitFont(this, 12), this);
        // Padding of 10 above and below, the lines, and 2 between neighbours. Two lines with a
        // spacing of 15 give 20 + 30 + 2 = 52, which a scale of 1.5 turns into 78 pixels.
        // paintEvent() uses the same numbers, so change both together.
        const double h = 2 * 10 + lines_.size() * fm.lineSpacing() + (lines_.size() - 1) * 2;
        return QSize(200, int(std::ceil(h * kitScale(this))));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        paintRoundedRect(*p, p.rect.adjusted(0.5, 0.5, -0.5, -0.5), k.theme->radius,
                         k.colors.surface2(), k.colors.borderDefault());
        const QFont font = kitFont(this, 12);
        const QFontMetricsF fm(font, this);
        // Starts at the top padding counted in sizeHint(); with a line spacing of 15 the two lines
        // sit at 10 and 27.
        double y = 10;
        for (const QString& line : lines_) {
            // Leaves 12 free at each side; a longer line ends in an ellipsis, since the height
            // allows for one row per entry.
            drawElidedText(*p, QRectF(12, y, p.rect.width() - 24, fm.lineSpacing()), line, font,
                           k.colors.textSecondary());
            y += fm.lineSpacing() + 2;
        }
    }

private:
    QStringList lines_;
};

// The attach-logs row: a press anywhere but on the switch flips it.
class ToggleRow final : public QWidget {
public:
    ToggleRow(std::function<void()> flip, QWidget* parent)
        : QWidget(parent), flip_(std::move(flip)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acts on release and only inside the row, so a press can be called off by dragging away
        // before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            flip_();
    }

private:
    std::function<void()> flip_;
};

// A field label with an optional red required mark and a counter at the right.
QWidget* labelRow(const QString& text, bool required, KitLabel* counter, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(2);
    h->addWidget(fieldLabel(text, row));
    if (required) {
        h->addWidget(new KitLabel(
            QStringLiteral("*"), 12.5, QFont::Medium,
            [](const KitContext&) { return status_colors::red; }, row));
    }
    h->addStretch(1);
    if (counter) {
        // The callers create the counter without a parent. The row takes it over and deletes it,
        // while the dialog keeps a plain pointer to update its text.
        counter->setParent(row);
        h->addWidget(counter);
    }
    return row;
}

// The dialog's body: header, description, scrolling fields and a footer that stays outside the
// scroll area. The constructor builds everything once; later changes go through refresh().
class FeedbackDialogContent final : public QWidget {
public:
    // The fields scroll within `fieldsMaxHeight` (logical) when the window is low.
    FeedbackDialogContent(FeedbackForm* form, const S& s, double fieldsMaxHeight)
        : form_(form), s_(s) {
        // Takes ownership, so the form lives exactly as long as this widget, even when the caller
        // passed it in.
        form_->setParent(this);
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(0);
        // v names the layout being filled: the outer one here, the scrolled fields further down,
        // then the outer one again for the footer.
        QVBoxLayout* v = outer;

        v->addWidget(makeDialogHeader(Icon("messageSquare"), s.feedbackTitle(), nullptr, this));
        v->addSpacing(8);
        auto* desc =
            new KitLabel(s.feedbackDesc(), 13, QFont::Normal, kit_colors::textSecondary, this);
        desc->setWordWrap(true);
        v->addWidget(desc);
        v->addSpacing(16);

        auto* fields = new QWidget(this);
        v = new QVBoxLayout(fields);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        // Widgets created with this as parent move to the fields widget when its layout takes
        // them, so they scroll with it.
        v->addWidget(fieldLabel(s.feedbackTypeLabel(), this));
        v->addSpacing(6);
        auto* chips = new QHBoxLayout();
        chips->setSpacing(8);
        const std::tuple<FeedbackType, Icon, QString> types[] = {
            {FeedbackType::feature, Icon("lightbulb"), s.feedbackTypeFeature()},
            {FeedbackType::bug, Icon("bug"), s.feedbackTypeBug()},
            {FeedbackType::other, Icon("messageCircle"), s.feedbackTypeOther()},
        };
        for (const auto& [type, icon, label] : types) {
            auto* chip = new TypeChip(type, icon, label, this);
            // A plain copy for the lambda, because capturing a structured binding is not allowed
            // before C++20.
            const FeedbackType t = type;
            chip->setOnActivate([this, t] { form_->setType(t); });
            chips->addWidget(chip);
            chips_.append({type, chip});
        }
        chips->addStretch(1);
        v->addLayout(chips);
        v->addSpacing(14);

        // Created empty; the refresh() at the end of the constructor fills in both counters.
        titleCount_ = new KitLabel({}, 11.5, QFont::Normal, kit_colors::textMuted);
        v->addWidget(labelRow(s.feedbackTitleLabel(), true, titleCount_, this));
        v->addSpacing(6);
        title_ = new KitInput(this);
        title_->setPlaceholderText(s.feedbackTitlePlaceholder());
        // The same limit as the form's own cut, so the form never has to shorten what was typed
        // here.
        title_->setMaxLength(FeedbackForm::kTitleMaxLength);
        v->addWidget(title_);
        v->addSpacing(14);

        descCount_ = new KitLabel({}, 11.5, QFont::Normal, kit_colors::textMuted);
        v->addWidget(labelRow(s.feedbackDescLabel(), true, descCount_, this));
        v->addSpacing(6);
        description_ = new KitTextArea(this);
        description_->setLines(5);
        description_->setPlaceholderText(s.feedbackDescPlaceholder());
        v->addWidget(description_);
        v->addSpacing(14);

        auto* sysRow = new QHBoxLayout();
        sysRow->setSpacing(4);
        sysRow->addWidget(fieldLabel(s.feedbackSysInfoLabel(), this));
        sysRow->addWidget(
            new KitLabel(QStringLiteral("(") + s.feedbackVersionAuto() + QStringLiteral(")"), 12.5,
                         QFont::Normal, kit_colors::textMuted, this));
        sysRow->addStretch(1);
        v->addLayout(sysRow);
        v->addSpacing(6);
        // Composed once as the dialog opens. The form does not hold these lines, so refresh()
        // leaves them alone.
        v->addWidget(new InfoBox(
            {s.feedbackVersionLabel() + QStringLiteral(": ") + appVersion(),
             s.feedbackSysInfoSystem() + QStringLiteral(": ") + FeedbackService::systemInfo()},
            this));
        v->addSpacing(4);
        v->addWidget(note(s.feedbackSysInfoHint(), this));
        v->addSpacing(14);

        auto* contactRow = new QHBoxLayout();
        contactRow->setSpacing(4);
        contactRow->addWidget(fieldLabel(s.feedbackContactLabel(), this));
        contactRow->addWidget(
            new KitLabel(QStringLiteral("(") + s.feedbackOptional() + QStringLiteral(")"), 12.5,
                         QFont::Normal, kit_colors::textMuted, this));
        contactRow->addStretch(1);
        v->addLayout(contactRow);
        v->addSpacing(6);
        // Optional: canSubmit() does not look at it, and neither this field nor the form sets a
        // length limit.
        contact_ = new KitInput(this);
        contact_->setPlaceholderText(s.feedbackContactPlaceholder());
        v->addWidget(contact_);
        v->addSpacing(4);
        v->addWidget(note(s.feedbackContactHint(), this));
        v->addSpacing(14);

        // The row inverts the form's value while the switch below passes on its own new state.
        // Both end in setAttachLogs(), and refresh() then moves the switch to match.
        auto* attach = new ToggleRow([this] { form_->setAttachLogs(!form_->attachLogs()); }, this);
        auto* attachLayout = new QHBoxLayout(attach);
        attachLayout->setContentsMargins(0, 0, 0, 0);
        attachLayout->setSpacing(12);
        auto* attachText = new QVBoxLayout();
        attachText->setSpacing(2);
        attachText->addWidget(new KitLabel(s.feedbackAttachLogs(), 13, QFont::Medium,
                                           kit_colors::textPrimary, attach));
        attachText->addWidget(note(s.feedbackAttachLogsHint(), attach));
        attachLayout->addLayout(attachText, 1);
        switch_ = new KitSwitch(attach);
        connect(switch_, &KitSwitch::toggled, this, [this](bool on) { form_->setAttachLogs(on); });
        attachLayout->addWidget(switch_, 0, Qt::AlignVCenter);
        v->addWidget(attach);
        // Only the fields are bounded, so the header and the buttons stay in view when the window
        // is low.
        outer->addWidget(new BoundedScroll(fields, fieldsMaxHeight, this));
        outer->addSpacing(20);
        v = outer;

        // Footer: the status line at the left, the buttons at the right.
        auto* footer = new QHBoxLayout();
        footer->setSpacing(8);
        statusIcon_ = new ThemedIcon(
            Icon("circleAlert"), 14, [](const KitContext&) { return status_colors::red; }, this);
        statusText_ = new OverflowLabel(this);
        footer->addWidget(statusIcon_);
        footer->addWidget(statusText_, 1);
        // Takes up the free width while the status text is hidden, so the buttons stay at the
        // right. refresh() shows one or the other.
        footerGap_ = new QWidget(this);
        footerGap_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        footer->addWidget(footerGap_, 1);
        cancel_ = new KitButton(KitButtonVariant::outline, s.cancel(), this);
        submit_ = new BusyButton(KitButtonVariant::primary, s.feedbackSubmit(), this);
        submit_->setIdleIcon(Icon("send"), 13);
        submit_->setForeground(QColor(Qt::white));
        submit_->setSpinnerColor(QColor(Qt::white));
        footer->addWidget(cancel_);
        footer->addWidget(submit_);
        v->addLayout(footer);

        connect(title_, &QLineEdit::textChanged, this,
                [this](const QString& t) { form_->setTitle(t); });
        // The form cuts the text to its limit; refresh() puts the cut text back.
        connect(description_, &KitTextArea::textChanged, this,
                [this](const QString& t) { form_->setDescription(t); });
        connect(contact_, &QLineEdit::textChanged, this,
                [this](const QString& t) { form_->setContact(t); });
        cancel_->setOnClicked([this] { closeDialog(); });
        // Needs no check here, since submit() itself returns when the form is not ready.
        submit_->setOnClicked([this] { form_->submit(); });
        connect(form_, &FeedbackForm::changed, this, [this] { refresh(); });
        connect(form_, &FeedbackForm::closeRequested, this, [this] { closeDialog(); });
        // Shows the starting state, which may come from a form that already has text in it. It
        // must run last, as it touches nearly all the widgets made above.
        refresh();
    }

    // Covers the ways of closing that do not pass through closeDialog(). The form is still alive
    // here, because child objects are deleted later, in the base class destructor.
    ~FeedbackDialogContent() override { form_->markClosed(); }

    // Called once the overlay exists. Until then entry_ is null and closeDialog() only marks the
    // form closed.
    void setEntry(OverlayEntry* entry) { entry_ = entry; }

private:
    // A one-line text cut with an ellipsis, in the fixed red.
    class OverflowLabel final : public QWidget {
    public:
        using QWidget::QWidget;
        void setText(const QString& text) {
            text_ = text;
            update();
        }
        // Does not depend on the text, so a new message needs a repaint but no new layout; the
        // footer's stretch gives the real width.
        QSize sizeHint() const override {
            const QFontMetricsF fm(kitFont(this, 12.5), this);
            return QSize(40, int(std::ceil(fm.height() * kitScale(this))));
        }

    protected:
        void paintEvent(QPaintEvent*) override {
            KitPainter p(this);
            drawElidedText(*p, p.rect, text_, kitFont(this, 12.5), color_);
        }

    public:
        // Setting it does not repaint. refresh() follows it with setText(), whose update() shows
        // both.
        QColor color_ = status_colors::red;

    private:
        QString text_;
    };

    // Writes the whole state of the form into the widgets, whatever has changed. The single-line
    // fields are set only when they differ, because QLineEdit::setText() moves the cursor to the
    // end and would disturb typing in the middle.
    void refresh() {
        for (const auto& [type, chip] : chips_)
            chip->setSelected(type == form_->type());
        // The fields show the form's text (the form may cut it to its limit).
        if (title_->text() != form_->title())
            title_->setText(form_->title());
        description_->setText(form_->description());
        if (contact_->text() != form_->contact())
            contact_->setText(form_->contact());
        // Counts the text as typed, including outer spaces that submit() trims: a title of "Hi"
        // with a space on each side counts 4 and is sent as 2.
        titleCount_->setText(s_.feedbackTitleCount(form_->title().size()));
        descCount_->setText(s_.feedbackDescCount(form_->description().size()));
        switch_->setChecked(form_->attachLogs());
        const FeedbackStatus status = form_->status();
        const bool success = status == FeedbackStatus::success;
        const bool error = status == FeedbackStatus::error;
        statusIcon_->setVisible(success || error);
        statusText_->setVisible(success || error);
        footerGap_->setVisible(!(success || error));
        if (success) {
            statusIcon_->setIcon(Icon("circleCheck"));
            statusIcon_->setColor([](const KitContext&) { return status_colors::green; });
            statusText_->color_ = status_colors::green;
            statusText_->setText(s_.feedbackSuccess());
        } else if (error) {
            statusIcon_->setIcon(Icon("circleAlert"));
            statusIcon_->setColor([](const KitContext&) { return status_colors::red; });
            statusText_->color_ = status_colors::red;
            statusText_->setText(form_->errorText(s_));
        }
        // After a success there is nothing left to cancel or send, and the form asks to close
        // after a short delay. After an error both buttons stay, so the user can try again.
        cancel_->setVisible(!success);
        submit_->setVisible(!success);
        const bool submitting = status == FeedbackStatus::submitting;
        submit_->setBusy(submitting);
        submit_->setText(submitting ? s_.feedbackSubmitting() : s_.feedbackSubmit());
        // Off while a request is running and while the title or description is blank.
        submit_->setEnabled(form_->canSubmit());
    }

    void closeDialog() {
        // Marked before the entry closes, so a result that arrives during the closing is already
        // ignored.
        form_->markClosed();
        if (entry_)
            entry_->close();
    }

    FeedbackForm* form_;
    S s_;
    // Guarded, as the overlay entry is not owned here and the pointer becomes null when it is
    // deleted.
    QPointer<OverlayEntry> entry_;
    QList<std::pair<FeedbackType, TypeChip*>> chips_;
    KitLabel* titleCount_;
    KitLabel* descCount_;
    KitInput* title_;
    KitTextArea* description_;
    KitInput* contact_;
    KitSwitch* switch_;
    QWidget* footerGap_;
    ThemedIcon* statusIcon_;
    OverflowLabel* statusText_;
    KitButton* cancel_;
    BusyButton* submit_;
};

}  // namespace

OverlayEntry* showFeedbackDialog(QWidget* context, FeedbackForm* form) {
    // Room for the title, the description and the buttons, and the dialog's own margins.
    double fieldsMaxHeight = 560;
    // Keeps 260 of the window's height for everything around the fields, but never gives them less
    // than 200: a height of 700 leaves 440, while 400 would leave 140 and gets 200. Without a
    // layer the 560 stands.
    if (const OverlayLayer* layer = OverlayLayer::find(context))
        fieldsMaxHeight = std::max(200.0, double(layer->logicalSize().height()) - 260);
    // The content takes over the given form or a new one, so the caller must not delete it or use
    // it after the dialog is gone.
    auto* content = new FeedbackDialogContent(form ? form : new FeedbackForm(),
                                              LocaleScope::of(context), fieldsMaxHeight);
    DialogOptions options;
    options.width = 480;
    OverlayEntry* entry = showKitDialog(context, content, options);
    content->setEntry(entry);
    return entry;
}

}  // namespace velmora
