// The keyring on Linux: the Secret Service of the desktop session (gnome-keyring, KWallet's
// bridge, KeePassXC ...) through libsecret. Each entry is one item of the default collection
// (the persistent "login" keyring), found by its attribute `target` = the entry's name, and
// carrying the program's user name and comment as attributes beside it.
#include <libsecret/secret.h>

#include <memory>

#include "platform/keyring.h"

namespace kv::platform {
namespace {

const SecretSchema* entry_schema() {
    static const SecretSchema schema = {"com.kovalune.desktop.Secret",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"comment", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

std::string cause_of(GError* error) {
    return error && error->message ? error->message : "unknown error";
}

// The attributes that find an entry: its name alone, so that an item written by another
// tool with a different comment is still the entry.
AttributesPtr lookup_attributes(const std::string& name) {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("target"), g_strdup(name.c_str()));
    return AttributesPtr(table);
}

AttributesPtr entry_attributes(const std::string& name) {
    AttributesPtr table = lookup_attributes(name);
    g_hash_table_insert(table.get(), g_strdup("user"),
                        g_strdup(std::string(kKeyringUserName).c_str()));
    g_hash_table_insert(table.get(), g_strdup("comment"),
                        g_strdup(std::string(kKeyringComment).c_str()));
    return table;
}

Result<ServicePtr> connect() {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    if (!service) return fail(cause_of(error.get()));
    return ServicePtr(service);
}

using CollectionPtr = std::unique_ptr<SecretCollection, ObjectUnref>;

// The default collection when it exists and is locked.
CollectionPtr locked_default_collection(SecretService* service) {
    GError* raw = nullptr;
    SecretCollection* found = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw);
    ErrorPtr error(raw);
    CollectionPtr collection(found);
    if (!collection || !secret_collection_get_locked(collection.get())) return nullptr;
    return collection;
}

// Asks the Secret Service to unlock the collection: it shows its own password prompt on the
// desktop. True when the collection was unlocked; a prompt that cannot be shown (no display) or
// that the user dismissed leaves it locked.
bool unlock(SecretService* service, SecretCollection* collection) {
    GList* objects = g_list_append(nullptr, collection);
    GList* unlocked = nullptr;
    GError* raw = nullptr;
    const gint count = secret_service_unlock_sync(service, objects, nullptr, &unlocked, &raw);
    ErrorPtr error(raw);
    g_list_free(objects);
    g_list_free_full(unlocked, g_object_unref);
    return count > 0 && !secret_collection_get_locked(collection);
}

class SecretServiceKeyring final : public Keyring {
  public:
    Result<std::optional<std::string>> read(std::string_view name) override {
        ServicePtr service = KV_TRY(connect());
        auto found = KV_TRY(read_from(service.get(), name));
        if (found) return found;
        // A locked collection hides its items from a search by schema (gnome-keyring keeps only
        // hashed attributes of a locked keyring), so "no entry" there means nothing: unlocking
        // is asked for, and when the collection stays locked that is the answer.
        CollectionPtr locked = locked_default_collection(service.get());
        if (!locked) return found;
        if (!unlock(service.get(), locked.get())) return fail(std::string(kKeyringLocked));
        return read_from(service.get(), name);
    }

  private:
    static Result<std::optional<std::string>> read_from(SecretService* service,
                                                        std::string_view name) {
        std::string target(name);
        GError* raw = nullptr;
        // Locked items are listed too, and unlocking is asked for: a locked keyring must not
        // read as "no entry", or the caller would make a new database key.
        auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                    SECRET_SEARCH_LOAD_SECRETS);
        GList* items = secret_service_search_sync(
            service, entry_schema(), lookup_attributes(target).get(), flags, nullptr, &raw);
        ErrorPtr error(raw);
        if (error) return fail(cause_of(error.get()));
        std::unique_ptr<GList, void (*)(GList*)> list(
            items, [](GList* l) { g_list_free_full(l, g_object_unref); });
        if (!items) return std::optional<std::string>();

        bool locked = false;
        for (GList* at = items; at; at = at->next) {
            auto* item = static_cast<SecretItem*>(at->data);
            if (secret_item_get_locked(item)) {
                locked = true;
                continue;
            }
            SecretValue* value = secret_item_get_secret(item);
            if (!value) {
                GError* load_raw = nullptr;
                if (!secret_item_load_secret_sync(item, nullptr, &load_raw)) {
                    ErrorPtr load_error(load_raw);
                    return fail(cause_of(load_error.get()));
                }
                value = secret_item_get_secret(item);
                if (!value) return fail("the keyring gave no secret for the item");
            }
            ValuePtr owned(value);
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            return std::optional<std::string>(std::string(bytes ? bytes : "", bytes ? length : 0));
        }
        if (locked) return fail(std::string(kKeyringLocked));
        return std::optional<std::string>();
    }

  public:
    Status write(std::string_view name, std::string_view value) override {
        ServicePtr service = KV_TRY(connect());
        std::string target(name);
        ValuePtr secret(
            secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
        GError* raw = nullptr;
        // Items with the same attributes are replaced, so there stays one item per name.
        gboolean stored = secret_service_store_sync(
            service.get(), entry_schema(), entry_attributes(target).get(),
            SECRET_COLLECTION_DEFAULT, target.c_str(), secret.get(), nullptr, &raw);
        ErrorPtr error(raw);
        if (!stored) return fail(cause_of(error.get()));
        return ok();
    }

    Result<bool> remove(std::string_view name) override {
        ServicePtr service = KV_TRY(connect());
        std::string target(name);
        GError* raw = nullptr;
        gboolean removed = secret_service_clear_sync(
            service.get(), entry_schema(), lookup_attributes(target).get(), nullptr, &raw);
        ErrorPtr error(raw);
        if (error) return fail(cause_of(error.get()));
        return removed == TRUE;
    }
};

}  // namespace

Keyring& system_keyring() {
    static SecretServiceKeyring keyring;
    return keyring;
}

}  // namespace kv::platform
