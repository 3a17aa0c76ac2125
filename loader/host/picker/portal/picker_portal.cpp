// The desktop portal's file chooser: an OpenFile request on the session bus, answered by the
// Response signal of the request object it creates. The bus is read from the run loop, so that
// the chooser's answer, a portal that goes away and a bus that closes all reach the delegate
// when they happen; nothing waits for them.
#include <dbus/dbus.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/environment/environment.h"
#include "host/picker/chooser.h"
#include "host/picker/picker.h"
#include "host/runloop/runloop.h"

namespace tov::host {

namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kChooserInterface[] = "org.freedesktop.portal.FileChooser";
constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
constexpr char kRequestPrefix[] = "/org/freedesktop/portal/desktop/request/";
// Only the portal's answers are routed here; one sent to this connection by name is checked in
// the handler, which takes it only from the portal that made the request.
constexpr char kResponseRule[] = "type='signal',sender='org.freedesktop.portal.Desktop',"
                                 "interface='org.freedesktop.portal.Request',member='Response'";
constexpr char kOwnerRule[] = "type='signal',sender='org.freedesktop.DBus',interface='org."
                              "freedesktop.DBus',member='NameOwnerChanged',arg0='"
                              "org.freedesktop.portal.Desktop'";

// The portal's answers in its Response signal.
enum : uint32_t { kResponseChosen = 0, kResponseCancelled = 1 };

constexpr size_t kObjectPathSize = 256;
constexpr size_t kNativePathSize = 4096;

// The session bus's address: the one the session names, else the usual socket in the runtime
// directory. A bus that would be started on demand is not used.
bool sessionBusAddress(char *address, size_t size) {
    // An address named by the session is used as is, unless it would start a bus on demand
    // ("autolaunch:" is 11 characters), in which case no bus is used at all.
    const char *named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (named && *named) {
        if (std::strncmp(named, "autolaunch:", 11) == 0)
            return false;
        // snprintf returns the length it wanted, so a result of size or more means the address did
        // not fit and it is refused rather than cut short.
        return std::snprintf(address, size, "%s", named) < static_cast<int>(size);
    }
    // With no named address, only $XDG_RUNTIME_DIR/bus is tried, and only when it exists and is a
    // socket; for example, a runtime directory /run/user/5 gives unix:path=/run/user/5/bus.
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    char socketPath[kNativePathSize];
    struct stat info {};
    if (!runtime || !*runtime ||
        std::snprintf(socketPath, sizeof socketPath, "%s/bus", runtime) >=
            static_cast<int>(sizeof socketPath) ||
        stat(socketPath, &info) != 0 || !S_ISSOCK(info.st_mode))
        return false;
    // The path is escaped as a D-Bus address value, so characters such as ',' or ';' in it cannot
    // split the address; the escaped copy is freed on every path.
    char *escaped = dbus_address_escape_value(socketPath);
    bool ok =
        escaped && std::snprintf(address, size, "unix:path=%s", escaped) < static_cast<int>(size);
    dbus_free(escaped);
    return ok;
}

// The object path of the request made with a handle token, for the caller's unique name.
void requestPath(char *path, size_t size, const char *uniqueName, uint64_t number) {
    // Follows the portal's request naming: the unique name loses its leading ':' and each '.'
    // becomes '_'. For example, ':1.42' with number 3 gives
    // /org/freedesktop/portal/desktop/request/1_42/tov3. The sender part is cut at 127 characters.
    char sender[128];
    size_t n = 0;
    for (const char *p = uniqueName && *uniqueName == ':' ? uniqueName + 1 : uniqueName;
         p && *p && n + 1 < sizeof sender; ++p)
        sender[n++] = *p == '.' ? '_' : *p;
    sender[n] = '\0';
    // The last element is the same "tov<number>" that openFileCall sends as handle_token, which is
    // what lets the path be known before the portal replies.
    std::snprintf(path, size, "%s%s/tov%llu", kRequestPrefix, sender,
                  static_cast<unsigned long long>(number));
}

// ---- Building the OpenFile call.

bool appendVariant(DBusMessageIter *dict, const char *key, int type, const void *value) {
    // Writes one {key: variant} dict entry whose variant signature is the single type code. The
    // first failing step stops the chain and returns false, and the caller then drops the whole
    // message.
    const char signature[2] = {static_cast<char>(type), '\0'};
    DBusMessageIter entry, variant;
    return dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
           dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) &&
           dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant) &&
           dbus_message_iter_append_basic(&variant, type, value) &&
           dbus_message_iter_close_container(&entry, &variant) &&
           dbus_message_iter_close_container(dict, &entry);
}

// "filters": a(sa(us)), each filter a name and (1, MIME type) pairs.
bool appendFilters(DBusMessageIter *dict, const chooser::Filter *filters) {
    const char *key = "filters";
    DBusMessageIter entry, variant, list;
    if (!dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) ||
        !dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) ||
        !dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a(sa(us))", &variant) ||
        !dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(sa(us))", &list))
        return false;
    // The filter list ends at an entry with a null name, and each filter's MIME list ends at a
    // null pointer.
    for (const chooser::Filter *f = filters; f->name; ++f) {
        DBusMessageIter filter, rules;
        if (!dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &filter) ||
            !dbus_message_iter_append_basic(&filter, DBUS_TYPE_STRING, &f->name) ||
            !dbus_message_iter_open_container(&filter, DBUS_TYPE_ARRAY, "(us)", &rules))
            return false;
        for (const char *const *type = f->mimeTypes; *type; ++type) {
            DBusMessageIter rule;
            const uint32_t byMimeType = 1;
            if (!dbus_message_iter_open_container(&rules, DBUS_TYPE_STRUCT, nullptr, &rule) ||
                !dbus_message_iter_append_basic(&rule, DBUS_TYPE_UINT32, &byMimeType) ||
                !dbus_message_iter_append_basic(&rule, DBUS_TYPE_STRING, type) ||
                !dbus_message_iter_close_container(&rules, &rule))
                return false;
        }
        if (!dbus_message_iter_close_container(&filter, &rules) ||
            !dbus_message_iter_close_container(&list, &filter))
            return false;
    }
    // Containers are closed in the reverse order of opening; a failure anywhere makes the whole
    // option fail.
    return dbus_message_iter_close_container(&variant, &list) &&
           dbus_message_iter_close_container(&entry, &variant) &&
           dbus_message_iter_close_container(dict, &entry);
}

// Builds OpenFile(parent_window, title, options) with an empty parent window, the title and
// filters the chooser helpers give for the media mask, the token tov<number>, modal, and a single
// file. It returns null, after releasing the message, when any part cannot be appended.
DBusMessage *openFileCall(uint64_t number, uint32_t mediaTypes) {
    DBusMessage *call =
        dbus_message_new_method_call(kPortalName, kPortalPath, kChooserInterface, "OpenFile");
    if (!call)
        return nullptr;
    char token[32];
    std::snprintf(token, sizeof token, "tov%llu", static_cast<unsigned long long>(number));
    const char *parent = "";
    const char *title = chooser::titleFor(mediaTypes);
    const char *tokenText = token;
    const dbus_bool_t yes = TRUE, no = FALSE;
    DBusMessageIter arguments, options;
    // dbus_message_iter_init_append returns nothing, so the comma expression turns it into an
    // always-true first step of the chain.
    bool ok = (dbus_message_iter_init_append(call, &arguments), true) &&
              dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &parent) &&
              dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &title) &&
              dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &options) &&
              appendVariant(&options, "handle_token", DBUS_TYPE_STRING, &tokenText) &&
              appendVariant(&options, "modal", DBUS_TYPE_BOOLEAN, &yes) &&
              appendVariant(&options, "multiple", DBUS_TYPE_BOOLEAN, &no) &&
              appendFilters(&options, chooser::filtersFor(mediaTypes)) &&
              dbus_message_iter_close_container(&arguments, &options);
    if (!ok) {
        dbus_message_unref(call);
        return nullptr;
    }
    return call;
}

// The first URI of a Response's results ("uris": as), or null.
const char *firstUri(DBusMessageIter *results) {
    // Walks the a{sv} results. Entries whose key is not a string, is not "uris", or whose value is
    // not a variant are skipped. A "uris" value that is not a non-empty array of strings gives
    // null without looking any further.
    DBusMessageIter entries;
    dbus_message_iter_recurse(results, &entries);
    for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(&entries)) {
        DBusMessageIter entry, variant, uris;
        dbus_message_iter_recurse(&entries, &entry);
        const char *key = nullptr;
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING)
            continue;
        dbus_message_iter_get_basic(&entry, &key);
        if (std::strcmp(key, "uris") != 0 || !dbus_message_iter_next(&entry) ||
            dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT)
            continue;
        dbus_message_iter_recurse(&entry, &variant);
        if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY ||
            dbus_message_iter_get_element_type(&variant) != DBUS_TYPE_STRING)
            return nullptr;
        dbus_message_iter_recurse(&variant, &uris);
        if (dbus_message_iter_get_arg_type(&uris) != DBUS_TYPE_STRING)
            return nullptr;
        const char *uri = nullptr;
        dbus_message_iter_get_basic(&uris, &uri);
        return uri;
    }
    return nullptr;
}

// Holds one private bus connection at a time and at most one request on the screen. open hooks the
// connection's read socket and dispatch status into the run loop. delegate_ marks a shown request,
// number_ names it, and handle_ and owner_ let the portal's signals be matched to it.
class PortalPicker final : public ImagePickerService {
  public:
    // Expects no connection to be open (portalPicker closes the old one first). A failure after
    // the connection opens closes and releases it, so no half-set connection remains.
    bool open(const char *busAddress) {
        char address[kNativePathSize];
        if (!busAddress) {
            if (!sessionBusAddress(address, sizeof address))
                return false;
            busAddress = address;
        }
        DBusError error;
        dbus_error_init(&error);
        // A private connection belongs to this object alone, so close can close and drop it
        // without touching a shared session connection.
        DBusConnection *bus = dbus_connection_open_private(busAddress, &error);
        if (!bus) {
            dbus_error_free(&error);
            return false;
        }
        // Without this, libdbus would exit the process when the bus disconnects; instead the
        // Disconnected signal reaches onMessage.
        dbus_connection_set_exit_on_disconnect(bus, FALSE);
        // Registering gives the connection its unique name, which later builds the predicted
        // request paths.
        const bool registered = dbus_bus_register(bus, &error);
        dbus_error_free(&error);
        if (!registered || !offersChooser(bus) || !addMatch(bus, kResponseRule) ||
            !addMatch(bus, kOwnerRule) ||
            !dbus_connection_add_filter(bus, onMessage, this, nullptr)) {
            dbus_connection_close(bus);
            dbus_connection_unref(bus);
            return false;
        }
        bus_ = bus;
        dead_ = false;
        // Bumping the generation makes dispatch tasks posted for an earlier connection do nothing.
        ++generation_;
        std::snprintf(uniqueName_, sizeof uniqueName_, "%s", dbus_bus_get_unique_name(bus));
        // The hooks are set only after bus_ is stored, so their callbacks find it set. Setting the
        // watch functions reports existing watches to addWatch at once.
        dbus_connection_set_dispatch_status_function(bus, onDispatchStatus, this, nullptr);
        dbus_connection_set_watch_functions(bus, addWatch, removeWatch, toggleWatch, this, nullptr);
        // Messages may already be queued by now, so the current status is fed in by hand to post a
        // dispatch if any wait.
        onDispatchStatus(bus, dbus_connection_get_dispatch_status(bus), this);
        return true;
    }

    // Dismisses first, so a shown chooser is closed over the bus while it can still send. It then
    // unhooks the filter, dispatch status and socket before closing, so no callback reaches a
    // closed connection, and the generation bump voids any dispatch task already posted.
    void close() {
        if (!bus_)
            return;
        dismiss();
        DBusConnection *bus = bus_;
        dbus_connection_remove_filter(bus, onMessage, this);
        dbus_connection_set_dispatch_status_function(bus, nullptr, nullptr, nullptr);
        listen(false);
        dbus_connection_set_watch_functions(bus, nullptr, nullptr, nullptr, nullptr, nullptr);
        bus_ = nullptr;
        readWatch_ = nullptr;
        ++generation_;
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
    }

    // The source is not looked at: either source counts as available exactly while a connection
    // exists and has not been disconnected, and it then offers images and movies.
    bool sourceAvailable(PickerSource) noexcept override { return bus_ && !dead_; }
    uint32_t availableMediaTypes(PickerSource source) noexcept override {
        return sourceAvailable(source) ? kPickerMediaImage | kPickerMediaMovie : 0;
    }

    bool present(const PickerRequest &request, PickerDelegate *delegate) noexcept override {
        // Refused while another request is on the screen, without a delegate, or for an empty
        // media mask; in each of these cases the delegate hears nothing.
        if (!bus_ || dead_ || delegate_ || !delegate || !request.mediaTypes)
            return false;
        // Request numbers come from requests_, which open never resets, so a number is never
        // reused in this process, even across connections.
        const uint64_t number = ++requests_;
        DBusMessage *call = openFileCall(number, request.mediaTypes);
        DBusPendingCall *pending = nullptr;
        bool sent = call &&
                    dbus_connection_send_with_reply(bus_, call, &pending, DBUS_TIMEOUT_INFINITE) &&
                    pending;
        if (call)
            dbus_message_unref(call);
        if (!sent)
            return false;
        // The portal answers when the user has chosen, however long that takes; a portal or
        // bus that goes away meanwhile is seen from the bus itself.
        if (!dbus_pending_call_set_notify(pending, onReply, reinterpret_cast<void *>(number),
                                          nullptr)) {
            dbus_pending_call_cancel(pending);
            dbus_pending_call_unref(pending);
            return false;
        }
        // Only this reference is dropped; the notify still runs onReply with the request number as
        // its data.
        dbus_pending_call_unref(pending);
        dbus_connection_flush(bus_);
        delegate_ = delegate;
        number_ = number;
        mediaTypes_ = request.mediaTypes;
        // handle_ is predicted now so that dismiss can close the request even before the reply.
        // While owner_ is empty, onMessage takes no Response for this request.
        requestPath(handle_, sizeof handle_, uniqueName_, number);
        owner_[0] = '\0'; // known from the portal's reply
        return true;
    }

    // Sends Close to the request at handle_ (still the predicted path if no reply has come) and
    // forgets the delegate without calling it; a reply or Response arriving later finds no
    // delegate.
    void dismiss() noexcept override {
        if (!delegate_)
            return;
        closeRequest(handle_);
        delegate_ = nullptr;
    }

    // The one picker. The static callbacks with other data reach it through here, and portalPicker
    // reuses it for every connection.
    static PortalPicker &instance() {
        static PortalPicker picker;
        return picker;
    }

  private:
    // Because an error is passed, the call waits for the bus's answer; the result is true only
    // when the bus accepted the rule.
    static bool addMatch(DBusConnection *bus, const char *rule) {
        DBusError error;
        dbus_error_init(&error);
        dbus_bus_add_match(bus, rule, &error);
        const bool added = !dbus_error_is_set(&error);
        dbus_error_free(&error);
        return added;
    }

    // Reads the FileChooser interface's "version" property from the portal. The chooser counts as
    // offered only when the reply is a variant holding a uint32; an error or any other shape means
    // it is not.
    static bool offersChooser(DBusConnection *bus) {
        DBusMessage *call = dbus_message_new_method_call(kPortalName, kPortalPath,
                                                         "org.freedesktop.DBus.Properties", "Get");
        const char *interface = kChooserInterface;
        const char *property = "version";
        if (!call || !dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                                               &property, DBUS_TYPE_INVALID)) {
            if (call)
                dbus_message_unref(call);
            return false;
        }
        // The one call made while waiting: at start, to the bus's own portal, within the
        // bus's usual reply time.
        DBusError error;
        dbus_error_init(&error);
        DBusMessage *reply =
            dbus_connection_send_with_reply_and_block(bus, call, DBUS_TIMEOUT_USE_DEFAULT, &error);
        dbus_message_unref(call);
        dbus_error_free(&error);
        if (!reply)
            return false;
        DBusMessageIter arguments, value;
        bool ok = dbus_message_iter_init(reply, &arguments) &&
                  dbus_message_iter_get_arg_type(&arguments) == DBUS_TYPE_VARIANT;
        if (ok) {
            dbus_message_iter_recurse(&arguments, &value);
            ok = dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_UINT32;
        }
        dbus_message_unref(reply);
        return ok;
    }

    // Sends Close without waiting for an answer and flushes at once, because the run loop only
    // watches the socket for reading. Nothing is sent once the connection is gone or disconnected.
    void closeRequest(const char *path) {
        if (!bus_ || dead_)
            return;
        DBusMessage *call =
            dbus_message_new_method_call(kPortalName, path, kRequestInterface, "Close");
        if (!call)
            return;
        dbus_message_set_no_reply(call, TRUE);
        dbus_connection_send(bus_, call, nullptr);
        dbus_message_unref(call);
        dbus_connection_flush(bus_);
    }

    // The request's picker is off the screen before its delegate hears of it.
    PickerDelegate *takeDelegate() {
        PickerDelegate *delegate = delegate_;
        delegate_ = nullptr;
        return delegate;
    }

    // Logs and calls pickerFailed only when a request is on the screen, so a portal that goes away
    // while nothing is shown is silent.
    void fail(const char *why) {
        if (PickerDelegate *delegate = takeDelegate()) {
            environment::say("picker: the file chooser %s", why);
            delegate->pickerFailed();
        }
    }

    // The data carries the request number rather than the object, so the picker is found through
    // instance().
    static void onReply(DBusPendingCall *pending, void *data) {
        PortalPicker &self = instance();
        const auto number = reinterpret_cast<uint64_t>(data);
        DBusMessage *reply = dbus_pending_call_steal_reply(pending);
        if (!reply)
            return;
        const char *handle = nullptr;
        const bool ok = dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
                        dbus_message_get_args(reply, nullptr, DBUS_TYPE_OBJECT_PATH, &handle,
                                              DBUS_TYPE_INVALID);
        // A reply for the request on the screen stores its real handle and the portal's unique
        // name; an error reply, or one without a sender, fails the request. A reply for a request
        // dismissed earlier, including one from before a newer present, goes to the else branch.
        if (self.delegate_ && number == self.number_) {
            const char *owner = dbus_message_get_sender(reply);
            if (!ok || !owner) {
                self.fail("refused the request");
            } else {
                std::snprintf(self.handle_, sizeof self.handle_, "%s", handle);
                std::snprintf(self.owner_, sizeof self.owner_, "%s", owner);
            }
        } else if (ok) {
            // Dismissed before the portal said where its request lives: close it there too.
            char predicted[kObjectPathSize];
            // dismiss already closed the predicted path, so a second Close is sent only when the
            // portal chose a different path.
            requestPath(predicted, sizeof predicted, self.uniqueName_, number);
            if (std::strcmp(predicted, handle) != 0)
                self.closeRequest(handle);
        }
        dbus_message_unref(reply);
    }

    void respond(DBusMessage *message) {
        DBusMessageIter arguments;
        // Starts at 2, which is neither of the two named answers. When the first argument is a
        // uint32 it is overwritten; any value other than chosen or cancelled then ends in fail.
        uint32_t response = 2;
        if (!dbus_message_iter_init(message, &arguments) ||
            dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_UINT32) {
            fail("gave an answer that cannot be read");
            return;
        }
        dbus_message_iter_get_basic(&arguments, &response);
        if (response == kResponseCancelled) {
            if (PickerDelegate *delegate = takeDelegate())
                delegate->pickerCancelled();
            return;
        }
        const char *uri = nullptr;
        // A chosen answer needs a results dict whose first URI converts to a local path; anything
        // else fails the request rather than handing over a file.
        if (response == kResponseChosen && dbus_message_iter_next(&arguments) &&
            dbus_message_iter_get_arg_type(&arguments) == DBUS_TYPE_ARRAY)
            uri = firstUri(&arguments);
        char path[kNativePathSize];
        if (response != kResponseChosen || !chooser::pathFromFileUri(uri, path, sizeof path)) {
            fail("ended without a local file");
            return;
        }
        const uint32_t mediaTypes = mediaTypes_;
        if (PickerDelegate *delegate = takeDelegate())
            chooser::deliverFile(path, mediaTypes, delegate);
    }

    // Always returns NOT_YET_HANDLED, so libdbus's own handling and any other filter still see
    // each message. A Response is taken only for the request on the screen, at its handle, once
    // owner_ is known, and only from that owner.
    static DBusHandlerResult onMessage(DBusConnection *, DBusMessage *message, void *data) {
        auto &self = *static_cast<PortalPicker *>(data);
        // The bus names the sender of every message: an answer counts only from the portal
        // connection that made the request, a name's owner only from the bus itself.
        const char *sender = dbus_message_get_sender(message);
        if (dbus_message_is_signal(message, kRequestInterface, "Response")) {
            const char *path = dbus_message_get_path(message);
            if (self.delegate_ && path && std::strcmp(path, self.handle_) == 0 && sender &&
                self.owner_[0] && std::strcmp(sender, self.owner_) == 0)
                self.respond(message);
        } else if (dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged") &&
                   sender && std::strcmp(sender, DBUS_SERVICE_DBUS) == 0) {
            const char *name = nullptr, *before = nullptr, *after = nullptr;
            // An empty new owner means the portal released its name, and a request on the screen
            // fails. dead_ stays false, so later presents still try the bus; a name gaining an
            // owner does nothing.
            if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING,
                                      &before, DBUS_TYPE_STRING, &after, DBUS_TYPE_INVALID) &&
                std::strcmp(name, kPortalName) == 0 && !*after)
                self.fail("went away");
        } else if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected")) {
            // Disconnected comes from libdbus itself. Marking the connection dead makes the
            // sources unavailable and present refuse, and the socket leaves the run loop before
            // the delegate is told.
            self.dead_ = true;
            self.listen(false);
            self.fail("lost its bus");
        }
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    // ---- The bus in the run loop: its socket is watched for reading; what is sent is flushed
    // at once.

    void listen(bool on) {
        // Keeps the run loop's source in step with the read watch. Turning it on needs a watch and
        // a non-negative descriptor; turning it off removes the descriptor last registered. Calls
        // that would not change the state return at once.
        if (on == listening_)
            return;
        if (on && readWatch_) {
            listenFd_ = dbus_watch_get_unix_fd(readWatch_);
            listening_ = listenFd_ >= 0 && runloop::addSource(listenFd_, onReadable, this);
        } else if (!on) {
            runloop::removeSource(listenFd_);
            listening_ = false;
        }
    }

    // Only the readable watch is followed, since writes are flushed at each send. A new readable
    // watch replaces the old one, whose source is stopped first. TRUE is returned for every watch,
    // including those not used.
    static dbus_bool_t addWatch(DBusWatch *watch, void *data) {
        auto &self = *static_cast<PortalPicker *>(data);
        if (dbus_watch_get_flags(watch) & DBUS_WATCH_READABLE) {
            self.listen(false);
            self.readWatch_ = watch;
            self.listen(dbus_watch_get_enabled(watch));
        }
        return TRUE;
    }
    // Only the tracked readable watch matters; its source goes first, so the run loop never calls
    // with a freed watch.
    static void removeWatch(DBusWatch *watch, void *data) {
        auto &self = *static_cast<PortalPicker *>(data);
        if (watch == self.readWatch_) {
            self.listen(false);
            self.readWatch_ = nullptr;
        }
    }
    // libdbus turns the watch on and off, for example while its read buffer is full, and the run
    // loop source follows it.
    static void toggleWatch(DBusWatch *watch, void *data) {
        auto &self = *static_cast<PortalPicker *>(data);
        if (watch == self.readWatch_)
            self.listen(dbus_watch_get_enabled(watch));
    }

    // A source removed in the same turn of the loop may still be called once: it checks.
    static void onReadable(void *data) {
        auto &self = *static_cast<PortalPicker *>(data);
        if (!self.listening_ || !self.readWatch_)
            return;
        // libdbus reads what the socket holds; dispatch then hands the queued messages to
        // onMessage and runs pending-call notifies such as onReply.
        dbus_watch_handle(self.readWatch_, DBUS_WATCH_READABLE);
        self.dispatch();
    }

    // At most one dispatch task is posted at a time, tagged with the connection's generation; a
    // task whose connection was closed or replaced meanwhile only clears the flag. If posting
    // fails, the flag stays false and a later status change tries again.
    static void onDispatchStatus(DBusConnection *, DBusDispatchStatus status, void *data) {
        auto &self = *static_cast<PortalPicker *>(data);
        if (status != DBUS_DISPATCH_DATA_REMAINS || self.dispatchPosted_)
            return;
        self.dispatchPosted_ = runloop::post(
            [](void *generation) {
                PortalPicker &picker = instance();
                picker.dispatchPosted_ = false;
                if (reinterpret_cast<uint64_t>(generation) == picker.generation_)
                    picker.dispatch();
            },
            reinterpret_cast<void *>(self.generation_));
    }

    void dispatch() {
        // Messages are handed out one at a time; a handler may close the connection.
        while (bus_ && dbus_connection_dispatch(bus_) == DBUS_DISPATCH_DATA_REMAINS) {
        }
    }

    DBusConnection *bus_ = nullptr;
    // Set by Disconnected and cleared by open; while it is set, nothing is sent and no source is
    // offered.
    bool dead_ = false;
    uint64_t generation_ = 0; // of the connection, so that late tasks of an old one do nothing
    // This connection's unique bus name, the base of every predicted request path.
    char uniqueName_[128] = {};
    // The readable watch libdbus handed over, the descriptor the run loop source was registered
    // under, and whether that source is registered now.
    DBusWatch *readWatch_ = nullptr;
    int listenFd_ = -1;
    bool listening_ = false;
    // True while a dispatch task waits in the run loop, so that status changes do not post
    // duplicates.
    bool dispatchPosted_ = false;
    // The request on the screen (delegate set), its object path and the unique bus name of the
    // portal connection that made it.
    uint64_t requests_ = 0;
    // Number of the request on the screen, compared in onReply to tell its reply from that of an
    // earlier, dismissed request.
    uint64_t number_ = 0;
    PickerDelegate *delegate_ = nullptr;
    uint32_t mediaTypes_ = 0;
    // Predicted by present, then replaced by the path the portal's reply names; the portal's
    // unique name is set only from that reply.
    char handle_[kObjectPathSize] = {};
    char owner_[128] = {};
};

} // namespace

// Closes any earlier connection first, taking its chooser away without telling its delegate, so
// only one portal connection exists at a time. On success the same object is returned each time.
ImagePickerService *portalPicker(const char *busAddress) noexcept {
    PortalPicker &picker = PortalPicker::instance();
    picker.close();
    return picker.open(busAddress) ? &picker : nullptr;
}

// Safe to call with nothing open: close returns when there is no connection.
void closePortalPicker() noexcept {
    PortalPicker::instance().close();
}

} // namespace tov::host
