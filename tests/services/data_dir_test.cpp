/*
 * Checks how the data folder is picked from the environment: VELMORA_DATA_DIR first, then an
 * absolute XDG_DATA_HOME, then a default below HOME. The table sets all three variables for each
 * case, so the settings of the machine running the tests do not matter.
 */
#include "base/data_dir.h"
#include "support/scoped_env.h"

#include <QDir>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(DataDir, OverrideThenXdgThenTheHomeDefault) {
    struct Case {
        const char* name;
        const char* override_;
        const char* xdg;
        const char* home;
        QString expected;
    };
#if defined(Q_OS_MACOS)
    // GTEST_SKIP returns from the test, so the cases below do not run on macOS.
    GTEST_SKIP() << "the Linux rule";
#endif
    for (const Case& c : {
             Case{"override wins", "/srv/velm data", "/xdg", "/home/u", "/srv/velm data"},
             Case{"xdg", "", "/xdg/data", "/home/u", "/xdg/data/velmora"},
             Case{"relative xdg is ignored", "", "rel/data", "/home/u",
                  "/home/u/.local/share/velmora"},
             Case{"home default", "", "", "/home/u", "/home/u/.local/share/velmora"},
             Case{"no home", "", "", "", ""},
             Case{"non-ASCII", "", "/home/\xc3\xbc/d\xc3\xa4ta", "/home/u",
                  QStringLiteral("/home/\u00fc/d\u00e4ta/velmora")},
         }) {
        SCOPED_TRACE(c.name);
        const test::ScopedEnv over("VELMORA_DATA_DIR", c.override_);
        const test::ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        const test::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(resolveDataDir(), c.expected);
    }
}

TEST(DataDir, ARelativeOverrideIsMadeAbsolute) {
    // Relative paths are resolved against the current directory, and "./" and the trailing slash
    // are removed.
    const test::ScopedEnv over("VELMORA_DATA_DIR", "rel/./velm data/");
    EXPECT_EQ(resolveDataDir(), QDir::currentPath() + QStringLiteral("/rel/velm data"));
    // This hides the value set above. The path is cleaned as well: "velm/.." cancels out and the
    // double slash collapses, which leaves /srv/data.
    const test::ScopedEnv rooted("VELMORA_DATA_DIR", "/srv//velm/../data/");
    EXPECT_EQ(resolveDataDir(), QStringLiteral("/srv/data"));
}

}  // namespace
}  // namespace velmora
