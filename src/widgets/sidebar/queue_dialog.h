// The create-queue dialog: name, speed and upload limits, running tasks, default connections
// and User-Agent. Confirming closes it and hands the values on; nothing waits for the engine.
// Its form also serves the queue manager's settings tab.
#pragma once

#include "widgets/sidebar/queue_dialog_logic.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace velmora {

class KitDialog;
class KitInput;
class KitLabel;
class KitSelect;

// The fields of a queue as the create dialog and the queue manager edit them. Number fields take
// any text; the reader parses. The preset select and the User-Agent field follow each other.
class QueueSettingsForm : public QWidget {
    Q_OBJECT

public:
    struct Options {
        // A built-in queue: the name field is disabled, shows this name as its placeholder, and
        // a hint stands under it.
        std::optional<QString> builtinName;
        // A plain text field for the default save folder, before the User-Agent row.
        bool withSaveDir = false;
    };
    QueueSettingsForm(const Options& options, QWidget* parent);

    void setFields(const QueueDialogFields& fields, const QString& uaPreset,
                   const QString& saveDir = {});
    QueueDialogFields fields() const;
    QString saveDir() const;
    QString uaPreset() const;

    KitInput* nameField() const { return name_; }
    KitInput* speedField() const { return speed_; }
    KitInput* uploadField() const { return upload_; }
    KitInput* concurrentField() const { return concurrent_; }
    KitInput* saveDirField() const { return saveDir_; }
    KitInput* userAgentField() const { return ua_; }
    KitSelect* segmentsSelect() const { return segments_; }
    KitSelect* uaPresetSelect() const { return uaSelect_; }

private:
    void showSegments(const QString& value);
    void showPreset(const QString& preset);

    bool builtin_ = false;
    KitInput* name_ = nullptr;
    KitInput* speed_ = nullptr;
    KitInput* upload_ = nullptr;
    KitInput* concurrent_ = nullptr;
    KitInput* saveDir_ = nullptr;
    KitInput* ua_ = nullptr;
    KitSelect* segments_ = nullptr;
    KitSelect* uaSelect_ = nullptr;
};

KitDialog* showQueueDialog(QWidget* context, const QString& title,
                           std::function<void(const QueueDialogValues&)> onConfirm);

}  // namespace velmora
