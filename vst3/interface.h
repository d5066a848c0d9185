// The plumbing every class of the VST3 edition shares: the interfaces a host
// holds and the objects behind them, COM's reference count and queries, the
// checked entries, and the host's texts.
#pragma once

#include <atomic>
#include <cstddef>

#include "host_entry.h"
#include "vst3.h"

namespace vst3layer {

using vst3::int32;
using vst3::ParamID;
using vst3::ParamValue;
using vst3::tresult;
using vst3::uint32;

// The interface a host holds, and the object behind it: the table first, as
// the interface lays out, then the owner.
template <typename Interface, typename Owner>
struct Face {
    Interface interface;
    Owner* owner;
};

template <typename Owner, typename Interface>
Owner* ownerOf(Interface* self) noexcept {
    return self ? reinterpret_cast<Face<Interface, Owner>*>(self)->owner : nullptr;
}

// A reference count as COM keeps it; the last release deletes the object.
template <typename Object>
struct Counted {
    std::atomic<uint32> references{1};

    uint32 addRef() noexcept { return references.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32 release(Object* object) noexcept {
        const uint32 left = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete object;
        return left;
    }
};

// A query's answer: the interface that lookup finds for iid (null for one
// not offered) in *object, null there otherwise; a reference for the caller
// taken through addRef when one is found.
template <typename Lookup, typename AddRef>
tresult answerQuery(const unsigned char* iid, void** object, Lookup&& lookup,
                    AddRef&& addRef) noexcept {
    if (!object) return vst3::kInvalidArgument;
    *object = nullptr;
    if (!iid) return vst3::kInvalidArgument;
    void* found = lookup(iid);
    if (!found) return vst3::kNoInterface;
    *object = found;
    addRef();
    return vst3::kResultOk;
}

// An entry of one of Owner's interfaces: Body(Owner&, the other arguments);
// a null interface, or an exception, answers Fallback (entry::Checked).
template <typename Owner, typename Interface, auto Body, auto Fallback = vst3::kInvalidArgument>
constexpr auto entryOf =
    &entry::Checked<entry::Convention::com, &ownerOf<Owner, Interface>, Body, Fallback>::call;

// The three entries of FUnknown for one of Owner's interfaces.
template <typename Owner, typename Interface>
tresult queryOf(Owner& owner, const unsigned char* iid, void** object) noexcept {
    return owner.query(iid, object);
}
template <typename Owner>
uint32 addRefOf(Owner& owner) noexcept {
    return owner.addRef();
}
template <typename Owner>
uint32 releaseOf(Owner& owner) noexcept {
    return owner.release();
}

template <typename Owner, typename Interface>
constexpr vst3::UnknownMethods<Interface> unknownOf{
    entryOf<Owner, Interface, &queryOf<Owner, Interface>>,
    entryOf<Owner, Interface, &addRefOf<Owner>, 0>,
    entryOf<Owner, Interface, &releaseOf<Owner>, 0>,
};

// A host's text in UTF-16, from our plain-character texts; cut to fit.
template <std::size_t Size>
void copyUtf16(vst3::char16 (&dest)[Size], const char* source) noexcept {
    std::size_t k = 0;
    for (; source && source[k] != '\0' && k + 1 < Size; ++k)
        dest[k] = static_cast<unsigned char>(source[k]);
    dest[k] = 0;
}

template <std::size_t Size>
void copyText(char (&dest)[Size], const char* source) noexcept {
    entry::copyText(dest, source, Size - 1);
}

}  // namespace vst3layer
