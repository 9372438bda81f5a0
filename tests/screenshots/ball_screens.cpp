#include "shots.h"
#include "widgets/floating_ball/ball_render.h"

#include <QFile>
#include <QPainter>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// The ball's looks at ratio 2 on a plain backdrop, light and dark.
class BallScreens : public ::testing::TestWithParam<bool> {};

TEST_P(BallScreens, Looks) {
    const bool dark = GetParam();
    const auto tokens = dark ? VelmThemeTokens::defaultDark() : VelmThemeTokens::defaultLight();
    QFile file(QStringLiteral(":/assets/logo/velmora_logo.png"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QImage logo = decodeBallLogo(file.readAll());
    ASSERT_FALSE(logo.isNull());

    struct Shot {
        const char* name;
        BallLook look;
        bool withLogo;
    };
    BallLook active;
    active.variant = BallVariant::active;
    active.ratio = 2;
    active.waveLevel = 0.45;
    active.wavePhase = 1.2;
    active.spec = BallActiveSpec{"1.5 MB/s", 3, 0.45};
    BallLook many = active;
    many.spec = BallActiveSpec{"—", 120, std::nullopt};
    many.waveLevel = 0.6;
    BallLook idle;
    idle.ratio = 2;
    BallLook drop = idle;
    drop.variant = BallVariant::dragTarget;
    const Shot shots[] = {{"idle_logo", idle, true},
                          {"idle_fallback", idle, false},
                          {"active_3", active, false},
                          {"active_120", many, false},
                          {"drop", drop, false}};
    for (const auto& shot : shots) {
        const QImage picture =
            renderBallPicture(tokens, shot.look, shot.withLogo ? logo : QImage());
        QImage out(picture.size(), QImage::Format_ARGB32_Premultiplied);
        out.fill(toQColor(tokens.background));
        QPainter p(&out);
        p.drawImage(0, 0, picture);
        p.end();
        const QString name = QStringLiteral("ball_%1_%2.png")
                                 .arg(QLatin1String(shot.name),
                                      dark ? QStringLiteral("dark") : QStringLiteral("light"));
        EXPECT_TRUE(out.save(shots::path(name))) << shot.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Themes, BallScreens, ::testing::Bool());

}  // namespace
}  // namespace velmora
