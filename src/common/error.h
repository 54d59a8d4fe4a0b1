#pragma once
// The one error type that crosses module boundaries and reaches the page.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <system_error>

namespace qm {

enum class ErrorKind {
    NotSignedIn,
    Server,
    Network,
    Unreachable,
    NeedsConnection,
    File,
    Credential,
    Message,
};

// What a Credential error was doing: the display text names it.
enum class CredentialAction { read, save, remove };

class AppError {
public:
    static AppError not_signed_in() { return {ErrorKind::NotSignedIn, {}}; }
    // `status` is the HTTP status of the answer that carried the text (0 when none did).
    static AppError server(std::string text, long status = 0) { return {ErrorKind::Server, std::move(text), status}; }
    // `cause` is the HTTP client's description, e.g. "error sending request for url (...)".
    static AppError network(std::string cause) { return {ErrorKind::Network, std::move(cause)}; }
    // `cause` is kept for diagnosis but never shown.
    static AppError unreachable(std::string cause) { return {ErrorKind::Unreachable, std::move(cause)}; }
    static AppError needs_connection(std::string subject) { return {ErrorKind::NeedsConnection, std::move(subject)}; }
    static AppError file(std::string cause) { return {ErrorKind::File, std::move(cause)}; }
    // An operating-system error, described as "<message> (os error N)".
    static AppError file(const std::error_code& ec);
    // `cause` is a sentence a member understands, never the store's own text.
    static AppError credential(std::string cause, CredentialAction action = CredentialAction::read)
    {
        AppError e{ErrorKind::Credential, std::move(cause)};
        e.m_action = action;
        return e;
    }
    static AppError message(std::string sentence) { return {ErrorKind::Message, std::move(sentence)}; }

    ErrorKind kind() const { return m_kind; }
    // What the variant holds (the cause, subject or sentence), not the display text.
    const std::string& detail() const { return m_detail; }
    // The HTTP status behind a Server error; 0 for other errors and for local ones.
    long status() const { return m_status; }
    CredentialAction credential_action() const { return m_action; }

    // The display text the user sees.
    std::string message() const;
    // The page receives a failure as this JSON string.
    nlohmann::json to_json() const;

    bool operator==(const AppError&) const = default;

private:
    AppError(ErrorKind kind, std::string detail, long status = 0) : m_kind(kind), m_detail(std::move(detail)), m_status(status) {}

    ErrorKind m_kind;
    std::string m_detail;
    long m_status = 0;
    CredentialAction m_action = CredentialAction::read;
};

// "No such file or directory (os error 2)": the system's text and its number.
std::string describe_os_error(const std::error_code& ec);

}  // namespace qm
