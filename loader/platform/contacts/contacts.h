// The Contacts extension: the address book through a flat model of record ids and field ids,
// each field an address-book property with a value key or label filter.
#pragma once

#include <cstdint>

#include "qa/qa.h"
#include "tov/tov_contacts.h"

extern "C" {

void tovContactsRegisterExt() noexcept;
int32_t tovContactsInit() noexcept;
void tovContactsTerminate() noexcept;

const char *tovContactsGetErrorString() noexcept;
int32_t tovContactsGetError() noexcept;
int32_t tovContactsGetInt(int32_t property) noexcept;
const char *tovContactsGetFieldName(tovContactsField field) noexcept;
tovResult tovContactsUpdate() noexcept;
tovResult tovContactsSimpleSearch(const char *text, const tovContactsField *fields, int32_t count,
                                  int32_t findAll) noexcept;
int32_t tovContactsGetNumRecords() noexcept;
int32_t tovContactsGetUID(int32_t index) noexcept;
int32_t tovContactsFieldSupported(tovContactsField field) noexcept;
int32_t tovContactsGetNumEntries(int32_t uid, tovContactsField field) noexcept;
int32_t tovContactsGetMaxEntries(tovContactsField field) noexcept;
tovResult tovContactsGetField(int32_t uid, tovContactsField field, char *buffer, int32_t length,
                              int32_t index) noexcept;
tovResult tovContactsSetField(int32_t uid, tovContactsField field, const char *value,
                              int32_t index) noexcept;
int32_t tovContactsCreate() noexcept;
tovResult tovContactsDelete(int32_t uid) noexcept;

// True when field's text contains search, ASCII letters compared without regard to case.
int32_t tovContactsSimpleFieldMatch_internal(const char *field, const char *search) noexcept;

} // extern "C"

namespace tov::contacts {

inline constexpr uint32_t kExtensionId = tov::qa::djb2Lower("tovContacts");

// Birthdays as text: "Mar 7, 1990" (month abbreviation, day, year), the same form read and
// written. parseDate is false for any other text.
struct Date {
    int32_t year, month, day;
};
void formatDate(const Date &date, char *out, size_t size) noexcept;
bool parseDate(const char *text, Date *date) noexcept;

} // namespace tov::contacts
