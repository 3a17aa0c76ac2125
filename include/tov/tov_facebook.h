/* The social network extension ("tovFacebook"): a session with login and permissions, the
 * service's web dialogs, graph requests with their answers and the system share sheet. Every
 * object is a handle whose one field points at the loader's object behind it; results arrive as
 * one-shot callbacks registered for that handle alone. */
#ifndef TOV_FACEBOOK_H
#define TOV_FACEBOOK_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* Handles: valid from their creation entry to their deletion entry. */
typedef struct tovFBSession {
    void *m_delegate;
} tovFBSession;
typedef struct tovFBDialog {
    void *m_delegate;
} tovFBDialog;
typedef struct tovFBRequest {
    void *m_delegate;
} tovFBRequest;
typedef struct tovFBSLComposeViewController {
    void *m_delegate;
} tovFBSLComposeViewController;
TOV_STATIC_ASSERT(sizeof(tovFBSession) == sizeof(void *), "tovFBSession layout");

/* Login behaviours; any other value means TOV_FB_LOGIN_WITH_FALLBACK_TO_WEBVIEW. */
typedef int32_t tovFBSessionLoginBehaviour;
enum {
    TOV_FB_LOGIN_WITH_FALLBACK_TO_WEBVIEW = 0,
    TOV_FB_LOGIN_WITH_NO_FALLBACK_TO_WEBVIEW = 1,
    TOV_FB_LOGIN_FORCING_WEBVIEW = 2,
    TOV_FB_LOGIN_USE_SYSTEM_ACCOUNT_IF_PRESENT = 3
};

/* Default audiences of published posts; any other value means TOV_FB_AUDIENCE_NONE. */
typedef int32_t tovFBSessionDefaultAudience;
enum {
    TOV_FB_AUDIENCE_NONE = 0,
    TOV_FB_AUDIENCE_ONLY_ME = 10,
    TOV_FB_AUDIENCE_FRIENDS = 20,
    TOV_FB_AUDIENCE_EVERYONE = 30
};

/* Types of a request's answer. */
enum {
    TOV_FB_RESPONSE_STRING = 0,
    TOV_FB_RESPONSE_NUMBER = 1,
    TOV_FB_RESPONSE_ARRAY = 2,
    TOV_FB_RESPONSE_DICTIONARY = 3,
    TOV_FB_RESPONSE_OTHER = 4
};

/* Callbacks; the payload is a tovResult (0 success). The game's function receives the handle,
 * a pointer to the result and its user data. */
enum {
    TOV_FB_CALLBACK_UNUSED = 0,
    TOV_FB_CALLBACK_LOGIN = 1,       /* 0 logged in, 1 failed */
    TOV_FB_CALLBACK_REAUTHORIZE = 2, /* 0 granted, 1 failed */
    TOV_FB_CALLBACK_DIALOG = 3,      /* 0 completed, 1 not completed or failed */
    TOV_FB_CALLBACK_REQUEST = 4,     /* 0 loaded, 1 failed */
    TOV_FB_CALLBACK_SHARE_SHEET = 5, /* 0 posted, 1 cancelled */
    TOV_FB_CALLBACK_COUNT = 6
};

typedef int32_t (*tovFBSessionCallback)(tovFBSession *session, tovResult *result, void *userData);
typedef int32_t (*tovFBDialogCallback)(tovFBDialog *dialog, tovResult *result, void *userData);
typedef int32_t (*tovFBRequestCallback)(tovFBRequest *request, tovResult *result, void *userData);
typedef int32_t (*tovFBSLComposeViewControllerCallback)(tovFBSLComposeViewController *sheet,
                                                        tovResult *result, void *userData);

/* The extension's table, in this order (49 entries). */
const char *tovFacebookGetErrorString(void) TOV_NOEXCEPT;
int32_t tovFacebookGetError(void) TOV_NOEXCEPT;
tovFBSession *tovFBInit(const char *appId) TOV_NOEXCEPT;
tovResult tovFBTerminate(tovFBSession *session) TOV_NOEXCEPT;
tovResult tovFBSession_Login(tovFBSession *session, tovFBSessionCallback callback, void *userData,
                             const char **permissions, int32_t count,
                             tovFBSessionLoginBehaviour behaviour) TOV_NOEXCEPT;
tovResult tovFBSession_ReauthorizeWithReadPermissions(tovFBSession *session,
                                                      const char **permissions, int32_t count,
                                                      tovFBSessionCallback callback,
                                                      void *userData) TOV_NOEXCEPT;
tovResult tovFBSession_ReauthorizeWithPublishPermissions(tovFBSession *session,
                                                         const char **permissions, int32_t count,
                                                         tovFBSessionDefaultAudience audience,
                                                         tovFBSessionCallback callback,
                                                         void *userData) TOV_NOEXCEPT;
tovResult tovFBSession_Logout(tovFBSession *session) TOV_NOEXCEPT;
uint8_t tovFBSession_LoggedIn(tovFBSession *session) TOV_NOEXCEPT;
/* The token in a buffer the next call overwrites, or null. */
const char *tovFBSession_AccessToken(tovFBSession *session) TOV_NOEXCEPT;
tovFBDialog *tovFBDialog_WithAction(tovFBSession *session, const char *action) TOV_NOEXCEPT;
tovResult tovFBDialog_Delete(tovFBDialog *dialog) TOV_NOEXCEPT;
tovResult tovFBDialog_AddParamString(tovFBDialog *dialog, const char *key,
                                     const char *value) TOV_NOEXCEPT;
tovResult tovFBDialog_AddParamNumber(tovFBDialog *dialog, const char *key,
                                     int32_t value) TOV_NOEXCEPT;
tovResult tovFBDialog_Show(tovFBDialog *dialog, tovFBDialogCallback callback,
                           void *userData) TOV_NOEXCEPT;
uint8_t tovFBDialog_Error(tovFBDialog *dialog) TOV_NOEXCEPT;
uint32_t tovFBDialog_ErrorCode(tovFBDialog *dialog) TOV_NOEXCEPT;
const char *tovFBDialog_ErrorString(tovFBDialog *dialog) TOV_NOEXCEPT;
uint8_t tovFBDialog_Complete(tovFBDialog *dialog) TOV_NOEXCEPT;
const char *tovFBDialog_DidNotCompleteWithUrl(tovFBDialog *dialog) TOV_NOEXCEPT;
tovFBRequest *tovFBRequest_WithMethodName(tovFBSession *session, const char *methodName,
                                          const char *httpMethod) TOV_NOEXCEPT;
tovFBRequest *tovFBRequest_WithGraphPath(tovFBSession *session, const char *graphPath,
                                         const char *httpMethod) TOV_NOEXCEPT;
tovResult tovFBRequest_Delete(tovFBRequest *request) TOV_NOEXCEPT;
tovResult tovFBRequest_AddParamString(tovFBRequest *request, const char *key,
                                      const char *value) TOV_NOEXCEPT;
tovResult tovFBRequest_AddParamNumber(tovFBRequest *request, const char *key,
                                      int32_t value) TOV_NOEXCEPT;
tovResult tovFBRequest_Send(tovFBRequest *request, tovFBRequestCallback callback,
                            void *userData) TOV_NOEXCEPT;
uint8_t tovFBRequest_Error(tovFBRequest *request) TOV_NOEXCEPT;
uint32_t tovFBRequest_ErrorCode(tovFBRequest *request) TOV_NOEXCEPT;
const char *tovFBRequest_ErrorString(tovFBRequest *request) TOV_NOEXCEPT;
uint8_t tovFBRequest_Complete(tovFBRequest *request) TOV_NOEXCEPT;
int32_t tovFBRequest_ResponseType(tovFBRequest *request) TOV_NOEXCEPT;
const char *tovFBRequest_ResponseRaw(tovFBRequest *request) TOV_NOEXCEPT;
const char *tovFBRequest_ResponseAsString(tovFBRequest *request) TOV_NOEXCEPT;
int64_t tovFBRequest_ResponseAsNumber(tovFBRequest *request) TOV_NOEXCEPT;
int32_t tovFBRequest_ResponseArrayCount(tovFBRequest *request) TOV_NOEXCEPT;
const char *tovFBRequest_ResponseArrayItemAsString(tovFBRequest *request,
                                                   int32_t index) TOV_NOEXCEPT;
uint8_t tovFBRequest_ResponseDictionaryContainsItem(tovFBRequest *request,
                                                    const char *key) TOV_NOEXCEPT;
const char *tovFBRequest_ResponseDictionaryItemAsString(tovFBRequest *request,
                                                        const char *key) TOV_NOEXCEPT;
uint8_t tovFBSLComposeViewController_IsAvailable(void) TOV_NOEXCEPT;
tovFBSLComposeViewController *tovFBSLComposeViewController_Create(void) TOV_NOEXCEPT;
tovResult tovFBSLComposeViewController_Delete(tovFBSLComposeViewController *sheet) TOV_NOEXCEPT;
tovResult tovFBSLComposeViewController_SetInitialText(tovFBSLComposeViewController *sheet,
                                                      const char *text) TOV_NOEXCEPT;
tovResult tovFBSLComposeViewController_AddURL(tovFBSLComposeViewController *sheet,
                                              const char *url) TOV_NOEXCEPT;
tovResult
tovFBSLComposeViewController_RemoveAllURLs(tovFBSLComposeViewController *sheet) TOV_NOEXCEPT;
/* pixels: width x height 32-bit pixels, red, green, blue, alpha (premultiplied), top row
 * first; copied during the call. */
tovResult tovFBSLComposeViewController_AddImageWithData(tovFBSLComposeViewController *sheet,
                                                        const void *pixels, int32_t width,
                                                        int32_t height) TOV_NOEXCEPT;
/* path: an image inside the application's install directory; '\' counts as '/'. */
tovResult tovFBSLComposeViewController_AddImageWithFilePath(tovFBSLComposeViewController *sheet,
                                                            const char *path) TOV_NOEXCEPT;
tovResult
tovFBSLComposeViewController_RemoveAllImages(tovFBSLComposeViewController *sheet) TOV_NOEXCEPT;
tovResult tovFBSLComposeViewController_Show(tovFBSLComposeViewController *sheet,
                                            tovFBSLComposeViewControllerCallback callback,
                                            void *userData) TOV_NOEXCEPT;
tovFBRequest *tovFBRequest_WithURL(tovFBSession *session, const char *url,
                                   const char *httpMethod) TOV_NOEXCEPT;

enum { TOV_FB_TABLE_SIZE = 49 };

/* The extension's registration function. */
void tovFacebookRegisterExt(void) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
