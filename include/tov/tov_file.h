/* The File module: buffered files, paths, drives and directory listings. A path names a drive
 * with its prefix ("rom://data/x.bin"); a path without one is looked up on every drive. */
#ifndef TOV_FILE_H
#define TOV_FILE_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* An open file. Game handles are the numbers 1000..1031; the loader's own record is passed by
 * its address. The game never looks inside. */
typedef struct tovFile tovFile;

/* A directory listing in progress. */
typedef struct tovFileList tovFileList;

typedef int32_t tovFileSeekOrigin;
enum { TOV_FILE_SEEK_START = 0, TOV_FILE_SEEK_CURRENT = 1, TOV_FILE_SEEK_END = 2 };

/* Properties of tovFileGetFileInt and tovFileGetFileString. */
enum {
    TOV_FILE_PROP_IS_FILE = 0,
    TOV_FILE_PROP_IS_DIRECTORY = 1,
    TOV_FILE_PROP_IN_USER_FS_ONLY = 2,
    TOV_FILE_PROP_IS_WRITABLE = 3,
    TOV_FILE_PROP_SIZE = 4,
    TOV_FILE_PROP_WRITE_TIME = 5,
    TOV_FILE_PROP_FREE_SPACE = 6,
    TOV_FILE_PROP_DRIVE_NAME = 7,
    TOV_FILE_PROP_DRIVE_SIZE = 8,
    TOV_FILE_PROP_NATIVE_PATH = 9
};

/* Properties of tovFileGetInt. */
enum { TOV_FILE_ROM_ACTIVE = 1, TOV_FILE_RAM_TOTAL = 2, TOV_FILE_RAM_FREE = 3 };

/* Error codes of the File module (tovFileGetError); 1 and 5 are shared by every module. */
enum {
    TOV_FILE_ERROR_NO_FREE_RECORD = 2,
    TOV_FILE_ERROR_NOT_FOUND = 4,
    TOV_FILE_ERROR_SIZE = 6,
    TOV_FILE_ERROR_READ_ONLY = 7,
    TOV_FILE_ERROR_OUT_OF_MEMORY = 8,
    TOV_FILE_ERROR_SYSTEM = 9,
    TOV_FILE_ERROR_NO_NATIVE_DIRECTORY = 10,
    TOV_FILE_ERROR_INVALID_PATH = 11,
    TOV_FILE_ERROR_SHORT_WRITE = 12,
    TOV_FILE_ERROR_BAD_MODE = 1000,
    TOV_FILE_ERROR_EXISTS = 1001,
    TOV_FILE_ERROR_NOT_EMPTY = 1002,
    TOV_FILE_ERROR_ACCESS = 1003,
    TOV_FILE_ERROR_NO_MORE_NAMES = 1004,
    TOV_FILE_ERROR_END_OF_FILE = 1005
};

/* Open files. */
tovFile *tovFileOpen(const char *path, const char *mode) TOV_NOEXCEPT;
tovFile *tovFileOpenFromMemory(void *buffer, uint32_t size) TOV_NOEXCEPT;
tovResult tovFileClose(tovFile *file) TOV_NOEXCEPT;
uint32_t tovFileRead(void *buffer, uint32_t elementSize, uint32_t count,
                     tovFile *file) TOV_NOEXCEPT;
uint32_t tovFileWrite(const void *buffer, uint32_t elementSize, uint32_t count,
                      tovFile *file) TOV_NOEXCEPT;
char *tovFileReadString(char *buffer, uint32_t size, tovFile *file) TOV_NOEXCEPT;
int32_t tovFileGetChar(tovFile *file) TOV_NOEXCEPT;
int32_t tovFilePutChar(int32_t character, tovFile *file) TOV_NOEXCEPT;
uint8_t tovFileEOF(tovFile *file) TOV_NOEXCEPT;
tovResult tovFileSeek(tovFile *file, int32_t offset, tovFileSeekOrigin origin) TOV_NOEXCEPT;
int32_t tovFileTell(tovFile *file) TOV_NOEXCEPT;
int32_t tovFileGetSize(tovFile *file) TOV_NOEXCEPT;
tovResult tovFileFlush(tovFile *file) TOV_NOEXCEPT;

/* Paths. */
uint8_t tovFileCheckExists(const char *path) TOV_NOEXCEPT;
int64_t tovFileGetFileInt(const char *path, int32_t property) TOV_NOEXCEPT;
char *tovFileGetFileString(const char *path, int32_t property, char *buffer,
                           uint32_t size) TOV_NOEXCEPT;
int64_t tovFileGetLastWriteTime(const char *path) TOV_NOEXCEPT;
tovResult tovFileDelete(const char *path) TOV_NOEXCEPT;
tovResult tovFileRename(const char *oldPath, const char *newPath) TOV_NOEXCEPT;
tovResult tovFileMakeDirectory(const char *path) TOV_NOEXCEPT;
tovResult tovFileDeleteDirectory(const char *path) TOV_NOEXCEPT;
tovResult tovFileTruncate(const char *path, int32_t length) TOV_NOEXCEPT;

/* Listings: a null path lists the active drives. */
tovFileList *tovFileListDirectory(const char *path) TOV_NOEXCEPT;
tovResult tovFileListNext(tovFileList *list, char *buffer, uint32_t size) TOV_NOEXCEPT;
tovResult tovFileListClose(tovFileList *list) TOV_NOEXCEPT;

/* A user file system: the game's own file functions, searched before every drive (an archive
 * the game reads through the ordinary file interface). Every entry is called on the game's stack
 * in the thread that made the file call. open to listClose are required (reserved2 must be set
 * but is never called); without write the file system is read-only; delete is optional. The
 * record is copied when it is added, so it need not outlive the call. */
typedef struct tovFileUserFS {
    void *(*open)(const char *path, const char *mode); /* mode: "rb", "wb", "r+b", ... */
    size_t (*read)(void *destination, size_t size, size_t count, void *file); /* size is 1 */
    void (*reserved2)(void);
    int32_t (*seek)(void *file, int64_t offset, int32_t origin); /* 0 on success */
    int64_t (*tell)(void *file);
    void (*close)(void *file);
    void *(*listOpen)(const char *path); /* null when the path is no directory */
    int32_t (*listNext)(void *listing, char *buffer, size_t size); /* 0 with a name */
    void (*listClose)(void *listing);
    size_t (*write)(const void *source, size_t size, size_t count, void *file);
    int32_t (*remove)(const char *path); /* 0 on success */
    void (*unused[5])(void);
} tovFileUserFS;
TOV_STATIC_ASSERT(sizeof(tovFileUserFS) == 16 * sizeof(void *), "sixteen function pointers");

/* Adds a user file system (at most four at a time); removes the one added with an equal record.
 * Errors: 1 a null record or a missing required entry, 2 four already added, 4 none matches. */
tovResult tovFileAddUserFileSys(const tovFileUserFS *callbacks) TOV_NOEXCEPT;
tovResult tovFileRemoveUserFileSys(const tovFileUserFS *callbacks) TOV_NOEXCEPT;

/* Module properties. */
int32_t tovFileGetInt(int32_t property) TOV_NOEXCEPT;
tovResult tovFileSetInt(int32_t property, int32_t value) TOV_NOEXCEPT;
int64_t tovFileGetFree(int32_t drive) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
