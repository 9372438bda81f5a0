/*
 * Drives the floating ball panel through its method calls and through synthetic mouse and drop
 * events, then checks the window, its docking state and the messages sent to the client.
 * Everything the panel asks of its surroundings goes through an environment of callbacks, which
 * the fixture answers from its own fields: a simulated clock, one fixed screen, a pointer position
 * and a compositor flag. Time moves only in advance(), so delays and slides are exact. Most tests
 * push a 112-pixel bitmap at scale 2 to get a 56-point ball, and the order of push and show
 * matters where docking depends on the size.
 */
#include "floating_ball_panel.h"

#include <QApplication>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

namespace velmora::host {
namespace {

const BallScreen kPrimary{{0, 0, 1440, 900}, {0, 25, 1440, 875}};

class BallPanelTest : public ::testing::Test {
protected:
    BallPanelTest() {
        BallPanelEnv env;
        // The key is the due time and then a running number, so callbacks due at the same moment
        // run in the order they were scheduled and no two keys collide.
        env.schedule = [this](int ms, std::function<void()> fn) {
            queue.emplace(std::make_pair(now + ms, sequence++), std::move(fn));
        };
        env.screens = [] { return QList<BallScreen>{kPrimary}; };
        env.pointer = [this] { return pointer; };
        env.notifyClient = [this](const QString& method, const QVariant& args) {
            sent.append({method, args});
        };
        env.composited = [this] { return composited; };
        panel = std::make_unique<FloatingBallPanel>(env);
    }

    void advance(qint64 ms) {
        const qint64 until = now + ms;
        while (!queue.empty() && queue.begin()->first.first <= until) {
            // The entry is taken out before it runs because the callback may schedule more. The
            // clock is set to its due time first, so new delays count from there, and those that
            // fall within the span run in this same loop.
            auto node = queue.extract(queue.begin());
            now = node.key().first;
            node.mapped()();
        }
        now = until;
    }

    // The reply writes into a local variable, so this suits only methods that answer before
    // handle() returns. A context menu that opens answers later, and the tests pass their own
    // callback for it.
    MethodResult call(const QString& method, const QVariant& args = {}) {
        MethodResult result;
        panel->handle(method, args, [&](const MethodResult& r) { result = r; });
        return result;
    }

    QStringList methods() const {
        QStringList out;
        for (const auto& [m, a] : sent)
            out << m;
        return out;
    }

    void mouse(QEvent::Type type, QPointF local, Qt::MouseButton button = Qt::LeftButton) {
        BallView* view = panel->view();
        // The global point is worked out from where the view is now, so once a drag has moved the
        // view, the same local point means a different place on screen.
        const QPointF global = QPointF(view->mapToGlobal(QPoint(0, 0))) + local;
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
        QMouseEvent event(type, local, global, type == QEvent::MouseMove ? Qt::NoButton : button,
                          held, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    }

    // A negative byte count stands for the matching size of four bytes per pixel; any other value
    // makes a buffer that disagrees with the dimensions.
    static QVariantMap bitmap(int w, int h, double scale, qsizetype bytes = -1) {
        return {{"bytes", QByteArray(bytes < 0 ? w * h * 4 : bytes, '\x40')},
                {"width", w},
                {"height", h},
                {"scale", scale}};
    }

    std::map<std::pair<qint64, int>, std::function<void()>> queue;
    qint64 now = 0;
    int sequence = 0;
    // Far from the balls placed near the left edge, so by default the pointer does not hold them
    // out.
    QPoint pointer{700, 450};
    bool composited = true;
    QList<std::pair<QString, QVariant>> sent;
    // Declared last and so destroyed first, while the queue and the other fields its callbacks use
    // still exist.
    std::unique_ptr<FloatingBallPanel> panel;
};

TEST_F(BallPanelTest, PushBitmapRejectsBadArguments) {
    QVariantMap noWidth = bitmap(2, 2, 1);
    noWidth.remove("width");
    QVariantMap textBytes = bitmap(2, 2, 1);
    textBytes["bytes"] = QString("abcd");
    QVariantMap doubleWidth = bitmap(2, 2, 1);
    // A whole number held as a double is refused for width, though scale is itself a double.
    doubleWidth["width"] = 2.0;
    const QVariant cases[] = {bitmap(0, 2, 1),
                              bitmap(2, -1, 1),
                              bitmap(2, 2, 0),
                              QVariant(noWidth),
                              QVariant(textBytes),
                              QVariant(doubleWidth),
                              QVariant(QStringLiteral("x"))};
    for (const auto& args : cases) {
        const MethodResult r = call("pushBitmap", args);
        EXPECT_TRUE(r.isError());
        EXPECT_EQ(r.errorCode, "bad_args");
        EXPECT_EQ(r.errorMessage, "pushBitmap: invalid arguments");
    }
    // The arguments are checked before a view is made, so a refused first push leaves none behind.
    EXPECT_EQ(panel->view(), nullptr);
}

TEST_F(BallPanelTest, PushBitmapFitsTheWindowKeepingItsTop) {
    call("showBall", QVariantMap{{"x", 100.0}, {"y", 200.0}});
    ASSERT_TRUE(panel->view());
    EXPECT_EQ(panel->view()->size(), QSize(72, 72));
    const int top = panel->view()->geometry().top();
    // 112 pixels at scale 2 make 56 points. The frame is anchored at its lower edge, so keeping
    // its origin while shrinking from 72 would drop the top by 16 points; the origin has to move
    // up instead.
    EXPECT_TRUE(call("pushBitmap", bitmap(112, 112, 2.0)).isSuccess());
    EXPECT_EQ(panel->view()->size(), QSize(56, 56));
    EXPECT_EQ(panel->view()->geometry().top(), top);
    EXPECT_EQ(panel->view()->image().size(), QSize(112, 112));
    const QRect before = panel->view()->geometry();
    // A second push of the same size must not move the window at all.
    call("pushBitmap", bitmap(112, 112, 2.0));
    EXPECT_EQ(panel->view()->geometry(), before);
}

TEST_F(BallPanelTest, ShortOrOverflowingBitmapsKeepThePreviousPicture) {
    call("pushBitmap", bitmap(2, 2, 1.0));
    const QImage first = panel->view()->image();
    ASSERT_FALSE(first.isNull());
    // A 2 × 2 picture needs 16 bytes and gets 15. This is not an argument error: the call succeeds
    // and the picture is left as it was.
    EXPECT_TRUE(call("pushBitmap", bitmap(2, 2, 1.0, 15)).isSuccess());
    EXPECT_EQ(panel->view()->image(), first);
    // 2^31 × 2^31 × 4 wraps to 0 in 32 or 64 bits done carelessly.
    QVariantMap huge = bitmap(1, 1, 1.0);
    // Both sides are positive integers, so the arguments pass and only the size check stands in
    // the way. A needed size that had wrapped to 0 would accept the 4 bytes supplied.
    huge["width"] = qint64(1) << 31;
    huge["height"] = qint64(1) << 31;
    EXPECT_TRUE(call("pushBitmap", huge).isSuccess());
    EXPECT_EQ(panel->view()->image(), first);
}

TEST_F(BallPanelTest, ShowBallPlacesAndDestroyStartsAfresh) {
    call("showBall");
    EXPECT_EQ(panel->frame(), (UpRect{1360, 478, 72, 72}));
    call("pushBitmap", bitmap(112, 112, 2.0));
    call("destroyBall");
    EXPECT_EQ(panel->view(), nullptr);
    call("showBall", QVariantMap{{"x", 5000}, {"y", 10}});
    // The earlier push had shrunk the ball to 56. Width 72 here shows that destroying it also
    // discards that size, and the clamp to 1440 - 72 uses the fresh one.
    EXPECT_EQ(panel->frame().width, 72);
    EXPECT_EQ(panel->frame().minX, 1440 - 72);
}

TEST_F(BallPanelTest, PressTravelDecidesBetweenClickAndDrag) {
    call("showBall", QVariantMap{{"x", 600.0}, {"y", 300.0}});
    call("pushBitmap", bitmap(112, 112, 2.0));
    const QPointF centre(28, 28);

    mouse(QEvent::MouseButtonPress, centre);
    // A travel of exactly 4 is still a click. The later (3, 3) is about 4.24 long and becomes a
    // drag although neither axis reaches 4, so the two are judged together.
    mouse(QEvent::MouseMove, centre + QPointF(4, 0));
    mouse(QEvent::MouseButtonRelease, centre + QPointF(4, 0));
    EXPECT_EQ(methods(), QStringList{"onBallClicked"});

    sent.clear();
    const QPoint before = panel->view()->pos();
    mouse(QEvent::MouseButtonPress, centre);
    mouse(QEvent::MouseMove, centre + QPointF(3, 3));
    EXPECT_EQ(panel->view()->pos(), before + QPoint(3, 3));
    // The view has already followed the pointer by 3, so this release lies 6 from the press on
    // screen. The reported 603 and 303 show that the release itself adds no movement.
    mouse(QEvent::MouseButtonRelease, centre + QPointF(3, 3));
    ASSERT_EQ(methods(), QStringList{"onBallMoved"});
    // The place is reported with y counted from the top, in the same form showBall takes it.
    const QVariantMap moved = sent[0].second.toMap();
    EXPECT_EQ(moved["x"].toDouble(), 603);
    EXPECT_EQ(moved["y"].toDouble(), 303);
}

TEST_F(BallPanelTest, OnlyTheCircleTakesPresses) {
    call("showBall", QVariantMap{{"x", 600.0}, {"y", 300.0}});
    call("pushBitmap", bitmap(112, 112, 2.0));
    struct Case {
        double dx;
        bool taken;
    } cases[] = {{27, true}, {29, false}};
    // The circle has radius 28 around (28, 28), so 27 from the centre is inside and 29 is outside.
    // Events go straight to the view, so even x 57, beyond its edge, is put to the test.
    for (const auto& c : cases) {
        sent.clear();
        mouse(QEvent::MouseButtonPress, QPointF(28 + c.dx, 28));
        mouse(QEvent::MouseButtonRelease, QPointF(28 + c.dx, 28));
        EXPECT_EQ(methods().contains("onBallClicked"), c.taken) << c.dx;
    }
}

TEST_F(BallPanelTest, DockedBallCollapsesAfterThePointerLeaves) {
    // Pushed before showing, so the ball is already 56 wide when its 10-point gap to the edge is
    // judged.
    call("pushBitmap", bitmap(112, 112, 2.0));
    call("showBall", QVariantMap{{"x", 10.0}, {"y", 300.0}});  // 10 from the left edge
    EXPECT_EQ(panel->dockEdge(), DockEdge::left);
    EXPECT_TRUE(panel->collapsePending());
    // The collapse is due at 800 ms. It counts as collapsed as soon as the slide starts, while the
    // frame needs further time to arrive at -42.
    advance(799);
    EXPECT_FALSE(panel->isCollapsed());
    EXPECT_EQ(panel->frame().minX, 0);
    advance(1);
    EXPECT_TRUE(panel->isCollapsed());
    advance(200);
    EXPECT_EQ(panel->frame().minX, -42);

    sent.clear();
    // x 50 lies in the 14-point strip still on screen, which covers local x 42 to 56.
    mouse(QEvent::MouseButtonRelease, QPointF(50, 28), Qt::RightButton);
    EXPECT_TRUE(sent.isEmpty());  // no menu on a tucked-away ball

    panel->expandIfCollapsed();
    advance(200);
    EXPECT_EQ(panel->frame().minX, 0);
    panel->scheduleCollapse();
    // Hiding cancels the pending collapse: 2000 ms is well past the 800 it was waiting for.
    call("hideBall");
    advance(2000);
    EXPECT_FALSE(panel->isCollapsed());
}

TEST_F(BallPanelTest, PointerOverTheDockedBallDefersTheCollapse) {
    call("pushBitmap", bitmap(112, 112, 2.0));
    // Set before showBall, because showing the ball is what would start the collapse delay.
    pointer = QPoint(20, 328);  // over the docked ball, whose top-left is (0, 300)
    call("showBall", QVariantMap{{"x", 10.0}, {"y", 300.0}});
    EXPECT_EQ(panel->dockEdge(), DockEdge::left);
    EXPECT_FALSE(panel->collapsePending());
}

// A ball picture as the client draws it: a faint shadow ring, the 44-point disc and a count
// badge over its top-right corner, in straight RGBA bytes.
QVariantMap ballPicture() {
    QImage image(56, 56, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 64));
    p.drawEllipse(QRectF(4, 6, 48, 48));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(6, 6, 44, 44));
    p.setBrush(Qt::blue);
    p.drawRoundedRect(QRectF(36, 2, 18, 15), 7, 7);
    // Painting has to end before the pixels are read. Rows are 56 × 4 = 224 bytes with no padding,
    // so the image's bytes are exactly the 12544 the panel expects.
    p.end();
    return {{"bytes",
             QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes())},
            {"width", 56},
            {"height", 56},
            {"scale", 1.0}};
}

TEST_F(BallPanelTest, WithoutACompositorOnlyThePictureIsTheWindow) {
    // Set before the ball is shown, so that the window is shaped from the picture.
    composited = false;
    call("showBall");
    call("pushBitmap", ballPicture());
    const QRegion shape = panel->view()->mask();
    ASSERT_FALSE(shape.isEmpty());
    // The points tell the layers apart: (28, 28) is on the disc, (50, 6) on the badge, and (28,
    // 53) below the disc, where there is only shadow with alpha 64. The other two are fully
    // transparent corners.
    EXPECT_TRUE(shape.contains(QPoint(28, 28)));
    EXPECT_TRUE(shape.contains(QPoint(50, 6))) << "the badge is part of the window";
    EXPECT_FALSE(shape.contains(QPoint(1, 1)));
    EXPECT_FALSE(shape.contains(QPoint(2, 53)));
    EXPECT_FALSE(shape.contains(QPoint(28, 53))) << "the faint shadow is not";

    // A compositor draws the corners itself: no shape.
    composited = true;
    // Showing the ball again makes the panel look at the compositor flag anew and drop the shape.
    call("showBall");
    EXPECT_TRUE(panel->view()->mask().isEmpty());
}

TEST_F(BallPanelTest, TheBallStaysOutWhileItsMenuIsOpenOrThePointerIsOnIt) {
    call("pushBitmap", bitmap(112, 112, 2.0));
    call("showBall", QVariantMap{{"x", 10.0}, {"y", 300.0}});
    ASSERT_TRUE(panel->collapsePending());
    panel->handle("showContextMenu",
                  QVariantMap{{"items", QVariantList{QVariantMap{{"id", 1}, {"label", "A"}}}}},
                  [](const MethodResult&) {});
    ASSERT_TRUE(panel->menuOpen());
    // The collapse pending from showBall comes due in this span and must do nothing while the menu
    // is open.
    advance(2000);
    EXPECT_FALSE(panel->isCollapsed()) << "a click on the menu would land behind the ball";
    // Closing the menu starts a new full delay, so the ball collapses 800 ms from here.
    panel->menu()->hide();
    EXPECT_TRUE(panel->collapsePending()) << "closing the menu with the pointer away";
    advance(800);
    EXPECT_TRUE(panel->isCollapsed());

    // Back out before the slide out has moved it: the slide stops.
    panel->expandIfCollapsed();
    advance(200);
    EXPECT_EQ(panel->frame().minX, 0);
    pointer = QPoint(20, 328);  // on the ball, whose leave event was a stray one
    panel->scheduleCollapse();
    advance(2000);
    EXPECT_FALSE(panel->isCollapsed());
}

TEST_F(BallPanelTest, ContextMenuItemsAndAnswer) {
    call("showBall");
    EXPECT_EQ(call("showContextMenu", QVariantMap{}).errorCode, "bad_args");
    EXPECT_EQ(call("showContextMenu", QVariantMap{{"items", 3}}).errorMessage,
              "showContextMenu: invalid arguments");

    bool answered = false;
    // Four entries give three actions: id 0 is a separator, the entry without an id is skipped,
    // and the one without a label is kept with empty text. The last action therefore stands for id
    // 2.
    const QVariantList items{QVariantMap{{"id", 1}, {"label", "A"}}, QVariantMap{{"id", 0}},
                             QVariantMap{{"label", "B"}}, QVariantMap{{"id", 2}}};
    panel->handle("showContextMenu", QVariantMap{{"items", items}},
                  [&](const MethodResult&) { answered = true; });
    QMenu* menu = panel->menu();
    ASSERT_TRUE(menu);
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "A");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "");
    EXPECT_FALSE(answered);
    // Choosing an entry reaches the client as its own onMenuAction message. The reply to
    // showContextMenu is checked only after the menu is hidden and does not carry the choice.
    actions[2]->trigger();
    menu->hide();
    EXPECT_TRUE(answered);
    ASSERT_EQ(methods(), QStringList{"onMenuAction"});
    EXPECT_EQ(sent[0].second.toMap()["id"].toLongLong(), 2);
}

TEST_F(BallPanelTest, DropsReachTheClientOrAreRefused) {
    call("showBall");
    const auto drop = [&](QMimeData& mime) {
        QDropEvent event(QPointF(28, 28), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                         Qt::NoModifier);
        // Cleared first, so an accepted result can only come from the view's own handling.
        event.setAccepted(false);
        // Straight to the view: Qt's own delivery wants a running drag.
        static_cast<QObject*>(panel->view())->event(&event);
        // Lets work queued by the drop finish before the messages are read.
        QCoreApplication::processEvents();
        return event.isAccepted();
    };
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/a.torrent"), QUrl::fromLocalFile("/b.torrent")});
    EXPECT_TRUE(drop(files));
    ASSERT_EQ(methods(), QStringList{"onDropPayload"});
    EXPECT_EQ(sent[0].second.toMap()["kind"], "files");
    EXPECT_EQ(sent[0].second.toMap()["values"].toStringList(),
              (QStringList{"/a.torrent", "/b.torrent"}));

    sent.clear();
    QMimeData exact;
    exact.setText(QString(4096, 'a'));
    EXPECT_TRUE(drop(exact));
    QMimeData tooLong;
    tooLong.setText(QString(4097, 'a'));
    EXPECT_FALSE(drop(tooLong));
    QMimeData image;
    image.setData("image/png", "png");
    EXPECT_FALSE(drop(image));
    // Only the text of exactly 4096 bytes got through; the two refused drops sent the client
    // nothing.
    EXPECT_EQ(methods(), QStringList{"onDropPayload"});
}

}  // namespace
}  // namespace velmora::host
