/*
 * Turns errors into display text: the kind picks the wording around the stored detail, and to_json
 * wraps that same text as a JSON string.
 */
#include "common/error.h"

#include <nlohmann/json.hpp>

namespace qm {

std::string describe_os_error(const std::error_code& ec)
{
    // Only these two categories carry errno numbers, so a code of another category gets its text
    // alone.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
    return ec.message();
}

AppError AppError::file(const std::error_code& ec)
{
    return file(describe_os_error(ec));
}

std::string AppError::message() const
{
    switch (m_kind) {
    case ErrorKind::NotSignedIn:
        return "Not signed in";
    case ErrorKind::Server:
        return m_detail;
    case ErrorKind::Network:
        return "Network error: " + m_detail;
    case ErrorKind::Unreachable:
        return "Quellmoor cannot reach the server right now.";
    case ErrorKind::NeedsConnection:
        return m_detail + " needs a connection to the server.";
    case ErrorKind::File:
        return "File error: " + m_detail;
    case ErrorKind::Credential:
        switch (m_action) {
        case CredentialAction::save: return "Could not save the sign-in in the system keyring: " + m_detail;
        case CredentialAction::remove: return "Could not remove the saved sign-in from the system keyring: " + m_detail;
        case CredentialAction::read: break;
        }
        // Reached by the read action, which breaks out of the inner switch only.
        return "Could not read the saved sign-in: " + m_detail;
    case ErrorKind::Message:
        return m_detail;
    }
    // Every enumerator returns above; this answers for a value outside the enumeration.
    return m_detail;
}

nlohmann::json AppError::to_json() const
{
    return nlohmann::json(message());
}

}  // namespace qm
