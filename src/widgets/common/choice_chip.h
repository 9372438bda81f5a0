// A labelled choice drawn chosen or not: the day chips and tabs of the queue manager and the
// match-mode chips of the category editor. Chosen: accent background and text (with an accent
// border for the bordered look). Not chosen: plain, secondary text, the hover background while
// hovered. The change of look fades over 120 ms.
#pragma once

#include "widgets/kit/animation.h"
#include "widgets/kit/kit_control.h"

namespace velmora {

enum class ChoiceChipLook {
    // Default border when not chosen, accent border when chosen.
    bordered,
    // No border; transparent when not chosen.
    tab,
};

class ChoiceChip : public KitControl {
    Q_OBJECT

public:
    ChoiceChip(const QString& label, ChoiceChipLook look, QWidget* parent = nullptr);

    const QString& label() const { return label_; }
    void setLabel(const QString& label);
    bool isChosen() const { return chosen_; }
    void setChosen(bool chosen);
    // A chosen chip is drawn semibold (day chips) instead of medium.
    void setChosenWeight(int weight) { chosenWeight_ = weight; }
    // Drawn dimmed and without reaction to taps (the cursor stays the normal one).
    void setInert(bool inert);
    bool isInert() const { return inert_; }

protected:
    QSizeF logicalSizeHint() const override;
    void activate() override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
    ChoiceChipLook look_;
    bool chosen_ = false;
    bool inert_ = false;
    int chosenWeight_ = QFont::Medium;
    KitAnimation fade_{120};
};

}  // namespace velmora
