// A folder path shown like a text field, with a browse part at its end. The whole row is one tap
// target; the owner opens the chooser in `onPick` and hands the new path back.
#pragma once

#include "widgets/kit/kit_control.h"

#include "i18n/s.h"
#include "models/file_picker.h"

#include <functional>
#include <optional>

namespace velmora {

// The text a screen shows for a failed file or folder chooser.
QString pickerErrorText(const S& s, FilePickerFailReason reason);

class DirPickerField : public KitControl {
    Q_OBJECT

public:
    explicit DirPickerField(QWidget* parent = nullptr);

    void setPath(const QString& path);
    const QString& path() const { return path_; }
    // Shown instead of an empty path; the text `selectSaveDir` when none is given.
    void setPlaceholder(std::optional<QString> placeholder);
    void setOnPick(std::function<void()> fn) { setOnActivate(std::move(fn)); }
    // The empty folder stops a submit: a red border until cleared.
    void setInvalid(bool invalid);

    // What the row shows now: the path, or the placeholder.
    QString shownText() const;

protected:
    QSizeF logicalSizeHint() const override { return {240, 36}; }
    void paintEvent(QPaintEvent* event) override;

private:
    QString path_;
    std::optional<QString> placeholder_;
    bool invalid_ = false;
};

}  // namespace velmora
