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

class NumberSelector : public QWidget {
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
    bool isCustomMode() const { return custom_; }
    // Raised whenever the select box starts afresh.
    int identity() const { return identity_; }
    KitSelect* select() const { return select_; }
    KitInput* field() const { return field_; }
    // What the custom entry and the return mark do.
    void enterCustom();
    void exitCustom();

private:
    void rebuild();
    void onInputChanged(const QString& text);
    QString label(int value) const;

    Config config_;
    bool custom_ = false;
    int identity_ = 0;
    KitSelect* select_ = nullptr;
    KitInput* field_ = nullptr;
    QWidget* customBox_ = nullptr;
};

class ThreadSelector : public QWidget {
    Q_OBJECT

public:
    using OnChanged = std::function<void(const std::optional<QString>&)>;

    // `value`: none or "auto" for automatic, "4" .. "64" presets, anything else a custom number.
    ThreadSelector(std::optional<QString> value, OnChanged onChanged, int revision = 0,
                   QWidget* parent = nullptr);

    // A new value from the owner; the mode is worked out again only when `revision` changes.
    void setValue(const std::optional<QString>& value, int revision);
    bool isCustomMode() const { return custom_; }
    int identity() const { return identity_; }
    KitSelect* select() const { return select_; }
    KitInput* field() const { return field_; }
    void enterCustom();
    void exitCustom();

    static bool isPreset(const QString& value);

private:
    void detectCustom();
    void rebuild();
    void onInputChanged(const QString& text);

    std::optional<QString> value_;
    OnChanged onChanged_;
    int revision_;
    bool custom_ = false;
    int identity_ = 0;
    KitSelect* select_ = nullptr;
    KitInput* field_ = nullptr;
    QWidget* customBox_ = nullptr;
};

class DownloadController;
class DownloadTask;

// Asks for a task's connection count and sends it to the engine on confirm.
void showEditThreadsDialog(QWidget* context, DownloadController& controller,
                           const DownloadTask& task);
// The count a confirmed choice sends: none or unreadable 0 (automatic), else clamped to 0..256.
int editThreadsCount(const std::optional<QString>& choice);

}  // namespace velmora
