// The social network's client as the host offers it: sessions with login and permissions, the
// legacy client's web dialogs and graph requests, and the system share sheet. No client of the
// service exists here, so this is a local stand-in with the same verbs, a call journal and
// scripted outcomes; every answer arrives later from the UI run loop, as the service's would.
// Everything but copyAccessToken and the fake's set-up is called on the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tov::host::socialnet {

// A parsed answer: the service answers in JSON.
struct Value {
    enum class Kind { Null, Bool, Integer, Real, Text, List, Dictionary };
    Kind kind = Kind::Null;
    bool boolean = false;
    int64_t integer = 0;
    double real = 0;
    std::string text;
    std::vector<Value> items;                           // List
    std::vector<std::pair<std::string, Value>> entries; // Dictionary, in the order received

    // Defined where Value is complete: lists and dictionaries hold values of this very type.
    Value();
    Value(const Value &);
    Value(Value &&) noexcept;
    Value &operator=(const Value &);
    Value &operator=(Value &&) noexcept;
    ~Value();

    // The value as one text: a text as it is, numbers in decimal, true and false as 1 and 0,
    // null as "<null>", lists as "(a, b)" and dictionaries as "{key = value; ...}".
    std::string description() const;
};
// Parses one JSON text (UTF-8) (nesting at most 64 deep); false when it is not JSON.
bool parseJson(const char *text, size_t size, Value &out) noexcept;

struct Error {
    int32_t code = 0;
    std::string description;
    bool hasDescription = false;
};

// Session states: the open flag or the terminal flag marks how a login ended.
inline constexpr uint32_t kStateOpenFlag = 0x200, kStateTerminalFlag = 0x100;
enum : uint32_t {
    kStateCreated = 0,
    kStateOpening = 2,
    kStateOpen = kStateOpenFlag | 1,
    kStateLoginFailed = kStateTerminalFlag | 1,
    kStateClosed = kStateTerminalFlag | 2,
};

class Session;
// A session's state changed; error is null unless the change carries one.
using StateChanged = void (*)(void *context, Session *session, uint32_t state, const Error *error);
// A re-authorisation answered; error is null when the permissions were granted.
using Reauthorized = void (*)(void *context, Session *session, const Error *error);

// Reports the application's install to the service.
void publishInstall(const char *appId) noexcept;
Session *createSession(const char *appId, const std::vector<std::string> &permissions) noexcept;
// Destroys the session; nothing it had pending is reported any more.
void destroySession(Session *session) noexcept;
void setActiveSession(Session *session) noexcept;
Session *activeSession() noexcept;
// Opens the session (logs in); changed runs for each later state change.
void openSession(Session *session, int32_t behaviour, StateChanged changed, void *context) noexcept;
void reauthorize(Session *session, const std::vector<std::string> &permissions, bool publish,
                 int32_t audience, Reauthorized answered, void *context) noexcept;
// Closes the session and forgets its token.
void closeSession(Session *session) noexcept;
// Hands a URL opened by the application to the session; true when it was the session's.
bool handleOpenURL(Session *session, const char *url) noexcept;
// Copies the session's token (any thread); false when it has none.
bool copyAccessToken(Session *session, std::string &token, int64_t &expiry) noexcept;

// What a dialog or a request sends along: the token its session held when it was made.
struct Credentials {
    std::string appId;
    std::string accessToken;
    int64_t expiry = 0;
};
using Params = std::map<std::string, std::string>;

class DialogDelegate {
  public:
    virtual void dialogFailed(const Error &error) noexcept = 0;
    virtual void dialogNotCompleted() noexcept = 0;
    virtual void dialogNotCompletedWithUrl(const char *url) noexcept = 0;
    virtual void dialogCompleted() noexcept = 0;

  protected:
    ~DialogDelegate() = default;
};

class RequestDelegate {
  public:
    virtual void requestStarted() noexcept {}
    virtual void requestReceivedStatus(int32_t) noexcept {}
    // The answer's bytes, before the parsed answer or the failure.
    virtual void requestReceivedRaw(const char *bytes, size_t size) noexcept = 0;
    virtual void requestReceivedValue(const Value &value) noexcept = 0;
    virtual void requestFailed(const Error &error) noexcept = 0;

  protected:
    ~RequestDelegate() = default;
};

// Operation numbers let the owner of a delegate stop its calls before it goes.
using Operation = uint64_t;
Operation showDialog(const Credentials &credentials, const char *action, const Params &params,
                     DialogDelegate *delegate) noexcept;

enum class RequestKind { Url, Method, GraphPath, ParamsOnly };
// httpMethod null: none passed (the service's default, GET).
Operation sendRequest(const Credentials &credentials, RequestKind kind, const char *target,
                      const Params &params, const char *httpMethod,
                      RequestDelegate *delegate) noexcept;
// The delegate of operation is not called any more.
void cancel(Operation operation) noexcept;

// The share sheet.
enum class SheetResult : int32_t { Cancelled = 0, Done = 1 };
struct Image {
    int32_t width = 0, height = 0;
    std::string pixels; // RGBA, premultiplied, top row first; empty for an image from a file
    std::string file;   // the file an image was loaded from
};
class Sheet;
using SheetFinished = void (*)(void *context, SheetResult result);

bool shareSheetAvailable() noexcept;
Sheet *createSheet() noexcept; // null when not available
void destroySheet(Sheet *sheet) noexcept;
void setInitialText(Sheet *sheet, const char *text) noexcept;
// The adding and removing calls answer whether the sheet accepted.
bool addURL(Sheet *sheet, const char *url) noexcept;
bool removeAllURLs(Sheet *sheet) noexcept;
bool addImage(Sheet *sheet, const Image &image) noexcept;
bool removeAllImages(Sheet *sheet) noexcept;
// Shows the sheet on viewController (null while the application shell has none); finished
// runs later on the UI thread when the user closes it.
bool presentSheet(Sheet *sheet, void *viewController, SheetFinished finished,
                  void *context) noexcept;
void dismissSheet(Sheet *sheet) noexcept;

// Loads the image file at path (PNG or JPEG); false when there is none.
bool loadImageFile(const char *path, Image &image) noexcept;

namespace fake {

// How a login or a re-authorisation ends. External waits for the application to be handed a
// URL of the form "<urlScheme(appId)>..." (a login through another application), then ends as
// the answer scripted next.
enum class Outcome : int32_t { Granted, Denied, Cancelled, Failed, External };
struct Answer {
    Outcome outcome = Outcome::Cancelled;
    std::string token; // Granted: the token (a default one when empty)
    Error error;       // Failed
};
// The URL scheme that ends an external login of appId.
std::string urlScheme(const std::string &appId);

enum class DialogOutcome : int32_t { Completed, NotCompleted, NotCompletedWithUrl, Failed };
struct DialogAnswer {
    DialogOutcome outcome = DialogOutcome::NotCompleted;
    std::string url;
    Error error;
};

// The answers of the next logins, re-authorisations, dialogs and share sheets, in order; then
// the defaults: logins cancelled, re-authorisations denied, dialogs not completed, sheets
// cancelled.
void scriptLogins(std::vector<Answer> answers) noexcept;
void scriptReauthorizations(std::vector<Answer> answers) noexcept;
void scriptDialogs(std::vector<DialogAnswer> answers) noexcept;
void scriptSheets(std::vector<SheetResult> results) noexcept;

// Request answers by target and HTTP method ("GET" when none is passed): a status with a JSON
// body, or a failure without an answer. A request not in the table fails with 404.
void answerRequest(const std::string &target, const std::string &httpMethod, int32_t status,
                   const std::string &body) noexcept;
void failRequest(const std::string &target, const std::string &httpMethod,
                 const Error &error) noexcept;

// While held, dialog, request and sheet answers wait for releaseHeld().
void holdAnswers(bool hold) noexcept;
void releaseHeld() noexcept;

void setShareSheetAvailable(bool available) noexcept; // false unless changed
void setSheetRefuses(bool refuses) noexcept;          // the sheet refuses links and images

// One call the service or the sheet received.
struct Call {
    std::string verb;   // e.g. "openSession", "request.graph", "showDialog", "sheet.present"
    std::string target; // app id, action, path, method name, URL, initial text
    std::string method; // the HTTP method passed, "none" when none
    Params params;
    std::vector<std::string> list; // permissions, or the links of a presented sheet
    int32_t number = 0;            // behaviour, audience, or the images of a presented sheet
    std::string token;             // the token a dialog or a request carried
    std::vector<Image> images;     // the images of a presented sheet
};
std::vector<Call> journal() noexcept;
int32_t liveObjects() noexcept; // sessions and sheets not destroyed
void reset() noexcept;

} // namespace fake

} // namespace tov::host::socialnet
