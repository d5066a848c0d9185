// The exported entry and the effect record it hands out.
#include <gtest/gtest.h>

#include <cstring>

#include "plugin.h"
#include "recording_host.h"

namespace {

using support::library;
using support::RecordingHost;

TEST(Entry, ReturnsARecordWithTheDeclaredLayout) {
    host::vst2::Instance instance(library());
    const vst::AEffect* effect = instance.effect();
    EXPECT_EQ(effect->magic, vst::kEffectMagic);
    // The literal is checked beside the named constant, so an edit to the constant in the header
    // cannot change the expected value unnoticed.
    EXPECT_EQ(effect->magic, 0x56737450);  // 'VstP'
    EXPECT_EQ(effect->numInputs, 2);
    EXPECT_EQ(effect->numOutputs, 2);
    EXPECT_EQ(effect->numParams, 3);
    EXPECT_EQ(effect->numPrograms, 0);
    // The comparison is on the whole word, 0x1000 + 0x20 + 0x10, so one flag too many fails just
    // as a missing one does.
    EXPECT_EQ(effect->flags, 0x1030);
    EXPECT_EQ(effect->uniqueID, 0x76656C6D);
    EXPECT_EQ(effect->version, 1);
    EXPECT_EQ(effect->initialDelay, 0);
    EXPECT_EQ(effect->realQualities, 0);
    EXPECT_EQ(effect->offQualities, 0);
    EXPECT_EQ(effect->ioRatio, 1.0f);
    EXPECT_NE(effect->object, nullptr);
    EXPECT_EQ(effect->user, nullptr);
    EXPECT_EQ(effect->resvd1, 0);
    EXPECT_EQ(effect->resvd2, 0);
    EXPECT_NE(effect->dispatcher, nullptr);
    EXPECT_NE(effect->process, nullptr);
    EXPECT_NE(effect->setParameter, nullptr);
    EXPECT_NE(effect->getParameter, nullptr);
    EXPECT_NE(effect->processReplacing, nullptr);
    EXPECT_NE(effect->processDoubleReplacing, nullptr);
}

TEST(Entry, ExportsOneFunctionUnderBothNames) {
    // Both pointers must be non-null first, or two failed lookups would compare equal below and
    // pass.
    ASSERT_NE(library().entry(), nullptr);
    ASSERT_NE(library().mainEntry(), nullptr);
    EXPECT_EQ(library().entry(), library().mainEntry());
}

// Whatever name a host finds, one call asks the version once, with a null
// record and nothing else, before the instance exists.
TEST(Entry, AsksTheHostItsVersionExactlyOncePerCall) {
    for (host::vst2::EntryProc entry : {library().entry(), library().mainEntry()}) {
        // Repeating the call shows that the answer is not cached: a second call that skipped the
        // question would leave the fresh record empty and fail the size check.
        for (int call = 0; call < 3; ++call) {
            RecordingHost::reset();
            vst::AEffect* effect = entry(RecordingHost::callback);
            ASSERT_NE(effect, nullptr);
            // This must stop the test on failure, since front() on an empty container is
            // undefined.
            ASSERT_EQ(RecordingHost::calls().size(), 1u);
            const support::HostCall& asked = RecordingHost::calls().front();
            EXPECT_EQ(asked.effect, nullptr);
            EXPECT_EQ(asked.opcode, vst::audioMasterVersion);
            EXPECT_EQ(asked.index, 0);
            EXPECT_EQ(asked.value, 0);
            EXPECT_EQ(asked.ptr, nullptr);
            EXPECT_EQ(asked.opt, 0.0f);
            // Closing goes through the record's own dispatcher because no Instance owns it here.
            // The record is not touched again afterwards; only the host's call count is read,
            // which must still be 1.
            EXPECT_EQ(effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f), 1);
            EXPECT_EQ(RecordingHost::calls().size(), 1u) << "closing called the host";
        }
    }
}

TEST(Entry, GivesNoInstanceToAHostThatAnswersVersionZero) {
    for (host::vst2::EntryProc entry : {library().entry(), library().mainEntry()}) {
        RecordingHost::reset(0);
        EXPECT_EQ(entry(RecordingHost::callback), nullptr);
        ASSERT_EQ(RecordingHost::calls().size(), 1u);
        EXPECT_EQ(RecordingHost::calls().front().opcode, vst::audioMasterVersion);
    }
    // Any other answer is a host that knows VST: the plug-in loads.
    for (vst::IntPtr version : {1, 2300, 2400, 9999}) {
        RecordingHost::reset(version);
        vst::AEffect* effect = library().entry()(RecordingHost::callback);
        ASSERT_NE(effect, nullptr) << "host version " << version;
        effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
    }
    // The last answer set above was 9999; resetting keeps it from carrying over into a later test.
    RecordingHost::reset();
}

// Without a callback there is no host to ask: no instance either.
TEST(Entry, GivesNoInstanceWithoutACallback) {
    EXPECT_EQ(library().entry()(nullptr), nullptr);
    EXPECT_EQ(library().mainEntry()(nullptr), nullptr);
}

TEST(Entry, EachCallGivesADistinctRecordAndObject) {
    // Both instances stay alive until the end of the test. Were the first closed before the second
    // was made, the allocator could reuse its address and the comparisons would prove nothing.
    host::vst2::Instance first(library());
    host::vst2::Instance second(library());
    EXPECT_NE(first.effect(), second.effect());
    EXPECT_NE(first.effect()->object, second.effect()->object);
}

}  // namespace
