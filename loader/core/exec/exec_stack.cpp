// The stack of pending executables.
#include "exec/exec.h"
#include "memory/memory.h"
#include "qa/qa.h"

namespace {

constexpr int32_t kCapacity = 3;
constexpr size_t kTextSize = 128;

// A copy of text from the OS allocator; null for a null text or when memory runs out.
char *copyText(const char *text) noexcept {
    if (!text)
        return nullptr;
    size_t size = QaStrlen(text) + 1;
    auto *copy = static_cast<char *>(tovMallocOS(size, 0));
    if (copy)
        QaMemcpy(copy, text, size);
    return copy;
}

} // namespace

int32_t CTOVExecStack::Push(const char *name, const char *baseDirectory, const char *appendText,
                            const char *prependText) noexcept {
    // A null name, a name of 128 characters or more, or a push onto a full stack of three entries
    // is refused with 0, and nothing is changed.
    if (!name || QaStrlen(name) >= kTextSize || count >= kCapacity)
        return 0;
    // The newest entry is always at index 0. With count 2, entries[2] takes entries[1] and then
    // entries[1] takes entries[0], which frees slot 0 for the new entry.
    for (int32_t i = count; i > 0; --i)
        entries[i] = entries[i - 1];
    CTOVExecStackEntry &entry = entries[0];
    tov::qa::strlcpy(entry.name, name, sizeof entry.name);
    tov::qa::strlcpy(entry.baseDirectory, baseDirectory ? baseDirectory : "",
                     sizeof entry.baseDirectory);
    // Both texts are owned copies that Pop frees. A null text, or a copy that runs out of memory,
    // leaves its field null without failing the push.
    entry.appendText = copyText(appendText);
    entry.prependText = copyText(prependText);
    ++count;
    return 1;
}

void CTOVExecStack::Pop() noexcept {
    if (count <= 0)
        return;
    tovFreeOS(entries[0].appendText);
    tovFreeOS(entries[0].prependText);
    // Pop removes index 0, the most recent push, and moves the rest down one place.
    for (int32_t i = 0; i + 1 < count; ++i)
        entries[i] = entries[i + 1];
    // The vacated last slot is reset so it does not keep a second copy of the moved entry's text
    // pointers.
    entries[count - 1] = CTOVExecStackEntry{};
    --count;
}

void CTOVExecStack::Clear() noexcept {
    while (count > 0)
        Pop();
}
