// What the user must learn about the client's secrets: once, that they are kept in the private
// file because no system keyring answers; and each time a client feature could not keep or read
// its secret. Held until a window takes them.
#pragma once

#include "models/screen_links.h"

namespace velmora {

class SecretNotices final : public SecretNoticeSource {
    Q_OBJECT

public:
    static SecretNotices& instance();
    static void resetForTests();

    // Follows where the credential store keeps secrets; later calls do nothing.
    void attach();
    void report(SecretNoticeKind kind, const QString& reason);
    QList<SecretNotice> takePending() override;

private:
    void onPlaceChanged();

    bool attached_ = false;
    QList<SecretNotice> pending_;
};

// The main window's notices: attaches the service and hands it to the window.
void installSecretNotices(HomeLinks& links);

}  // namespace velmora
