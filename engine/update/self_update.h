// The application's own updates: the check against the signed update feed of the chosen
// channel, the package fetched into "<data>/updates/" and checked, velmora_updater started over
// the installation folder with the application ending for it, and the failure marker it may
// leave behind.
#pragma once

#include "bindings/messages.h"
#include "update/installation.h"
#include "update/package_download.h"
#include "update/signed_feed.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora::engine {

class Engine;

class SelfUpdateService {
public:
    explicit SelfUpdateService(Engine& engine);
    ~SelfUpdateService();  // stops a running download

    void handle(const bindings::CheckForUpdate& m);
    void handle(const bindings::DownloadUpdate& m);
    void handle(const bindings::InstallUpdate& m);
    void handle(const bindings::RequestUpdateFailureMarker& m);

private:
    // What the last check offered.
    struct Offer {
        std::string version;
        UpdatePackage package;
        Installation installation;
    };
    // The package fetched and checked for an offer.
    struct Staged {
        std::string path;
        Offer offer;
    };

    void postFailure(const QString& version, const QString& error);

    Engine& engine_;
    std::optional<Offer> offer_;
    std::optional<Staged> staged_;
    std::unique_ptr<PackageDownload> download_;
};

// The newest release on the feed above `current` with a package for this machine and
// installation: "tar.gz" or "zip" for a folder, "deb" first for a Debian package.
std::optional<std::pair<UpdateRelease, UpdatePackage>> newestUpdate(const UpdateFeed& feed,
                                                                    const std::string& current,
                                                                    Installation::Kind kind);

// The user's part of a failure marker: the text after its first line, which names the kind.
QString failureMarkerMessage(const QString& marker);

}  // namespace velmora::engine
