#include "platform/credentials.h"

#include <libsecret/secret.h>

namespace qm::platform {

namespace {

const SecretSchema* schema()
{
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

std::string take_message(GError* error, const char* fallback)
{
    std::string text = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    return text;
}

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

GHashTable* attributes(const CredentialKey& key)
{
    GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    g_hash_table_insert(t, const_cast<char*>("service"), g_strdup(key.service.c_str()));
    g_hash_table_insert(t, const_cast<char*>("account"), g_strdup(key.account.c_str()));
    return t;
}

constexpr const char* kLocked = "The keyring that holds the sign-in is locked";

class SecretServiceStore : public CredentialStore {
public:
    // A plain lookup answers nothing both for "no entry" and for a locked keyring, so the
    // read searches locked items too and looks at the default collection's lock.
    CredentialRead read(const CredentialKey& key) override
    {
        GError* error = nullptr;
        SecretService* raw = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (!raw) return CredentialRead::unavailable(take_message(error, "The secret service is not available"));
        GPtr<void, unref_object> service{raw};

        GPtr<GHashTable, free_table> attrs{attributes(key)};
        GList* found = secret_service_search_sync(raw, schema(), attrs.p,
                                                  static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                                  nullptr, &error);
        if (error) return CredentialRead::unavailable(take_message(error, "The secret service could not search"));
        GPtr<GList, free_item_list> items{found};

        if (!found) {
            GError* alias_error = nullptr;
            SecretCollection* collection =
                secret_collection_for_alias_sync(raw, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &alias_error);
            if (alias_error) g_error_free(alias_error);
            if (collection) {
                bool locked = secret_collection_get_locked(collection);
                g_object_unref(collection);
                if (locked) return CredentialRead::unavailable(kLocked);
            }
            return CredentialRead::none();
        }

        SecretItem* chosen = nullptr;
        for (GList* it = found; it; it = it->next) {
            auto* item = static_cast<SecretItem*>(it->data);
            if (!secret_item_get_locked(item)) {
                chosen = item;
                break;
            }
        }
        if (!chosen) return CredentialRead::unavailable(kLocked);
        SecretValue* value = secret_item_get_secret(chosen);
        if (!value) {
            if (!secret_item_load_secret_sync(chosen, nullptr, &error))
                return CredentialRead::unavailable(take_message(error, "The secret could not be loaded"));
            value = secret_item_get_secret(chosen);
        }
        if (!value) return CredentialRead::unavailable("The secret could not be loaded");
        const gchar* text = secret_value_get_text(value);
        std::string secret = text ? text : "";
        bool is_text = text != nullptr;
        secret_value_unref(value);
        if (!is_text) return CredentialRead::unavailable("The stored secret is not text");
        return CredentialRead::found(std::move(secret));
    }

    Result<void> write(const CredentialKey& key, const std::string& secret) override
    {
        GError* error = nullptr;
        std::string label = key.service + " " + key.account;
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                                 &error, "service", key.service.c_str(), "account", key.account.c_str(),
                                                 nullptr);
        if (!ok) return AppError::credential(take_message(error, "The secret service refused to store the sign-in"));
        return {};
    }

    Result<CredentialRemoval> remove(const CredentialKey& key) override
    {
        GError* error = nullptr;
        gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", key.service.c_str(), "account",
                                                      key.account.c_str(), nullptr);
        if (error) return AppError::credential(take_message(error, "The secret service refused to delete the sign-in"));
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
    std::lock_guard lk(g_store_mutex);
    if (!g_store) g_store = secret_service_store();
    return g_store;
}

void set_credential_store(std::shared_ptr<CredentialStore> store)
{
    std::lock_guard lk(g_store_mutex);
    g_store = std::move(store);
}

// ---------------------------------------------------------------------------------------

CredentialRead MemoryCredentialStore::read(const CredentialKey& key)
{
    std::lock_guard lk(m_mutex);
    if (!m_fail_read.empty()) return CredentialRead::unavailable(m_fail_read);
    auto it = m_secrets.find(key);
    if (it == m_secrets.end()) return CredentialRead::none();
    return CredentialRead::found(it->second);
}

Result<void> MemoryCredentialStore::write(const CredentialKey& key, const std::string& secret)
{
    std::lock_guard lk(m_mutex);
    if (!m_fail_write.empty()) return AppError::credential(m_fail_write);
    m_secrets[key] = secret;
    ++m_writes;
    return {};
}

Result<CredentialRemoval> MemoryCredentialStore::remove(const CredentialKey& key)
{
    std::lock_guard lk(m_mutex);
    if (!m_fail_remove.empty()) return AppError::credential(m_fail_remove);
    return m_secrets.erase(key) ? CredentialRemoval::removed : CredentialRemoval::no_entry;
}

void MemoryCredentialStore::fail_reads(std::string text)
{
    std::lock_guard lk(m_mutex);
    m_fail_read = std::move(text);
}
void MemoryCredentialStore::fail_writes(std::string text)
{
    std::lock_guard lk(m_mutex);
    m_fail_write = std::move(text);
}
void MemoryCredentialStore::fail_removals(std::string text)
{
    std::lock_guard lk(m_mutex);
    m_fail_remove = std::move(text);
}

std::optional<std::string> MemoryCredentialStore::secret(const CredentialKey& key) const
{
    std::lock_guard lk(m_mutex);
    auto it = m_secrets.find(key);
    if (it == m_secrets.end()) return std::nullopt;
    return it->second;
}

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
