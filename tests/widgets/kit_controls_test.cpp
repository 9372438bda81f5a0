/*
 * Exercises the kit's controls in a themed window with keys, clicks and hand-made events. Controls
 * enter the window through add(), and key() follows the focus, so many tests also prove that the
 * focus is where it should be. Open lists and modal entries lie in an overlay layer over the same
 * window, hold the focus while open and give it back on closing. Tooltips go through one shared
 * controller, so the tests detach what they attached.
 */
#include "support/fake_clock.h"
#include "support/themed_window.h"
#include "support/wait_until.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_style.h"
#include "widgets/kit/kit_text_area.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/tooltip.h"

#include <QFontMetricsF>

#include <cmath>

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace velmora {
namespace {

class KitControlsTest : public ::testing::Test {
protected:
    test::ThemedWindow window;
    QWidget* root() { return window.root(); }

    // The window becomes the owner, so a control that a test does not delete goes away with it.
    // The place and size are the same for each control; a test that needs two apart moves one.
    template <typename W>
    W* add(W* w) {
        w->setParent(root());
        w->setGeometry(20, 20, 120, 32);
        w->show();
        return w;
    }
    // Sends to whatever holds the focus, not to a named control, so the same call reaches a closed
    // box or its open list. A failed ASSERT leaves only this helper, and the test goes on.
    static void key(int k) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, Qt::Key(k));
    }
};

// A control of each activating kind and how many times it has been activated.
struct Activating {
    const char* name;
    // A factory and not a control, because the tests want a fresh one for each run and delete it
    // afterwards.
    std::function<KitControl*()> make;
};

const QList<Activating>& activatingControls() {
    static const QList<Activating> list{
        {"button", [] { return new KitButton(QStringLiteral("Start")); }},
        {"switch", [] { return new KitSwitch; }},
        {"check box", [] { return new KitCheckBox(QStringLiteral("Remember")); }},
    };
    return list;
}

TEST_F(KitControlsTest, SpaceAndEnterActivateAFocusedControl) {
    for (const Activating& c : activatingControls()) {
        for (int k : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
            // A new control for each key, so no count or checked state is carried over to the next
            // one.
            KitControl* w = add(c.make());
            QSignalSpy spy(w, &KitControl::activated);
            w->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(w->hasFocus()) << c.name;
            EXPECT_TRUE(w->showsFocusRing()) << c.name;
            key(k);
            EXPECT_EQ(spy.count(), 1) << c.name << " key " << k;
            delete w;
        }
    }
}

TEST_F(KitControlsTest, SwitchAndCheckBoxFlipOnEachActivation) {
    auto* sw = add(new KitSwitch);
    auto* box = add(new KitCheckBox(QStringLiteral("Remember")));
    QSignalSpy swSpy(sw, &KitSwitch::toggled);
    QSignalSpy boxSpy(box, &KitCheckBox::toggled);
    sw->setFocus(Qt::TabFocusReason);
    // Two presses bring the switch back to off, reporting true and then false; the single press
    // further down leaves the box on.
    key(Qt::Key_Space);
    key(Qt::Key_Space);
    box->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Return);
    EXPECT_FALSE(sw->isChecked());
    EXPECT_TRUE(box->isChecked());
    ASSERT_EQ(swSpy.count(), 2);
    EXPECT_EQ(swSpy[0][0].toBool(), true);
    EXPECT_EQ(swSpy[1][0].toBool(), false);
    ASSERT_EQ(boxSpy.count(), 1);
    EXPECT_EQ(boxSpy[0][0].toBool(), true);
}

TEST_F(KitControlsTest, ADisabledControlIgnoresClicksAndKeys) {
    for (const Activating& c : activatingControls()) {
        KitControl* w = add(c.make());
        QSignalSpy spy(w, &KitControl::activated);
        w->setFocus(Qt::TabFocusReason);
        w->setEnabled(false);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(10, 10));
        // Sent straight to the control: key() would follow the focus, which Qt takes away from a
        // widget that is disabled.
        for (int k : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter})
            QTest::keyClick(w, Qt::Key(k));
        EXPECT_EQ(spy.count(), 0) << c.name;
        // Disabled by its parent as well.
        w->setEnabled(true);
        root()->setEnabled(false);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::keyClick(w, Qt::Key_Space);
        EXPECT_EQ(spy.count(), 0) << c.name;
        root()->setEnabled(true);
        // Enabled again, the control does react, which shows that the zeros above come from the
        // disabling and not from a click that missed.
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(10, 10));
        EXPECT_EQ(spy.count(), 1) << c.name;
        delete w;
    }
}

// ---- select -------------------------------------------------------------------------------------

class KitSelectTest : public KitControlsTest {
protected:
    KitSelect* select = nullptr;
    QList<QVariant> chosen;

    // Connects after the initial value is set, so that setting it cannot end up in chosen. The
    // focus comes last, ready for key(). Tests that call this in a loop delete the old select
    // themselves.
    void make(QList<KitSelectOption> options, const QVariant& value) {
        select = add(new KitSelect);
        select->setOptions(std::move(options));
        select->setValue(value);
        QObject::connect(select, &KitSelect::chosen, [this](const QVariant& v) { chosen << v; });
        select->setFocus(Qt::TabFocusReason);
    }
    static QList<KitSelectOption> abc() {
        return {{QStringLiteral("a"), QStringLiteral("Alpha")},
                {QStringLiteral("b"), QStringLiteral("Beta")},
                {QStringLiteral("c"), QStringLiteral("Gamma")}};
    }
};

TEST_F(KitSelectTest, OpensWithSpaceEnterOrDown) {
    for (int k : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Down}) {
        make(abc(), QStringLiteral("a"));
        key(k);
        EXPECT_TRUE(select->isOpen()) << k;
        EXPECT_NE(QApplication::focusWidget(), select) << "the open list takes the keys";
        EXPECT_TRUE(chosen.isEmpty());
        select->reset();
        delete select;
    }
}

TEST_F(KitSelectTest, ArrowsMoveFromTheCurrentValueAndEnterPicks) {
    struct Case {
        QString value;
        QList<int> moves;
        QString expected;
    };
    // Space opens the list at the current value without moving, then the moves run: from a, the
    // keys Down, Down, Up go to b, c, b. At either end the highlight stays put. A value that is
    // not in the list starts before the first row, so one Down lands on a.
    for (const Case& c :
         {Case{"a", {Qt::Key_Down}, "b"}, Case{"b", {Qt::Key_Up}, "a"},
          Case{"c", {Qt::Key_Down, Qt::Key_Down}, "c"},  // stops at the end
          Case{"a", {Qt::Key_Up}, "a"}, Case{"a", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up}, "b"},
          Case{"unknown", {Qt::Key_Down}, "a"}}) {
        chosen.clear();
        make(abc(), c.value);
        key(Qt::Key_Space);
        ASSERT_TRUE(select->isOpen());
        for (int k : c.moves)
            key(k);
        key(Qt::Key_Return);
        EXPECT_FALSE(select->isOpen()) << c.value.toStdString();
        // Picking the value that is already set is still reported, as the cases from c to c and
        // from a to a show.
        EXPECT_EQ(chosen, QList<QVariant>{c.expected}) << c.value.toStdString();
        EXPECT_EQ(QApplication::focusWidget(), select) << "focus comes back to the box";
        delete select;
    }
}

TEST_F(KitSelectTest, ASetWidthGrowsToItsLongestText) {
    make({{QStringLiteral("r"), QStringLiteral("Rename automatically, keeping both files")},
          {QStringLiteral("o"), QStringLiteral("Overwrite")}},
         QStringLiteral("o"));
    select->setLogicalSize({160, 32});
    // The text is measured unscaled and then multiplied by kitScale, because the size hint is
    // scaled while the set size is not: a set height of 32 comes back as 32 times the scale,
    // rounded up.
    const QFontMetricsF fm(kitFont(select, 13), select);
    const double text =
        fm.horizontalAdvance(QStringLiteral("Rename automatically, keeping both files"));
    EXPECT_GT(select->sizeHint().width(), text * kitScale(select));
    EXPECT_EQ(select->sizeHint().height(), int(std::ceil(32 * kitScale(select))));
    // New options change the hint, so the set width works as a minimum: the long text pushes past
    // 160 and a short one falls back to it.
    select->setOptions({{QStringLiteral("o"), QStringLiteral("Off")}});
    EXPECT_EQ(select->sizeHint().width(), int(std::ceil(160 * kitScale(select))))
        << "a short text keeps the set width";
}

TEST_F(KitSelectTest, ArrowsSkipRowsThatCannotBeChosen) {
    QList<KitSelectOption> options = abc();
    options[1].enabled = false;
    make(options, QStringLiteral("a"));
    // The first Down only opens the list. The second leaves Alpha and passes over the disabled
    // Beta, so Return picks Gamma.
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_EQ(chosen, QList<QVariant>{QStringLiteral("c")});

    chosen.clear();
    // Set by hand, so the way back starts at Gamma whatever the pick did to the value. Down opens
    // the list, and Up skips Beta again.
    select->setValue(QStringLiteral("c"));
    key(Qt::Key_Down);
    key(Qt::Key_Up);
    key(Qt::Key_Return);
    EXPECT_EQ(chosen, QList<QVariant>{QStringLiteral("a")});
}

TEST_F(KitSelectTest, EscapeClosesWithoutChanging) {
    make(abc(), QStringLiteral("b"));
    key(Qt::Key_Down);
    ASSERT_TRUE(select->isOpen());
    // Moves the highlight to Gamma, so that Escape has something to drop: neither the value nor
    // the signal may follow it.
    key(Qt::Key_Down);
    key(Qt::Key_Escape);
    EXPECT_FALSE(select->isOpen());
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_EQ(select->value(), QVariant(QStringLiteral("b")));
    EXPECT_EQ(QApplication::focusWidget(), select);
    EXPECT_TRUE(OverlayLayer::of(root()).entries().empty());
}

TEST_F(KitSelectTest, ADisabledSelectDoesNotOpen) {
    make(abc(), QStringLiteral("a"));
    select->setEnabled(false);
    QTest::mouseClick(select, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::keyClick(select, Qt::Key_Down);
    QTest::keyClick(select, Qt::Key_Space);
    EXPECT_FALSE(select->isOpen());
}

// ---- segmented control --------------------------------------------------------------------------

TEST_F(KitControlsTest, SegmentedControlMovesWithLeftAndRight) {
    struct Case {
        QString current;
        int key;
        QList<QVariant> tapped;
    };
    auto* seg = add(new KitSegmentedControl);
    seg->setSegments({{QStringLiteral("a"), QStringLiteral("A")},
                      {QStringLiteral("b"), QStringLiteral("B")},
                      {QStringLiteral("c"), QStringLiteral("C")}});
    QList<QVariant> tapped;
    QObject::connect(seg, &KitSegmentedControl::segmentTapped,
                     [&](const QVariant& v) { tapped << v; });
    // From b, Right taps c and Left taps a. At the ends nothing is tapped, so the control does not
    // wrap, and Space on the current segment is no tap either.
    for (const Case& c :
         {Case{"b", Qt::Key_Right, {QStringLiteral("c")}},
          Case{"b", Qt::Key_Left, {QStringLiteral("a")}}, Case{"a", Qt::Key_Left, {}},
          Case{"c", Qt::Key_Right, {}}, Case{"b", Qt::Key_Space, {}}}) {
        // Cleared before setCurrent, so a tap sent by merely setting the segment would fail the
        // cases that expect none.
        tapped.clear();
        seg->setCurrent(c.current);
        seg->setFocus(Qt::TabFocusReason);
        key(c.key);
        EXPECT_EQ(tapped, c.tapped) << c.current.toStdString() << " key " << c.key;
    }
    // Not interactive: no keys, no taps.
    tapped.clear();
    seg->setCurrent(QStringLiteral("b"));
    seg->setInteractive(false);
    QTest::keyClick(seg, Qt::Key_Right);
    QTest::mouseClick(seg, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(tapped.isEmpty());
}

// ---- overlay layer ------------------------------------------------------------------------------

TEST_F(KitControlsTest, EscapeClosesOnlyTheTopmostOverlay) {
    OverlayLayer& layer = OverlayLayer::of(root());
    const auto surface = [] {
        auto* w = new QWidget;
        w->setFocusPolicy(Qt::StrongFocus);
        w->resize(100, 60);
        return w;
    };
    OverlayOptions options;
    options.takeFocus = true;
    options.closeOnEscape = true;
    QWidget* lowerContent = surface();
    // Both entries get the same options, so only their order decides which one Escape closes.
    OverlayEntry* lower = layer.push(lowerContent, options);
    OverlayEntry* upper = layer.push(surface(), options);
    QSignalSpy lowerClosed(lower, &OverlayEntry::closed);
    QSignalSpy upperClosed(upper, &OverlayEntry::closed);

    key(Qt::Key_Escape);
    EXPECT_EQ(upperClosed.count(), 1);
    EXPECT_EQ(lowerClosed.count(), 0);
    ASSERT_EQ(layer.entries().size(), 1u);
    EXPECT_EQ(layer.topEntry(), lower);
    // The focus falls to the lower entry, which is what lets the second Escape reach it through
    // key().
    EXPECT_EQ(QApplication::focusWidget(), lowerContent);

    key(Qt::Key_Escape);
    EXPECT_EQ(lowerClosed.count(), 1);
    EXPECT_TRUE(layer.entries().empty());
}

TEST_F(KitControlsTest, DisabledTextFieldsTakeTheKitsDisabledLook) {
    auto* input = add(new KitInput);
    input->setText("5");
    const KitContext k = KitContext::of(input);
    const QImage enabled = input->grab().toImage();
    input->setEnabled(false);
    const QImage disabled = input->grab().toImage();
    EXPECT_EQ(input->palette().color(QPalette::Disabled, QPalette::Text), k.colors.textDisabled());
    // The box's border is drawn at half strength.
    const QPoint border(input->width() / 2, 0);
    // The point lies in the middle of the top edge, away from the corners.
    EXPECT_NE(enabled.pixelColor(border), disabled.pixelColor(border));
}

// A growing box shows a long link whole: it wraps anywhere, the box grows with its wrapped lines
// up to its most, and only then does it scroll.
TEST_F(KitControlsTest, AGrowingTextAreaShowsALongLinkWhole) {
    // Not placed with add(), whose fixed height of 32 would get in the way; the box starts at the
    // height its own hint asks for.
    auto* area = new KitTextArea(root());
    area->setGrowingLines(2, 6);
    area->setGeometry(20, 20, 300, area->sizeHint().height());
    area->show();
    // The event loop runs after each change, so that the new layout is in place before it is
    // measured.
    test::spinEventLoop();
    const int twoLines = area->height();
    // One run of 166 characters without a space, so breaking at spaces alone would leave it on a
    // single line.
    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:") + QString(40, u'a') +
                           QStringLiteral("&dn=") + QString(60, u'n') +
                           QStringLiteral("&tr=udp%3A%2F%2Ftracker.example.org%3A1337");
    area->setText(magnet);
    test::spinEventLoop();
    const int wrapped = area->wrappedLineCount();
    EXPECT_GE(wrapped, 3);
    EXPECT_GT(area->height(), twoLines);
    // A maximum of 0 means there is nothing to scroll, so the whole link is in view.
    EXPECT_EQ(area->editor()->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(area->editor()->horizontalScrollBar()->maximum(), 0);
    // Eight links on lines of their own need at least 8 lines, more than the 6 allowed, so now the
    // box has to scroll.
    area->setText(QStringList(8, magnet).join(u'\n'));
    test::spinEventLoop();
    EXPECT_GT(area->editor()->verticalScrollBar()->maximum(), 0) << "six lines at most";
    area->setText(QStringLiteral("https://a.example/f.bin"));
    test::spinEventLoop();
    EXPECT_EQ(area->height(), twoLines);
}

TEST_F(KitControlsTest, NothingUnderAModalEntryTakesTheFocusAndClosingGivesItBack) {
    auto* list = add(new QWidget);
    list->setFocusPolicy(Qt::StrongFocus);
    auto* search = add(new KitInput);
    search->move(20, 80);
    list->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return list->hasFocus(); }, 1000));

    auto* content = new QWidget;
    content->resize(200, 100);
    auto* field = new KitInput(content);
    auto* button = new KitButton(KitButtonVariant::primary, "Go", content);
    button->move(0, 50);
    // Default options are enough for an entry that keeps the focus inside for as long as it is
    // open.
    OverlayEntry* entry = OverlayLayer::of(root()).push(content, OverlayOptions{});
    field->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), field);

    // A focused button that is disabled hands the focus on along the window's chain, which
    // leads out of the entry: it stays in the entry.
    button->setFocus();
    button->setEnabled(false);
    EXPECT_TRUE(content->isAncestorOf(QApplication::focusWidget()));
    // Nothing behind the entry takes the focus.
    search->setFocus();
    EXPECT_TRUE(content->isAncestorOf(QApplication::focusWidget()));
    EXPECT_FALSE(search->hasFocus());

    entry->close();
    // The focus returns to the list, which had it when the entry was pushed, not to the search
    // field that asked for it in between.
    EXPECT_EQ(QApplication::focusWidget(), list) << "back where it was";
    search->setFocus();
    EXPECT_TRUE(search->hasFocus()) << "free again once the entry is closed";
}

// ---- tooltips -----------------------------------------------------------------------------------

TEST_F(KitControlsTest, TooltipShowsAfterTheControlsOwnDelayAndNotBefore) {
    test::FakeClock clock;
    auto& tooltips = TooltipController::instance();
    for (int delay : {300, 500, 800}) {
        auto* w = add(new KitButton(QStringLiteral("Pause")));
        tooltips.attach(
            w, [] { return QStringLiteral("Pause all"); }, delay);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(w, &enter);
        clock.advance(delay - 1);
        EXPECT_FALSE(tooltips.isShown()) << delay;
        clock.advance(1);
        EXPECT_TRUE(tooltips.isShown()) << delay;
        EXPECT_EQ(tooltips.shownText(), QStringLiteral("Pause all"));
        EXPECT_EQ(tooltips.owner(), w);
        // A press hides it, and nothing comes back later.
        QTest::mousePress(w, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_FALSE(tooltips.isShown()) << delay;
        // Twice the delay is enough for a timer that was still running, or was started again, to
        // fire.
        clock.advance(delay * 2);
        EXPECT_FALSE(tooltips.isShown()) << delay;
        // The controller is shared and outlives the control, so it has to let go before the
        // control is deleted.
        tooltips.detach(w);
        delete w;
    }
}

TEST_F(KitControlsTest, TooltipOfAControlLeftEarlyNeverShows) {
    test::FakeClock clock;
    auto& tooltips = TooltipController::instance();
    auto* slow = add(new KitButton(QStringLiteral("Slow")));
    auto* fast = add(new KitButton(QStringLiteral("Fast")));
    tooltips.attach(
        slow, [] { return QStringLiteral("slow"); }, 800);
    tooltips.attach(
        fast, [] { return QStringLiteral("fast"); }, 300);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QEvent leave(QEvent::Leave);
    // The slow tooltip would be due at 800. Its control is left at 500, and the fast one, entered
    // then, is due at 500 + 300 = 800 as well. Time cannot tell the two apart, so the text has to
    // show that the first was dropped.
    QCoreApplication::sendEvent(slow, &enter);
    clock.advance(500);
    QCoreApplication::sendEvent(slow, &leave);
    QCoreApplication::sendEvent(fast, &enter);
    clock.advance(299);
    EXPECT_FALSE(tooltips.isShown());
    clock.advance(1);
    EXPECT_EQ(tooltips.shownText(), QStringLiteral("fast"));
    clock.advance(1000);
    EXPECT_EQ(tooltips.shownText(), QStringLiteral("fast"));
    tooltips.detach(slow);
    tooltips.detach(fast);
    // Detaching the owner of a shown tooltip hides it too.
    EXPECT_FALSE(tooltips.isShown());
}

}  // namespace
}  // namespace velmora
