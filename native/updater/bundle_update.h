// The application bundle update: a gzip-compressed tar archive whose bundle replaces the
// installed one, then the application is opened again.
#pragma once

#include <string>

#include "update_context.h"

namespace velmora::updater {

// Unpacks the gzip-compressed tar archive into "folder" (see unpackTar). Throws UpdaterError (Io).
void unpackTarGz(const std::string& tarPath, const std::string& folder);

// Puts "newBundle" at "installed". The new bundle is first moved (or copied with cp -a) beside
// the installed one, then the installed one is renamed aside, the new one renamed into its place
// and the old one removed; on failure the old one is put back. Throws UpdaterError.
void replaceBundle(const std::string& newBundle, const std::string& installDir,
                   const std::string& bundleName, const UpdateContext& context);

// The mode macos-app. Throws UpdaterError.
void run_macos_app(const std::string& tarPath, const std::string& bundleName,
                   const std::string& installDir, const UpdateContext& context);

}  // namespace velmora::updater
