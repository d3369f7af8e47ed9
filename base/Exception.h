#pragma once

#include <exception>
#include <string>
#include <utility>

// The base of every failure the program raises. The message is UTF-8 and is shown to the
// operator as it stands (the failure report adds the full stop).
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}

    const std::string &Message() const noexcept { return message_; }
    const char *what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};
