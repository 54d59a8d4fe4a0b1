// Exercises the real Secret Service store. Run by credential_smoke.sh inside a private
// D-Bus session with gnome-keyring ("session"), and once without any bus ("no-bus").
#include "api/session.h"
#include "platform/credentials.h"

#include <libsecret/secret.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace qm;
using Status = platform::CredentialRead::Status;

namespace {

int failures = 0;

void check(bool ok, const std::string& what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
}

void without_a_bus()
{
    auto store = platform::secret_service_store();
    auto key = api::credential_entry();
    auto read = store->read(key);
    check(read.status == Status::unavailable && !read.error.empty(), "no bus: the read is 'unavailable' (" + read.error + ")");
    auto write = store->write(key, "x");
    check(!write.ok() && write.error().kind() == ErrorKind::Credential, "no bus: the write fails as a credential error");
    check(!api::restore_stored_session(*store), "no bus: start-up is signed out");
}

void with_the_keyring()
{
    auto store = platform::secret_service_store();
    auto key = api::credential_entry();
    (void)store->remove(key);
    check(store->read(key).status == Status::no_entry, "a fresh keyring has no entry");
    check(store->write(key, "first").ok(), "write");
    auto read = store->read(key);
    check(read.status == Status::found && read.secret == "first", "read answers the secret");
    check(store->write(key, "second").ok() && store->read(key).secret == "second", "a second write replaces the secret");
    check(store->read({"Quellmoor", "other-account"}).status == Status::no_entry, "another account is another entry");

    StoredSession session{api::normalize_server_url(api::builtin_server_url()), "tok", "demo", "user", std::nullopt};
    check(api::save_stored_session(*store, session).ok(), "save the sign-in");
    auto restored = api::restore_stored_session(*store);
    check(restored && *restored == session, "start-up restores the sign-in");

    auto removed = store->remove(key);
    check(removed.ok() && *removed == platform::CredentialRemoval::removed, "delete");
    auto again = store->remove(key);
    check(again.ok() && *again == platform::CredentialRemoval::no_entry, "deleting again finds no entry");
    check(api::delete_stored_session(*store).ok(), "delete_stored_session without an entry succeeds");

    // A locked keyring hides the secret: that is "unavailable", not "no entry".
    check(store->write(key, "locked away").ok(), "write before locking");
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    SecretCollection* collection =
        service ? secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error) : nullptr;
    GList* objects = collection ? g_list_append(nullptr, collection) : nullptr;
    bool locked = objects && secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    check(locked, "lock the default collection");
    if (locked) {
        auto hidden = store->read(key);
        check(hidden.status == Status::unavailable, "a locked keyring reads as unavailable (" + hidden.error + ")");
        check(!api::restore_stored_session(*store), "start-up is signed out while the keyring is locked");
    }
    if (error) g_error_free(error);
    g_list_free(objects);
    if (collection) g_object_unref(collection);
    if (service) g_object_unref(service);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "session";
    if (mode == "no-bus")
        without_a_bus();
    else
        with_the_keyring();
    std::printf("credential store smoke test: %d failed check(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
