/*
 * Shows the account's devices and lets the user rename or delete them. One shared model takes its
 * list from a cloud fetch or from the account service's change signal, sorts it and emits a
 * change, upon which the section and the manage-all dialog throw away their rows and build new
 * ones. Rows and dialogs work on their own copies of a device, so an edit goes to the service
 * first and then runs a reload action that makes the model fetch again. The online count bypasses
 * the model and reads the service directly. The service is held by reference throughout and must
 * outlive these objects.
 */
#include "widgets/account/device_views.h"

#include "base/clock.h"
#include "i18n/locale_scope.h"
#include "services/cloud/cloud_auth_service.h"
#include "services/cloud/device_identity.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_select.h"
#include "widgets/settings/section_parts.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

namespace {

// The time formatting helpers take this plain flag instead of the locale itself.
bool chinese(const QWidget* widget) {
    return isChineseLocale(LocaleScope::of(widget).localeCode());
}

// The rows of a device list, with 1 px lines inset 52 px between them.
void addDeviceRows(QVBoxLayout* column, CloudAuthService& auth, const QList<CloudDevice>& shown,
                   const QList<CloudDevice>& all, const QString& self, const ReloadAction& reload,
                   QWidget* parent) {
    for (int i = 0; i < shown.size(); ++i) {
        // The line goes before each row except the first, so four rows get three lines and none
        // trails at the end.
        if (i > 0)
            column->addWidget(new InsetDivider(52, parent));
        const CloudDevice& d = shown.at(i);
        // The label is worked out against the whole list, not the shown part, so cutting to the
        // first rows or filtering by a search does not change what it is based on.
        column->addWidget(
            new DeviceRow(auth, d, cloudDeviceLabel(d, all), d.deviceId == self, reload, parent));
    }
}

// The last row of the section's card when the list is cut short. Its count is the total number of
// devices, not the number left out: with 6 devices and 4 shown it gets 6.
class ManageAllRow : public ClickableRow {
public:
    ManageAllRow(int count, std::function<void()> open, QWidget* parent)
        : ClickableRow(std::move(open), parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 8, 0, 8);
        row->setSpacing(10);
        row->addWidget(new IconTile(QStringLiteral("layoutList"), 30, 15, this));
        row->addWidget(plainLabel(LocaleScope::of(parent).accountDevicesManageAll(count), 12.5,
                                  QFont::Medium, kit_colors::accent, this),
                       1);
        row->addWidget(new IconTile(QStringLiteral("chevronRight"), 16, 14, this));
    }
};

}  // namespace

// ---- model --------------------------------------------------------------------------------------

DeviceListModel::DeviceListModel(CloudAuthService& auth) : auth_(auth) {
    // Passing this as the context object ends the connection when the model is destroyed.
    connect(&auth_, &AccountDeviceSource::changed, this, [this] { onRosterChanged(); });
}

QString DeviceListModel::selfDeviceId() const {
    return DeviceIdentity::instance().deviceId();
}

// The devices and the error of the last fetch stay in place until the reply comes. Listeners are
// told at once that loading began, so a section with no rows can swap its error for the spinner.
void DeviceListModel::load() {
    loading_ = true;
    emit changed();
    // The reply can come after the model is gone. The QPointer turns null on destruction, so the
    // callback then returns without touching it.
    auth_.fetchDevices([self = QPointer<DeviceListModel>(this)](CloudResult<QList<CloudDevice>> r) {
        if (!self)
            return;
        // A good reply replaces the list and clears the error. A failed one sets the error but
        // keeps the old devices, which lets the views go on showing rows after a failed reload.
        if (r.ok()) {
            self->devices_ = sortedDevices(*r.value, self->selfDeviceId());
            self->error_.reset();
        } else if (const auto api = cloudApiError(r.error)) {
            // An error reported by the cloud API brings its own message; other failures get a
            // general text in the branch below.
            self->error_ = api->message();
        } else {
            self->error_ = cloudErrorText(r.error);
        }
        // This has to come before the signal, because the views read the loading flag while they
        // handle it.
        self->loading_ = false;
        emit self->changed();
    });
}

// Takes over the list the service already holds, without a fetch. When the user is signed out an
// empty list does pass the check, and that clears the rows. The loading flag and the error are
// left alone, as they belong to load().
void DeviceListModel::onRosterChanged() {
    if (auth_.cloudDevices().isEmpty() && auth_.isAuthenticated())
        return;
    devices_ = sortedDevices(auth_.cloudDevices(), selfDeviceId());
    emit changed();
}

ReloadAction reloadActionOf(const std::shared_ptr<DeviceListModel>& model) {
    // Rows and dialogs keep this action, and a strong pointer in it would keep the model alive for
    // as long as they do. The lock holds the model only while the load is being started.
    return [weak = std::weak_ptr<DeviceListModel>(model)] {
        if (auto m = weak.lock())
            m->load();
    };
}

// ---- row ----------------------------------------------------------------------------------------

DeviceRow::DeviceRow(CloudAuthService& auth, const CloudDevice& device, const QString& label,
                     bool isSelf, ReloadAction reload, QWidget* parent)
    : ClickableRow([this] { openDetail(); }, parent),
      auth_(auth),
      device_(device),
      label_(label),
      isSelf_(isSelf),
      reload_(std::move(reload)) {
    // A click on the row opens the detail dialog through the handler given to the base class. The
    // row keeps a copy of the device, so it stays valid when the model replaces its list.
    const S s = LocaleScope::of(parent);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(10);
    row->addWidget(new IconTile(devicePlatformIcon(device.platform), 30, 15, this));
    auto* column = new QVBoxLayout();
    column->setSpacing(3);
    auto* first = new QHBoxLayout();
    first->setSpacing(6);
    auto* name = plainLabel(label, 13, QFont::Medium, kit_colors::textPrimary, this);
    // With the Ignored policy the text's own width does not count, so a long name takes the space
    // left over and does not push the pill or the buttons out of the row.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    first->addWidget(name, 1);
    if (isSelf)
        first->addWidget(new Pill(s.accountDeviceCurrent(), kit_colors::accent, this));
    column->addLayout(first);
    auto* second = new QHBoxLayout();
    second->setSpacing(5);
    second->addWidget(new OnlineDot(device.isOnline, 6, this), 0, Qt::AlignVCenter);
    second->addWidget(plainLabel(device.isOnline ? s.deviceOnline() : s.deviceOffline(), 11,
                                 QFont::Normal, kit_colors::textSecondary, this));
    // The current time is read once, here. The row has no refresh of its own, so this text changes
    // when the list is rebuilt with new rows.
    auto* subtitle =
        plainLabel(deviceRowSubtitle(s, device, Clock::instance().now(), chinese(this)), 11,
                   QFont::Normal, kit_colors::textMuted, this);
    subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    second->addWidget(subtitle, 1);
    column->addLayout(second);
    row->addLayout(column, 1);
    rename_ = iconButton(QStringLiteral("pencil"), s.accountDeviceRenameTitle(), this);
    rename_->setOnClicked([this] { openRename(); });
    row->addWidget(rename_);
    delete_ = iconButton(QStringLiteral("trash2"), s.accountDeviceDeleteConfirmTitle(), this);
    delete_->setIconColor(status_colors::red);
    delete_->setOnClicked([this] { openDelete(); });
    row->addWidget(delete_);
}

// The dialog gets the reload action as well, since a rename or a deletion can also be started from
// there.
void DeviceRow::openDetail() {
    showDeviceDetailDialog(this, auth_, device_, isSelf_, reload_);
}

void DeviceRow::openRename() {
    // The lambda captures a copy of the action and not the row: a change of the list can replace
    // this row while the dialog is open. The renamed device is ignored because the reload fetches
    // the whole list and builds new rows.
    showRenameDeviceDialog(this, auth_, device_, [reload = reload_](const CloudDevice&) {
        if (reload)
            reload();
    });
}

void DeviceRow::openDelete() {
    // A cancelled dialog reports false and causes no fetch. The action is copied for the same
    // reason as in openRename().
    showDeleteDeviceDialog(this, auth_, device_, isSelf_, [reload = reload_](bool deleted) {
        if (deleted && reload)
            reload();
    });
}

// ---- section ------------------------------------------------------------------------------------

DeviceListSection::DeviceListSection(CloudAuthService& auth,
                                     std::function<void(QWidget*)> showAddDevice, QWidget* parent)
    : QWidget(parent), model_(std::make_shared<DeviceListModel>(auth)) {
    const S s = LocaleScope::of(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(
        plainLabel(s.accountDevicesTitle(), 12.5, QFont::DemiBold, kit_colors::textPrimary, this));
    column->addSpacing(2);
    auto* desc = plainLabel(s.accountDevicesDesc(), 11, QFont::Normal, kit_colors::textMuted, this);
    desc->setWordWrap(true);
    column->addWidget(desc);
    column->addSpacing(8);
    card_ = new AccountCard(this);
    card_->body()->setContentsMargins(14, 6, 14, 6);
    column->addWidget(card_);
    // Without a callback there is no add button at all, rather than a disabled one.
    if (showAddDevice) {
        column->addSpacing(10);
        auto* add = smallButton(KitButtonVariant::outline, s.addDeviceEntry(),
                                QStringLiteral("plus"), this);
        add->setOnClicked([this, showAddDevice] { showAddDevice(this); });
        column->addWidget(add, 0, Qt::AlignLeft);
    }
    // Connecting before load() means that no signal is missed, even if a reply should come before
    // load() returns. The rebuild in between shows the spinner, since a new model starts out empty
    // and loading.
    connect(model_.get(), &DeviceListModel::changed, this, [this] { rebuild(); });
    rebuild();
    model_->load();
}

// The rows are looked up in the widget tree and not stored. They come in the order they were
// created, which is the display order, and rebuild() detaches old rows so that they are not found
// here.
QList<DeviceRow*> DeviceListSection::rows() const {
    QList<DeviceRow*> out;
    for (DeviceRow* row : card_->findChildren<DeviceRow*>())
        out.append(row);
    return out;
}

// Builds the card's content anew from the model's current state. It runs on each change signal, so
// it must work from any state to any other.
void DeviceListSection::rebuild() {
    const S s = LocaleScope::of(this);
    clearLayout(card_->body());
    // Widgets in the old layout are hidden now and deleted later; forget them at once.
    for (DeviceRow* old : card_->findChildren<DeviceRow*>())
        old->setParent(nullptr), old->deleteLater();
    // These two pointed into the layout just cleared. They stay null unless a branch below creates
    // the widget again, which is how the accessors tell whether it is shown.
    manageAll_ = nullptr;
    retry_ = nullptr;
    QVBoxLayout* body = card_->body();
    const QList<CloudDevice>& devices = model_->devices();
    // Rows win over the other states. With 3 devices known, a running reload or a failed one still
    // shows the 3 rows; with none known, loading gives the spinner, an error gives the retry
    // button, and neither gives the empty text.
    if (model_->loading() && devices.isEmpty()) {
        auto* spinner = new KitSpinner(18, card_);
        body->addWidget(spinner, 0, Qt::AlignCenter);
    } else if (!model_->error() || !devices.isEmpty()) {
        if (devices.isEmpty()) {
            auto* empty = plainLabel(s.accountDevicesEmpty(), 12, QFont::Normal,
                                     kit_colors::textMuted, card_);
            empty->setAlignment(Qt::AlignCenter);
            empty->setContentsMargins(0, 10, 0, 10);
            body->addWidget(empty);
        } else {
            // mid() returns the whole list when it has fewer than kShownRows devices. The full
            // list goes along as well for the labels.
            addDeviceRows(body, model_->auth(), devices.mid(0, kShownRows), devices,
                          model_->selfDeviceId(), reloadActionOf(model_), card_);
            // Exactly 4 devices fit and need no further row. With 5 there are four rows, one more
            // line and the manage-all row, which is given the count 5.
            if (devices.size() > kShownRows) {
                body->addWidget(new InsetDivider(52, card_));
                manageAll_ = new ManageAllRow(
                    int(devices.size()), [this] { openManageAll(); }, card_);
                body->addWidget(manageAll_);
            }
        }
    } else {
        // The model's error text decides that this branch is taken but is not shown here; the user
        // sees a general message.
        auto* failed =
            plainLabel(s.accountDevicesLoadFailed(), 12, QFont::Normal, errorColor, card_);
        failed->setContentsMargins(0, 8, 0, 4);
        body->addWidget(failed);
        retry_ = smallButton(KitButtonVariant::outline, s.accountDevicesRetry(), QString(), card_);
        // load() emits a change at once, so this button is taken out of the card while its own
        // click is still being handled. The locked pointer keeps the model alive until the call
        // returns.
        retry_->setOnClicked([model = std::weak_ptr<DeviceListModel>(model_)] {
            if (auto m = model.lock())
                m->load();
        });
        body->addWidget(retry_, 0, Qt::AlignLeft);
        body->addSpacing(8);
    }
    // Qt does not show children at once when they are added to a widget that is already visible.
    showAddedChildren(card_);
}

// The dialog shares this section's model, so it has the devices at once without a fetch, and a
// reload started from either one updates both.
void DeviceListSection::openManageAll() {
    showDeviceManageAllDialog(this, model_);
}

// ---- multi-device row ---------------------------------------------------------------------------

MultiDeviceRow::MultiDeviceRow(CloudAuthService& auth, QWidget* parent)
    : QWidget(parent), auth_(auth) {
    const S s = LocaleScope::of(parent);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new IconTile(QStringLiteral("monitorSmartphone"), 30, 15, this));
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    column->addWidget(
        plainLabel(s.multiDeviceTitle(), 13, QFont::Medium, kit_colors::textPrimary, this));
    auto* desc = plainLabel(s.multiDeviceDesc(), 11.5, QFont::Normal, kit_colors::textMuted, this);
    desc->setWordWrap(true);
    column->addWidget(desc);
    row->addLayout(column, 1);
    // The slot keeps the pill's place at the end of the row, so refresh() can remove and add the
    // pill without touching the row's own layout.
    pillSlot_ = new QWidget(this);
    auto* slot = new QHBoxLayout(pillSlot_);
    slot->setContentsMargins(0, 0, 0, 0);
    row->addWidget(pillSlot_);
    connect(&auth_, &AccountDeviceSource::changed, this, [this] { refresh(); });
    refresh();
}

// The text is read back from the pill itself, so it matches what is on screen.
QString MultiDeviceRow::onlineText() const {
    return pill_ ? pill_->text() : QString();
}

void MultiDeviceRow::refresh() {
    // Deleting the pill also takes it out of the slot's layout, and deleting null is harmless on
    // the first call. The pointer must be cleared before the early return below, or onlineText()
    // would read a deleted pill after a sign-out.
    delete pill_;
    pill_ = nullptr;
    if (!auth_.isAuthenticated() || !auth_.user())
        return;
    // A signed-in user with an empty device list still gets a pill, as the list's size is not
    // checked.
    const int online = onlineDeviceCount(auth_.cloudDevices());
    pill_ =
        new Pill(LocaleScope::of(this).devicesOnlineCount(online), kit_colors::accent, pillSlot_);
    pillSlot_->layout()->addWidget(pill_);
    pill_->show();
}

// ---- manage all ---------------------------------------------------------------------------------

DeviceManageAllDialog::DeviceManageAllDialog(std::shared_ptr<DeviceListModel> model,
                                             QWidget* parent)
    : AccountDialog(LocaleScope::of(parent).accountDevicesManageAllTitle(), parent),
      model_(std::move(model)) {
    const S s = LocaleScope::of(parent);
    search_ = new KitInput(this);
    search_->setPlaceholderText(s.accountDevicesSearchHint());
    // The field takes the focus by a click and is left out of the Tab order.
    search_->setFocusPolicy(Qt::ClickFocus);
    // The parent may stand outside a KitContext, in which case plain gray is used for the icon.
    const QColor muted = KitContext::available(parent) ? KitContext::of(parent).colors.textMuted()
                                                       : QColor(Qt::gray);
    // The icon is drawn once at the dialog's pixel ratio, so its color and sharpness are settled
    // here.
    search_->addAction(QIcon(Icon("search").pixmap(14, muted, devicePixelRatioF())),
                       QLineEdit::LeadingPosition);
    // rebuild() uses list_, which is created further down, so the search text must not be changed
    // before that.
    connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });
    body()->addWidget(search_);
    auto* box = new AccountCard(this);
    // The fixed height keeps the dialog from shrinking and growing as the search narrows the list;
    // longer lists scroll inside.
    box->setFixedHeight(360);
    box->body()->setContentsMargins(1, 1, 1, 1);
    auto* area = new QScrollArea(box);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    list_ = new QWidget();
    auto* column = new QVBoxLayout(list_);
    column->setContentsMargins(12, 4, 12, 4);
    column->setSpacing(0);
    setSeeThroughContent(area, list_);
    useThinScrollBars(area);
    box->body()->addWidget(area);
    body()->addWidget(box);
    // The dialog holds a strong pointer to the model, so the list keeps working even if the
    // section that opened it goes away.
    connect(model_.get(), &DeviceListModel::changed, this, [this] { rebuild(); });
    rebuild();
}

QList<DeviceRow*> DeviceManageAllDialog::rows() const {
    QList<DeviceRow*> out;
    for (DeviceRow* row : list_->findChildren<DeviceRow*>())
        out.append(row);
    return out;
}

void DeviceManageAllDialog::rebuild() {
    // The cast relies on the constructor having given list_ a QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(list_->layout());
    // Detaching the old rows at once keeps rows() from returning them while they wait to be
    // deleted. Clearing the layout then removes what else was added, such as lines, the stretch or
    // the no-results text.
    for (DeviceRow* old : list_->findChildren<DeviceRow*>())
        old->setParent(nullptr), old->deleteLater();
    clearLayout(column);
    noResults_ = nullptr;
    const S s = LocaleScope::of(this);
    const QList<CloudDevice> shown = filterDevices(s, model_->devices(), search_->text());
    // An empty model ends up here too, for example after a sign-out, not just a search without a
    // match. Loading and errors have no display of their own in this dialog.
    if (shown.isEmpty()) {
        auto* none = plainLabel(s.accountDevicesSearchNoResults(), 12, QFont::Normal,
                                kit_colors::textMuted, list_);
        none->setAlignment(Qt::AlignCenter);
        column->addWidget(none, 1);
        noResults_ = none;
    } else {
        addDeviceRows(column, model_->auth(), shown, model_->devices(), model_->selfDeviceId(),
                      reloadActionOf(model_), list_);
        // The stretch takes up the free height, so a few rows stay at the top of the box instead
        // of spreading out.
        column->addStretch(1);
    }
    showAddedChildren(list_);
}

// ---- detail -------------------------------------------------------------------------------------

DeviceDetailDialog::DeviceDetailDialog(CloudAuthService& auth, const CloudDevice& device,
                                       bool isSelf, ReloadAction reload, QWidget* parent)
    : AccountDialog(LocaleScope::of(parent).accountDeviceDetailTitle(), parent),
      auth_(auth),
      device_(device),
      isSelf_(isSelf),
      reload_(std::move(reload)) {
    // All that depends on the device sits in this one widget, so fill() can redo it after a rename
    // without rebuilding the dialog.
    content_ = new QWidget(this);
    // A layout created with a widget as its parent installs itself and is owned by that widget, so
    // its pointer need not be kept.
    new QVBoxLayout(content_);
    content_->layout()->setContentsMargins(0, 0, 0, 0);
    body()->addWidget(content_);
    fill();
}

QString DeviceDetailDialog::shownName() const {
    return name_ ? name_->text() : QString();
}

QStringList DeviceDetailDialog::values() const {
    QStringList out;
    for (KitLabel* label : values_)
        out << label->text();
    return out;
}

// Builds the whole content from device_, first in the constructor and again after a rename. To
// show a changed device, set device_ and call this.
void DeviceDetailDialog::fill() {
    const S s = LocaleScope::of(this);
    auto* column = static_cast<QVBoxLayout*>(content_->layout());
    clearLayout(column);
    // The old labels go away with the cleared layout, so the pointers to them are dropped here;
    // name_ is set again below in each run.
    values_.clear();
    warning_ = nullptr;
    column->setSpacing(8);

    auto* header = new QHBoxLayout();
    header->setSpacing(10);
    header->addWidget(new IconTile(devicePlatformIcon(device_.platform), 34, 16, content_));
    name_ = plainLabel(device_.name.isEmpty() ? QStringLiteral("—") : device_.name, 14,
                       QFont::DemiBold, kit_colors::textPrimary, content_);
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(name_, 1);
    if (isSelf_)
        header->addWidget(new Pill(s.accountDeviceCurrent(), kit_colors::accent, content_));
    auto* renameButton =
        iconButton(QStringLiteral("pencil"), s.accountDeviceRenameTitle(), content_);
    renameButton->setOnClicked([this] { rename(); });
    header->addWidget(renameButton);
    column->addLayout(header);
    column->addSpacing(4);

    // Both dates are compared with the same moment, so their relative texts cannot disagree.
    const QDateTime now = Clock::instance().now();
    const bool zh = chinese(this);
    // A value that is missing and one that is present but empty both show as a dash.
    const auto orDash = [](const std::optional<QString>& v) {
        return v && !v->isEmpty() ? *v : QStringLiteral("—");
    };
    const QList<QPair<QString, QString>> rows = {
        {s.accountDeviceFieldPlatform(), devicePlatformLabel(s, device_.platform)},
        {s.accountDeviceFieldAppVersion(), orDash(device_.appVersion)},
        {s.accountDeviceFieldLastIp(), orDash(device_.lastIp)},
        {s.accountDeviceFieldCreatedAt(), absoluteWithRelative(device_.createdAt, now, zh)},
        {s.accountDeviceFieldLastSeenAt(), absoluteWithRelative(device_.lastSeenAt, now, zh)},
    };
    for (const auto& [label, value] : rows) {
        auto* line = new QHBoxLayout();
        auto* key = plainLabel(label, 12, QFont::Normal, kit_colors::textMuted, content_);
        key->setFixedWidth(96);
        line->addWidget(key);
        auto* shown = plainLabel(value, 12, QFont::Medium, kit_colors::textPrimary, content_);
        shown->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        line->addWidget(shown, 1);
        // Only the labels from this loop are collected; the device id below has its own line and
        // is not part of values().
        values_.append(shown);
        column->addLayout(line);
    }
    auto* idLine = new QHBoxLayout();
    auto* idKey =
        plainLabel(s.accountDeviceFieldId(), 11, QFont::Normal, kit_colors::textMuted, content_);
    idKey->setFixedWidth(72);
    idLine->addWidget(idKey);
    auto* id = plainLabel(device_.deviceId, 11, QFont::Normal, kit_colors::textSecondary, content_);
    id->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    idLine->addWidget(id, 1);
    auto* copy = iconButton(QStringLiteral("copy"), QString(), content_);
    copy->setOnClicked([this] { copyDeviceId(); });
    idLine->addWidget(copy);
    column->addLayout(idLine);

    // The warning appears just for the device the user is on. The delete dialog repeats the same
    // text before the deletion.
    if (isSelf_) {
        auto* warning = new AccountCard(content_);
        auto* text = plainLabel(s.accountDeviceDeleteCurrentWarning(), 11.5, QFont::Normal,
                                errorColor, warning);
        text->setWordWrap(true);
        warning->body()->setContentsMargins(10, 8, 10, 8);
        warning->body()->addWidget(text);
        column->addWidget(warning);
        warning_ = warning;
    }
    auto* remove =
        new KitButton(KitButtonVariant::destructive, s.accountDeviceDeleteAction(), content_);
    // The button variable has the same name as the method, so the call needs this-> to reach the
    // method.
    remove->setOnClicked([this] { this->remove(); });
    column->addSpacing(4);
    column->addWidget(remove);
    showAddedChildren(content_);
}

// The copied text is the full id, even where the label has no room to show all of it. The toast
// needs an open dialog, the clipboard does not.
void DeviceDetailDialog::copyDeviceId() {
    QGuiApplication::clipboard()->setText(device_.deviceId);
    if (isOpen())
        showSectionToast(this, Toast{LocaleScope::of(this).apiServiceCopied(), std::nullopt,
                                     ToastVariant::primary, 2000});
}

void DeviceDetailDialog::rename() {
    showRenameDeviceDialog(this, auth_, device_,
                           whileOpen(this, [this](const CloudDevice& renamed) {
                               // The service's reply replaces the copy before fill() reads it, and
                               // a later rename or deletion from this dialog then starts from the
                               // new data. The dialog does not listen to the model; the reload is
                               // for the lists behind it.
                               device_ = renamed;
                               fill();
                               if (reload_)
                                   reload_();
                           }));
}

void DeviceDetailDialog::remove() {
    // Cancelling the deletion leaves this dialog open. After a deletion the reload runs before
    // close(), while the member holding it can still be used.
    showDeleteDeviceDialog(this, auth_, device_, isSelf_, whileOpen(this, [this](bool deleted) {
                               if (!deleted)
                                   return;
                               if (reload_)
                                   reload_();
                               close();
                           }));
}

// ---- rename -------------------------------------------------------------------------------------

RenameDeviceDialog::RenameDeviceDialog(CloudAuthService& auth, const CloudDevice& device,
                                       std::function<void(const CloudDevice&)> onRenamed,
                                       QWidget* parent)
    : NameEditDialog(LocaleScope::of(parent).accountDeviceRenameTitle(), device.name,
                     kMaxDeviceNameLength, LocaleScope::of(parent).accountDeviceRenameInvalid(),
                     parent),
      auth_(auth),
      device_(device),
      onRenamed_(std::move(onRenamed)) {}

// The request names the device by its id field, while deviceId is the one compared with this
// device and shown to the user.
void RenameDeviceDialog::send(const QString& name) {
    auth_.renameDevice(device_.id, name, whileOpen(this, [this](CloudResult<CloudDevice> r) {
                           // A failure goes to the base class and skips the close below, so the
                           // callback is not run.
                           if (!r.ok())
                               return failed(r.error);
                           // The callback is copied first because the dialog may not outlive
                           // close(). After that the code uses just the copy and the reply, which
                           // belongs to this lambda.
                           auto done = onRenamed_;
                           close();
                           if (done)
                               done(*r.value);
                       }));
}

// ---- delete -------------------------------------------------------------------------------------

DeleteDeviceDialog::DeleteDeviceDialog(CloudAuthService& auth, const CloudDevice& device,
                                       bool isSelf, std::function<void(bool)> onResult,
                                       QWidget* parent)
    : AccountDialog(LocaleScope::of(parent).accountDeviceDeleteConfirmTitle(), parent),
      auth_(auth),
      device_(device),
      onResult_(std::move(onResult)) {
    const S s = LocaleScope::of(parent);
    // For the user's own device the text is the question, a space and the warning. The flag has no
    // other effect here, so it is not stored.
    QString text = s.accountDeviceDeleteConfirmDesc();
    if (isSelf)
        text += u' ' + s.accountDeviceDeleteCurrentWarning();
    desc_ = plainLabel(text, 13, QFont::Normal, kit_colors::textSecondary, this);
    desc_->setWordWrap(true);
    body()->addWidget(desc_);
    error_ = errorLabel(this);
    body()->addWidget(error_);
    cancel_ = new KitButton(KitButtonVariant::outline, s.cancel(), this);
    cancel_->setOnClicked([this] { cancel(); });
    confirm_ = new KitButton(KitButtonVariant::destructive, s.confirm(), this);
    confirm_->setOnClicked([this] { confirm(); });
    body()->addLayout(buttonPair(cancel_, confirm_));
    // Sets the starting state: no error text and both buttons enabled.
    refresh();
}

QString DeleteDeviceDialog::description() const {
    return desc_->text();
}

// Brings the widgets in line with busy_ and errorText_, so it has to be called after either one
// changes.
void DeleteDeviceDialog::refresh() {
    showError(error_, errorText_);
    cancel_->setEnabled(!busy_);
    confirm_->setEnabled(!busy_);
}

// While a deletion is running its outcome is still open, so a cancel is ignored. The check is
// needed besides the disabled button because this method can be called directly.
void DeleteDeviceDialog::cancel() {
    if (busy_)
        return;
    auto done = onResult_;
    close();
    if (done)
        done(false);
}

// Sends one deletion at a time: busy_ turns a second call away until the first has failed. The
// error of an earlier try is cleared before the new request goes out.
void DeleteDeviceDialog::confirm() {
    if (busy_)
        return;
    busy_ = true;
    errorText_.reset();
    refresh();
    auth_.deleteDevice(device_, whileOpen(this, [this](CloudResult<Nothing> r) {
                           if (!r.ok()) {
                               // Only a failure ends the busy state. The dialog then shows the
                               // error with both buttons enabled, so the user can try again or
                               // cancel; after a success it closes while still busy.
                               busy_ = false;
                               errorText_ = cloudFailureText(LocaleScope::of(this), r.error);
                               return refresh();
                           }
                           // The same order as in the rename dialog: copy the callback, close,
                           // then report, so the receiver runs after this dialog has been closed.
                           auto done = onResult_;
                           close();
                           if (done)
                               done(true);
                       }));
}

// ---- openers ------------------------------------------------------------------------------------

DeviceManageAllDialog* showDeviceManageAllDialog(QWidget* context,
                                                 std::shared_ptr<DeviceListModel> model) {
    auto* dialog = new DeviceManageAllDialog(std::move(model), context);
    dialog->open(context, 460, true, 560);
    return dialog;
}

DeviceDetailDialog* showDeviceDetailDialog(QWidget* context, CloudAuthService& auth,
                                           const CloudDevice& device, bool isSelf,
                                           ReloadAction reload) {
    // The dialog copies the device, so the caller's reference has to last just for this call. The
    // reload action may be empty, as the dialog tests it before use.
    auto* dialog = new DeviceDetailDialog(auth, device, isSelf, std::move(reload), context);
    dialog->open(context, 400);
    return dialog;
}

RenameDeviceDialog* showRenameDeviceDialog(QWidget* context, CloudAuthService& auth,
                                           const CloudDevice& device,
                                           std::function<void(const CloudDevice&)> onRenamed) {
    // The current name in the device is what the edit field's base dialog is given to start from.
    auto* dialog = new RenameDeviceDialog(auth, device, std::move(onRenamed), context);
    dialog->open(context, 360);
    return dialog;
}

DeleteDeviceDialog* showDeleteDeviceDialog(QWidget* context, CloudAuthService& auth,
                                           const CloudDevice& device, bool isSelf,
                                           std::function<void(bool)> onResult) {
    // An empty result callback is allowed; the dialog checks it before each call.
    auto* dialog = new DeleteDeviceDialog(auth, device, isSelf, std::move(onResult), context);
    dialog->open(context, 380);
    return dialog;
}

}  // namespace velmora
