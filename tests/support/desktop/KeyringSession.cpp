/*
 * Runs one D-Bus bus for the whole process and one gnome-keyring-daemon for each session that asks
 * for a keyring. The first session starts the bus and exports its address; later ones reuse it.
 * Requests to the daemon go through BusConnection objects that live for a single operation, and
 * the same class serves as the readiness probe at start and as the check at the end that the
 * daemon's name is free again.
 */
#include "tests/support/desktop/KeyringSession.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gio/gio.h>

namespace testsupport {

namespace {

// There is no service directory here, so the bus cannot start a Secret Service on demand: a call
// made while no daemon runs fails. @SOCKET@ is replaced with the real path before the file is
// written.
constexpr char busConfiguration[] = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

constexpr char keyringPassword[] = "orvane-test-keyring";

// A short-lived connection of its own, closed on destruction, so that no shared bus connection
// of this process outlives the private bus.
class BusConnection {
 public:
  // A failed connection does not throw; it leaves connection_ null, and the calls below then
  // report absent or false. That lets waitUntilReady try again with a new object until the bus
  // answers. The message-bus flag makes GLib register with the bus, which is needed before it will
  // route calls.
  explicit BusConnection(const std::string& address) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~BusConnection() {
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  bool connected() const { return connection_ != nullptr; }

  // Calls a method of the Secret Service; absent when the call fails.
  std::optional<GVariant*> callSecrets(const char* method, GVariant* parameters) const {
    if (connection_ == nullptr) {
      return std::nullopt;
    }
    GError* error = nullptr;
    // The call waits at most 5000 ms. On success the caller owns the reply and must release it
    // with g_variant_unref.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    if (reply == nullptr) {
      g_error_free(error);
      return std::nullopt;
    }
    return reply;
  }

  // A missing connection or a failed call counts as no owner, so a loop waiting for the name to go
  // away also ends when the bus is gone.
  bool hasOwner(const char* name) const {
    if (connection_ == nullptr) {
      return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    if (reply == nullptr) {
      return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  // The object path of the default collection, absent while there is none.
  std::optional<std::string> defaultCollection() const {
    const auto reply = callSecrets("ReadAlias", g_variant_new("(s)", "default"));
    if (!reply) {
      return std::nullopt;
    }
    const gchar* path = nullptr;
    // The & borrows the string from the reply instead of copying it, so path is valid only until
    // the unref below; collection takes its own copy first.
    g_variant_get(*reply, "(&o)", &path);
    std::optional<std::string> collection;
    // The Secret Service answers an unset alias with the path "/", which is not a collection.
    if (std::string(path) != "/") {
      collection = path;
    }
    g_variant_unref(*reply);
    return collection;
  }

 private:
  GDBusConnection* connection_ = nullptr;
};

// The process's one private bus, started on first use. It is never ended from here: it ends with
// the process (see BackgroundProgram), after every connection to it is gone.
const std::string& sharedBusAddress() {
  // The static runs this once, even with several threads calling. If the daemon does not come up,
  // the exception leaves the static unset and the next call starts again. The bus gets SIGTERM
  // when the thread that started it ends, so the first use belongs on a thread that outlasts all
  // the sessions.
  static const std::string address = [] {
    // The folder and the bus are held by plain pointers and not deleted, so no destructor at exit
    // can stop the bus while other code still uses it.
    auto* folder = new TemporaryFolder("orvane-bus");
    const auto socket = folder->path() / "bus";
    std::string configuration = busConfiguration;
    // 8 is the length of "@SOCKET@".
    configuration.replace(configuration.find("@SOCKET@"), 8, socket.string());
    std::ofstream(folder->path() / "bus.conf") << configuration;
    const auto log = folder->path() / "dbus-daemon.log";
    auto* bus = new BackgroundProgram({"dbus-daemon", "--nofork", "--nopidfile",
                                       "--config-file=" + (folder->path() / "bus.conf").string()},
                                      {}, log);
    const std::string busAddress = "unix:path=" + socket.string();
    // The environment variable is set only after a connection has succeeded, so code reading it
    // never gets an address that does not answer yet.
    waitUntilReady(*bus, "dbus-daemon", log, [&] { return BusConnection(busAddress).connected(); });
    ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
    return busAddress;
  }();
  return address;
}

}  // namespace

std::string KeyringSession::busAddress() {
  return sharedBusAddress();
}

KeyringSession::KeyringSession(Keyring keyring) {
  // Comes before the check for none, so that even a session without a keyring has the bus running
  // and DBUS_SESSION_BUS_ADDRESS set.
  const auto address = busAddress();
  if (keyring == Keyring::none) {
    return;
  }
  privateFolder(home());
  const auto runtime = privateFolder(folder_ / "runtime");
  keyring_ = std::make_unique<BackgroundProgram>(
      std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock",
                               "--components=secrets"},
      std::map<std::string, std::string>{{"HOME", home().string()},
                                         {"XDG_RUNTIME_DIR", runtime.string()},
                                         {"XDG_DATA_HOME", (home() / ".local" / "share").string()},
                                         {"XDG_CONFIG_HOME", (home() / ".config").string()},
                                         {"DBUS_SESSION_BUS_ADDRESS", address}},
      logFile(), keyringPassword);
  // A default collection proves more than a running process: the daemon has taken its name on the
  // bus and its collection exists, which lock() depends on.
  waitUntilReady(*keyring_, "gnome-keyring-daemon", logFile(),
                 [&] { return BusConnection(address).defaultCollection().has_value(); });
  if (keyring == Keyring::locked) {
    lock();
  }
}

KeyringSession::~KeyringSession() {
  if (!keyring_) {
    return;
  }
  // Ends and reaps the daemon first; the name could not become free while it still ran.
  keyring_.reset();
  // The next session's daemon could not take the name while the bus still gives it to this one.
  const BusConnection bus(busAddress());
  // 1500 tries of 20 ms allow about 30 s, plus the time of the calls. When they run out the
  // destructor returns without an error.
  for (int tries = 0; tries < 1500 && bus.hasOwner("org.freedesktop.secrets"); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void KeyringSession::lock() {
  const BusConnection bus(busAddress());
  const auto collection = bus.defaultCollection();
  if (!collection) {
    throw std::runtime_error("lock the keyring: there is no default collection");
  }
  // The ^ao format reads a C array of strings up to a null pointer, hence the closing nullptr. The
  // strings belong to collection, which must outlive the call.
  const gchar* paths[] = {collection->c_str(), nullptr};
  const auto reply = bus.callSecrets("Lock", g_variant_new("(^ao)", paths));
  if (!reply) {
    throw std::runtime_error("lock the keyring: the Secret Service refused");
  }
  g_variant_unref(*reply);
}

std::vector<std::string> KeyringSession::itemPaths(
    const std::map<std::string, std::string>& attributes) const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
  for (const auto& [name, value] : attributes) {
    g_variant_builder_add(&builder, "{ss}", name.c_str(), value.c_str());
  }
  const BusConnection bus(busAddress());
  // g_variant_new consumes the builder, so it needs no clearing afterwards.
  const auto reply = bus.callSecrets("SearchItems", g_variant_new("(a{ss})", &builder));
  if (!reply) {
    throw std::runtime_error("search the keyring: the Secret Service refused");
  }
  std::vector<std::string> paths;
  GVariantIter* unlocked = nullptr;
  GVariantIter* locked = nullptr;
  // The reply holds two lists, unlocked items first and locked ones second, and the result keeps
  // that order. Each iterator is allocated by this call and has to be freed.
  g_variant_get(*reply, "(aoao)", &unlocked, &locked);
  for (GVariantIter* group : {unlocked, locked}) {
    const gchar* path = nullptr;
    while (g_variant_iter_next(group, "&o", &path)) {
      // path points into the reply, so it is copied here, before the reply is released.
      paths.emplace_back(path);
    }
    g_variant_iter_free(group);
  }
  g_variant_unref(*reply);
  return paths;
}

}  // namespace testsupport
