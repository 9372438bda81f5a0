// The feeds the RSS tests read, RSS 2.0 and Atom; they also seed the feed reader's fuzz target.
#pragma once

#include <string>
#include <vector>

namespace velmora::test {

// One item per title, its enclosure at `fileUrlPrefix` + title, 1000 bytes, published
// 2023-11-14 22:13:20 UTC.
inline std::string rssFeedXml(const std::string& fileUrlPrefix,
                              const std::vector<std::string>& titles) {
    std::string xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Shows</title>";
    for (const std::string& title : titles) {
        xml += "<item><title>" + title + "</title><guid>" + title + "</guid><enclosure url=\"" +
               fileUrlPrefix + title +
               "\" length=\"1000\" type=\"application/x-test\"/>"
               "<pubDate>Tue, 14 Nov 2023 22:13:20 GMT</pubDate></item>";
    }
    return xml + "</channel></rss>";
}

// The same items as Atom entries: an enclosure link, a page link, an id and a publication time.
inline std::string atomFeedXml(const std::string& fileUrlPrefix,
                               const std::vector<std::string>& titles) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title type=\"text\">Shows</title>";
    for (const std::string& title : titles) {
        xml += "<entry><title>" + title + "</title><id>urn:x:" + title + "</id><link href=\"" +
               fileUrlPrefix + "page/" + title + "\"/><link rel=\"enclosure\" href=\"" +
               fileUrlPrefix + title +
               "\" length=\"1000\"/><published>2023-11-14T22:13:20Z</published></entry>";
    }
    return xml + "</feed>";
}

}  // namespace velmora::test
