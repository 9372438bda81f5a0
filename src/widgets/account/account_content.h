// The account category of the settings page. Signed out: the invitation to sign in or register
// and the local-network devices. Signed in: the profile card, the e-mail row and the account's
// devices. In both states the cloud features card with settings sync and the multi-device row.
// It keeps no cloud state of its own and follows the account and sync services.
#pragma once

#include "models/screen_links.h"
#include "services/cloud/cloud_records.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace velmora {

class AccountCard;
class CloudAuthService;
class DeviceListSection;
class KitButton;
class KitSwitch;
class MultiDeviceRow;
class NicknameRow;

struct AccountContentDeps {
    CloudAuthService& auth;
    // Settings sync; none where the application has no sync service.
    SettingsSyncSource* sync = nullptr;
    // False without a cloud endpoint: nothing that reaches the cloud service can be started.
    bool cloudConfigured = true;
    // The local-network devices section shown while signed out; an empty placeholder when unset.
    std::function<QWidget*(QWidget* parent)> makeLocalDeviceSection;
    std::function<void(QWidget* context)> showAddDeviceDialog;
};

class AccountContent : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 760;
    static constexpr int kBlockGap = 20;

    AccountContent(AccountContentDeps deps, QWidget* parent = nullptr);

    // Tests: the silent profile refresh may run again.
    static void resetSilentRefreshForTests();

    bool signedIn() const;
    bool refreshing() const { return refreshing_; }
    void refreshCloudInfo();
    void signOut();

    // Parts for tests and screenshots.
    QWidget* heroCard() const { return hero_; }
    QWidget* profileCard() const { return profile_; }
    QWidget* localDevices() const { return localDevices_; }
    DeviceListSection* devicesSection() const { return devices_; }
    KitButton* loginButton() const { return login_; }
    KitButton* registerButton() const { return register_; }
    KitButton* refreshButton() const { return refresh_; }
    KitButton* logoutButton() const { return logout_; }
    KitButton* originEditButton() const { return originEdit_; }
    QWidget* originBadge() const { return originBadge_; }
    QString originBadgeText() const;
    QString avatarText() const;
    NicknameRow* nicknameRow() const { return nickname_; }
    QWidget* emailRow() const { return emailRow_; }
    KitSwitch* syncSwitch() const { return syncSwitch_; }
    KitButton* syncNowButton() const { return syncNow_; }
    QString syncLineText() const;
    bool syncLineIsError() const { return syncLineError_; }
    MultiDeviceRow* multiDeviceRow() const { return multiDevice_; }

private:
    void rebuildAccount();
    void rebuildTop();
    void rebuildMiddle();
    void rebuildSyncRow();
    QWidget* heroBody(QWidget* parent);
    QWidget* profileBody(const CloudUser& user, QWidget* parent);
    void startSilentRefresh();

    AccountContentDeps deps_;
    bool refreshing_ = false;
    std::optional<bool> shownSignedIn_;
    bool topShown_ = false;
    std::optional<CloudUser> shownUser_;
    bool shownRefreshing_ = false;

    QVBoxLayout* topSlot_;
    QVBoxLayout* middleSlot_;
    QVBoxLayout* syncSlot_;
    QWidget* hero_ = nullptr;
    QWidget* profile_ = nullptr;
    QWidget* localDevices_ = nullptr;
    DeviceListSection* devices_ = nullptr;
    QWidget* emailRow_ = nullptr;
    class KitLabel* emailValue_ = nullptr;
    KitButton* login_ = nullptr;
    KitButton* register_ = nullptr;
    KitButton* refresh_ = nullptr;
    KitButton* logout_ = nullptr;
    KitButton* originEdit_ = nullptr;
    QWidget* originBadge_ = nullptr;
    class KitLabel* avatar_ = nullptr;
    NicknameRow* nickname_ = nullptr;
    KitSwitch* syncSwitch_ = nullptr;
    KitButton* syncNow_ = nullptr;
    class KitLabel* syncLine_ = nullptr;
    bool syncLineError_ = false;
    MultiDeviceRow* multiDevice_ = nullptr;
};

}  // namespace velmora
