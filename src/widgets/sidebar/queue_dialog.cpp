#include "widgets/sidebar/queue_dialog.h"

#include "i18n/locale_scope.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/tooltip.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

KitLabel* fieldLabel(const QString& text, QWidget* parent) {
    return new KitLabel(text, 12.5, QFont::Medium, kit_colors::textSecondary, parent);
}

KitInput* textField(const QString& placeholder, bool numeric, QWidget* parent) {
    auto* input = new KitInput(parent);
    input->setPlaceholderText(placeholder);
    // Numeric fields take any text; only the keyboard hint marks them.
    if (numeric)
        input->setInputMethodHints(Qt::ImhDigitsOnly);
    return input;
}

// A small help glyph with the help cursor and a tooltip.
class HelpGlyph final : public QWidget {
public:
    HelpGlyph(std::function<QString()> text, QWidget* parent) : QWidget(parent) {
        setCursor(Qt::WhatsThisCursor);
        TooltipController::instance().attach(this, std::move(text), 200);
    }
    QSize sizeHint() const override {
        const int side = int(std::ceil(14 * kitScale(this)));
        return QSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        Icon("circleHelp").paint(*p, p.rect, 12, p.kit().colors.textMuted());
    }
};

// The User-Agent select, kept in step with the field next to it.
class UaSelect final : public KitSelect {
public:
    UaSelect(const S& s, QWidget* parent) : KitSelect(parent), s_(s) {
        QList<KitSelectOption> options;
        for (const char* v : kQueueUaPresetValues) {
            const QString value = QString::fromLatin1(v);
            options.append({value, queueUaPresetListLabel(s, value)});
        }
        setOptions(options);
        show(QString());
    }
    void show(const QString& preset) {
        setValue(preset);
        setClosedLabel(queueUaPresetClosedLabel(s_, preset));
    }
    QString preset() const { return value().toString(); }

private:
    S s_;
};

}  // namespace

KitDialog* showQueueDialog(QWidget* context, const QString& title,
                           std::function<void(const QueueDialogValues&)> onConfirm) {
    const S s = LocaleScope::of(context);
    auto* dialog = new KitDialog(title);
    auto* body = new QWidget(dialog);
    auto* grid = new QVBoxLayout(body);
    grid->setContentsMargins(0, 16, 0, 0);
    grid->setSpacing(6);

    grid->addWidget(fieldLabel(s.queueNameLabel(), body));
    auto* name = textField(s.queueNameHint(), false, body);
    grid->addWidget(name);
    grid->addSpacing(8);

    auto* columns = new QGridLayout();
    columns->setHorizontalSpacing(12);
    columns->setVerticalSpacing(6);
    columns->addWidget(fieldLabel(s.queueSpeedLimit(), body), 0, 0);
    auto* uploadLabel = new QHBoxLayout();
    uploadLabel->setSpacing(4);
    uploadLabel->addWidget(fieldLabel(s.queueUploadLimit(), body));
    uploadLabel->addWidget(new HelpGlyph([s] { return s.queueUploadLimitDesc(); }, body));
    uploadLabel->addStretch(1);
    columns->addLayout(uploadLabel, 0, 1);
    auto* speed = textField(s.queueSpeedLimitHint(), true, body);
    auto* upload = textField(s.queueSpeedLimitHint(), true, body);
    columns->addWidget(speed, 1, 0);
    columns->addWidget(upload, 1, 1);
    columns->addItem(new QSpacerItem(0, 8), 2, 0);
    columns->addWidget(fieldLabel(s.queueMaxConcurrent(), body), 3, 0);
    columns->addWidget(fieldLabel(s.queueDefaultSegments(), body), 3, 1);
    auto* concurrent = textField(s.queueMaxConcurrentHint(), true, body);
    columns->addWidget(concurrent, 4, 0);
    auto* segments = new KitSelect(body);
    QList<KitSelectOption> segmentOptions;
    for (const char* option : kQueueSegmentOptions) {
        const QString value = QString::fromLatin1(option);
        segmentOptions.append({value, queueSegmentOptionLabel(s, value)});
    }
    segments->setOptions(segmentOptions);
    segments->setValue(QStringLiteral("0"));
    QObject::connect(segments, &KitSelect::chosen, segments,
                     [segments](const QVariant& v) { segments->setValue(v); });
    columns->addWidget(segments, 4, 1);
    columns->setColumnStretch(0, 1);
    columns->setColumnStretch(1, 1);
    grid->addLayout(columns);
    grid->addSpacing(8);

    grid->addWidget(fieldLabel(s.queueDefaultUserAgent(), body));
    auto* uaRow = new QHBoxLayout();
    uaRow->setSpacing(8);
    auto* uaSelect = new UaSelect(s, body);
    uaSelect->setLogicalSize({130, 32});
    auto* ua = textField(s.queueUaHint(), false, body);
    uaRow->addWidget(uaSelect);
    uaRow->addWidget(ua, 1);
    grid->addLayout(uaRow);
    dialog->body()->addWidget(body);

    // A preset choice fills the field; typing picks the preset that the text is.
    QObject::connect(uaSelect, &KitSelect::chosen, uaSelect, [uaSelect, ua](const QVariant& v) {
        if (!v.isValid())
            return;
        const QString preset = v.toString();
        uaSelect->show(preset);
        if (const auto text = queueUaTextForPreset(preset))
            ua->setText(*text);
    });
    QObject::connect(ua, &QLineEdit::textEdited, uaSelect, [uaSelect](const QString& text) {
        const QString preset = detectQueueUaPreset(text);
        if (preset != uaSelect->preset())
            uaSelect->show(preset);
    });

    auto* cancel = dialog->addAction(KitButtonVariant::outline, s.cancel());
    auto* confirm = dialog->addAction(KitButtonVariant::primary, s.confirm());
    QPointer<KitDialog> d = dialog;
    cancel->setOnClicked([d] {
        if (d)
            d->close();
    });
    auto doConfirm = [d, name, speed, upload, concurrent, segments, ua, onConfirm] {
        if (!d)
            return;
        const auto values =
            readQueueDialog({name->text(), speed->text(), upload->text(), concurrent->text(),
                             segments->value().toString(), ua->text()});
        if (!values)
            return;
        d->close();
        if (onConfirm)
            onConfirm(*values);
    };
    confirm->setOnClicked(doConfirm);
    QObject::connect(name, &QLineEdit::returnPressed, dialog, doConfirm);

    dialog->show(context, DialogOptions{.width = 460});
    QTimer::singleShot(0, name, [name] { name->setFocus(Qt::PopupFocusReason); });
    return dialog;
}

}  // namespace velmora
