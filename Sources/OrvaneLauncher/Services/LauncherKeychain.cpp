#include "Sources/OrvaneLauncher/Services/LauncherKeychain.h"

#include <memory>
#include <vector>

#include <libsecret/secret.h>

namespace launcher::LauncherKeychain {

namespace {

constexpr char serviceAttribute[] = "com.valdrenik.orvane.launcher";

struct GObjectRelease {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectHandle = std::unique_ptr<T, GObjectRelease>;

// The callers act on whether a call worked, not on why it failed: the reason is dropped.
void dropError(GError* error) {
  if (error != nullptr) {
    g_error_free(error);
  }
}

struct HashTableRelease {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributesHandle = std::unique_ptr<GHashTable, HashTableRelease>;

struct ValueRelease {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValueHandle = std::unique_ptr<SecretValue, ValueRelease>;

// Matched by attributes alone, not by schema name, so that items written by other tools with the
// same two attributes (secret-tool store service ... account ...) are the same items.
const SecretSchema* itemSchema() {
  static const SecretSchema schema = [] {
    SecretSchema built{};
    built.name = "org.freedesktop.Secret.Generic";
    built.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    built.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    built.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return built;
  }();
  return &schema;
}

AttributesHandle attributesOf(std::string_view account) {
  const std::string accountText(account);
  return AttributesHandle(secret_attributes_build(itemSchema(), "service", serviceAttribute,
                                                  "account", accountText.c_str(), nullptr));
}

// A service proxy of its own for each call rather than libsecret's shared one, so that each call
// finds the Secret Service that runs now (a keyring daemon may have started or restarted).
class ServiceSession {
 public:
  ServiceSession() {
    GError* error = nullptr;
    // Opening the transfer session makes a missing Secret Service fail here, not later.
    service_.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                            SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    dropError(error);
  }

  ServiceSession(const ServiceSession&) = delete;
  ServiceSession& operator=(const ServiceSession&) = delete;

  SecretService* service() const { return service_.get(); }

  // Every item of the account, locked or not; locked ones stay locked (unlocking could prompt).
  // Absent when the search itself failed.
  std::optional<std::vector<GObjectHandle<SecretItem>>> items(std::string_view account) const {
    GError* error = nullptr;
    GList* found = secret_service_search_sync(service(), itemSchema(), attributesOf(account).get(),
                                              SECRET_SEARCH_ALL, nullptr, &error);
    if (error != nullptr) {
      dropError(error);
      g_list_free_full(found, g_object_unref);
      return std::nullopt;
    }
    std::vector<GObjectHandle<SecretItem>> items;
    for (GList* link = found; link != nullptr; link = link->next) {
      items.emplace_back(static_cast<SecretItem*>(link->data));
    }
    g_list_free(found);
    return items;
  }

  void removeUnlockedItems(std::string_view account) const {
    const auto found = items(account);
    if (!found) {
      return;
    }
    for (const auto& item : *found) {
      if (!secret_item_get_locked(item.get())) {
        GError* error = nullptr;
        secret_item_delete_sync(item.get(), nullptr, &error);
        dropError(error);
      }
    }
  }

 private:
  GObjectHandle<SecretService> service_;
};

}  // namespace

ReadResult read(std::string_view account) {
  ServiceSession session;
  if (session.service() == nullptr) {
    return {std::nullopt, statusUnavailable};
  }
  const auto found = session.items(account);
  if (!found) {
    return {std::nullopt, statusUnavailable};
  }
  if (found->empty()) {
    return {std::nullopt, statusNotFound};
  }
  for (const auto& item : *found) {
    if (secret_item_get_locked(item.get())) {
      continue;
    }
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item.get(), nullptr, &error)) {
      dropError(error);
      return {std::nullopt, statusUnavailable};
    }
    const ValueHandle value(secret_item_get_secret(item.get()));
    if (!value) {
      return {std::nullopt, statusUnavailable};
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return {std::string(bytes, length), statusFound};
  }
  return {std::nullopt, statusLocked};
}

bool write(std::string_view account, std::string_view bytes) {
  ServiceSession session;
  if (session.service() == nullptr) {
    return false;
  }
  // Only into a default collection that is open already: creating or unlocking one would prompt.
  GError* error = nullptr;
  const GObjectHandle<SecretCollection> collection(secret_collection_for_alias_sync(
      session.service(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  dropError(error);
  if (!collection || secret_collection_get_locked(collection.get())) {
    return false;
  }
  session.removeUnlockedItems(account);
  const ValueHandle value(secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()),
                                           "application/octet-stream"));
  const std::string label = "Orvane Launcher: " + std::string(account);
  error = nullptr;
  const GObjectHandle<SecretItem> item(secret_item_create_sync(
      collection.get(), itemSchema(), attributesOf(account).get(), label.c_str(), value.get(),
      SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
  dropError(error);
  return item != nullptr;
}

void remove(std::string_view account) {
  ServiceSession session;
  if (session.service() != nullptr) {
    session.removeUnlockedItems(account);
  }
}

}  // namespace launcher::LauncherKeychain
