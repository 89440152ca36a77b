// The platform's exception type: an error message, read back with getMessage.
#pragma once

#include <exception>
#include <string>

class KxException : public std::exception {
public:
    explicit KxException(std::string message) : m_Message(std::move(message)) {}
    const char* getMessage() const noexcept { return m_Message.c_str(); }
    const char* what() const noexcept override { return m_Message.c_str(); }

private:
    std::string m_Message;
};
