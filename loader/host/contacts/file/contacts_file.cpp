// The address book kept as a vCard file: read whole when the book opens, written whole at every
// save into a new file that then replaces the old one, so that a crash leaves one or the other
// and never half of either.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "file/file.h"
#include "host/contacts/contacts.h"
#include "host/contacts/file/vcard.h"
#include "host/durable/durable_file.h"
#include "host/environment/environment.h"

namespace tov::host::contacts {

namespace {

constexpr char kFileName[] = "contacts.vcf";
// Larger than any address book with photos; a bigger file is not read (nor replaced).
constexpr size_t kMaxFileBytes = size_t{64} << 20;

void report(const std::string &path, const std::string &problem) {
    environment::say("contacts: %s: %s", path.c_str(), problem.c_str());
}

// The whole file, or false with the reason; a missing file reads as empty.
bool readFile(const std::string &path, std::string *text, std::string *why) {
    text->clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        *why = std::strerror(errno);
        return false;
    }
    struct stat info;
    bool ok = fstat(fd, &info) == 0;
    if (!ok || !S_ISREG(info.st_mode)) {
        *why = ok ? "not a file" : std::strerror(errno);
        close(fd);
        return false;
    }
    if (static_cast<uint64_t>(info.st_size) > kMaxFileBytes) {
        *why = "larger than " + std::to_string(kMaxFileBytes >> 20) + " MB";
        close(fd);
        return false;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *why = std::strerror(errno);
            ok = false;
        }
        if (n <= 0)
            break;
        if (text->size() + static_cast<size_t>(n) > kMaxFileBytes) {
            *why = "larger than " + std::to_string(kMaxFileBytes >> 20) + " MB";
            ok = false;
            break;
        }
        text->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

// Writes text to a new file beside the file at path (where its links lead), makes it durable,
// and puts it in that file's place.
bool replaceFile(const std::string &path, const std::string &text, std::string *why) {
    if (durable::writeFile(path.c_str(), text.data(), text.size(), durable::Placement::Replace))
        return true;
    *why = std::strerror(errno);
    return false;
}

class FileBook final : public AddressBook {
  public:
    explicit FileBook(std::string path) : configuredPath_(std::move(path)) {}

    bool open() noexcept override {
        open_ = false;
        records_.clear();
        document_ = vcard::Document();
        if (!findPath())
            return false;
        removeStaleTemporaries();
        std::string text, why;
        if (!readFile(path_, &text, &why)) {
            report(path_, "cannot be read (" + why + "); the address book is not used");
            return false;
        }
        std::vector<std::string> problems;
        const bool isBook = document_.read(std::move(text), &records_, &problems);
        for (const std::string &problem : problems)
            report(path_, problem);
        if (!isBook) {
            records_.clear();
            document_ = vcard::Document();
            report(path_, "holds no vCard; the address book is not used and the file is left "
                          "as it is");
            return false;
        }
        open_ = true;
        return true;
    }
    bool isOpen() const noexcept override { return open_; }
    // The file is the user's own: nobody else is asked.
    bool requestAccess() noexcept override { return true; }
    std::vector<int32_t> people() override { return records_.people(); }
    Record *find(int32_t id) noexcept override {
        document_.touch(id); // it may be changed through what is found
        return records_.find(id);
    }
    int32_t add(Record record) override {
        if (!open_)
            return -1;
        record.id = -1; // always a new id
        const int32_t id = records_.add(std::move(record));
        if (id > 0)
            document_.add(id);
        return id;
    }
    bool remove(int32_t id) noexcept override {
        document_.forget(id);
        return records_.remove(id);
    }
    bool save() noexcept override {
        if (!open_)
            return false;
        std::string text = document_.write(records_);
        std::string why;
        if (!replaceFile(path_, text, &why)) {
            report(path_, "cannot be written (" + why + "); the change is not kept");
            return false;
        }
        document_.wrote(std::move(text));
        return true;
    }

  private:
    // What saves cut short by a crash left beside the file.
    void removeStaleTemporaries() {
        char directory[PATH_MAX];
        if (durable::targetDirectory(path_.c_str(), directory, sizeof directory))
            durable::removeStaleTemporaries(directory);
    }

    bool findPath() {
        if (!configuredPath_.empty()) {
            path_ = configuredPath_;
            return true;
        }
        char directory[4096];
        if (tovFileGetApplicationDataLocation(directory, sizeof directory) != 0) {
            report(kFileName, "no application-data location; the address book is not used");
            return false;
        }
        path_ = std::string(directory) + "/" + kFileName;
        return true;
    }

    std::string configuredPath_;
    std::string path_;
    bool open_ = false;
    RecordList records_;
    vcard::Document document_;
};

} // namespace

std::unique_ptr<AddressBook> newFileBook(const std::string &path) {
    return std::make_unique<FileBook>(path);
}

} // namespace tov::host::contacts
