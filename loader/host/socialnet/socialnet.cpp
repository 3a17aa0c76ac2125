// The social network stand-in: sessions, dialogs, requests and share sheets answered from
// scripts, each answer a task on the UI run loop. Objects live in tables by number, so that an
// answer for an object destroyed meanwhile finds nothing and is dropped.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>

#include "host/runloop/runloop.h"
#include "host/socialnet/socialnet.h"
#include "host/standin/standin.h"

namespace tov::host::socialnet {

// One session's record, read and written under the state's mutex. changed is cleared once a
// terminal state is reported, so nothing more reaches that callback; awaitingUrl is true only
// while an External login waits for handleOpenURL.
class Session {
  public:
    // Key in State::sessions, drawn from the same counter as sheets and operations, so no two of
    // them share a number.
    uint64_t id = 0;
    std::string appId;
    std::vector<std::string> permissions;
    uint32_t state = kStateCreated;
    std::string token;
    // kTokenLifetime after a granted login and 0 after closeSession; copyAccessToken hands it out
    // as stored.
    int64_t expiry = 0;
    StateChanged changed = nullptr;
    void *context = nullptr;
    bool awaitingUrl = false;
};

// presented is true from presentSheet until dismissSheet; a finished task queued by presentSheet
// is dropped if the sheet is dismissed or destroyed before it runs.
class Sheet {
  public:
    uint64_t id = 0;
    std::string text;
    std::vector<std::string> urls;
    std::vector<Image> images;
    bool presented = false;
};

namespace {

using fake::Answer;
using fake::Call;
using fake::DialogAnswer;
using fake::DialogOutcome;
using fake::Outcome;

// The code of the error reported when a login or re-authorisation is denied.
constexpr int32_t kErrorDenied = 2;
// A request with no scripted answer fails with this code.
constexpr int32_t kErrorNotFound = 404;
// The code reported when a 2xx answer's body is not JSON.
constexpr int32_t kErrorNotJson = 10000;
// The expiry stored with every granted token.
constexpr int64_t kTokenLifetime = 3600;
// The token a Granted answer gets when it carries none.
constexpr char kDefaultToken[] = "stand-in-token";

// A scripted request outcome. With failed set, only error reaches the delegate; otherwise status
// and body are delivered and the body is parsed.
struct RequestAnswer {
    bool failed = false;
    Error error;
    int32_t status = 200;
    std::string body;
};

struct State {
    std::mutex mutex;
    uint64_t nextId = 1;
    std::map<uint64_t, Session *> sessions;
    std::map<uint64_t, Sheet *> sheets;
    std::map<Operation, bool> operations; // live ones
    Session *active = nullptr;
    std::deque<Answer> logins, reauthorizations;
    std::deque<DialogAnswer> dialogs;
    std::deque<SheetResult> sheetResults;
    std::map<std::string, RequestAnswer> requests;
    // While hold is set, holdable tasks collect in held instead of reaching the run loop;
    // releaseHeld posts them and reset deletes them unrun.
    bool hold = false;
    std::vector<std::function<void()> *> held;
    bool sheetAvailable = false;
    bool sheetRefuses = false;
    standin::Journal<Call> journal;
};

// A function-local static, so the state is built on its first use.
State &state() {
    static State s;
    return s;
}

// Run-loop trampoline: the task was allocated by later(), runs once, and is freed here.
void runTask(void *context) {
    auto *task = static_cast<std::function<void()> *>(context);
    (*task)();
    delete task;
}

// Queues work on the UI run loop; with holdable, it waits while answers are held. Called with
// the state's mutex held.
void later(State &s, std::function<void()> work, bool holdable) {
    // On the heap because the run loop passes one void pointer. Ownership goes to the run loop or
    // to held, or comes back here when post fails.
    auto *task = new std::function<void()>(std::move(work));
    if (holdable && s.hold)
        s.held.push_back(task);
    else if (!runloop::post(runTask, task))
        delete task;
}

using standin::next;

// The re-authorisation answer when none is scripted: Denied, so the callback gets deniedError.
Answer defaultReauthorization() {
    Answer answer;
    answer.outcome = Outcome::Denied;
    return answer;
}

// Looks the session up by number, so a task queued for a session destroyed meanwhile gets null and
// drops its answer.
Session *liveSession(State &s, uint64_t id) {
    auto found = s.sessions.find(id);
    return found == s.sessions.end() ? nullptr : found->second;
}

Error deniedError() {
    return Error{kErrorDenied, "The user denied the permissions.", true};
}

// Ends a login as answer says; runs on the UI thread.
void endLogin(uint64_t id, const Answer &answer) {
    // Granted opens the session with a token; Denied and Failed fail it with an error; Cancelled
    // fails it without one. An External answer taken by handleOpenURL ends like Cancelled.
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    Session *session = liveSession(s, id);
    if (!session)
        return;
    Error error;
    bool hasError = false;
    switch (answer.outcome) {
    case Outcome::Granted:
        session->state = kStateOpen;
        session->token = answer.token.empty() ? kDefaultToken : answer.token;
        session->expiry = kTokenLifetime;
        break;
    case Outcome::Denied:
        session->state = kStateLoginFailed;
        error = deniedError();
        hasError = true;
        break;
    case Outcome::Failed:
        session->state = kStateLoginFailed;
        error = answer.error;
        hasError = true;
        break;
    case Outcome::Cancelled:
    case Outcome::External:
        session->state = kStateLoginFailed;
        break;
    }
    // Copied under the lock so that the callback runs after unlocking; the mutex is not recursive,
    // and a callback calling back into this API would otherwise deadlock.
    const uint32_t reached = session->state;
    StateChanged changed = session->changed;
    void *context = session->context;
    // A terminal state is the last report, so later tasks for this session find no callback.
    if (reached & kStateTerminalFlag)
        session->changed = nullptr;
    lock.unlock();
    if (changed)
        changed(context, session, reached, hasError ? &error : nullptr);
}

// Every caller already holds the state's mutex.
void record(State &s, Call call) {
    s.journal.add(std::move(call));
}

} // namespace

// Only journals the call; nothing is answered.
void publishInstall(const char *appId) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call call;
    call.verb = "publishInstall";
    call.target = appId ? appId : "";
    record(s, std::move(call));
}

// Allocated before locking; the mutex covers only the numbering and the table entry. The caller
// owns the session until destroySession.
Session *createSession(const char *appId, const std::vector<std::string> &permissions) noexcept {
    State &s = state();
    auto *session = new Session;
    session->appId = appId ? appId : "";
    session->permissions = permissions;
    std::lock_guard<std::mutex> lock(s.mutex);
    session->id = s.nextId++;
    s.sessions[session->id] = session;
    return session;
}

// Erasing from the table first makes every task still queued for this session find nothing; the
// delete comes after the lock is released.
void destroySession(Session *session) noexcept {
    if (!session)
        return;
    State &s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.sessions.erase(session->id);
        if (s.active == session)
            s.active = nullptr;
    }
    delete session;
}

// Not checked against the table; destroySession clears it when it points at the destroyed session.
void setActiveSession(Session *session) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.active = session;
}

Session *activeSession() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.active;
}

// Journals the call, stores the callback and takes the next scripted login answer, or a default
// Answer (Cancelled). External leaves the session opening until handleOpenURL; any other answer is
// applied later by endLogin.
void openSession(Session *session, int32_t behaviour, StateChanged changed,
                 void *context) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call call;
    call.verb = "openSession";
    call.target = session->appId;
    call.list = session->permissions;
    call.number = behaviour;
    record(s, std::move(call));
    session->changed = changed;
    session->context = context;
    Answer answer = next(s.logins, Answer{});
    const uint64_t id = session->id;
    if (answer.outcome == Outcome::External) {
        // The login goes on in another application; it reports that it is opening and ends
        // when the URL that application opens comes back.
        session->state = kStateOpening;
        session->awaitingUrl = true;
        // Only reports kStateOpening; the state itself was set under the lock above.
        later(
            s,
            [id] {
                State &st = state();
                std::unique_lock<std::mutex> l(st.mutex);
                Session *live = liveSession(st, id);
                // Dropped when the session was destroyed or its callback cleared meanwhile.
                if (!live || !live->changed)
                    return;
                StateChanged report = live->changed;
                void *reportContext = live->context;
                l.unlock();
                report(reportContext, live, kStateOpening, nullptr);
            },
            false);
        return;
    }
    later(
        s, [id, answer] { endLogin(id, answer); }, false);
}

// Granted appends the requested permissions to the session, keeping duplicates; Failed reports the
// scripted error; anything else, Denied by default, reports deniedError. The permissions are
// captured by value, so the caller's vector need not outlive the call.
void reauthorize(Session *session, const std::vector<std::string> &permissions, bool publish,
                 int32_t audience, Reauthorized answered, void *context) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call call;
    call.verb = publish ? "reauthorizePublish" : "reauthorizeRead";
    call.target = session->appId;
    call.list = permissions;
    call.number = audience;
    record(s, std::move(call));
    Answer answer = next(s.reauthorizations, defaultReauthorization());
    const uint64_t id = session->id;
    later(
        s,
        [id, answer, permissions, answered, context] {
            State &st = state();
            std::unique_lock<std::mutex> l(st.mutex);
            Session *live = liveSession(st, id);
            if (!live)
                return;
            Error error;
            bool hasError = true;
            if (answer.outcome == Outcome::Granted) {
                hasError = false;
                live->permissions.insert(live->permissions.end(), permissions.begin(),
                                         permissions.end());
            } else if (answer.outcome == Outcome::Failed) {
                error = answer.error;
            } else {
                error = deniedError();
            }
            l.unlock();
            if (answered)
                answered(context, live, hasError ? &error : nullptr);
        },
        false);
}

// Token, expiry and awaitingUrl are cleared even for a session that has already ended, so
// copyAccessToken fails afterwards; only a session not yet terminal changes to kStateClosed and
// gets a report.
void closeSession(Session *session) noexcept {
    if (!session)
        return;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call call;
    call.verb = "closeSession";
    call.target = session->appId;
    record(s, std::move(call));
    session->token.clear();
    session->expiry = 0;
    session->awaitingUrl = false;
    if (session->state & kStateTerminalFlag)
        return;
    // Closing an open or opening session is its last state change.
    session->state = kStateClosed;
    const uint64_t id = session->id;
    later(
        s,
        [id] {
            State &st = state();
            std::unique_lock<std::mutex> l(st.mutex);
            Session *live = liveSession(st, id);
            if (!live || !live->changed)
                return;
            StateChanged report = live->changed;
            void *reportContext = live->context;
            // Cleared so that nothing later reaches the callback.
            live->changed = nullptr;
            l.unlock();
            report(reportContext, live, kStateClosed, nullptr);
        },
        false);
}

bool handleOpenURL(Session *session, const char *url) noexcept {
    if (!session || !url)
        return false;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call call;
    call.verb = "handleOpenURL";
    call.target = url;
    record(s, std::move(call));
    const std::string scheme = fake::urlScheme(session->appId);
    if (!session->awaitingUrl || std::string(url).compare(0, scheme.size(), scheme) != 0)
        return false;
    session->awaitingUrl = false;
    Answer answer = next(s.logins, Answer{});
    const uint64_t id = session->id;
    later(
        s, [id, answer] { endLogin(id, answer); }, false);
    return true;
}

// An empty token means no granted login or a closed session; on false, token and expiry are left
// untouched.
bool copyAccessToken(Session *session, std::string &token, int64_t &expiry) noexcept {
    if (!session)
        return false;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (session->token.empty())
        return false;
    token = session->token;
    expiry = session->expiry;
    return true;
}

// The operation is registered as live, and the queued task erases it before calling the delegate,
// so a cancel before then silences the dialog. The task is holdable.
Operation showDialog(const Credentials &credentials, const char *action, const Params &params,
                     DialogDelegate *delegate) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call call;
    call.verb = "showDialog";
    call.target = action ? action : "";
    call.params = params;
    call.token = credentials.accessToken;
    record(s, std::move(call));
    const Operation operation = s.nextId++;
    s.operations[operation] = true;
    DialogAnswer answer = next(s.dialogs, DialogAnswer{});
    later(
        s,
        [operation, answer, delegate] {
            State &st = state();
            {
                std::lock_guard<std::mutex> l(st.mutex);
                // Erased before the delegate call, so each operation calls its delegate at most
                // once, and a cancel made during that call finds nothing to remove.
                if (!st.operations.erase(operation))
                    return;
            }
            switch (answer.outcome) {
            case DialogOutcome::Completed:
                delegate->dialogCompleted();
                break;
            case DialogOutcome::NotCompleted:
                delegate->dialogNotCompleted();
                break;
            case DialogOutcome::NotCompletedWithUrl:
                delegate->dialogNotCompletedWithUrl(answer.url.c_str());
                break;
            case DialogOutcome::Failed:
                delegate->dialogFailed(answer.error);
                break;
            }
        },
        true);
    return operation;
}

Operation sendRequest(const Credentials &credentials, RequestKind kind, const char *target,
                      const Params &params, const char *httpMethod,
                      RequestDelegate *delegate) noexcept {
    // Indexed by RequestKind's value, in the order it declares its kinds.
    static const char *const kVerbs[] = {"request.url", "request.method", "request.graph",
                                         "request.params"};
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call call;
    call.verb = kVerbs[static_cast<int>(kind)];
    call.target = target ? target : "";
    call.method = httpMethod ? httpMethod : "none";
    call.params = params;
    call.token = credentials.accessToken;
    // The lookup key joins target and method with a newline, a missing method counting as GET
    // although the journal records "none": target "me" with no method gives "me\nGET".
    const std::string key = call.target + '\n' + (httpMethod ? httpMethod : "GET");
    record(s, std::move(call));
    const Operation operation = s.nextId++;
    s.operations[operation] = true;
    RequestAnswer answer;
    auto found = s.requests.find(key);
    if (found != s.requests.end())
        answer = found->second;
    else
        answer = RequestAnswer{true, Error{kErrorNotFound, "Not found.", true}, 0, {}};
    later(
        s,
        [operation, answer, delegate] {
            State &st = state();
            // Checked before the first delegate call and again before the raw bytes, the failure
            // and the final result, so a cancel made from inside a delegate call stops the calls
            // still to come.
            auto live = [&] {
                std::lock_guard<std::mutex> l(st.mutex);
                return st.operations.count(operation) != 0;
            };
            if (!live())
                return;
            delegate->requestStarted();
            if (answer.failed) {
                if (live())
                    delegate->requestFailed(answer.error);
            } else {
                delegate->requestReceivedStatus(answer.status);
                if (live())
                    delegate->requestReceivedRaw(answer.body.data(), answer.body.size());
                // Parsed for any status, so that a refusal can carry the service's message.
                Value value;
                const bool parsed = parseJson(answer.body.data(), answer.body.size(), value);
                if (!live()) {
                } else if (answer.status < 200 || answer.status > 299) {
                    Error error{answer.status, {}, false};
                    // The service explains a refusal in {"error": {"message": ...}}.
                    if (parsed && value.kind == Value::Kind::Dictionary)
                        for (const auto &entry : value.entries)
                            if (entry.first == "error" &&
                                entry.second.kind == Value::Kind::Dictionary)
                                for (const auto &inner : entry.second.entries)
                                    if (inner.first == "message" &&
                                        inner.second.kind == Value::Kind::Text) {
                                        error.description = inner.second.text;
                                        error.hasDescription = true;
                                    }
                    delegate->requestFailed(error);
                } else if (!parsed) {
                    delegate->requestFailed(
                        Error{kErrorNotJson, "The answer could not be read.", true});
                } else {
                    delegate->requestReceivedValue(value);
                }
            }
            // Erased however the request ended, so the operation is dead once the task is done.
            std::lock_guard<std::mutex> l(st.mutex);
            st.operations.erase(operation);
        },
        true);
    return operation;
}

// An unknown or finished operation is ignored.
void cancel(Operation operation) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.operations.erase(operation);
}

bool shareSheetAvailable() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.sheetAvailable;
}

// Null unless the fake has made the sheet available; the sheet is tracked by number, like
// sessions.
Sheet *createSheet() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.sheetAvailable)
        return nullptr;
    auto *sheet = new Sheet;
    sheet->id = s.nextId++;
    s.sheets[sheet->id] = sheet;
    return sheet;
}

void destroySheet(Sheet *sheet) noexcept {
    if (!sheet)
        return;
    State &s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.sheets.erase(sheet->id);
    }
    delete sheet;
}

void setInitialText(Sheet *sheet, const char *text) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    sheet->text = text ? text : "";
}

// A refusing sheet rejects each add and remove; a null URL is rejected too. setInitialText is
// never refused.
bool addURL(Sheet *sheet, const char *url) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!url || s.sheetRefuses)
        return false;
    sheet->urls.emplace_back(url);
    return true;
}

bool removeAllURLs(Sheet *sheet) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.sheetRefuses)
        return false;
    sheet->urls.clear();
    return true;
}

bool addImage(Sheet *sheet, const Image &image) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.sheetRefuses)
        return false;
    sheet->images.push_back(image);
    return true;
}

bool removeAllImages(Sheet *sheet) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.sheetRefuses)
        return false;
    sheet->images.clear();
    return true;
}

// A sheet already presented is refused. The journal keeps the text, links and images, and number
// only says whether a view controller was passed (1) or not (0). The result is the next scripted
// one, Cancelled when none, and the finishing task is holdable.
bool presentSheet(Sheet *sheet, void *viewController, SheetFinished finished,
                  void *context) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (sheet->presented)
        return false;
    Call call;
    call.verb = "sheet.present";
    call.target = sheet->text;
    call.list = sheet->urls;
    call.images = sheet->images;
    call.number = viewController ? 1 : 0;
    record(s, std::move(call));
    sheet->presented = true;
    const SheetResult result = next(s.sheetResults, SheetResult::Cancelled);
    const uint64_t id = sheet->id;
    later(
        s,
        [id, result, finished, context] {
            State &st = state();
            {
                std::lock_guard<std::mutex> l(st.mutex);
                auto found = st.sheets.find(id);
                // Dropped when the sheet was destroyed or dismissed before the task ran. presented
                // stays true after finishing, so the sheet cannot be presented again until it is
                // dismissed.
                if (found == st.sheets.end() || !found->second->presented)
                    return;
            }
            finished(context, result);
        },
        true);
    return true;
}

// Only a presented sheet is journalled as dismissed; clearing presented also drops a finished task
// still pending.
void dismissSheet(Sheet *sheet) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!sheet->presented)
        return;
    sheet->presented = false;
    Call call;
    call.verb = "sheet.dismiss";
    record(s, std::move(call));
}

// Only the first eight bytes are read, to recognise the PNG signature or the JPEG start-of-image
// marker. Nothing is decoded: the image keeps the path, no pixels and zero size.
bool loadImageFile(const char *path, Image &image) noexcept {
    if (!path)
        return false;
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return false;
    unsigned char head[8] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const bool png = got == 8 && std::equal(head, head + 8, kPng);
    const bool jpeg = got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    if (!png && !jpeg)
        return false;
    image = Image{};
    image.file = path;
    return true;
}

namespace fake {

std::string urlScheme(const std::string &appId) {
    return "sn" + appId + "://";
}

// Each script call replaces any answers not yet used rather than appending to them.
void scriptLogins(std::vector<Answer> answers) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.logins.assign(answers.begin(), answers.end());
}

void scriptReauthorizations(std::vector<Answer> answers) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.reauthorizations.assign(answers.begin(), answers.end());
}

void scriptDialogs(std::vector<DialogAnswer> answers) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.dialogs.assign(answers.begin(), answers.end());
}

void scriptSheets(std::vector<SheetResult> results) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sheetResults.assign(results.begin(), results.end());
}

// Scripting the same target and method again replaces the earlier answer, whether it was an answer
// or a failure.
void answerRequest(const std::string &target, const std::string &httpMethod, int32_t status,
                   const std::string &body) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.requests[target + '\n' + httpMethod] = RequestAnswer{false, {}, status, body};
}

void failRequest(const std::string &target, const std::string &httpMethod,
                 const Error &error) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.requests[target + '\n' + httpMethod] = RequestAnswer{true, error, 0, {}};
}

// Turning the hold off does not post tasks already held; only releaseHeld does.
void holdAnswers(bool hold) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.hold = hold;
}

// Posts the held tasks in the order they were held; the hold stays as it is, so while it is on,
// later holdable tasks still wait.
void releaseHeld() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto *task : s.held)
        if (!runloop::post(runTask, task))
            delete task;
    s.held.clear();
}

void setShareSheetAvailable(bool available) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sheetAvailable = available;
}

void setSheetRefuses(bool refuses) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sheetRefuses = refuses;
}

std::vector<Call> journal() noexcept {
    return state().journal.calls();
}

// Counts the table entries, so sessions and sheets created and not yet destroyed; reset leaves
// them in place.
int32_t liveObjects() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int32_t>(s.sessions.size() + s.sheets.size());
}

// Clears scripts, switches and journal and forgets every operation, so queued dialog and request
// tasks find nothing; held tasks are deleted unrun. Sessions, sheets and nextId are left as they
// are.
void reset() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.logins.clear();
    s.reauthorizations.clear();
    s.dialogs.clear();
    s.sheetResults.clear();
    s.requests.clear();
    s.hold = false;
    for (auto *task : s.held)
        delete task;
    s.held.clear();
    s.sheetAvailable = false;
    s.sheetRefuses = false;
    s.journal.clear();
    s.operations.clear();
    s.active = nullptr;
}

} // namespace fake

} // namespace tov::host::socialnet
