/*
 * Checks the text functions behind the download options, mostly with tables of input and expected
 * output in which nullptr stands for no result. Site logins live in one JSON text: it is parsed
 * into an ordered list, searched, and edited by functions that take the stored text and return the
 * new one. Links and typed addresses are both reduced to a key of that store, and the two ways
 * must agree or a saved login would not be found. The other tests cover proxy choices, user agent
 * presets and the cleaning of file names.
 */
#include "models/download_options.h"
#include "print_qt.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(SiteAuth, ParseIgnoresWhatIsNotAnEntry) {
    // The last two are valid JSON but not objects, and they too read as an empty store.
    for (const char* text : {"", "   ", "not json", "[1]", "\"x\""}) {
        EXPECT_TRUE(parseSiteAuthStore(QString::fromUtf8(text)).isEmpty()) << text;
    }
    // Three of the four members are kept: "num" is dropped because its value is not an object,
    // while n.org stays although its fields have the wrong types. The keys are not in sorted order
    // on purpose, as a QJsonObject would return them sorted.
    const SiteAuthStore store = parseSiteAuthStore(
        R"({"z.com":{"user":"zed","pass":"p1"},"num":5,"a.com:8443":{"user":"al"},)"
        R"("n.org":{"user":7,"pass":null}})");
    ASSERT_EQ(store.size(), 3);
    EXPECT_EQ(store[0].first, "z.com");  // stored order
    EXPECT_EQ(store[1].second, (SiteCredential{"al", ""}));
    // A number and a null both read as empty text.
    EXPECT_EQ(store[2].second, (SiteCredential{"", ""}));
}

TEST(SiteAuth, FilterSortsAndMatchesEveryTerm) {
    // One password contains "bob", which is also another entry's user, so a search that looked
    // into passwords would find two entries.
    const SiteAuthStore store = parseSiteAuthStore(
        R"({"files.example.com":{"user":"Alice","pass":"secret-bob"},)"
        R"("b.net":{"user":"bob","pass":"x"},"a.org":{"user":"carol","pass":"y"}})");
    auto keys = [](const SiteAuthStore& s) {
        QStringList out;
        for (const auto& e : s)
            out << e.first;
        return out;
    };
    EXPECT_EQ(keys(filterSiteAuth(store, "   ")),
              (QStringList{"a.org", "b.net", "files.example.com"}));
    // Case is ignored, and the two terms may match different parts of an entry: one the site, the
    // other the user.
    EXPECT_EQ(keys(filterSiteAuth(store, "EXAMPLE alice")), QStringList{"files.example.com"});
    EXPECT_EQ(keys(filterSiteAuth(store, "bob")), QStringList{"b.net"});  // passwords not searched
    // The terms match two different entries, and no single entry has both.
    EXPECT_TRUE(filterSiteAuth(store, "example carol").isEmpty());
}

TEST(SiteAuth, SiteKeyFromUrl) {
    // The host is lowercased and a port is dropped when it is the default of the link's own
    // scheme: 443 goes for https but stays for http.
    const std::pair<const char*, const char*> cases[] = {
        {"https://FILES.Example.COM:443/a", "files.example.com"},
        {"https://FILES.Example.COM:8443/a", "files.example.com:8443"},
        {"  http://host:80/x  ", "host"},
        {"http://host:443/x", "host:443"},
        {"ftp://host/x", nullptr},
        {"http:///x", nullptr},
        {"http://bad host/", nullptr},
    };
    for (const auto& [url, key] : cases) {
        const auto got = siteKeyFromUrl(QString::fromUtf8(url));
        // A null key needs its own branch: fromUtf8 would turn it into an empty string, which is
        // not equal to an empty optional.
        if (key) {
            EXPECT_EQ(got, QString::fromUtf8(key)) << url;
        } else {
            EXPECT_FALSE(got.has_value()) << url;
        }
    }
}

TEST(ProxyChoice, Urls) {
    EXPECT_EQ(proxyUrlFromChoice(TaskProxyChoice::followGlobal, "http://g", "x"), "");
    EXPECT_EQ(proxyUrlFromChoice(TaskProxyChoice::direct, "http://g", "x"), "direct://");
    EXPECT_EQ(proxyUrlFromChoice(TaskProxyChoice::system, "http://g", "x"), "system://");
    // Without a global address the result is empty; the custom text is not used in its place.
    EXPECT_EQ(proxyUrlFromChoice(TaskProxyChoice::globalManual, "", "x"), "");
    EXPECT_EQ(proxyUrlFromChoice(TaskProxyChoice::custom, "", "  socks5://h:1 "), "socks5://h:1");
}

TEST(UserAgentPresets, Detect) {
    // The texts sites see, spelled out.
    const std::pair<const char*, const char*> pinned[] = {
        {"chrome",
         "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/145.0.0.0 Safari/537.36"},
        {"firefox",
         "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:147.0) Gecko/20100101 Firefox/147.0"},
        {"edge",
         "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/145.0.0.0 Safari/537.36 Edg/145.0.3800.70"},
        {"safari",
         "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "Version/18.3.1 Safari/605.1.15"},
    };
    EXPECT_EQ(detectUaPreset(""), "default");
    // The loop indexes both arrays, so a difference in size must stop the test here. The order of
    // the presets is checked too.
    ASSERT_EQ(kUserAgentPresets.size(), std::size(pinned));
    for (size_t i = 0; i < std::size(pinned); ++i) {
        EXPECT_STREQ(kUserAgentPresets[i].key, pinned[i].first);
        EXPECT_STREQ(kUserAgentPresets[i].userAgent, pinned[i].second);
        // The edge text begins with the whole chrome text, so detection has to compare complete
        // strings; a prefix match could report edge as chrome.
        EXPECT_EQ(detectUaPreset(QString::fromLatin1(pinned[i].second)),
                  QString::fromLatin1(pinned[i].first));
    }
    // One trailing space is enough to make a preset's text custom.
    EXPECT_EQ(detectUaPreset(QString::fromLatin1(kUserAgentPresets[3].userAgent) + " "), "custom");
    EXPECT_EQ(detectUaPreset("curl/8.0"), "custom");
}

TEST(TaskFileName, NeverCarriesAPathOrControlCharacters) {
    // Separators become underscores, and the dots around them stay because without a separator
    // they are just part of a name. A name of nothing but dots and spaces becomes empty. Control
    // characters are dropped, 0x7f and 0x85 included, while the printable rest of an escape
    // sequence remains.
    const std::vector<std::pair<QString, QString>> cases = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"..", ""},
        {" . ", ""},
        {"a\\b/c.txt", "a_b_c.txt"},
        {QString("na") + QChar(0) + "me" + QChar(0x1b) + "[31m" + QChar(0x7f) + QChar(0x85) +
             ".txt",
         "name[31m.txt"},
        {"line\nbreak.txt", "linebreak.txt"},
        {"  spaced name.zip ", "spaced name.zip"},
        {"a..b.zip", "a..b.zip"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(safeTaskFileName(in), want) << in.toStdString();
}

TEST(SiteAuth, TypedSitesReadAsWebAddresses) {
    // Without a scheme both 80 and 443 count as default ports and are dropped. With one, just that
    // scheme's port is, so http with 443 keeps it. Login, path, query and fragment are cut off.
    const std::pair<const char*, const char*> cases[] = {
        {"Example.com:443/x", "example.com"},
        {"example.com:80", "example.com"},
        {"user:pw@Example.COM:8443/path?q#f", "example.com:8443"},
        {"https://a.org:443", "a.org"},
        {"http://a.org:443", "a.org:443"},
        {"  ", nullptr},
        {"http://", nullptr},
    };
    for (const auto& [typed, key] : cases) {
        const auto got = normalizeSiteKey(QString::fromUtf8(typed));
        if (key) {
            EXPECT_EQ(got, QString::fromUtf8(key)) << typed;
        } else {
            EXPECT_FALSE(got.has_value()) << typed;
        }
    }
    // The key of a typed site matches the key of a link to it.
    EXPECT_EQ(normalizeSiteKey("Example.com:443/x"), siteKeyFromUrl("https://example.com/y"));
}

TEST(SiteAuth, SaveKeepsOrderAndForeignMembersDeleteLeavesTheRest) {
    const QString stored = R"({"b.com":{"pass":"old","user":"u","extra":1},"x":5})";
    // The entry is replaced as a whole at its old place, so its "extra" member goes. The member
    // "x", which is not a login, is carried over.
    EXPECT_EQ(siteAuthWithEntry(stored, "b.com", "bob", "pw"),
              R"({"b.com":{"user":"bob","pass":"pw"},"x":5})");
    EXPECT_EQ(
        siteAuthWithEntry(stored, "a.com", "al", ""),
        R"({"b.com":{"pass":"old","user":"u","extra":1},"x":5,"a.com":{"user":"al","pass":""}})");
    // An empty stored text counts as an empty store, unlike the undecodable texts below.
    EXPECT_EQ(siteAuthWithEntry("", "a.com", "al", "p"), R"({"a.com":{"user":"al","pass":"p"}})");
    EXPECT_EQ(siteAuthWithoutEntry(stored, "b.com"), R"({"x":5})");
    // An undecodable stored value is never overwritten.
    for (const char* bad : {"not json", "[1]", "\"x\""}) {
        EXPECT_FALSE(siteAuthWithEntry(bad, "a.com", "u", "p").has_value()) << bad;
        EXPECT_FALSE(siteAuthWithoutEntry(bad, "a.com").has_value()) << bad;
    }
}
