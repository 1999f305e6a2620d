// The Secret Service store against a real gnome-keyring on a private session bus. Each suite
// needs the session that run_with_keyring.sh sets up for it and is skipped anywhere else.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <libsecret/secret.h>

#include "app/app_config.h"
#include "platform/linux/secret_service_store.h"

namespace vorn {
namespace {

// The stalled-keyring test hands this to the store's constructor, so the give-up path is reached
// after a second instead of whatever limit a default-built store uses.
constexpr std::chrono::seconds kShortCallLimit{1};

// An unset variable matches no mode. The null check has to come first, because building a
// string_view from a null pointer for the comparison is undefined.
bool keyring_mode_is(std::string_view mode) {
    const char* current = std::getenv("VORN_TEST_KEYRING");
    return current != nullptr && current == mode;
}

// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper it
// would leave only the helper and the test body would carry on. It goes first in a test, before a
// store or a Keyring is built.
#define REQUIRE_KEYRING_MODE(mode)                                                              \
    if (!keyring_mode_is(mode)) GTEST_SKIP() << "needs run_with_keyring.sh (" << (mode) << ")"

// Gives back the one GObject reference that a Ref owns. A unique_ptr does not call its deleter on
// null, so a libsecret call that failed and returned null needs no special case.
template <typename T>
struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref<T>>;

// Owns the list and one reference to each item in it. An empty GList is a null pointer, which the
// GLib list calls accept, so no match gives size 0. The pointer from at() is borrowed: it dies
// with the list, and it is null past the end.
struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
    guint size() const { return g_list_length(items); }
    SecretItem* at(guint i) const { return static_cast<SecretItem*>(g_list_nth_data(items, i)); }
};

// What other programs see of the keyring: libsecret used directly, not through our store.
class Keyring {
public:
    // A constructor cannot use the ASSERT macros, since they return from the function, so failures
    // are recorded with EXPECT. When the service cannot be opened, the early return keeps the
    // alias lookup from running on a null service.
    Keyring() {
        GError* error = nullptr;
        // Opening makes a proxy of this object's own instead of the one libsecret shares in the
        // process, so what it sees does not come from a cache the store may be using.
        service_.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr,
                                                &error));
        EXPECT_TRUE(service_) << (error ? error->message : "");
        if (error) g_error_free(error);
        if (!service_) return;
        collection_.reset(secret_collection_for_alias_sync(service_.get(), SECRET_COLLECTION_DEFAULT,
                                                           SECRET_COLLECTION_NONE, nullptr, nullptr));
        EXPECT_TRUE(collection_);
    }

    // Every item carrying these attributes, in any collection and under any schema.
    std::unique_ptr<ItemList> search(const std::string& service, const std::string& account) {
        // The table has no destroy functions and only borrows the strings of the two parameters.
        // That works because the search is synchronous and the table is released before they go
        // away; the casts satisfy the untyped pointer arguments.
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
        auto found = std::make_unique<ItemList>();
        // A null schema leaves the attributes as the only filter. SECRET_SEARCH_ALL returns each
        // match instead of the first, which the duplicate checks count on, and
        // SECRET_SEARCH_LOAD_SECRETS fetches the values that value_text reads.
        found->items = secret_service_search_sync(
            service_.get(), nullptr, attributes,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, nullptr);
        g_hash_table_unref(attributes);
        return found;
    }

    // An item the way another program (or an old version of ours) might have made it.
    void create(const std::string& service, const std::string& account, std::string_view bytes, bool replace) {
        // Built on the first call and kept for the life of the process. The temporary string lives
        // until the call returns, and libsecret keeps its own copy of the name.
        static const SecretSchema* schema =
            secret_schema_new(std::string(kAppIdentifier).c_str(), SECRET_SCHEMA_NONE, "service",
                              SECRET_SCHEMA_ATTRIBUTE_STRING, "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
        GHashTable* attributes =
            secret_attributes_build(schema, "service", service.c_str(), "account", account.c_str(), nullptr);
        // The length is passed explicitly, so bytes that are not text and views without a
        // terminating zero go in unchanged.
        SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
        GError* error = nullptr;
        Ref<SecretItem> item(secret_item_create_sync(collection_.get(), schema, attributes, "made by a test", value,
                                                     replace ? SECRET_ITEM_CREATE_REPLACE : SECRET_ITEM_CREATE_NONE,
                                                     nullptr, &error));
        EXPECT_TRUE(item) << (error ? error->message : "");
        if (error) g_error_free(error);
        secret_value_unref(value);
        g_hash_table_unref(attributes);
    }

    void lock_default_collection() {
        // A one-element list on the stack is enough because the call only reads it; there is no
        // list node to free afterwards.
        GList objects{collection_.get(), nullptr, nullptr};
        GError* error = nullptr;
        secret_service_lock_sync(service_.get(), &objects, nullptr, nullptr, &error);
        EXPECT_EQ(error, nullptr) << (error ? error->message : "");
        if (error) g_error_free(error);
    }

    std::string default_collection_path() const {
        return g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection_.get()));
    }

private:
    // Declared before the collection, so the collection proxy is released first and the service it
    // was obtained from last.
    Ref<SecretService> service_;
    Ref<SecretCollection> collection_;
};

const std::string kOurService(kAppIdentifier);

// The value of a read that has to succeed; a failure shows its text.
std::optional<std::string> read_ok(const Result<std::optional<std::string>>& read) {
    // The error text is only built when the check fails, so error() is not called on a good
    // result. The placeholder returned after a failure equals none of the values the tests expect,
    // so the caller's comparison fails too.
    EXPECT_TRUE(read) << app_error_message(read.error());
    return read ? *read : std::optional<std::string>("<read failed>");
}

// The getter returns a new reference, or null when the secret was not loaded. The bytes belong to
// that value, so they are copied into the string, by length, before the reference is dropped.
std::string value_text(SecretItem* item) {
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) return "<not loaded>";
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string text(bytes, length);
    secret_value_unref(value);
    return text;
}

// The store writes and a separate libsecret client looks at the result, so a mistake that set and
// get have in common would still show.
TEST(SecretServiceStore, EntriesAreItemsOfTheDefaultCollection) {
    REQUIRE_KEYRING_MODE("unlocked");
    SecretServiceStore store;
    Keyring keyring;
    ASSERT_TRUE(store.set("layout-check", "first"));
    ASSERT_TRUE(store.set("layout-check", "second"));  // replaces, never adds a second item

    auto found = keyring.search(kOurService, "layout-check");
    ASSERT_EQ(found->size(), 1u);
    SecretItem* item = found->at(0);
    std::unique_ptr<gchar, decltype(&g_free)> label(secret_item_get_label(item), &g_free);
    EXPECT_STREQ(label.get(), "Vorn Client: layout-check");
    EXPECT_EQ(value_text(item), "second");
    std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    // The slash matters: without it a collection whose path merely begins with the same characters
    // would pass as the default one.
    EXPECT_TRUE(path.starts_with(keyring.default_collection_path() + "/")) << path;

    EXPECT_EQ(read_ok(store.get("layout-check")), std::optional<std::string>("second"));
    ASSERT_TRUE(store.remove("layout-check"));
    EXPECT_EQ(keyring.search(kOurService, "layout-check")->size(), 0u);
    // An entry that does not exist is a successful read with no value, not an error.
    EXPECT_EQ(read_ok(store.get("layout-check")), std::optional<std::string>());
}

TEST(SecretServiceStore, OtherApplicationsEntriesAreNotOurs) {
    REQUIRE_KEYRING_MODE("unlocked");
    SecretServiceStore store;
    Keyring keyring;
    keyring.create("org.example.other", "shared-name", "theirs", true);
    EXPECT_EQ(read_ok(store.get("shared-name")), std::optional<std::string>());
    ASSERT_TRUE(store.set("shared-name", "ours"));
    // If the store matched on the account name alone, this call would delete the other
    // application's item as well, and the search below would find nothing.
    ASSERT_TRUE(store.remove("shared-name"));
    EXPECT_EQ(keyring.search("org.example.other", "shared-name")->size(), 1u);
}

// The launcher finds the parts of a value by one look at the keyring: every entry of ours whose
// name starts so, written by this version or an earlier one, and no other application's.
TEST(SecretServiceStore, NamesAreListedByTheirBeginning) {
    REQUIRE_KEYRING_MODE("unlocked");
    SecretServiceStore store;
    Keyring keyring;
    ASSERT_TRUE(store.set("listed#1.0", "a"));
    ASSERT_TRUE(store.set("listed#2", "b"));
    // Shares the letters of the prefix but not its "#", so it must stay out of the result.
    ASSERT_TRUE(store.set("listed-not", "c"));
    keyring.create(kOurService, "listed#0", "older", true);
    keyring.create("org.example.other", "listed#3", "theirs", true);

    auto names = store.names_starting_with("listed#");
    ASSERT_TRUE(names) << app_error_message(names.error());
    // The order in which the keyring returns items is not part of what is tested, so the names are
    // sorted before the comparison.
    std::ranges::sort(*names);
    EXPECT_EQ(*names, (std::vector<std::string>{"listed#0", "listed#1.0", "listed#2"}));
    auto none = store.names_starting_with("unlisted#");
    ASSERT_TRUE(none) << app_error_message(none.error());
    EXPECT_TRUE(none->empty());

    // The tests of this suite share one keyring, so the entries are removed again. This also shows
    // that an item created from outside, "listed#0", can be removed through the store.
    for (const char* name : {"listed#1.0", "listed#2", "listed-not", "listed#0"}) ASSERT_TRUE(store.remove(name));
    EXPECT_EQ(keyring.search("org.example.other", "listed#3")->size(), 1u);
}

TEST(SecretServiceStore, StoredValuesThatCannotBeRead) {
    REQUIRE_KEYRING_MODE("unlocked");
    SecretServiceStore store;
    Keyring keyring;
    struct Case {
        const char* label;
        const char* account;
        int items;
        std::string_view bytes;
        std::string detail;
    };
    // The byte 0xff cannot occur in UTF-8, so the first value is refused and not handed on as
    // damaged text. In the second case both items hold the same bytes, and the read still fails
    // instead of picking one.
    const Case cases[] = {
        {"not UTF-8", "not-text", 1, "\xff\xfe", "Data is not UTF-8 encoded"},
        {"two items for one entry", "twice", 2, "same", "Entry is matched by 2 credentials: `twice`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (int i = 0; i < c.items; ++i) keyring.create(kOurService, c.account, c.bytes, false);
        auto read = store.get(c.account);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, ErrorKind::Keychain);
        EXPECT_EQ(read.error().detail, c.detail);
        // Removal has to work on an entry that cannot be read, and it takes all the matches: after
        // the "twice" case the search finds 0 items, not 1.
        ASSERT_TRUE(store.remove(c.account));
        EXPECT_EQ(keyring.search(kOurService, c.account)->size(), 0u);
    }
}

// The default collection stays locked when this test ends, which is why it is a suite of its own.
// The value is stored before the lock, so the refused read concerns an entry that does exist.
TEST(SecretServiceStoreLocked, RefusesWithoutAPrompt) {
    REQUIRE_KEYRING_MODE("unlocked");
    SecretServiceStore store;
    ASSERT_TRUE(store.set("kept", "value"));
    Keyring keyring;
    keyring.lock_default_collection();

    const std::string locked = "Couldn't access platform secure storage: the keyring is locked";
    auto read = store.get("kept");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, ErrorKind::Keychain);
    EXPECT_EQ(read.error().detail, locked);
    auto written = store.set("kept", "other");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().detail, locked);
    auto removed = store.remove("kept");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().detail, locked);
}

// A keyring that takes the call and never answers (here: stopped by a signal).
TEST(SecretServiceStoreStalled, GivesUpInsteadOfHanging) {
    REQUIRE_KEYRING_MODE("unlocked");
    Ref<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    ASSERT_TRUE(bus);
    // Asks the bus daemon which process owns the Secret Service name. The parameter variant is
    // floating and is consumed by the call, while the reply is ours to release.
    GVariant* owner = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(owner, nullptr) << "no keyring on the bus";
    guint32 pid = 0;
    g_variant_get(owner, "(u)", &pid);
    g_variant_unref(owner);

    // SIGSTOP can be neither caught nor ignored. The process keeps its connection and its name on
    // the bus, so calls still reach it and simply get no answer.
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
    // A failed ASSERT returns from the test at once; the destructor wakes the keyring on that path
    // too, where a plain call at the end would be skipped.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{static_cast<pid_t>(pid)};

    SecretServiceStore store(kShortCallLimit);
    auto read = store.get("anything");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().detail, "Couldn't access platform secure storage: the keyring did not answer in time");
}

TEST(SecretServiceStoreAbsent, NoKeyringOnTheBus) {
    REQUIRE_KEYRING_MODE("bare-bus");
    SecretServiceStore store;
    auto read = store.get("anything");
    ASSERT_FALSE(read);
    EXPECT_EQ(app_error_message(read.error()),
              "Keychain: Couldn't access platform secure storage: no keyring service is running");
    // Writing and removing have to report the absent keyring as well; a remove that quietly
    // succeeded would look as if the entry were gone.
    EXPECT_FALSE(store.set("anything", "x"));
    EXPECT_FALSE(store.remove("anything"));
}

TEST(SecretServiceStoreAbsent, NoSessionBus) {
    REQUIRE_KEYRING_MODE("no-bus");
    SecretServiceStore store;
    auto read = store.get("anything");
    ASSERT_FALSE(read);
    EXPECT_EQ(app_error_message(read.error()),
              "Keychain: Couldn't access platform secure storage: no session bus is available");
}

}  // namespace
}  // namespace vorn
