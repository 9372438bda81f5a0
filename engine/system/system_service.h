// Configuration, desktop integration, diagnostics and local pairing: the requests that are
// not about transfers. Where this engine has nothing to offer, the answer says so in words the user
// can read.
#pragma once

#include "bindings/messages.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

namespace velmora::engine {

class Engine;

class SystemService {
public:
    explicit SystemService(Engine& engine) : engine_(engine) {}

    void handle(const bindings::SaveConfig& m);
    void handle(const bindings::RequestConfig& m);
    void handle(const bindings::SetUrlProtocol& m);
    void handle(const bindings::CheckUrlProtocol& m);
    void handle(const bindings::SetFileAssociation& m);
    void handle(const bindings::CheckFileAssociation& m);
    void handle(const bindings::UpdateTrackerSubscription& m);
    void handle(const bindings::UpdateEd2kServerSubscription& m);
    void handle(const bindings::DetectSystemProxy& m);
    void handle(const bindings::TestProxyConnection& m);
    void handle(const bindings::OpenFile& m);
    void handle(const bindings::RevealFile& m);
    void handle(const bindings::CopyPathToClipboard& m);
    void handle(const bindings::RunDiagnostics& m);
    void handle(const bindings::RepairNmhRegistration& m);
    void handle(const bindings::RestartNativeListener& m);
    void handle(const bindings::LinkCommand& m);

    // At start: the per-user desktop entry and the browser host manifests, on a worker.
    void registerWithDesktop();

private:
    void refreshTrackers();
    // The body of the subscribed address `url` read into entries; nothing, with the reason, when
    // it is not a list of the kind.
    using ListReader =
        std::function<std::optional<QStringList>(const QString& url, const std::string&, QString*)>;
    // Fetches every address of the list in `urlsKey` (at most `maxBytes` each), keeps the
    // entries found joined by `joiner` in `cacheKey` with the time in `updatedKey`, and answers
    // with a `Result`.
    template <class Result>
    void refreshSubscription(const char* urlsKey, const char* cacheKey, const char* updatedKey,
                             QChar joiner, size_t maxBytes, ListReader readList);
    // Reports whether we are the desktop's handler, after claiming or releasing it.
    enum class HandlerChange { none, claim, release };
    void checkScheme(const QString& protocol, HandlerChange change);
    void checkTorrentAssociation(HandlerChange change);

    Engine& engine_;
};

// Builds the reveal program's arguments: the configured command with "{path}" replaced, or the
// path appended when the command has no placeholder. Empty when the command is blank.
std::vector<std::string> revealCommand(const QString& configured, const QString& path);

}  // namespace velmora::engine
