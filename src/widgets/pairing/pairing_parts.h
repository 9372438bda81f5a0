// Pieces the pairing screens share: the framed box that shows a code in large spaced digits,
// and the small icon-and-label line of a device's platform.
#pragma once

#include "widgets/kit/kit_surface.h"

#include <QWidget>

namespace velmora {

class CodeBox : public QWidget {
    Q_OBJECT

public:
    CodeBox(const QString& code, double pixelSize, QWidget* parent = nullptr);
    void setCode(const QString& code);
    // An expired code: muted digits.
    void setMuted(bool muted);
    // The shown text, characters separated by two spaces.
    QString shownText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString code_;
    double px_;
    bool muted_ = false;
};

// The platform's icon and label in the muted colour.
QWidget* platformLine(const QString& platform, QWidget* parent);

}  // namespace velmora
