/*
 * Edits the download and upload limits in two sections of the same build, told apart by a bool
 * that is false for download. Clicks and Enter go to the status bar, which writes the settings;
 * the settings then notify, and refresh() copies the limits back into the switches, chips and
 * fields. The typed texts are held in the bar's downloadField and uploadField, so they survive
 * closing the popover.
 */
#include "widgets/status_bar/speed_limit_popover.h"

#include "i18n/locale_scope.h"
#include "models/settings_provider.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/status_bar/status_bar.h"
#include "widgets/status_bar/status_bar_logic.h"
#include "widgets/status_bar/status_popover_parts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

using namespace status_bar_parts;

namespace {

class SpeedLimitPopover final : public QWidget {
public:
    SpeedLimitPopover(StatusBar* bar, SettingsProvider& settings) : bar_(bar), settings_(settings) {
        setFixedWidth(px(bar, 220));
        auto* layout = column(this, 0);
        section(layout, false);
        auto* divider = new LineDivider(this);
        divider->setFixedHeight(1);
        layout->addWidget(divider);
        section(layout, true);
        connect(&settings_, &SettingsProvider::changed, this, [this] { refresh(); });
        // Both sections have to exist by now: refresh() follows their toggle and field pointers,
        // which are null until section() has stored them.
        refresh();
    }

private:
    // The widgets of one section that refreshSection() updates later. The pointers do not own
    // anything; Qt's parent chain deletes the widgets.
    struct Section {
        KitSwitch* toggle;
        QList<StatusChip*> chips;
        KitInput* field;
    };

    void section(QVBoxLayout* outer, bool upload) {
        const S s = LocaleScope::of(bar_);
        auto* box = new QWidget(this);
        auto* layout = column(box, 12);
        auto* header = new QHBoxLayout();
        header->addWidget(label(upload ? s.uploadLimit() : s.speedLimitTitle(), 12.5,
                                QFont::DemiBold, kit_colors::textPrimary, box),
                          1);
        auto* toggle = new KitSwitch(box);
        toggle->setLogicalSize({34, 18});
        toggle->setFocusPolicy(Qt::NoFocus);
        connect(toggle, &KitSwitch::toggled, this,
                [this, upload](bool on) { bar_->toggleLimit(upload, on); });
        header->addWidget(toggle);
        layout->addLayout(header);
        layout->addSpacing(px(this, 10));
        auto* flow = new ChipFlow(box);
        Section sec{toggle, {}, nullptr};
        // The chips keep the order of kSpeedLimitPresets, since refreshSection() finds the preset
        // of a chip by its index.
        for (const SpeedLimitPreset& preset : kSpeedLimitPresets) {
            auto* chip = new StatusChip(QString::fromUtf8(preset.label), flow);
            const qint64 kbs = preset.kbs;
            chip->setOnActivate([this, upload, kbs] { bar_->applyPreset(upload, kbs); });
            flow->add(chip);
            sec.chips.append(chip);
        }
        layout->addWidget(flow);
        layout->addSpacing(px(this, 10));
        auto* divider = new LineDivider(box);
        divider->setFixedHeight(1);
        layout->addWidget(divider);
        layout->addSpacing(px(this, 8));
        layout->addWidget(label(s.speedLimitCustom(), 11, QFont::Normal, mutedText, box));
        layout->addSpacing(px(this, 6));
        auto* row = new QHBoxLayout();
        sec.field = digitsField(box, s.statusSpeedLimitHint());
        sec.field->setText(upload ? bar_->uploadField : bar_->downloadField);
        // Typing just stores the text in the bar. The limit itself changes on Enter or when the
        // popover closes, so half-typed numbers are not applied.
        connect(sec.field, &QLineEdit::textEdited, this, [this, upload](const QString& text) {
            (upload ? bar_->uploadField : bar_->downloadField) = text;
        });
        connect(sec.field, &QLineEdit::returnPressed, this,
                [this, upload] { bar_->applyCustomInput(upload); });
        row->addWidget(sec.field, 1);
        row->addSpacing(px(this, 6));
        row->addWidget(label(s.statusSpeedLimitKbs(), 12, QFont::Normal, mutedText, box));
        layout->addLayout(row);
        outer->addWidget(box);
        (upload ? upload_ : download_) = sec;
    }

    void refresh() {
        refreshSection(download_, settings_.speedLimitBytes(), bar_->downloadField);
        refreshSection(upload_, settings_.uploadLimitBytes(), bar_->uploadField);
    }

    // The limit is in bytes per second and the presets in units of 1024 bytes, so a preset of 512
    // would light up at 524288. A limit of 0 means off: the switch is off and no chip is lit. The
    // field stays editable then, and toggleLimit() reads its text when the limit is switched on.
    static void refreshSection(Section& sec, qint64 limit, const QString& fieldText) {
        sec.toggle->setChecked(limit > 0);
        for (qsizetype i = 0; i < sec.chips.size(); ++i)
            sec.chips[i]->setState(limit > 0 && kSpeedLimitPresets[i].kbs * 1024 == limit, false);
        // Rewriting equal text would throw the cursor to the end while the user is typing, for
        // instance when an unrelated setting changes.
        if (sec.field->text() != fieldText)
            sec.field->setText(fieldText);
    }

    StatusBar* bar_;
    SettingsProvider& settings_;
    Section download_{};
    Section upload_{};
};

}  // namespace

QWidget* makeSpeedLimitPopover(StatusBar* bar, SettingsProvider& settings) {
    return new SpeedLimitPopover(bar, settings);
}

}  // namespace velmora
