/*
 * Keeps secrets in the desktop's Secret Service through libsecret, and offers an in-memory store
 * with the same interface. A library failure takes one path: the GError is sorted into a
 * KeyringProblem, freed, and answered with a fixed sentence. A read carries that sentence in its
 * result, while a write or removal returns it as an error. The process shares one store behind a
 * mutex, created at first use unless another was set before.
 */
#include "platform/credentials.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

namespace qm::platform {

std::string keyring_problem_text(KeyringProblem problem)
{
    switch (problem) {
    case KeyringProblem::locked: return "the keyring is locked. Unlock it and try again.";
    case KeyringProblem::not_created:
        return "no keyring has been created yet. Try again, and choose a password when the desktop asks for a new keyring.";
    case KeyringProblem::not_running: return "no keyring service is running on this desktop.";
    case KeyringProblem::refused: break;
    }
    // Shared by refused and by a value outside the enum, so the function returns a sentence in
    // every case.
    return "the keyring did not accept the request.";
}

namespace {

// The keyring's errors name D-Bus objects and paths; only the kind of problem is kept.
KeyringProblem classify(const GError* error)
{
    // A call that failed without setting an error still needs an answer.
    if (!error) return KeyringProblem::refused;
    // Error codes are numbered separately in each domain, so the domain has to be compared before
    // the code.
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED) return KeyringProblem::locked;
        if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) return KeyringProblem::not_created;
        return KeyringProblem::refused;
    }
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        // The default collection is missing: the desktop's "new keyring" prompt was
        // cancelled or could not be shown, and the write went to a collection that is not there.
        case G_DBUS_ERROR_UNKNOWN_METHOD:
        case G_DBUS_ERROR_UNKNOWN_OBJECT:
            return KeyringProblem::not_created;
        // The first cases mean that nobody owns the service's name or that starting it failed; the
        // last two, that the bus itself is gone.
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
            return KeyringProblem::not_running;
        default:
            return KeyringProblem::refused;
        }
    }
    // No session bus to reach ("Cannot autolaunch D-Bus...", a socket that is gone).
    if (error->domain == G_IO_ERROR && error->code != G_IO_ERROR_TIMED_OUT && error->code != G_IO_ERROR_CANCELLED)
        return KeyringProblem::not_running;
    // Timeouts and cancellations end here with the unknown domains: neither proves that the
    // service is absent.
    return KeyringProblem::refused;
}

// Takes ownership of the error, null included: the caller's pointer must not be used afterwards.
// The problem is worked out first because classify reads the error.
KeyringProblem take_problem(GError* error)
{
    KeyringProblem problem = classify(error);
    if (error) g_error_free(error);
    return problem;
}

CredentialRead unavailable(KeyringProblem problem)
{
    return CredentialRead::unavailable(keyring_problem_text(problem));
}

const SecretSchema* schema()
{
    // Static, so the returned pointer stays valid for later calls. With SECRET_SCHEMA_NONE the
    // schema's name takes part in matching, so changing it would leave entries already stored
    // unfound. The null name ends the attribute list.
    static const SecretSchema s = {
        "io.quellmoor.desktop.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Releases p with the given function on every way out of a scope. A pointer belongs in one GPtr
// only: a copy would release it a second time.
template <class T, void (*Free)(T*)>
struct GPtr {
    T* p = nullptr;
    ~GPtr()
    {
        if (p) Free(p);
    }
};
void unref_object(void* p)
{
    g_object_unref(p);
}
void free_item_list(GList* list)
{
    g_list_free_full(list, g_object_unref);
}
void free_table(GHashTable* t)
{
    g_hash_table_unref(t);
}

// The keys are literals, so the table has no function to free them; the values are copies it frees
// with g_free. The caller owns the table and releases it through free_table.
GHashTable* attributes(const CredentialKey& key)
{
    GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    g_hash_table_insert(t, const_cast<char*>("service"), g_strdup(key.service.c_str()));
    g_hash_table_insert(t, const_cast<char*>("account"), g_strdup(key.account.c_str()));
    return t;
}

class SecretServiceStore : public CredentialStore {
public:
    // A plain lookup answers nothing both for "no entry" and for a locked keyring, so the
    // read searches locked items too and looks at the default collection's lock.
    CredentialRead read(const CredentialKey& key) override
    {
        GError* error = nullptr;
        SecretService* raw = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (!raw) return unavailable(take_problem(error));
        GPtr<void, unref_object> service{raw};

        GPtr<GHashTable, free_table> attrs{attributes(key)};
        // SECRET_SEARCH_ALL asks for every match, not just the first. Without the unlock flag no
        // prompt is raised, and locked items come back still locked.
        GList* found = secret_service_search_sync(raw, schema(), attrs.p,
                                                  static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                                  nullptr, &error);
        // A null list also means that nothing matched, so the error alone tells failure from an
        // empty result.
        if (error) return unavailable(take_problem(error));
        GPtr<GList, free_item_list> items{found};

        if (!found) {
            GError* alias_error = nullptr;
            SecretCollection* collection =
                secret_collection_for_alias_sync(raw, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &alias_error);
            // A failed lookup is dropped here and collection stays null, so the read answers that
            // there is no entry.
            if (alias_error) g_error_free(alias_error);
            if (collection) {
                bool locked = secret_collection_get_locked(collection);
                g_object_unref(collection);
                if (locked) return unavailable(KeyringProblem::locked);
            }
            return CredentialRead::none();
        }

        SecretItem* chosen = nullptr;
        // The first unlocked match wins: of locked, unlocked, unlocked the second is taken. If all
        // are locked, chosen stays null and the read reports a locked keyring.
        for (GList* it = found; it; it = it->next) {
            auto* item = static_cast<SecretItem*>(it->data);
            if (!secret_item_get_locked(item)) {
                chosen = item;
                break;
            }
        }
        if (!chosen) return unavailable(KeyringProblem::locked);
        SecretValue* value = secret_item_get_secret(chosen);
        // An item can arrive without its secret although the search asked for it, so it is loaded
        // once more before giving up.
        if (!value) {
            if (!secret_item_load_secret_sync(chosen, nullptr, &error))
                return unavailable(take_problem(error));
            value = secret_item_get_secret(chosen);
        }
        if (!value) return unavailable(KeyringProblem::refused);
        const gchar* text = secret_value_get_text(value);
        // The text belongs to value, so it is copied before the unref below. A null text means the
        // secret is not plain text; is_text keeps that apart from an empty secret, which counts as
        // found.
        std::string secret = text ? text : "";
        bool is_text = text != nullptr;
        secret_value_unref(value);
        if (!is_text) return unavailable(KeyringProblem::refused);
        return CredentialRead::found(std::move(secret));
    }

    Result<void> write(const CredentialKey& key, const std::string& secret) override
    {
        GError* error = nullptr;
        std::string label = key.service + " " + key.account;
        // An item with the same attributes is updated, so a second write for a key replaces the
        // first. The label is only what keyring programs display. The attribute names must match
        // the schema, and nullptr ends the list.
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                                 &error, "service", key.service.c_str(), "account", key.account.c_str(),
                                                 nullptr);
        if (!ok) return AppError::credential(keyring_problem_text(take_problem(error)), CredentialAction::save);
        return {};
    }

    Result<CredentialRemoval> remove(const CredentialKey& key) override
    {
        GError* error = nullptr;
        gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", key.service.c_str(), "account",
                                                      key.account.c_str(), nullptr);
        // The call returns false both on failure and when nothing matched, so the error is looked
        // at before removed.
        if (error) return AppError::credential(keyring_problem_text(take_problem(error)), CredentialAction::remove);
        return removed ? CredentialRemoval::removed : CredentialRemoval::no_entry;
    }
};

std::mutex g_store_mutex;
std::shared_ptr<CredentialStore> g_store;

}  // namespace

std::shared_ptr<CredentialStore> secret_service_store()
{
    return std::make_shared<SecretServiceStore>();
}

std::shared_ptr<CredentialStore> credential_store()
{
    // The lock covers the check and the creation, so two first callers get the same store.
    std::lock_guard lk(g_store_mutex);
    if (!g_store) g_store = secret_service_store();
    return g_store;
}

// Callers that already hold the earlier store keep it alive and go on using it. Setting null makes
// the next credential_store call create a Secret Service store.
void set_credential_store(std::shared_ptr<CredentialStore> store)
{
    std::lock_guard lk(g_store_mutex);
    g_store = std::move(store);
}

// ---------------------------------------------------------------------------------------

CredentialRead MemoryCredentialStore::read(const CredentialKey& key)
{
    std::lock_guard lk(m_mutex);
    // A set failure comes before the lookup, so even a key that is present reads as unavailable.
    if (m_fail_read) return unavailable(*m_fail_read);
    auto it = m_secrets.find(key);
    if (it == m_secrets.end()) return CredentialRead::none();
    return CredentialRead::found(it->second);
}

Result<void> MemoryCredentialStore::write(const CredentialKey& key, const std::string& secret)
{
    std::lock_guard lk(m_mutex);
    // A failing write returns before the map and the count are touched, so m_writes counts
    // successful writes only, overwrites included.
    if (m_fail_write) return AppError::credential(keyring_problem_text(*m_fail_write), CredentialAction::save);
    m_secrets[key] = secret;
    ++m_writes;
    return {};
}

Result<CredentialRemoval> MemoryCredentialStore::remove(const CredentialKey& key)
{
    std::lock_guard lk(m_mutex);
    if (m_fail_remove) return AppError::credential(keyring_problem_text(*m_fail_remove), CredentialAction::remove);
    return m_secrets.erase(key) ? CredentialRemoval::removed : CredentialRemoval::no_entry;
}

// The problem stays in force for each later read until std::nullopt is passed; writes and removals
// have their own settings.
void MemoryCredentialStore::fail_reads(std::optional<KeyringProblem> problem)
{
    std::lock_guard lk(m_mutex);
    m_fail_read = problem;
}
void MemoryCredentialStore::fail_writes(std::optional<KeyringProblem> problem)
{
    std::lock_guard lk(m_mutex);
    m_fail_write = problem;
}
void MemoryCredentialStore::fail_removals(std::optional<KeyringProblem> problem)
{
    std::lock_guard lk(m_mutex);
    m_fail_remove = problem;
}

// Looks past the failure settings, so the content can be checked even while reads are made to
// fail.
std::optional<std::string> MemoryCredentialStore::secret(const CredentialKey& key) const
{
    std::lock_guard lk(m_mutex);
    auto it = m_secrets.find(key);
    if (it == m_secrets.end()) return std::nullopt;
    return it->second;
}

// Neither fails on request nor counts: one put followed by two writes to the same key leaves
// writes() at 2.
void MemoryCredentialStore::put(const CredentialKey& key, std::string secret)
{
    std::lock_guard lk(m_mutex);
    m_secrets[key] = std::move(secret);
}

int MemoryCredentialStore::writes() const
{
    std::lock_guard lk(m_mutex);
    return m_writes;
}

}  // namespace qm::platform
