// The quick popup's UI instance: the second instance of the client, run by the host in the popup
// window. It has its own texts and theme, set from each payload, and shows one opening at a time.
// It reaches neither the engine nor the log file, the preference store or the plug-ins.
#pragma once

#include "models/quick_download_form.h"
#include "models/quick_popup_json.h"
#include "platform/host_context.h"
#include "popup/popup_shell.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace velmora {

class I18nInstance;
class LocaleScope;
class VelmThemeScope;

class QuickPopupApp final : public QWidget {
    Q_OBJECT

public:
    // Fills `host.mainWindow` and answers "velmora/popup_child" on `host.messenger`.
    explicit QuickPopupApp(const HostContext& host);
    ~QuickPopupApp() override;

    static constexpr QRgb kBlankColor = 0xFF202020;

    const std::optional<QuickPopupPayload>& payload() const { return payload_; }
    int generation() const { return generation_; }
    PopupShell* shell() const { return shell_; }
    I18nInstance& texts() const { return *i18n_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onCall(const QString& method, const QVariant& args, MethodReply reply);
    void apply(const QuickPopupPayload& payload);

    HostContext host_;
    I18nInstance* i18n_;
    LocaleScope* locale_ = nullptr;
    VelmThemeScope* theme_ = nullptr;
    std::optional<QuickPopupPayload> payload_;
    int generation_ = 0;
    QuickDownloadFormController controller_;
    QPointer<PopupShell> shell_;
};

// Starts the popup instance on the host's window and messenger.
QuickPopupApp* startQuickPopupApp(const HostContext& host);

}  // namespace velmora
