#pragma once
// The desktop credential store: one secret text per (service, account) pair.
// The program keeps its sign-in nowhere else; there is no fallback to a file.

#include "common/result.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace qm::platform {

struct CredentialKey {
    std::string service;
    std::string account;
    auto operator<=>(const CredentialKey&) const = default;
};

// Why a keyring could not do what was asked, as a member can act on it.
enum class KeyringProblem { locked, not_created, not_running, refused };
// A sentence for the member ("the keyring is locked. Unlock it and try again."); it never
// holds the keyring's own text, which names D-Bus objects and paths.
std::string keyring_problem_text(KeyringProblem problem);

// What a read found. `error` is keyring_problem_text's sentence when it could not answer.
struct CredentialRead {
    enum class Status { found, no_entry, unavailable };
    Status status = Status::no_entry;
    std::string secret;
    std::string error;

    static CredentialRead found(std::string secret) { return {Status::found, std::move(secret), {}}; }
    static CredentialRead none() { return {Status::no_entry, {}, {}}; }
    static CredentialRead unavailable(std::string error) { return {Status::unavailable, {}, std::move(error)}; }
};

// Which outcome a deletion had, or the store's text when it failed.
enum class CredentialRemoval { removed, no_entry };

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // Blocking: each may wait on D-Bus (and on a desktop prompt), so tasks call them
    // through the blocking pool.
    virtual CredentialRead read(const CredentialKey& key) = 0;
    // The errors are Credential errors (save, remove) holding keyring_problem_text.
    virtual Result<void> write(const CredentialKey& key, const std::string& secret) = 0;
    virtual Result<CredentialRemoval> remove(const CredentialKey& key) = 0;
};

// The Secret Service (libsecret) store of the desktop session.
std::shared_ptr<CredentialStore> secret_service_store();

// Keeps secrets in memory; each operation can be told to fail with a problem (tests).
class MemoryCredentialStore : public CredentialStore {
public:
    CredentialRead read(const CredentialKey& key) override;
    Result<void> write(const CredentialKey& key, const std::string& secret) override;
    Result<CredentialRemoval> remove(const CredentialKey& key) override;

    // None clears the failure.
    void fail_reads(std::optional<KeyringProblem> problem);
    void fail_writes(std::optional<KeyringProblem> problem);
    void fail_removals(std::optional<KeyringProblem> problem);

    std::optional<std::string> secret(const CredentialKey& key) const;
    void put(const CredentialKey& key, std::string secret);
    int writes() const;

private:
    mutable std::mutex m_mutex;
    std::map<CredentialKey, std::string> m_secrets;
    std::optional<KeyringProblem> m_fail_read, m_fail_write, m_fail_remove;
    int m_writes = 0;
};

// The store the program uses: the Secret Service unless replaced (tests).
std::shared_ptr<CredentialStore> credential_store();
void set_credential_store(std::shared_ptr<CredentialStore> store);

}  // namespace qm::platform
