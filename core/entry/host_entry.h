// What every function a host calls wears, in every format: the stack
// realigned on 32-bit x86, no exception out, and a safe answer for a null
// handle or an index out of range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// 32-bit hosts may call with a stack aligned to 4 bytes only (the older i386
// convention, and all that Windows promises) while our code keeps SSE2
// values on the stack and assumes 16: such a function realigns first.
#if defined(__i386__)
#define VELMARIS_HOST_ENTRY __attribute__((__force_align_arg_pointer__))
#else
#define VELMARIS_HOST_ENTRY
#endif

namespace entry {

// Runs body; an exception it lets out becomes the fallback answer instead of
// unwinding into the host. The bodies are noexcept wherever they can be:
// this is the net under what is not.
template <typename Answer, typename Body>
Answer guarded(Answer fallback, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

template <typename Body>
void guarded(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

// The calling conventions of the entries: C's, which 32-bit x86 spells out
// since Windows compilers may default to another one, and the one COM
// interfaces use (__stdcall on 32-bit Windows, C's elsewhere).
enum class Convention { c, com };

// The entry a host calls for one operation on an instance: Find gives the
// instance behind the host's handle (null for none), Body does the
// operation; a null instance, or an exception out of Body, answers
// Fallback. Every entry made so wears VELMARIS_HOST_ENTRY.
//     table.slot = &entry::Checked<Convention::c, &find, &body, false>::call;
// with body(Instance&, the slot's other arguments) noexcept.
template <Convention, auto Find, auto Body, auto Fallback, typename = decltype(Find),
          typename = decltype(Body)>
struct Checked;

namespace detail {

template <auto Find, auto Body, auto Fallback, typename Handle, typename Answer,
          typename... Arguments>
Answer run(Handle* handle, Arguments... arguments) noexcept {
    auto* instance = Find(handle);
    if constexpr (std::is_void_v<Answer>) {
        if (instance) guarded([&] { Body(*instance, arguments...); });
    } else {
        if (!instance) return static_cast<Answer>(Fallback);
        return guarded(static_cast<Answer>(Fallback),
                       [&] { return Body(*instance, arguments...); });
    }
}

}  // namespace detail

#if defined(__i386__)
#define VELMARIS_C_CALL __attribute__((__cdecl__))
#else
#define VELMARIS_C_CALL
#endif
#if defined(_WIN32) && defined(__i386__)
#define VELMARIS_COM_CALL __attribute__((__stdcall__))
#else
#define VELMARIS_COM_CALL
#endif

template <auto Find, auto Body, auto Fallback, typename Handle, typename Instance, typename Answer,
          typename... Arguments>
struct Checked<Convention::c, Find, Body, Fallback, Instance* (*)(Handle*) noexcept,
               Answer (*)(Instance&, Arguments...) noexcept> {
    static VELMARIS_HOST_ENTRY VELMARIS_C_CALL Answer call(Handle* handle,
                                                           Arguments... arguments) noexcept {
        return detail::run<Find, Body, Fallback, Handle, Answer>(handle, arguments...);
    }
};

template <auto Find, auto Body, auto Fallback, typename Handle, typename Instance, typename Answer,
          typename... Arguments>
struct Checked<Convention::com, Find, Body, Fallback, Instance* (*)(Handle*) noexcept,
               Answer (*)(Instance&, Arguments...) noexcept> {
    static VELMARIS_HOST_ENTRY VELMARIS_COM_CALL Answer call(Handle* handle,
                                                             Arguments... arguments) noexcept {
        return detail::run<Find, Body, Fallback, Handle, Answer>(handle, arguments...);
    }
};

// The instance behind a host's handle, or null for a null handle.
template <typename Instance, typename Handle>
Instance* instanceOf(Handle handle) noexcept {
    return static_cast<Instance*>(handle);
}

// An index the host passes, checked against a count it cannot exceed.
template <typename Index, typename Count>
constexpr bool inRange(Index index, Count count) noexcept {
    if constexpr (std::is_signed_v<Index>)
        if (index < 0) return false;
    return static_cast<std::uint64_t>(index) < static_cast<std::uint64_t>(count);
}

// Copies at most maxChars characters of source and a terminator into a
// host's buffer; writes nothing past the terminator. A null source copies
// as the empty text, a null buffer gets nothing.
inline void copyText(char* dest, const char* source, std::size_t maxChars) noexcept {
    if (!dest) return;
    std::size_t length = 0;
    if (source)
        for (; length < maxChars && source[length] != '\0'; ++length) dest[length] = source[length];
    dest[length] = '\0';
}

}  // namespace entry
