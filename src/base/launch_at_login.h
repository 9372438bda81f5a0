// Launching at login is a facility of the operating system, reached asynchronously.
#pragma once

#include <functional>
#include <optional>

namespace velmora {

class LaunchAtLoginService {
public:
    virtual ~LaunchAtLoginService() = default;
    // Answers the current state, or none when the query failed.
    virtual void isEnabled(std::function<void(std::optional<bool>)> done) = 0;
    // Answers whether the change was made.
    virtual void setEnabled(bool enable, std::function<void(bool ok)> done) = 0;
};

}  // namespace velmora
