// The operating system's light or dark appearance, for themes that follow it.
#pragma once

#include <QObject>

#include <optional>

namespace velmora {

class PlatformAppearance : public QObject {
    Q_OBJECT

public:
    static PlatformAppearance& instance();

    bool isDark() const;
    // Tests: a fixed appearance; none returns to the platform's. Notifies on a change.
    void setOverride(std::optional<bool> dark);

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PlatformAppearance();
    bool platformIsDark() const;
    void recheck();

    std::optional<bool> override_;
    bool lastDark_ = false;
};

}  // namespace velmora
