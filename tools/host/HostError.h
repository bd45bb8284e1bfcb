#pragma once

#include <stdexcept>
#include <string>

namespace tavrel::host {

// Every failure the offline host reports to its user: the message is meant
// to be printed as it stands.
class HostError : public std::runtime_error {
public:
    explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace tavrel::host
