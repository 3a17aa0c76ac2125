/* The EMail extension ("tovEMail"): whether mail can be sent, and a mail composed by the user in
 * the system's composer. */
#ifndef TOV_EMAIL_H
#define TOV_EMAIL_H

#include "tov_types.h"

TOV_BEGIN_DECLS

typedef struct tovMailAttachment {
    const void *data;
    int32_t size; /* bytes */
    const char *mimeType;
    const char *fileName;
} tovMailAttachment;
TOV_STATIC_ASSERT(sizeof(tovMailAttachment) == 32, "tovMailAttachment layout");

/* A recipient list is used when its array is given and its count is above 0. */
typedef struct tovMailMessage {
    const char *subject;
    const char **to;
    int32_t toCount;
    const char **cc;
    int32_t ccCount;
    const char **bcc;
    int32_t bccCount;
    const char *body;
    uint8_t bodyIsHTML;
    const tovMailAttachment *attachments;
    int32_t attachmentCount;
} tovMailMessage;
TOV_STATIC_ASSERT(sizeof(tovMailMessage) == 88, "tovMailMessage layout");
TOV_STATIC_ASSERT(offsetof(tovMailMessage, bodyIsHTML) == 64, "tovMailMessage layout");
TOV_STATIC_ASSERT(offsetof(tovMailMessage, attachmentCount) == 80, "tovMailMessage layout");

/* The extension's table, in this order. */
int32_t tovEMailCanSendMail(void) TOV_NOEXCEPT;
/* Shows the composer and waits until the user closes it: 0 when the mail was saved or sent, 1
 * when it was cancelled or failed, could not be composed, another mail is being composed or the
 * application is terminating. */
tovResult tovEMailSendMail(const tovMailMessage *message) TOV_NOEXCEPT;

void tovEMailRegisterExt(void) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
