// Exercises the real Secret Service store. Run by credential_smoke.sh inside a private
// D-Bus session with gnome-keyring ("session"), with gnome-keyring but no keyring made yet
// ("no-keyring": the desktop's new-keyring prompt cannot be answered), on a bus without
// any keyring service ("bare-bus") and without any bus ("no-bus").
#include "api/session.h"
#include "platform/credentials.h"

#include <libsecret/secret.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace qm;
using Status = platform::CredentialRead::Status;

namespace {

// Failed checks are counted instead of ending the run, so the later ones still print, and main
// turns any count above zero into exit status 1.
int failures = 0;

void check(bool ok, const std::string& what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
}

// What a member reads holds no D-Bus name, object path or other detail of the keyring.
bool readable(const std::string& text)
{
    // The three escaped bytes are the UTF-8 form of the opening curly quote. A message that quotes
    // a name with curly or straight double quotes is therefore refused too.
    for (const char* internal : {"/org/", "org.freedesktop", "D-Bus", "DBus", "\xE2\x80\x9C", "\""})
        if (text.find(internal) != std::string::npos) return false;
    return true;
}

// Passes only if the text is equal and readable. An expected sentence that itself held a D-Bus
// name would fail even on an exact match, so these sentences cannot quietly take in such details.
void check_text(const std::string& what, const std::string& got, const std::string& expected)
{
    check(got == expected && readable(got), what + " (" + got + ")");
}

// No keyring service can be reached: reads, saves and deletions all say so.
void without_a_keyring_service(const std::string& mode)
{
    auto store = platform::secret_service_store();
    auto key = api::credential_entry();
    // Both modes expect this same sentence, with or without a bus. The save and the deletion put
    // their own opening in front of it.
    const std::string sentence = "no keyring service is running on this desktop.";
    auto read = store->read(key);
    check(read.status == Status::unavailable, mode + ": the read is 'unavailable'");
    check_text(mode + ": the read names the problem", read.error, sentence);
    StoredSession session{"https://a", "tok", "demo", "user", std::nullopt};
    auto save = api::save_stored_session(*store, session);
    check(!save.ok() && save.error().kind() == ErrorKind::Credential, mode + ": the save fails as a credential error");
    // The message is read only after a failure. If the save succeeds by mistake, the check above
    // has already counted that, and there is no error to ask for.
    if (!save.ok())
        check_text(mode + ": the save says why", save.error().message(),
                   "Could not save the sign-in in the system keyring: " + sentence);
    auto removal = api::delete_stored_session(*store);
    check(!removal.ok(), mode + ": the deletion fails");
    if (!removal.ok())
        check_text(mode + ": the deletion says why", removal.error().message(),
                   "Could not remove the saved sign-in from the system keyring: " + sentence);
    // Restoring gives an empty optional here, not an error, so an unreachable keyring looks the
    // same as having no saved sign-in.
    check(!api::restore_stored_session(*store), mode + ": start-up is signed out");
}

// gnome-keyring runs but holds no keyring, and the prompt that would make one cannot be
// answered (on a desktop: the member cancelled it).
void without_a_keyring()
{
    auto store = platform::secret_service_store();
    StoredSession session{"https://a", "tok", "demo", "user", std::nullopt};
    auto save = api::save_stored_session(*store, session);
    check(!save.ok(), "no keyring: the save fails");
    if (!save.ok())
        check_text("no keyring: the save says a keyring must be made", save.error().message(),
                   "Could not save the sign-in in the system keyring: no keyring has been created yet. Try again, and "
                   "choose a password when the desktop asks for a new keyring.");
}

void with_the_keyring()
{
    auto store = platform::secret_service_store();
    auto key = api::credential_entry();
    (void)store->remove(key);
    // The removal just before clears whatever an earlier use of this keyring left behind. Its
    // result is dropped because finding nothing to remove is just as good here.
    check(store->read(key).status == Status::no_entry, "a fresh keyring has no entry");
    check(store->write(key, "first").ok(), "write");
    auto read = store->read(key);
    check(read.status == Status::found && read.secret == "first", "read answers the secret");
    check(store->write(key, "second").ok() && store->read(key).secret == "second", "a second write replaces the secret");
    // The first entry holds "second" at this moment, so a lookup that ignored the key would answer
    // "found" and fail this check.
    check(store->read({"Quellmoor", "other-account"}).status == Status::no_entry, "another account is another entry");

    StoredSession session{api::normalize_server_url(api::builtin_server_url()), "tok", "demo", "user", std::nullopt};
    check(api::save_stored_session(*store, session).ok(), "save the sign-in");
    auto restored = api::restore_stored_session(*store);
    check(restored && *restored == session, "start-up restores the sign-in");

    // save_stored_session wrote under this same key, so the first removal must find an entry and
    // the second must not.
    auto removed = store->remove(key);
    check(removed.ok() && *removed == platform::CredentialRemoval::removed, "delete");
    auto again = store->remove(key);
    check(again.ok() && *again == platform::CredentialRemoval::no_entry, "deleting again finds no entry");
    // The store tells "removed" from "no entry", but delete_stored_session counts both as success:
    // either way no sign-in is left.
    check(api::delete_stored_session(*store).ok(), "delete_stored_session without an entry succeeds");

    // A locked keyring hides the secret: that is "unavailable", not "no entry".
    check(store->write(key, "locked away").ok(), "write before locking");
    // One error variable serves all three libsecret calls. That works because each call runs only
    // if the one before gave an object, so the variable is still null when it is passed on.
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    SecretCollection* collection =
        service ? secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error) : nullptr;
    // The list borrows the collection without taking a reference. That is why the clean-up frees
    // the list and also releases the collection.
    GList* objects = collection ? g_list_append(nullptr, collection) : nullptr;
    bool locked = objects && secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    check(locked, "lock the default collection");
    // Without the lock the read would simply find "locked away", so the checks below would report
    // failures that say nothing about a locked keyring.
    if (locked) {
        const std::string sentence = "the keyring is locked. Unlock it and try again.";
        auto hidden = store->read(key);
        check(hidden.status == Status::unavailable, "a locked keyring reads as unavailable");
        check_text("the read says the keyring is locked", hidden.error, sentence);
        check(!api::restore_stored_session(*store), "start-up is signed out while the keyring is locked");
        auto save = api::save_stored_session(*store, session);
        check(!save.ok(), "a locked keyring refuses the save");
        if (!save.ok())
            check_text("the save says the keyring is locked", save.error().message(),
                       "Could not save the sign-in in the system keyring: " + sentence);
    }
    // g_list_free accepts null, but g_error_free and g_object_unref do not, hence the tests around
    // those. Each may be null if an earlier step failed.
    if (error) g_error_free(error);
    g_list_free(objects);
    if (collection) g_object_unref(collection);
    if (service) g_object_unref(service);
}

}  // namespace

int main(int argc, char** argv)
{
    // Without an argument the mode is "session", and an unknown mode name also ends up in
    // with_the_keyring, which replaces and deletes the stored sign-in.
    std::string mode = argc > 1 ? argv[1] : "session";
    if (mode == "no-bus" || mode == "bare-bus")
        without_a_keyring_service(mode);
    else if (mode == "no-keyring")
        without_a_keyring();
    else
        with_the_keyring();
    std::printf("credential store smoke test: %d failed check(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
