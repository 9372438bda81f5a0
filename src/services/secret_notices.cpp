/*
 * Queues notices about secrets until a window takes them. Attaching connects to the credential
 * store's place changes and then looks at the current place once; a place other than the keyring
 * queues the kept-in-file notice unless the user was already told. That fact is stored in the
 * key-value store when the notice is taken, not when it is queued.
 */
#include "services/secret_notices.h"

#include "base/kv_store.h"
#include "platform/credential_store.h"

#include <algorithm>
#include <memory>

namespace velmora {

namespace {

// Set once the private-file notice was shown; cleared when secrets are in a keyring again, so
// that a later fall-back is told once more.
const QString kShownKey = QStringLiteral("secrets_file_notice_shown");

std::unique_ptr<SecretNotices>& slot() {
    static std::unique_ptr<SecretNotices> notices;
    return notices;
}

}  // namespace

SecretNotices& SecretNotices::instance() {
    if (!slot())
        slot() = std::make_unique<SecretNotices>();
    return *slot();
}

void SecretNotices::resetForTests() {
    slot().reset();
}

void SecretNotices::attach() {
    if (attached_)
        return;
    attached_ = true;
    connect(&CredentialStore::instance(), &CredentialStore::placeChanged, this,
            &SecretNotices::onPlaceChanged);
    // The signal reports later changes; this call covers a place that was settled before
    // attaching.
    onPlaceChanged();
}

void SecretNotices::onPlaceChanged() {
    const std::optional<SecretPlace> place = CredentialStore::instance().place();
    // No place is known yet, so there is nothing to tell.
    if (!place)
        return;
    KvStore& kv = KvStore::instance();
    if (*place == SecretPlace::keyring) {
        if (kv.getBool(kShownKey))
            kv.remove(kShownKey);
        return;
    }
    // A queued notice has not set the key yet, so the queue is searched too; otherwise two changes
    // before a window takes the first would queue it twice.
    const bool told = kv.getBool(kShownKey).value_or(false) ||
                      std::any_of(pending_.cbegin(), pending_.cend(), [](const SecretNotice& n) {
                          return n.kind == SecretNoticeKind::keptInFile;
                      });
    if (!told)
        report(SecretNoticeKind::keptInFile, {});
}

void SecretNotices::report(SecretNoticeKind kind, const QString& reason) {
    pending_.append({kind, reason});
    emit pending();
}

QList<SecretNotice> SecretNotices::takePending() {
    // Empties the queue and returns its old content in one step, so each notice is handed out
    // once.
    const QList<SecretNotice> taken = std::exchange(pending_, {});
    for (const SecretNotice& notice : taken) {
        if (notice.kind == SecretNoticeKind::keptInFile)
            KvStore::instance().setBool(kShownKey, true);
    }
    return taken;
}

void installSecretNotices(HomeLinks& links) {
    SecretNotices& notices = SecretNotices::instance();
    notices.attach();
    links.secretNotices = &notices;
}

}  // namespace velmora
