/*
 * Backs test buffers that expose stray writes and reads past the end. Text buffers are checked
 * after a call by scanning for the sentinel byte and the first NUL, while page-end buffers get
 * their own mapping whose last page is made inaccessible, so an overrun faults immediately.
 */
#include "buffers.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <stdexcept>

namespace support {

bool TextBuffer::untouchedFrom(std::size_t offset) const {
    for (std::size_t i = offset; i < kSize; ++i)
        if (bytes[i] != kSentinel) return false;
    return true;
}

// Returns kSize when no NUL exists, which text() turns into an empty string instead of reading
// past the array.
std::size_t TextBuffer::terminator() const {
    const void* end = std::memchr(bytes, '\0', kSize);
    return end ? static_cast<std::size_t>(static_cast<const char*>(end) - bytes) : kSize;
}

std::string TextBuffer::text() const {
    const std::size_t end = terminator();
    return end < kSize ? std::string(bytes, end) : std::string();
}

#if defined(_WIN32)
PageEndBytes::PageEndBytes(std::size_t size) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const std::size_t page = system.dwPageSize;
    // Rounds up to whole pages: with 4096-byte pages, size 13 gives readable 4096 and bytes at
    // offset 4083; size 0 gives readable 0, so even the first byte faults.
    const std::size_t readable = (size + page - 1) / page * page;
    mappedSize = readable + page;
    void* base = VirtualAlloc(nullptr, mappedSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!base) throw std::runtime_error("VirtualAlloc failed");
    mapping = static_cast<unsigned char*>(base);
    // VirtualProtect fails without a place to store the old protection.
    DWORD previous = 0;
    if (!VirtualProtect(mapping + readable, page, PAGE_NOACCESS, &previous)) {
        VirtualFree(mapping, 0, MEM_RELEASE);
        throw std::runtime_error("VirtualProtect failed");
    }
    bytes = mapping + readable - size;
}
#else
PageEndBytes::PageEndBytes(std::size_t size) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t readable = (size + page - 1) / page * page;
    mappedSize = readable + page;
    void* base =
        mmap(nullptr, mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
    mapping = static_cast<unsigned char*>(base);
    if (mprotect(mapping + readable, page, PROT_NONE) != 0) {
        // The destructor doesn't run when a constructor throws, so the mapping must be released
        // here.
        munmap(mapping, mappedSize);
        throw std::runtime_error("mprotect failed");
    }
    // Aligning the end to the page boundary means the start may be unaligned for wider types.
    bytes = mapping + readable - size;
}
#endif

PageEndBytes::PageEndBytes(const std::string& content) : PageEndBytes(content.size()) {
    if (!content.empty()) std::memcpy(bytes, content.data(), content.size());
}

PageEndBytes::~PageEndBytes() {
#if defined(_WIN32)
    // MEM_RELEASE requires size 0 and the base address of the reservation, hence mapping and not
    // bytes.
    VirtualFree(mapping, 0, MEM_RELEASE);
#else
    munmap(mapping, mappedSize);
#endif
}

}  // namespace support
