// A desktop portal's file chooser for tests, on the bus the test started: it owns the portal's
// name, answers OpenFile with a request object and then, for each request in turn, does what its
// next answer says. Each request and each Close of a request is written to a log.
//
//   tov_fake_portal ADDRESS LOG ANSWER...
//   answers: pick:URI (the user chose URI), cancel, fail (the portal's other end), never (no
//   answer), vanish (the portal exits without answering), refuse (OpenFile fails),
//   forge:URI (another program on the bus first answers that URI was chosen, to the caller and
//   to everyone, and says the portal went away; then the user cancels)
// "ready" goes to the standard output once the name is owned.
#include <dbus/dbus.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kChooser[] = "org.freedesktop.portal.FileChooser";
constexpr char kRequest[] = "org.freedesktop.portal.Request";

std::vector<std::string> g_answers;
size_t g_next = 0;
FILE *g_log = nullptr;

// Flushing after every line keeps the log current for a test reading it while this process runs,
// and keeps the OpenFile line even when the "vanish" answer ends the process with _exit, which
// does not flush stdio buffers.
void logLine(const std::string &line) {
    std::fprintf(g_log, "%s\n", line.c_str());
    std::fflush(g_log);
}

// The filters of OpenFile's options as "name:type,type;name:type".
std::string readFilters(DBusMessageIter *variant) {
    std::string text;
    DBusMessageIter filters, filter, rules, rule;
    dbus_message_iter_recurse(variant, &filters);
    for (; dbus_message_iter_get_arg_type(&filters) == DBUS_TYPE_STRUCT;
         dbus_message_iter_next(&filters)) {
        dbus_message_iter_recurse(&filters, &filter);
        const char *name = "";
        dbus_message_iter_get_basic(&filter, &name);
        // The ";" goes only between filters, because text is empty until the first name is
        // appended.
        text += (text.empty() ? "" : ";") + std::string(name) + ":";
        dbus_message_iter_next(&filter);
        dbus_message_iter_recurse(&filter, &rules);
        // Reset for each filter, so a comma goes only between the patterns of that filter.
        bool first = true;
        for (; dbus_message_iter_get_arg_type(&rules) == DBUS_TYPE_STRUCT;
             dbus_message_iter_next(&rules), first = false) {
            dbus_message_iter_recurse(&rules, &rule);
            dbus_message_iter_next(&rule);
            const char *pattern = "";
            dbus_message_iter_get_basic(&rule, &pattern);
            text += (first ? "" : ",") + std::string(pattern);
        }
    }
    return text;
}

// Emits a Response signal on the request's own object path with a code (0 for a pick or forge, 1
// for cancel, 2 for fail) and an a{sv} of results that holds a one-element "uris" array when uri
// is given and is otherwise empty.
void respond(DBusConnection *bus, const char *destination, const std::string &handle, uint32_t code,
             const char *uri) {
    // A null destination: to everyone listening.
    DBusMessage *signal = dbus_message_new_signal(handle.c_str(), kRequest, "Response");
    dbus_message_set_destination(signal, destination);
    DBusMessageIter arguments, results, entry, variant, uris;
    dbus_message_iter_init_append(signal, &arguments);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_UINT32, &code);
    dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &results);
    if (uri) {
        const char *key = "uris";
        dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
        dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &uris);
        dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &uri);
        dbus_message_iter_close_container(&variant, &uris);
        dbus_message_iter_close_container(&entry, &variant);
        dbus_message_iter_close_container(&results, &entry);
    }
    dbus_message_iter_close_container(&arguments, &results);
    // Sending only queues the signal; openFile flushes the connection afterwards.
    dbus_connection_send(bus, signal, nullptr);
    dbus_message_unref(signal);
}

// Set by main so that forge can open a second connection to the same bus.
const char *g_address = nullptr;

// Another program on the bus answers the request in the portal's place, and tells the caller
// that the portal has gone. The bus has handed all of it on before this returns, ahead of
// anything the portal itself says afterwards.
void forge(const char *caller, const std::string &handle, const char *uri) {
    DBusError error;
    dbus_error_init(&error);
    // A separate private connection gets its own unique name, so the bus sees these messages as
    // coming from a sender other than the owner of the portal name.
    DBusConnection *forger = dbus_connection_open_private(g_address, &error);
    if (!forger || !dbus_bus_register(forger, &error)) {
        std::fprintf(stderr, "fake portal: no forger: %s\n", error.message ? error.message : "");
        return;
    }
    DBusMessage *gone =
        dbus_message_new_signal(DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "NameOwnerChanged");
    const char *name = kPortalName, *before = ":1.1", *after = "";
    dbus_message_append_args(gone, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &before,
                             DBUS_TYPE_STRING, &after, DBUS_TYPE_INVALID);
    // This NameOwnerChanged, with an empty new owner, goes only to the caller.
    dbus_message_set_destination(gone, caller);
    dbus_connection_send(forger, gone, nullptr);
    dbus_message_unref(gone);
    respond(forger, caller, handle, 0, uri);
    // The same Response goes once addressed to the caller and once with no destination.
    respond(forger, nullptr, handle, 0, uri);
    // A round trip to the bus: it has routed what came before.
    dbus_bus_get_unix_user(forger, dbus_bus_get_unique_name(forger), &error);
    logLine("forged " + handle);
    dbus_error_free(&error);
    // Closing before the last unref is required for a private connection.
    dbus_connection_close(forger);
    dbus_connection_unref(forger);
}

void openFile(DBusConnection *bus, DBusMessage *call) {
    const std::string answer = g_next < g_answers.size() ? g_answers[g_next++] : "never";
    DBusMessageIter arguments, options, entry, variant;
    // Without a handle_token option the request path ends in "t".
    const char *parent = "", *title = "", *token = "t";
    std::string filters;
    dbus_message_iter_init(call, &arguments);
    dbus_message_iter_get_basic(&arguments, &parent);
    dbus_message_iter_next(&arguments);
    dbus_message_iter_get_basic(&arguments, &title);
    dbus_message_iter_next(&arguments);
    dbus_message_iter_recurse(&arguments, &options);
    for (; dbus_message_iter_get_arg_type(&options) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(&options)) {
        dbus_message_iter_recurse(&options, &entry);
        const char *key = "";
        dbus_message_iter_get_basic(&entry, &key);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &variant);
        if (std::strcmp(key, "handle_token") == 0)
            dbus_message_iter_get_basic(&variant, &token);
        else if (std::strcmp(key, "filters") == 0)
            filters = readFilters(&variant);
    }
    logLine("OpenFile title=" + std::string(title) + " filters=" + filters);

    const char *sender = dbus_message_get_sender(call);
    // The request path follows the portal's naming: the sender's unique name without its ':' and
    // with '.' turned to '_'; for example, sender ":1.42" with token "t" gives
    // /org/freedesktop/portal/desktop/request/1_42/t.
    std::string handle = std::string(kPortalPath) + "/request/";
    for (const char *p = sender + 1; *p; ++p)
        handle += *p == '.' ? '_' : *p;
    handle += "/" + std::string(token);

    DBusMessage *reply;
    // After a refusal no branch below matches, so no Response follows the error.
    if (answer == "refuse") {
        reply = dbus_message_new_error(call, DBUS_ERROR_ACCESS_DENIED, "refused");
    } else {
        reply = dbus_message_new_method_return(call);
        const char *path = handle.c_str();
        dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID);
    }
    dbus_connection_send(bus, reply, nullptr);
    dbus_message_unref(reply);
    // The reply has to leave before forge sends on its own connection, so the caller learns the
    // request path before any Response for it arrives.
    dbus_connection_flush(bus);

    // rfind with position 0 tests for the prefix; the offset of 5 skips "pick:".
    if (answer.rfind("pick:", 0) == 0)
        respond(bus, sender, handle, 0, answer.c_str() + 5);
    else if (answer.rfind("forge:", 0) == 0) {
        forge(sender, handle, answer.c_str() + 6);
        // After the forged answers, the portal itself reports a cancel on the same request.
        respond(bus, sender, handle, 1, nullptr);
    } else if (answer == "cancel")
        respond(bus, sender, handle, 1, nullptr);
    else if (answer == "fail")
        respond(bus, sender, handle, 2, nullptr);
    else if (answer == "vanish")
        _exit(0);
    // "never" and any unknown answer reach here without sending any Response.
    dbus_connection_flush(bus);
}

// Only Get of FileChooser's "version" succeeds, with 3 wrapped in a variant; every other interface
// or property gets UnknownProperty.
void replyVersion(DBusConnection *bus, DBusMessage *call) {
    const char *interface = "", *property = "";
    // If the arguments do not parse, both strings stay empty and the error reply is sent.
    dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                          DBUS_TYPE_INVALID);
    DBusMessage *reply;
    if (std::strcmp(interface, kChooser) == 0 && std::strcmp(property, "version") == 0) {
        reply = dbus_message_new_method_return(call);
        DBusMessageIter arguments, variant;
        const uint32_t version = 3;
        dbus_message_iter_init_append(reply, &arguments);
        dbus_message_iter_open_container(&arguments, DBUS_TYPE_VARIANT, "u", &variant);
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &version);
        dbus_message_iter_close_container(&arguments, &variant);
    } else {
        reply = dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
    }
    dbus_connection_send(bus, reply, nullptr);
    dbus_message_unref(reply);
}

// Installed as a connection filter, it matches on interface and member only, whatever the object
// path; anything else is passed on as not handled.
DBusHandlerResult onMessage(DBusConnection *bus, DBusMessage *message, void *) {
    if (dbus_message_is_method_call(message, kChooser, "OpenFile")) {
        openFile(bus, message);
    } else if (dbus_message_is_method_call(message, DBUS_INTERFACE_PROPERTIES, "Get")) {
        replyVersion(bus, message);
    } else if (dbus_message_is_method_call(message, kRequest, "Close")) {
        logLine("Close " + std::string(dbus_message_get_path(message)));
        // A Close marked no-reply is logged but not answered.
        if (!dbus_message_get_no_reply(message)) {
            DBusMessage *reply = dbus_message_new_method_return(message);
            dbus_connection_send(bus, reply, nullptr);
            dbus_message_unref(reply);
        }
    } else {
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    return DBUS_HANDLER_RESULT_HANDLED;
}

} // namespace

int main(int argc, char **argv) {
    // Only ADDRESS and LOG are required; with no answers, every request is left unanswered.
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ADDRESS LOG ANSWER...\n", argv[0]);
        return 2;
    }
    g_log = std::fopen(argv[2], "a");
    g_address = argv[1];
    for (int i = 3; i < argc; ++i)
        g_answers.emplace_back(argv[i]);
    DBusError error;
    dbus_error_init(&error);
    DBusConnection *bus = dbus_connection_open_private(argv[1], &error);
    // DO_NOT_QUEUE makes the request fail at once if the name already has an owner, so a second
    // fake exits with 1 instead of waiting.
    if (!g_log || !bus || !dbus_bus_register(bus, &error) ||
        dbus_bus_request_name(bus, kPortalName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        std::fprintf(stderr, "fake portal: %s\n", error.message ? error.message : "no bus");
        return 1;
    }
    dbus_connection_add_filter(bus, onMessage, nullptr, nullptr);
    // Printed only after the name is owned and the filter is installed, so a test that waits for
    // "ready" can call the portal straight away.
    std::printf("ready\n");
    std::fflush(stdout);
    // Blocks without timeout, dispatching each message to onMessage; it returns false once the
    // connection is closed, and the process then exits with 0.
    while (dbus_connection_read_write_dispatch(bus, -1)) {
    }
    return 0;
}
