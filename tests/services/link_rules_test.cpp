#include "base/link_rules.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(LinkRules, MagnetInfoHash) {
    const QString hex = QStringLiteral("c12fe1c06bba254a9dc9f519b335aa7c1367a88a");
    struct Case {
        const char* name;
        QString link;
        std::optional<QString> hash;
    };
    for (const Case& c : {
             Case{"hex", QStringLiteral("magnet:?xt=urn:btih:") + hex + "&dn=x", hex},
             Case{"upper-case hex and prefix",
                  QStringLiteral("MAGNET:?xt=urn:BTIH:") + hex.toUpper(), hex},
             Case{"base32", QStringLiteral("magnet:?xt=urn:btih:YEX6DQDLXISUVHOJ6UM3GNNKPQJWPKEK"),
                  hex},
             Case{"escaped topic", QStringLiteral("magnet:?dn=a&xt=urn%3Abtih%3A") + hex, hex},
             Case{"second topic", QStringLiteral("magnet:?xt.1=urn:sha1:abc&xt.2=urn:btih:") + hex,
                  hex},
             Case{"v2 multihash", QStringLiteral("magnet:?xt=urn:btmh:1220") + hex + hex.left(24),
                  hex + hex.left(24)},
             Case{"escapes only", QStringLiteral("magnet:%ff%fe%00"), std::nullopt},
             Case{"no topic", QStringLiteral("magnet:?dn=name&tr=udp://t"), std::nullopt},
             Case{"short hash", QStringLiteral("magnet:?xt=urn:btih:") + hex.left(39),
                  std::nullopt},
             Case{"not hex", QStringLiteral("magnet:?xt=urn:btih:") + hex.left(39) + "g",
                  std::nullopt},
             Case{"bad base32",
                  QStringLiteral("magnet:?xt=urn:btih:YEX6DQDLXISUVHOJ6UM3GNNKPQJWPKE1"),
                  std::nullopt},
             Case{"multihash of another kind",
                  QStringLiteral("magnet:?xt=urn:btmh:1320") + hex + hex.left(24), std::nullopt},
             Case{"web link", QStringLiteral("https://example.com/?xt=urn:btih:") + hex,
                  std::nullopt},
             Case{"over the cap",
                  QStringLiteral("magnet:?xt=urn:btih:") + hex +
                      "&dn=" + QString(kMaxLinkLength, u'a'),
                  std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(magnetInfoHash(c.link), c.hash);
        EXPECT_EQ(isValidMagnetLink(c.link), c.hash.has_value());
    }
}

}  // namespace
}  // namespace velmora
