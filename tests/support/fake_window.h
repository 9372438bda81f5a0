#pragma once

#include "platform/window_control.h"

#include <QString>
#include <QStringList>

namespace velmora::test {

// A window that records what is done to it ("size 900x500", "move 10,20", "center",
// "maximize") and reports whatever state the test sets.
class FakeWindow final : public WindowControl {
public:
    bool isVisible() const override { return visible; }
    bool isMinimized() const override { return minimized; }
    QPointF position() const override { return pos; }
    QSizeF size() const override { return sz; }
    void setSize(const QSizeF& s) override {
        sz = s;
        calls << QStringLiteral("size %1x%2").arg(s.width()).arg(s.height());
    }
    void setPosition(const QPointF& p) override {
        pos = p;
        calls << QStringLiteral("move %1,%2").arg(p.x()).arg(p.y());
    }
    void center() override { calls << QStringLiteral("center"); }
    void maximize() override { calls << QStringLiteral("maximize"); }

    bool visible = true;
    bool minimized = false;
    QPointF pos;
    QSizeF sz;
    QStringList calls;
};

}  // namespace velmora::test
