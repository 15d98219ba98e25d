// Sets or removes an environment variable for one scope, restoring the old value after.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tarn::testing {

class TempEnv {
public:
    TempEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ~TempEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    TempEnv(const TempEnv&) = delete;
    TempEnv& operator=(const TempEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace tarn::testing
