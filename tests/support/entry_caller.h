// Calling a plug-in's entry as a host built by other tools may: on 32-bit
// x86 from a stack aligned to 4 bytes only, with the arguments pushed as
// words, checking that the entry leaves them to the caller (the C calling
// convention). Every format's driver makes its calls through an
// EntryCaller, so a suite can run them directly or from a skewed stack.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__i386__)
// std::uint32_t skewedCall(const void* function, const std::uint32_t* words,
//                          std::uint32_t count, std::uint32_t skew, float* floatResult,
//                          std::int32_t* argumentsPopped)
// Calls function with the count argument words, from a stack that is skew
// bytes below a 16-byte boundary before the arguments are pushed. Returns
// eax; when floatResult is not null, stores the x87 result there. Stores in
// argumentsPopped how many bytes of arguments the function removed from the
// stack: 0 for the C calling convention.
namespace support {
// One symbol name for ELF and for COFF, which would prefix C names with '_'.
extern "C" std::uint32_t skewedCall(const void* function, const std::uint32_t* words,
                                    std::uint32_t count, std::uint32_t skew, float* floatResult,
                                    std::int32_t* argumentsPopped) __asm__("velmaris_skewed_call");

}  // namespace support
#endif

namespace support {

// Calls entries directly, or (on 32-bit x86, with a skew) from a skewed
// stack; popped records what the last skewed call's entry removed. Each
// skewed call is checked for the convention: the caller removes the
// arguments, or (calleeRemoves: COM methods on 32-bit Windows) the entry.
struct EntryCaller {
    std::uint32_t skew = 0;
    bool skewed = false;
    bool calleeRemoves = false;
    mutable std::int32_t popped = 0;
    mutable std::uint32_t skewedCalls = 0;
    mutable std::uint32_t wrongConventions = 0;
    mutable std::uint32_t firstWrong = 0;  // which skewed call, counted from 1

    template <typename Result, typename... Parameters, typename... Arguments>
    Result operator()(Result (*function)(Parameters...), Arguments... arguments) const {
#if defined(__i386__)
        if (skewed) {
            std::vector<std::uint32_t> words;
            (push(words, static_cast<Parameters>(arguments)), ...);
            float floatResult = 0.0f;
            const std::uint32_t result =
                skewedCall(reinterpret_cast<const void*>(function), words.data(),
                           static_cast<std::uint32_t>(words.size()), skew,
                           std::is_floating_point_v<Result> ? &floatResult : nullptr, &popped);
            ++skewedCalls;
            const auto removed = static_cast<std::int32_t>(calleeRemoves ? 4 * words.size() : 0);
            if (popped != removed && wrongConventions++ == 0) firstWrong = skewedCalls;
            if constexpr (std::is_void_v<Result>)
                return;
            else if constexpr (std::is_floating_point_v<Result>)
                return floatResult;
            else if constexpr (std::is_pointer_v<Result>)
                return reinterpret_cast<Result>(result);
            else if constexpr (std::is_same_v<Result, bool>)
                return (result & 0xFFu) != 0;  // al only: the rest of eax is undefined
            else
                return static_cast<Result>(result);
        }
#endif
        return function(arguments...);
    }

private:
    template <typename Value>
    static void push(std::vector<std::uint32_t>& words, Value value) {
        static_assert(sizeof(Value) % 4 == 0 || sizeof(Value) < 4);
        if constexpr (std::is_pointer_v<Value>) {
            words.push_back(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(value)));
        } else if constexpr (sizeof(Value) < 4) {
            words.push_back(static_cast<std::uint32_t>(value));
        } else {
            std::uint32_t parts[sizeof(Value) / 4];
            std::memcpy(parts, &value, sizeof value);
            for (std::uint32_t part : parts) words.push_back(part);  // low word first
        }
    }
};

}  // namespace support
