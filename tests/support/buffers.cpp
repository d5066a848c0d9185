#include "buffers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

namespace support {

bool TextBuffer::untouchedFrom(std::size_t offset) const {
    for (std::size_t i = offset; i < kSize; ++i)
        if (bytes[i] != kSentinel) return false;
    return true;
}

std::size_t TextBuffer::terminator() const {
    const void* end = std::memchr(bytes, '\0', kSize);
    return end ? static_cast<std::size_t>(static_cast<const char*>(end) - bytes) : kSize;
}

std::string TextBuffer::text() const {
    const std::size_t end = terminator();
    return end < kSize ? std::string(bytes, end) : std::string();
}

PageEndBytes::PageEndBytes(std::size_t size) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t readable = (size + page - 1) / page * page;
    mappedSize = readable + page;
    void* base =
        mmap(nullptr, mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
    mapping = static_cast<unsigned char*>(base);
    if (mprotect(mapping + readable, page, PROT_NONE) != 0) {
        munmap(mapping, mappedSize);
        throw std::runtime_error("mprotect failed");
    }
    bytes = mapping + readable - size;
}

PageEndBytes::PageEndBytes(const std::string& content) : PageEndBytes(content.size()) {
    if (!content.empty()) std::memcpy(bytes, content.data(), content.size());
}

PageEndBytes::~PageEndBytes() {
    munmap(mapping, mappedSize);
}

}  // namespace support
