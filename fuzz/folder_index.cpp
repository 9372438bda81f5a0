// The folder-index reader over any page a server may send. Whatever it keeps must be a direct
// child of the page on the same origin, without a query.
#include "media/folder_index.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    const QUrl page(QStringLiteral("http://fuzz.test/pub/files/"));
    const auto index = velmora::engine::parseFolderIndex(html, page);
    for (const velmora::engine::IndexLink& link : index.links) {
        require(link.url.scheme() == page.scheme() && link.url.host() == page.host());
        require(!link.url.hasQuery() && !link.url.hasFragment());
        QString rest = link.url.path(QUrl::FullyEncoded).mid(page.path().size());
        require(link.url.path(QUrl::FullyEncoded).startsWith(page.path()) && !rest.isEmpty());
        if (link.folder)
            rest.chop(1);
        require(!rest.isEmpty() && !rest.contains(QLatin1Char('/')));
        require(link.size >= 0 && (!link.folder || link.size == 0));
    }
    return 0;
}
