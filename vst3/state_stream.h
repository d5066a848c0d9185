// The states a VST3 host hands the edition: its own 12-byte chunk (core's
// state.h), or a VST 2 project's preset stream as a host that replaces the
// VST 2 edition passes it on. Every form comes down to the 12 chunk bytes.
#pragma once

#include <cstddef>

#include "state.h"
#include "vst3.h"

namespace vst3layer {

// The largest stream read: a bank of many parameter programs fits.
constexpr std::size_t kMaxStateStream = 1 << 16;

// Finds the chunk in a stream of size bytes and copies it to chunk: a stream
// of exactly kStateSize bytes is ours; a VST 2 stream ('CcnK' first, or
// after a 'VstW' header) of fx id 'velm' in one of the forms 'FBCh' (a bank
// chunk), 'FPCh' (a program chunk), 'FxCk' (a program's values) or 'FxBk' (a
// bank of those: the current program's values); any other stream of at least
// kStateSize bytes holds our chunk first. False, and chunk untouched, for
// another fx id, a form cut short or a size that does not add up.
bool findStateChunk(const unsigned char* stream, std::size_t size,
                    unsigned char (&chunk)[core::kStateSize]) noexcept;

// [host thread] the chunk a host's stream holds from where it stands, in
// one of the forms above: kResultOk, kResultFalse for none,
// kInvalidArgument for no stream, kOutOfMemory when the bytes find no room.
vst3::tresult readStateChunk(vst3::IBStream* stream,
                             unsigned char (&chunk)[core::kStateSize]) noexcept;

// [host thread] the chunk into a host's stream: kResultOk, kResultFalse when
// the stream takes less, kInvalidArgument for no stream.
vst3::tresult writeStateChunk(vst3::IBStream* stream,
                              unsigned char (&chunk)[core::kStateSize]) noexcept;

}  // namespace vst3layer
