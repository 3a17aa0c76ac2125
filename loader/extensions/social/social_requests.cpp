// The social network extension: requests to the service (by graph path, legacy method name or
// URL) with their answers kept for the game to read, and the system share sheet.
#include <climits>
#include <cstring>

#include "extensions/social/social.h"
#include "file/file.h"
#include "host/url/url.h"
#include "qa/qa.h"

namespace tov::social {

namespace {

using tov::bridge::runOnUI;

constexpr char kDefaultHttpMethod[] = "GET";

// Owns one request: the handle the game holds (its m_delegate points back here), the single target
// createRequest set, and the fields of the latest answer. The answer fields are written by the
// three delegate callbacks and read by the tovFBRequest_Response* entry points, which hand out the
// text copies made with texts.copy.
class RequestObject final : public host::RequestDelegate, public CallState {
  public:
    tovFBRequest handle;
    std::string methodName, graphPath, httpMethod, url;
    // The flags record which setter ran, so send chooses by flag and not by string content; an
    // empty URL given as "" still counts as a URL.
    bool hasMethodName = false, hasGraphPath = false, hasHttpMethod = false, hasUrl = false;
    // Stays null when the raw body is not valid UTF-8, even if an earlier body was.
    const char *responseRaw = nullptr;
    const char *responseString = nullptr;
    int64_t responseNumber = 0;
    std::vector<const char *> responseArray;
    // Values are kept in the order the entries arrive, as their description text; with duplicate
    // keys, dictionaryItem finds the first.
    std::vector<std::pair<std::string, const char *>> responseDictionary;
    bool hasArray = false, hasDictionary = false;
    // Stays OTHER until a parsed value arrives, and a null value sets it back to OTHER.
    int32_t responseType = TOV_FB_RESPONSE_OTHER;

    // Only the raw text is replaced here; complete and the callback wait for requestReceivedValue.
    void requestReceivedRaw(const char *bytes, size_t size) noexcept override {
        responseRaw = qa::isUtf8(bytes, size) ? texts.copy(bytes, size) : nullptr;
    }
    void requestReceivedValue(const host::Value &value) noexcept override {
        using Kind = host::Value::Kind;
        // A new answer replaces the whole parsed value of an earlier one.
        responseString = nullptr;
        responseNumber = 0;
        responseArray.clear();
        responseDictionary.clear();
        hasArray = hasDictionary = false;
        switch (value.kind) {
        case Kind::Text:
            responseType = TOV_FB_RESPONSE_STRING;
            responseString = texts.copy(value.text);
            break;
        case Kind::Integer:
        case Kind::Real:
        case Kind::Bool:
            responseType = TOV_FB_RESPONSE_NUMBER;
            // Booleans become 1 or 0, and reals are truncated toward zero: 2.9 gives 2, -2.9 gives
            // -2.
            responseNumber = value.kind == Kind::Integer ? value.integer
                             : value.kind == Kind::Bool  ? (value.boolean ? 1 : 0)
                                                         : realToInteger(value.real);
            break;
        case Kind::List:
            responseType = TOV_FB_RESPONSE_ARRAY;
            hasArray = true;
            for (const auto &item : value.items)
                responseArray.push_back(texts.copy(item.description()));
            break;
        case Kind::Dictionary:
            responseType = TOV_FB_RESPONSE_DICTIONARY;
            hasDictionary = true;
            for (const auto &entry : value.entries)
                responseDictionary.emplace_back(entry.first,
                                                texts.copy(entry.second.description()));
            break;
        case Kind::Null:
            responseType = TOV_FB_RESPONSE_OTHER;
            break;
        }
        // Set before the result is posted, so a callback that reads tovFBRequest_Complete finds 1.
        complete = 1;
        handleResult(0);
    }
    void requestFailed(const host::Error &e) noexcept override {
        // fail records the error before result 1 is posted, so the callback can read it.
        fail(e);
        handleResult(1);
    }

    // Linear search comparing the std::string key to the C string by content; nullptr when no
    // entry matches. The key must not be null, which both callers check first.
    const char *dictionaryItem(const char *key) const {
        for (const auto &entry : responseDictionary)
            if (entry.first == key)
                return entry.second;
        return nullptr;
    }

  private:
    static int64_t realToInteger(double real) {
        // NaN is the only value unequal to itself; it gives 0.
        if (!(real == real))
            return 0;
        // The bounds are ±2^63, the edges of int64_t. Casting a real outside them is undefined, so
        // 1e19 gives INT64_MAX and -1e19 gives INT64_MIN.
        if (real >= 9.2233720368547758e18)
            return INT64_MAX;
        if (real <= -9.2233720368547758e18)
            return INT64_MIN;
        return static_cast<int64_t>(real);
    }
    void handleResult(tovResult result) {
        // Nothing is posted when the game sent the request without a callback; result 0 is success
        // and 1 is failure.
        if (callback)
            postResult(TOV_FB_CALLBACK_REQUEST, &handle, result);
    }
};

// Maps a handle back to its object through m_delegate; a null handle gives null, which each entry
// point passes on.
RequestObject *objectOf(tovFBRequest *request) {
    return request ? static_cast<RequestObject *>(request->m_delegate) : nullptr;
}

enum class Target { MethodName, GraphPath, Url };

// Arguments are checked on the calling thread. The object is built on the UI thread, and the text
// pointers are copied into strings there. runOnUI returns the lambda's handle, so the copying
// happens before createRequest returns.
tovFBRequest *createRequest(tovFBSession *session, Target target, const char *text,
                            const char *httpMethod) {
    SessionObject *owner = tov::social::objectOf(session);
    if (!owner || !text) {
        badArgument();
        return nullptr;
    }
    return runOnUI([owner, target, text, httpMethod] {
        auto *request = new RequestObject;
        request->handle.m_delegate = request;
        // The session's credentials are taken once, when the request is created.
        request->client = credentialsOf(*owner);
        switch (target) {
        case Target::MethodName:
            request->methodName = text;
            request->hasMethodName = true;
            break;
        case Target::GraphPath:
            request->graphPath = text;
            request->hasGraphPath = true;
            break;
        case Target::Url:
            request->url = text;
            request->hasUrl = true;
            break;
        }
        // With no HTTP method, hasHttpMethod stays false: send then uses GET, or for a graph path
        // no method at all.
        if (httpMethod) {
            request->httpMethod = httpMethod;
            request->hasHttpMethod = true;
        }
        return &request->handle;
    });
}

// UI thread: hands the request to the client by the first of URL, method name and graph path.
host::Operation send(RequestObject &request) {
    host::Params params;
    {
        // The parameters are copied under paramsMutex, so this send works on a snapshot;
        // parameters added afterwards do not reach it.
        std::lock_guard<std::mutex> lock(request.paramsMutex);
        params = request.params;
    }
    const char *method = request.hasHttpMethod ? request.httpMethod.c_str() : kDefaultHttpMethod;
    if (request.hasUrl)
        return host::sendRequest(request.client, host::RequestKind::Url, request.url.c_str(),
                                 params, method, &request);
    if (request.hasMethodName)
        return host::sendRequest(request.client, host::RequestKind::Method,
                                 request.methodName.c_str(), params, method, &request);
    if (request.hasGraphPath) {
        // Without parameters the path goes alone, and so does the path of a request that names
        // no method: the client's default method serves them.
        const char *graphMethod =
            !params.empty() && request.hasHttpMethod ? request.httpMethod.c_str() : nullptr;
        return host::sendRequest(request.client, host::RequestKind::GraphPath,
                                 request.graphPath.c_str(), params, graphMethod, &request);
    }
    return host::sendRequest(request.client, host::RequestKind::ParamsOnly, "", params, nullptr,
                             &request);
}

// One share sheet: handle is what the game holds, callback is filled by Show through keepCallback,
// and sheet comes from host::createSheet and is destroyed in Delete.
struct SheetObject {
    tovFBSLComposeViewController handle;
    void *callback = nullptr;
    host::Sheet *sheet = nullptr;
};

SheetObject *objectOf(tovFBSLComposeViewController *sheet) {
    return sheet ? static_cast<SheetObject *>(sheet->m_delegate) : nullptr;
}

// The sheet was closed (UI thread).
void sheetFinished(void *context, host::SheetResult result) {
    // The context is the SheetObject that Show passed to presentSheet.
    auto &object = *static_cast<SheetObject *>(context);
    host::dismissSheet(object.sheet);
    // Done posts 0; any other way of closing posts 1.
    if (object.callback)
        postResult(TOV_FB_CALLBACK_SHARE_SHEET, &object.handle,
                   result == host::SheetResult::Done ? 0 : 1);
}

// A share-sheet entry that needs the handle (and whatever else ok says) and answers whether
// the sheet accepted.
template <typename F>
tovResult onSheet(tovFBSLComposeViewController *handle, bool argumentsGiven, F &&work) {
    // A bad handle or a missing argument is refused on the calling thread, without a trip to the
    // UI thread. work is captured by reference, which holds because runOnUI returns the lambda's
    // result before onSheet returns.
    SheetObject *object = objectOf(handle);
    if (!object || !argumentsGiven) {
        badArgument();
        return TOV_RESULT_ERROR;
    }
    return runOnUI([&] { return work(*object) ? TOV_RESULT_SUCCESS : TOV_RESULT_ERROR; });
}

// The install-directory file of an image name; false for a name that would leave the
// directory.
bool bundlePath(const char *name, char (&path)[tov::file::kNativePathSize]) {
    std::string relative(name);
    // Backslashes count as separators, so "img\..\x.png" becomes "img/../x.png" and is then
    // refused at its ".." segment.
    for (char &c : relative)
        if (c == '\\')
            c = '/';
    // An empty name or an absolute one is refused before the install directory is asked for.
    if (relative.empty() || relative[0] == '/')
        return false;
    size_t start = 0;
    // The loop runs while start <= size so the last segment, even an empty one after a trailing
    // slash, is checked; start = end + 1 then passes size and ends it. Only whole ".." segments
    // are refused, so "a..b/c.png" passes.
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        if (relative.compare(start, end - start, "..") == 0 && end - start == 2)
            return false;
        start = end + 1;
    }
    char root[tov::file::kNativePathSize];
    if (tovFileGetInstalledLocation(root, sizeof root) != 0)
        return false;
    // A slash is added unless the root already ends in one: "/app" and "/app/" both give
    // "/app/img/a.png" for "img/a.png". An empty root gives "/img/a.png".
    std::string full =
        std::string(root) + (root[0] && root[std::strlen(root) - 1] == '/' ? "" : "/") + relative;
    // The path must fit together with its terminating NUL, so a size equal to kNativePathSize is
    // refused.
    if (full.size() >= tov::file::kNativePathSize)
        return false;
    std::memcpy(path, full.c_str(), full.size() + 1);
    return true;
}

} // namespace

} // namespace tov::social

using namespace tov::social;

// The three constructors differ only in the target they set; a null session or text gives a null
// request.
extern "C" tovFBRequest *tovFBRequest_WithMethodName(tovFBSession *session, const char *methodName,
                                                     const char *httpMethod) noexcept {
    return createRequest(session, Target::MethodName, methodName, httpMethod);
}

extern "C" tovFBRequest *tovFBRequest_WithGraphPath(tovFBSession *session, const char *graphPath,
                                                    const char *httpMethod) noexcept {
    return createRequest(session, Target::GraphPath, graphPath, httpMethod);
}

extern "C" tovFBRequest *tovFBRequest_WithURL(tovFBSession *session, const char *url,
                                              const char *httpMethod) noexcept {
    return createRequest(session, Target::Url, url, httpMethod);
}

extern "C" tovResult tovFBRequest_Delete(tovFBRequest *request) noexcept {
    return deleteCall(objectOf(request));
}

extern "C" tovResult tovFBRequest_AddParamString(tovFBRequest *request, const char *key,
                                                 const char *value) noexcept {
    return addParam(objectOf(request), key, value);
}

extern "C" tovResult tovFBRequest_AddParamNumber(tovFBRequest *request, const char *key,
                                                 int32_t value) noexcept {
    return addParam(objectOf(request), key, value);
}

// send is handed to startCall as the work. The answer arrives through requestReceivedValue or
// requestFailed, and is posted as TOV_FB_CALLBACK_REQUEST.
extern "C" tovResult tovFBRequest_Send(tovFBRequest *request, tovFBRequestCallback callback,
                                       void *userData) noexcept {
    return startCall(objectOf(request), TOV_FB_CALLBACK_REQUEST, reinterpret_cast<void *>(callback),
                     userData, send);
}

extern "C" uint8_t tovFBRequest_Error(tovFBRequest *request) noexcept {
    return memberOr(objectOf(request), &RequestObject::error);
}

extern "C" uint32_t tovFBRequest_ErrorCode(tovFBRequest *request) noexcept {
    return memberOr(objectOf(request), &RequestObject::errorCode);
}

extern "C" const char *tovFBRequest_ErrorString(tovFBRequest *request) noexcept {
    return memberOr(objectOf(request), &RequestObject::errorString);
}

extern "C" uint8_t tovFBRequest_Complete(tovFBRequest *request) noexcept {
    return memberOr(objectOf(request), &RequestObject::complete);
}

extern "C" int32_t tovFBRequest_ResponseType(tovFBRequest *request) noexcept {
    return readOr(objectOf(request), int32_t{TOV_FB_RESPONSE_OTHER},
                  [](RequestObject &object) { return object.responseType; });
}

extern "C" const char *tovFBRequest_ResponseRaw(tovFBRequest *request) noexcept {
    return memberOr(objectOf(request), &RequestObject::responseRaw);
}

extern "C" const char *tovFBRequest_ResponseAsString(tovFBRequest *request) noexcept {
    return memberOr(objectOf(request), &RequestObject::responseString);
}

extern "C" int64_t tovFBRequest_ResponseAsNumber(tovFBRequest *request) noexcept {
    return memberOr(objectOf(request), &RequestObject::responseNumber);
}

// 0 unless the latest parsed answer was a list.
extern "C" int32_t tovFBRequest_ResponseArrayCount(tovFBRequest *request) noexcept {
    return readOr(objectOf(request), int32_t{0}, [](RequestObject &object) {
        return object.hasArray ? static_cast<int32_t>(object.responseArray.size()) : 0;
    });
}

extern "C" const char *tovFBRequest_ResponseArrayItemAsString(tovFBRequest *request,
                                                              int32_t index) noexcept {
    return readOr(objectOf(request), static_cast<const char *>(nullptr),
                  [index](RequestObject &object) -> const char * {
                      // Negative or out-of-range indexes give null: index 3 of a three-item list
                      // gives null.
                      if (!object.hasArray || index < 0 ||
                          static_cast<size_t>(index) >= object.responseArray.size())
                          return nullptr;
                      return object.responseArray[static_cast<size_t>(index)];
                  });
}

// A dictionary accessor: a null key records code 1 as a null request does.
extern "C" uint8_t tovFBRequest_ResponseDictionaryContainsItem(tovFBRequest *request,
                                                               const char *key) noexcept {
    return readOr(objectOf(request), uint8_t{0}, [key](RequestObject &object) -> uint8_t {
        if (!key) {
            badArgument();
            return 0;
        }
        // An answer that was not a dictionary contains no keys.
        return object.hasDictionary && object.dictionaryItem(key) ? 1 : 0;
    });
}

extern "C" const char *tovFBRequest_ResponseDictionaryItemAsString(tovFBRequest *request,
                                                                   const char *key) noexcept {
    return readOr(objectOf(request), static_cast<const char *>(nullptr),
                  [key](RequestObject &object) -> const char * {
                      if (!key) {
                          badArgument();
                          return nullptr;
                      }
                      return object.hasDictionary ? object.dictionaryItem(key) : nullptr;
                  });
}

extern "C" uint8_t tovFBSLComposeViewController_IsAvailable(void) noexcept {
    return runOnUI([] { return host::shareSheetAvailable(); }) ? 1 : 0;
}

extern "C" tovFBSLComposeViewController *tovFBSLComposeViewController_Create(void) noexcept {
    // No SheetObject is allocated when the host cannot make a sheet, so the game gets null.
    return runOnUI([]() -> tovFBSLComposeViewController * {
        host::Sheet *sheet = host::createSheet();
        if (!sheet)
            return nullptr;
        auto *object = new SheetObject;
        object->handle.m_delegate = object;
        object->sheet = sheet;
        return &object->handle;
    });
}

extern "C" tovResult
tovFBSLComposeViewController_Delete(tovFBSLComposeViewController *handle) noexcept {
    SheetObject *object = objectOf(handle);
    if (!object) {
        badArgument();
        return TOV_RESULT_ERROR;
    }
    runOnUI([object] {
        // The sheet is destroyed before the object is freed, so sheetFinished is not called with a
        // freed context.
        host::destroySheet(object->sheet); // its closing is not reported any more
        forgetHandle(&object->handle);
        object->handle.m_delegate = nullptr;
        delete object;
    });
    // Success is returned once the UI-thread work has been handed to runOnUI.
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult
tovFBSLComposeViewController_SetInitialText(tovFBSLComposeViewController *handle,
                                            const char *text) noexcept {
    return onSheet(handle, text != nullptr, [text](SheetObject &object) {
        // Setting the text always counts as accepted once the handle and the text were given.
        host::setInitialText(object.sheet, text);
        return true;
    });
}

extern "C" tovResult tovFBSLComposeViewController_AddURL(tovFBSLComposeViewController *handle,
                                                         const char *url) noexcept {
    return onSheet(handle, url != nullptr, [url](SheetObject &object) {
        // A text that is no URL makes no link, which the sheet refuses.
        return host::addURL(object.sheet, tov::host::url::isWellFormed(url) ? url : nullptr);
    });
}

extern "C" tovResult
tovFBSLComposeViewController_RemoveAllURLs(tovFBSLComposeViewController *handle) noexcept {
    return onSheet(handle, true,
                   [](SheetObject &object) { return host::removeAllURLs(object.sheet); });
}

extern "C" tovResult
tovFBSLComposeViewController_AddImageWithData(tovFBSLComposeViewController *handle,
                                              const void *pixels, int32_t width,
                                              int32_t height) noexcept {
    // An image of no pixels, or of more bytes than a 32-bit size holds, is no image.
    const bool sized = width > 0 && height > 0 &&
                       static_cast<int64_t>(width) * height * 4 <= static_cast<int64_t>(INT32_MAX);
    return onSheet(handle, pixels && sized, [pixels, width, height](SheetObject &object) {
        host::Image image;
        image.width = width;
        image.height = height;
        // Reads width × 4 × height bytes from pixels, four bytes per pixel: a 2×3 image reads 24
        // bytes, so the caller's buffer must hold that many.
        image.pixels.assign(static_cast<const char *>(pixels),
                            static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
        return host::addImage(object.sheet, image);
    });
}

extern "C" tovResult
tovFBSLComposeViewController_AddImageWithFilePath(tovFBSLComposeViewController *handle,
                                                  const char *path) noexcept {
    return onSheet(handle, path != nullptr, [path](SheetObject &object) {
        char file[tov::file::kNativePathSize];
        host::Image image;
        // Each step stops the chain: a name outside the install directory, or a file that fails to
        // load, adds nothing and returns error.
        return bundlePath(path, file) && host::loadImageFile(file, image) &&
               host::addImage(object.sheet, image);
    });
}

extern "C" tovResult
tovFBSLComposeViewController_RemoveAllImages(tovFBSLComposeViewController *handle) noexcept {
    return onSheet(handle, true,
                   [](SheetObject &object) { return host::removeAllImages(object.sheet); });
}

extern "C" tovResult
tovFBSLComposeViewController_Show(tovFBSLComposeViewController *handle,
                                  tovFBSLComposeViewControllerCallback callback,
                                  void *userData) noexcept {
    SheetObject *object = objectOf(handle);
    if (!object) {
        badArgument();
        return TOV_RESULT_ERROR;
    }
    // The callback is kept before the sheet is presented, so sheetFinished finds it. Show returns
    // success without waiting for the sheet to close.
    runOnUI([object, callback, userData] {
        keepCallback(object->callback, TOV_FB_CALLBACK_SHARE_SHEET,
                     reinterpret_cast<void *>(callback), userData, &object->handle);
        // The sheet is presented over the view controller that tovEdkGetUIViewController returns,
        // and sheetFinished is given the object as its context.
        host::presentSheet(object->sheet, tovEdkGetUIViewController(), sheetFinished, object);
    });
    return TOV_RESULT_SUCCESS;
}
