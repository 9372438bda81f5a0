// The building blocks of every settings section: a setting row, a setting card, a highlightable
// region, a titled group of rows, the adaptive one-or-two-column layout, the category header with
// its tabs, and the page's highlight scope that lets a found setting flash.
#pragma once

#include "widgets/kit/animation.h"
#include "widgets/kit/kit_control.h"
#include "widgets/settings/settings_logic.h"

#include <QLayout>
#include <QMarginsF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace velmora {

class KitLabel;
class Timer;

// The page's current highlight request, handed to every findable element below the widget that
// owns it.
class HighlightScope : public QObject {
    Q_OBJECT

public:
    explicit HighlightScope(QWidget* owner);

    const std::optional<SettingsHighlightRequest>& request() const { return request_; }
    // A new request replaces any pending one.
    void setRequest(std::optional<SettingsHighlightRequest> request);
    // An element acted on the request with this serial: it is cleared when it is still current,
    // so that a late report of an older request never clears a newer one.
    void consume(qint64 serial);

    // The nearest scope owned by the widget or one of its ancestors.
    static HighlightScope* find(const QWidget* widget);

signals:
    void requestChanged();

private:
    std::optional<SettingsHighlightRequest> request_;
};

// A findable element: when the scope's request names its title or description, it scrolls itself
// into view and flashes three times.
class HighlightHost : public QWidget {
    Q_OBJECT

public:
    enum class Look { plain, card };

    HighlightHost(QString title, QString desc, Look look, QWidget* parent = nullptr);
    ~HighlightHost() override;

    const QString& highlightTitle() const { return title_; }
    const QString& highlightDesc() const { return desc_; }
    bool isFlashing() const { return flash_; }
    qint64 lastSerial() const { return lastSerial_; }
    // Starts or restarts the flash.
    void startFlash();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void attachScope();
    void checkRequest();
    void actOnRequest(qint64 serial);
    void scrollIntoView();
    void setFlash(bool on);

    QString title_;
    QString desc_;
    Look look_;
    QPointer<HighlightScope> scope_;
    bool attached_ = false;
    qint64 lastSerial_ = 0;
    bool flash_ = false;
    int ticks_ = 0;
    std::unique_ptr<Timer> flashTimer_;
    KitAnimation tint_{250};
    std::unique_ptr<KitAnimation> scroll_;
};

// One setting: title and description at the left and the control at the right end, or all three
// stacked.
class SettingRow : public HighlightHost {
    Q_OBJECT

public:
    SettingRow(const QString& title, const QString& desc, QWidget* control, bool stacked = false,
               QWidget* parent = nullptr);
    bool isStacked() const { return stacked_; }
    QWidget* control() const { return control_; }

protected:
    SettingRow(const QString& title, const QString& desc, QWidget* control, bool stacked, Look look,
               QWidget* parent, QWidget* below = nullptr);

private:
    bool stacked_;
    QWidget* control_;
};

// A setting that stands alone, in a box of its own.
class SettingCard : public SettingRow {
    Q_OBJECT

public:
    SettingCard(const QString& title, const QString& desc, QWidget* control, bool stacked = false,
                QWidget* parent = nullptr);
    // The control (a switch) at the right of the title line, and more of the setting under it
    // across the card.
    SettingCard(const QString& title, const QString& desc, QWidget* control, QWidget* below,
                QWidget* parent = nullptr);
};

// Findable content that is not a row or a card (an editor, a list, a group header).
class HighlightRegion : public HighlightHost {
    Q_OBJECT

public:
    HighlightRegion(const QString& title, const QString& desc, QWidget* child,
                    QWidget* parent = nullptr);
};

// A titled stack of rows in one box, with dividers between consecutive rows only.
class SettingsGroup : public QWidget {
    Q_OBJECT

public:
    SettingsGroup(std::optional<QString> title, std::optional<QString> desc,
                  QList<QWidget*> children, QWidget* parent = nullptr);
    // Its weight in the two-column split.
    double weight() const;
    // The header's region; none without a title.
    HighlightRegion* header() const { return header_; }
    const QList<QWidget*>& rows() const { return rows_; }

private:
    bool hasTitle_;
    HighlightRegion* header_ = nullptr;
    QList<QWidget*> rows_;
};

// Shows its child; its weight counts only in the adaptive split.
class WeightedSection : public QWidget {
    Q_OBJECT

public:
    WeightedSection(double weight, QWidget* child, QWidget* parent = nullptr);
    double weight() const { return weight_; }

private:
    double weight_;
};

// The weight of any section widget in the adaptive split.
double sectionWeight(const QWidget* section);

// One column below 920 logical pixels, else two columns split by the sections' weights.
class AdaptiveSections : public QWidget {
    Q_OBJECT

public:
    explicit AdaptiveSections(QList<QWidget*> sections, QWidget* parent = nullptr);
    // The first section of the right column at the current width; none for one column.
    std::optional<int> split() const;
    const QList<QWidget*>& sections() const { return sections_; }

private:
    QList<QWidget*> sections_;
};

// One tab of a category header.
class SettingsTab : public KitControl {
    Q_OBJECT

public:
    SettingsTab(QString label, bool selected, QWidget* parent = nullptr);
    bool isSelected() const { return selected_; }
    const QString& label() const { return label_; }

protected:
    QSizeF logicalSizeHint() const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
    bool selected_;
    KitAnimation hover_{150};
};

// The head of a category's content: its name and description on one line, then its tabs.
class SectionHeader : public QWidget {
    Q_OBJECT

public:
    SectionHeader(const S& s, SettingsCategory category, const QList<SettingsTabDef>& tabs,
                  const QString& activeTabId, std::function<void(const QString&)> onSelectTab,
                  QWidget* parent = nullptr);
    QList<SettingsTab*> tabs() const { return tabs_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
    QString desc_;
    QList<SettingsTab*> tabs_;
};

// A field box with a search glyph around a bare input; border and glyph take the accent colour
// while `active` holds. With `clearable`, a clear glyph shows while the input holds text.
class KitInput;
class SettingsSearchBox : public QWidget {
    Q_OBJECT

public:
    SettingsSearchBox(KitInput* input, std::function<bool()> active, QWidget* parent = nullptr,
                      bool clearable = false);
    KitInput* input() const { return input_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    KitInput* input_;
    std::function<bool()> active_;
    KitControl* clear_ = nullptr;
};

// Runs `commit` once, after the current turn of the event loop: an editor that is being torn
// down saves its last edit without touching itself. `commit` must hold what it needs (the
// settings object and the value), never the editor.
void commitOnUnmount(std::function<void()> commit);

// A modal dialog with a title, a text, an outlined cancel button when `cancelLabel` is given and
// one confirm button; each button closes the dialog before its action runs.
class KitDialog;
KitDialog* showSettingsDialog(QWidget* context, const QString& title, const QString& text,
                              const std::optional<QString>& cancelLabel,
                              const QString& confirmLabel, bool destructive,
                              std::function<void()> onConfirm);

// Margins and spacing of a layout, or a widget's fixed width, in logical pixels that follow the
// interface scale.
void scaleLayout(QWidget* owner, QLayout* layout, QMarginsF margins, double spacing);
void scaleFixedWidth(QWidget* widget, double logicalWidth);

// A muted note line and a section title, as sections use them.
KitLabel* settingsNoteLabel(const QString& text, QWidget* parent = nullptr);
KitLabel* settingsTitleLabel(const QString& text, QWidget* parent = nullptr);
// An information icon before a muted note of `textPx`.
QWidget* settingsInfoLine(const QString& text, double textPx, QWidget* parent = nullptr);

}  // namespace velmora
