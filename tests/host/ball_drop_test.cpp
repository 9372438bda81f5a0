/*
 * Checks how dragged data becomes a payload of a kind and its values, and which drags are refused.
 * Local files give paths, while other links and plain text both give the kind "text". The 4096
 * limit on text applies to its UTF-8 bytes.
 */
#include "ball_drop.h"

#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace velmora::host {
namespace {

// An empty argument sets no format at all, so mimeWith({}) stands for a drag that offers nothing.
std::unique_ptr<QMimeData> mimeWith(const QList<QUrl>& urls, const QString& text = {}) {
    auto mime = std::make_unique<QMimeData>();
    if (!urls.isEmpty())
        mime->setUrls(urls);
    if (!text.isEmpty())
        mime->setText(text);
    return mime;
}

TEST(BallDrop, PayloadKinds) {
    struct Case {
        const char* name;
        std::unique_ptr<QMimeData> mime;
        std::optional<BallDropPayload> expected;
    };
    // File paths come out decoded, with the space kept, while a web link keeps its encoded %20. A
    // link also wins over text offered beside it.
    Case cases[] = {
        {"two files",
         mimeWith({QUrl::fromLocalFile("/tmp/a.torrent"), QUrl::fromLocalFile("/tmp/b c.txt")}),
         BallDropPayload{"files", {"/tmp/a.torrent", "/tmp/b c.txt"}}},
        {"a link from a browser", mimeWith({QUrl("https://example.com/a b.zip")}, "ignored"),
         BallDropPayload{"text", {"https://example.com/a%20b.zip"}}},
        {"plain text", mimeWith({}, "see http://x.y/z"),
         BallDropPayload{"text", {"see http://x.y/z"}}},
        {"nothing usable", mimeWith({}), std::nullopt},
    };
    for (auto& c : cases)
        EXPECT_EQ(ballDropPayload(*c.mime), c.expected) << c.name;
}

TEST(BallDrop, ImageOnlyIsNotAccepted) {
    QMimeData mime;
    mime.setImageData(QVariant());
    mime.setData("image/png", QByteArray("png"));
    EXPECT_FALSE(ballAcceptsDrag(mime));
    EXPECT_FALSE(ballDropPayload(mime));
    EXPECT_TRUE(ballAcceptsDrag(*mimeWith({}, "x")));
}

TEST(BallDrop, ByteLimitCountsUtf8) {
    // "é" is two UTF-8 bytes: 2048 of them are exactly at the limit.
    EXPECT_TRUE(ballDropPayload(*mimeWith({}, QString(2048, QChar(0xE9)))));
    // 2048 × 2 + 1 = 4097 bytes is refused although it is only 2049 characters.
    EXPECT_FALSE(ballDropPayload(*mimeWith({}, QString(2048, QChar(0xE9)) + "x")));
    EXPECT_TRUE(ballDropPayload(*mimeWith({}, QString(4096, 'a'))));
    EXPECT_FALSE(ballDropPayload(*mimeWith({}, QString(4097, 'a'))));
}

}  // namespace
}  // namespace velmora::host
