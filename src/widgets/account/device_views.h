// The account's devices on the settings page: the list model that follows the account service,
// the devices section with its rows, the multi-device row, and the manage-all, detail, rename
// and delete dialogs.
#pragma once

#include "widgets/account/account_logic.h"
#include "widgets/account/account_parts.h"

#include <memory>

namespace velmora {

class CloudAuthService;

// The account's devices in display order. It follows every change of the account service's
// device list, except that a momentarily empty list while signed in keeps the rows shown.
class DeviceListModel : public QObject {
    Q_OBJECT

public:
    explicit DeviceListModel(CloudAuthService& auth);

    const QList<CloudDevice>& devices() const { return devices_; }
    const std::optional<QString>& error() const { return error_; }
    bool loading() const { return loading_; }
    CloudAuthService& auth() const { return auth_; }
    QString selfDeviceId() const;
    // Fetches the list from the cloud again.
    void load();

signals:
    void changed();

private:
    void onRosterChanged();

    CloudAuthService& auth_;
    QList<CloudDevice> devices_;
    std::optional<QString> error_;
    bool loading_ = true;
};

// The model's reload, which does nothing once the model is gone.
using ReloadAction = std::function<void()>;
ReloadAction reloadActionOf(const std::shared_ptr<DeviceListModel>& model);

class DeviceRow : public ClickableRow {
    Q_OBJECT

public:
    DeviceRow(CloudAuthService& auth, const CloudDevice& device, const QString& label, bool isSelf,
              ReloadAction reload, QWidget* parent = nullptr);
    const CloudDevice& device() const { return device_; }
    const QString& label() const { return label_; }
    KitButton* renameButton() const { return rename_; }
    KitButton* deleteButton() const { return delete_; }
    void openDetail();
    void openRename();
    void openDelete();

private:
    CloudAuthService& auth_;
    CloudDevice device_;
    QString label_;
    bool isSelf_;
    ReloadAction reload_;
    KitButton* rename_;
    KitButton* delete_;
};

class DeviceListSection : public QWidget {
    Q_OBJECT

public:
    static constexpr int kShownRows = 4;
    DeviceListSection(CloudAuthService& auth, std::function<void(QWidget*)> showAddDevice,
                      QWidget* parent = nullptr);
    const std::shared_ptr<DeviceListModel>& model() const { return model_; }
    QList<DeviceRow*> rows() const;
    // The manage-all row, when shown.
    ClickableRow* manageAllRow() const { return manageAll_; }
    KitButton* retryButton() const { return retry_; }
    void openManageAll();

private:
    void rebuild();

    std::shared_ptr<DeviceListModel> model_;
    AccountCard* card_;
    ClickableRow* manageAll_ = nullptr;
    KitButton* retry_ = nullptr;
};

// The multi-device row of the cloud features card with the number of online devices.
class MultiDeviceRow : public QWidget {
    Q_OBJECT

public:
    explicit MultiDeviceRow(CloudAuthService& auth, QWidget* parent = nullptr);
    // The online pill's text; empty while signed out.
    QString onlineText() const;

private:
    void refresh();
    CloudAuthService& auth_;
    QWidget* pillSlot_;
    class Pill* pill_ = nullptr;
};

class DeviceManageAllDialog : public AccountDialog {
    Q_OBJECT

public:
    DeviceManageAllDialog(std::shared_ptr<DeviceListModel> model, QWidget* parent = nullptr);
    KitInput* search() const { return search_; }
    QList<DeviceRow*> rows() const;
    bool showsNoResults() const { return noResults_ != nullptr; }

private:
    void rebuild();
    std::shared_ptr<DeviceListModel> model_;
    KitInput* search_;
    QWidget* list_;
    QWidget* noResults_ = nullptr;
};

class DeviceDetailDialog : public AccountDialog {
    Q_OBJECT

public:
    DeviceDetailDialog(CloudAuthService& auth, const CloudDevice& device, bool isSelf,
                       ReloadAction reload, QWidget* parent = nullptr);
    const CloudDevice& device() const { return device_; }
    // The value of each detail row, in order (platform, version, address, created, last seen).
    QStringList values() const;
    QString shownName() const;
    bool showsWarning() const { return warning_ != nullptr; }
    void copyDeviceId();
    void rename();
    void remove();

private:
    void fill();
    CloudAuthService& auth_;
    CloudDevice device_;
    bool isSelf_;
    ReloadAction reload_;
    QWidget* content_;
    QWidget* warning_ = nullptr;
    KitLabel* name_ = nullptr;
    QList<KitLabel*> values_;
};

class RenameDeviceDialog : public NameEditDialog {
    Q_OBJECT

public:
    RenameDeviceDialog(CloudAuthService& auth, const CloudDevice& device,
                       std::function<void(const CloudDevice&)> onRenamed,
                       QWidget* parent = nullptr);

private:
    void send(const QString& name) override;
    CloudAuthService& auth_;
    CloudDevice device_;
    std::function<void(const CloudDevice&)> onRenamed_;
};

class DeleteDeviceDialog : public AccountDialog {
    Q_OBJECT

public:
    // `onResult` gets true after a deletion and false from the cancel button; a click outside
    // the dialog gives nothing.
    DeleteDeviceDialog(CloudAuthService& auth, const CloudDevice& device, bool isSelf,
                       std::function<void(bool)> onResult, QWidget* parent = nullptr);
    const std::optional<QString>& errorText() const { return errorText_; }
    QString description() const;
    void confirm();
    void cancel();

private:
    void refresh();
    CloudAuthService& auth_;
    CloudDevice device_;
    std::function<void(bool)> onResult_;
    KitLabel* desc_;
    KitLabel* error_;
    KitButton* cancel_;
    KitButton* confirm_;
    bool busy_ = false;
    std::optional<QString> errorText_;
};

DeviceManageAllDialog* showDeviceManageAllDialog(QWidget* context,
                                                 std::shared_ptr<DeviceListModel> model);
DeviceDetailDialog* showDeviceDetailDialog(QWidget* context, CloudAuthService& auth,
                                           const CloudDevice& device, bool isSelf,
                                           ReloadAction reload);
RenameDeviceDialog* showRenameDeviceDialog(QWidget* context, CloudAuthService& auth,
                                           const CloudDevice& device,
                                           std::function<void(const CloudDevice&)> onRenamed);
DeleteDeviceDialog* showDeleteDeviceDialog(QWidget* context, CloudAuthService& auth,
                                           const CloudDevice& device, bool isSelf,
                                           std::function<void(bool)> onResult);

}  // namespace velmora
