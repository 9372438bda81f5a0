// Sets or clears an environment variable for a scope and puts the old value back afterwards.
// Plain C++, so that the engine's tests can use it too. Set it before starting threads that read
// the variable.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace velmora::test {

class ScopedEnv {
public:
    // An empty value clears the variable.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value.empty())
            ::unsetenv(name);
        else
            ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace velmora::test
