// Choosers of a whole number from a few presets or typed: `NumberSelector` for settings values
// with a range, `ThreadSelector` for connection counts (auto, 4 .. 64, or up to 256 typed).
// Both switch between a select box whose last entry is "custom" and a number field with a small
// return mark that goes back to the select box.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace velmora {

class KitInput;
class KitSelect;
struct KitSelectOption;

// What both choosers share: the select box of presets with a last "custom" entry, the field that
// replaces it, and the switch between the two. Subclasses give the values and what they report.
class PresetSelector : public QWidget {
    Q_OBJECT

public:
    bool isCustomMode() const { return custom_; }
    // Raised whenever the select box starts afresh.
    int identity() const { return identity_; }
    KitSelect* select() const { return select_; }
    KitInput* field() const { return field_; }
    // What the custom entry and the return mark do.
    void enterCustom();
    void exitCustom();

protected:
    explicit PresetSelector(QWidget* parent);

    // Shows the select box or, when `custom`, the field holding `text`.
    void showMode(bool custom, const QString& text);
    // The same, as a fresh select box.
    void startAfresh(bool custom, const QString& text);

    // The presets; the custom entry that follows them has the value `customValue`.
    virtual QList<KitSelectOption> presetOptions() const = 0;
    virtual QVariant customValue() const = 0;
    virtual QVariant selectedValue() const = 0;
    // The closed select box's text for a value; none shows the option's own.
    virtual std::optional<QString> closedLabel(const QVariant& value) const;
    virtual void presetChosen(const QVariant& value) = 0;
    // Validator, placeholder and look of a new field.
    virtual void setUpField(KitInput* field) const = 0;
    // The field's text on entering the custom mode.
    virtual QString customStartText() const = 0;
    virtual void inputChanged(const QString& text) = 0;
    // After the field gave way to the select box; `text` is what it held.
    virtual void customLeft(const QString& text) = 0;

    // Lets the field take up to `digits` digits and nothing else.
    static void limitDigits(KitInput* field, int digits);

private:
    void rebuild();

    bool custom_ = false;
    int identity_ = 0;
    KitSelect* select_ = nullptr;
    KitInput* field_ = nullptr;
    QWidget* customBox_ = nullptr;
};

class NumberSelector : public PresetSelector {
    Q_OBJECT

public:
    struct Config {
        int value = 0;
        QList<int> presets;
        int min = 0;
        int max = 0;
        // Reported when the field is left without a number in range.
        int fallback = 0;
        std::function<void(int)> onChanged;
        // Text of the closed select box, and of each preset in the list; the number by default.
        std::function<QString(int)> labelBuilder;
        std::function<QString(int)> optionLabelBuilder;
    };

    explicit NumberSelector(Config config, QWidget* parent = nullptr);

    // A new value from the owner; ignored for the mode while the field has the focus.
    void setValue(int value);

protected:
    QList<KitSelectOption> presetOptions() const override;
    QVariant customValue() const override;
    QVariant selectedValue() const override;
    std::optional<QString> closedLabel(const QVariant& value) const override;
    void presetChosen(const QVariant& value) override;
    void setUpField(KitInput* field) const override;
    QString customStartText() const override;
    void inputChanged(const QString& text) override;
    void customLeft(const QString& text) override;

private:
    void report(int value) const;

    Config config_;
};

class ThreadSelector : public PresetSelector {
    Q_OBJECT

public:
    using OnChanged = std::function<void(const std::optional<QString>&)>;

    // `value`: none or "auto" for automatic, "4" .. "64" presets, anything else a custom number.
    ThreadSelector(std::optional<QString> value, OnChanged onChanged, int revision = 0,
                   QWidget* parent = nullptr);

    // A new value from the owner; the mode is worked out again only when `revision` changes.
    void setValue(const std::optional<QString>& value, int revision);

    static bool isPreset(const QString& value);

protected:
    QList<KitSelectOption> presetOptions() const override;
    QVariant customValue() const override;
    QVariant selectedValue() const override;
    void presetChosen(const QVariant& value) override;
    void setUpField(KitInput* field) const override;
    QString customStartText() const override;
    void inputChanged(const QString& text) override;
    void customLeft(const QString& text) override;

private:
    void detectCustom();
    void report(const std::optional<QString>& value) const;

    std::optional<QString> value_;
    OnChanged onChanged_;
    int revision_;
};

class DownloadController;
class DownloadTask;

// Asks for a task's connection count and sends it to the engine on confirm.
void showEditThreadsDialog(QWidget* context, DownloadController& controller,
                           const DownloadTask& task);
// The count a confirmed choice sends: none or unreadable 0 (automatic), else clamped to 0..256.
int editThreadsCount(const std::optional<QString>& choice);

}  // namespace velmora
