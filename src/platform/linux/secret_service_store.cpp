/*
 * Keeps text entries in the desktop keyring through libsecret's blocking calls. An operation first
 * creates a CallDeadline, then opens the default collection with open_keyring, and only then
 * searches or writes. The one deadline goes to each blocking call, so the limit covers the
 * operation as a whole and not each call. Failures come back as AppError values;
 * error_from_keyring picks the text from the GError and the state of the deadline. The store holds
 * nothing but the limit between operations, so the keyring is opened anew each time.
 */
#include "platform/linux/secret_service_store.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "app/app_config.h"

namespace vorn {

namespace {

constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "account";
constexpr const char* kContentType = "text/plain";

// Endings for the messages of cannot_access and store_failure, hence the lower case and the
// missing full stop.
constexpr std::string_view kNoSessionBus = "no session bus is available";
constexpr std::string_view kNoService = "no keyring service is running";
constexpr std::string_view kNoDefaultCollection = "the keyring has no default collection";
constexpr std::string_view kLocked = "the keyring is locked";
constexpr std::string_view kTooSlow = "the keyring did not answer in time";
constexpr std::string_view kSecretNotLoaded = "the secret of the entry could not be loaded";

// unique_ptr calls its deleter only for a non-null pointer, so this one and those below need no
// null check.
template <typename T>
struct GObjectUnref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

// In GLib a null GList is the empty list, so an ItemListPtr holding null is a valid result without
// items.
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Entries of the launcher are told apart from everything else in the keyring by these two
// attributes; the schema name is matched too.
const SecretSchema* launcher_schema() {
    static const std::string name(kAppIdentifier);
    // Built on first use and kept for the life of the process. The final null ends the variable
    // argument list.
    static const SecretSchema* schema =
        secret_schema_new(name.c_str(), SECRET_SCHEMA_NONE, kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING,
                          kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return schema;
}

const std::string& service_name() {
    static const std::string service(kAppIdentifier);
    return service;
}

// Reading, writing and removing must all build their attributes here, or they would not meet the
// same item. The name is a std::string because the C call needs a terminating null, which a
// string_view does not promise.
AttributesPtr entry_attributes(const std::string& entry) {
    return AttributesPtr(secret_attributes_build(launcher_schema(), kServiceAttribute, service_name().c_str(),
                                                 kAccountAttribute, entry.c_str(), nullptr));
}

// Every entry of the launcher, whatever its name.
AttributesPtr service_attributes() {
    // Leaving the account out widens the match, as a search compares only the attributes it is
    // given.
    return AttributesPtr(secret_attributes_build(launcher_schema(), kServiceAttribute, service_name().c_str(), nullptr));
}

// Cancels the keyring calls of one operation when it runs past its limit. libsecret's blocking
// calls wait for as long as the service takes (and a service started on demand may never get
// ready), so the watchdog is what keeps a caller from hanging.
class CallDeadline {
public:
    // The time starts to run here. The thread reaches the object through `this`, so the object
    // must stay where it was made; the deleted copy operations also rule out moving it.
    explicit CallDeadline(std::chrono::milliseconds limit)
        : cancellable_(g_cancellable_new()), watchdog_([this, limit](std::stop_token stop) { watch(stop, limit); }) {}
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;
    // The stop request wakes the watchdog early: an operation done after 20 ms of a 5000 ms limit
    // does not wait out the other 4980 ms.
    ~CallDeadline() {
        watchdog_.request_stop();
        watchdog_.join();
    }

    GCancellable* cancellable() const { return cancellable_.get(); }
    bool expired() const { return expired_.load(); }

private:
    void watch(const std::stop_token& stop, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        // The predicate is never true, so a spurious wake-up goes back to waiting; only the limit
        // or a stop request ends the wait.
        wake_.wait_for(lock, stop, limit, [] { return false; });
        if (stop.stop_requested()) return;
        // Set before the cancel, so that a call failing because of it already finds expired()
        // true. The cancellable stays cancelled, which makes later calls of the same operation
        // fail as well.
        expired_ = true;
        g_cancellable_cancel(cancellable_.get());
    }

    GObjectPtr<GCancellable> cancellable_;
    std::atomic<bool> expired_{false};
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::jthread watchdog_;  // last: joined before the cancellable goes away
};

AppError cannot_access(std::string_view why) {
    return AppError::keychain(fmt::format("Couldn't access platform secure storage: {}", why));
}

AppError store_failure(std::string_view why) {
    return AppError::keychain(fmt::format("Platform secure storage failure: {}", why));
}

// Error codes are numbered separately within each GError domain, so a code means nothing until the
// domain has been compared.
bool service_missing(const GError* error) {
    if (error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY: return true;
        default: return false;
    }
}

// Takes over the error and copies its text into the result before freeing it. The deadline is
// asked first, because a cancelled call reports just a cancellation and not that time ran out.
AppError error_from_keyring(GErrorPtr error, const CallDeadline& deadline) {
    if (deadline.expired()) return cannot_access(kTooSlow);
    if (!error) return store_failure("unknown error");
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return cannot_access(kLocked);
    if (service_missing(error.get())) return cannot_access(kNoService);
    // Cuts the D-Bus error name off the front: "GDBus.Error:some.error.Name: no space" becomes "no
    // space".
    if (g_dbus_error_is_remote_error(error.get())) g_dbus_error_strip_remote_error(error.get());
    return store_failure(error->message);
}

// The default collection, opened without any prompt and only when it is unlocked.
struct OpenKeyring {
    GObjectPtr<SecretService> service;
    GObjectPtr<SecretCollection> collection;
};

Result<OpenKeyring> open_keyring(const CallDeadline& deadline) {
    // GLib wants an error variable to be null when a call starts. Each failing step below returns
    // at once, so `raw` is still null for the next one.
    GError* raw = nullptr;
    // Asked first so that a missing bus is told apart from a bus without a keyring on it.
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &raw));
    if (!bus) {
        GErrorPtr error(raw);
        return fail(deadline.expired() ? cannot_access(kTooSlow) : cannot_access(kNoSessionBus));
    }
    // A service of our own rather than the shared one, so that the collection's lock state is
    // read fresh from the keyring instead of from a cache nobody updates off the main loop.
    GObjectPtr<SecretService> service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                               SECRET_SERVICE_OPEN_SESSION,
                                                               deadline.cancellable(), &raw));
    if (!service) return fail(error_from_keyring(GErrorPtr(raw), deadline));
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(), &raw));
    if (!collection) {
        // Null without an error means that no collection has the default alias, which is not a
        // failed call.
        if (raw == nullptr) return fail(cannot_access(kNoDefaultCollection));
        return fail(error_from_keyring(GErrorPtr(raw), deadline));
    }
    if (secret_collection_get_locked(collection.get())) return fail(cannot_access(kLocked));
    return OpenKeyring{std::move(service), std::move(collection)};
}

Result<ItemListPtr> find_items(const OpenKeyring& keyring, const AttributesPtr& attributes, bool with_secrets,
                               const CallDeadline& deadline) {
    // Without SECRET_SEARCH_ALL the search stops at the first match: get would not notice
    // duplicates and remove would leave some behind.
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (with_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    GError* raw = nullptr;
    ItemListPtr items(secret_collection_search_sync(keyring.collection.get(), launcher_schema(), attributes.get(),
                                                    flags, deadline.cancellable(), &raw));
    // The error decides and not the list, since a null list also stands for a search that matched
    // nothing.
    if (raw != nullptr) return fail(error_from_keyring(GErrorPtr(raw), deadline));
    return items;
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::chrono::milliseconds call_limit) : call_limit_(call_limit) {}

// An absent entry gives an empty optional; an entry with empty text gives an optional holding an
// empty string.
Result<std::optional<std::string>> SecretServiceStore::get(std::string_view entry) {
    CallDeadline deadline(call_limit_);
    auto keyring = open_keyring(deadline);
    if (!keyring) return fail(keyring.error());
    auto items = find_items(*keyring, entry_attributes(std::string(entry)), true, deadline);
    if (!items) return fail(items.error());
    guint count = g_list_length(items->get());
    if (count == 0) return std::optional<std::string>{};
    // With two matches nothing says which one is right, so the read fails instead of picking one.
    if (count > 1) {
        return fail(AppError::keychain(fmt::format("Entry is matched by {} credentials: `{}`", count, entry)));
    }
    SecretValuePtr value(secret_item_get_secret(static_cast<SecretItem*>(items->get()->data)));
    if (!value) return fail(store_failure(kSecretNotLoaded));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The length comes from the value, not from a terminator. Given a length, g_utf8_validate
    // refuses null bytes as well as malformed sequences.
    if (length > 0 && !g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
        return fail(AppError::keychain("Data is not UTF-8 encoded"));
    }
    return std::optional<std::string>(std::string(bytes, length));
}

Result<void> SecretServiceStore::set(std::string_view entry, std::string_view text) {
    CallDeadline deadline(call_limit_);
    auto keyring = open_keyring(deadline);
    if (!keyring) return fail(keyring.error());
    const std::string name(entry);
    auto attributes = entry_attributes(name);
    // The label is for people looking into the keyring; lookups go by the attributes, so its
    // wording can change without losing entries.
    const std::string label = fmt::format("{}: {}", kProductName, entry);
    // An empty string_view may have a null data pointer, so a real empty string is passed in its
    // place. The explicit length means the text needs no terminator.
    SecretValuePtr value(secret_value_new(text.empty() ? "" : text.data(), static_cast<gssize>(text.size()),
                                          kContentType));
    GError* raw = nullptr;
    // REPLACE overwrites an item with the same attributes. Without it a second set would add a
    // duplicate, and get would then refuse the entry.
    GObjectPtr<SecretItem> item(secret_item_create_sync(keyring->collection.get(), launcher_schema(),
                                                        attributes.get(), label.c_str(), value.get(),
                                                        SECRET_ITEM_CREATE_REPLACE, deadline.cancellable(), &raw));
    if (!item) return fail(error_from_keyring(GErrorPtr(raw), deadline));
    return {};
}

// Removing an absent entry succeeds. Duplicates are deleted too; a failure ends the loop, and
// items deleted before it stay deleted.
Result<void> SecretServiceStore::remove(std::string_view entry) {
    CallDeadline deadline(call_limit_);
    auto keyring = open_keyring(deadline);
    if (!keyring) return fail(keyring.error());
    auto items = find_items(*keyring, entry_attributes(std::string(entry)), false, deadline);
    if (!items) return fail(items.error());
    for (GList* node = items->get(); node != nullptr; node = node->next) {
        GError* raw = nullptr;
        if (secret_item_delete_sync(static_cast<SecretItem*>(node->data), deadline.cancellable(), &raw)) continue;
        GErrorPtr error(raw);
        // Someone else removed it between the search and now: it is gone, which is what we want.
        if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT) continue;
        return fail(error_from_keyring(std::move(error), deadline));
    }
    return {};
}

// The keyring matches attributes whole only, so the launcher's items are all asked for at once and
// the names picked here; an item's attributes come without its secret.
Result<std::vector<std::string>> SecretServiceStore::names_starting_with(std::string_view prefix) {
    CallDeadline deadline(call_limit_);
    auto keyring = open_keyring(deadline);
    if (!keyring) return fail(keyring.error());
    auto items = find_items(*keyring, service_attributes(), false, deadline);
    if (!items) return fail(items.error());
    std::vector<std::string> names;
    for (GList* node = items->get(); node != nullptr; node = node->next) {
        AttributesPtr attributes(secret_item_get_attributes(static_cast<SecretItem*>(node->data)));
        if (!attributes) continue;
        const auto* account = static_cast<const char*>(g_hash_table_lookup(attributes.get(), kAccountAttribute));
        // The prefix "ab" picks "abc" but not "xab", and an empty prefix picks each item that has
        // an account. The name is copied because the string belongs to the attribute table, which
        // is freed at the end of the round.
        if (account != nullptr && std::string_view(account).starts_with(prefix)) names.emplace_back(account);
    }
    return names;
}

}  // namespace vorn
