// Running out of memory: the host gets no instance rather than a partly
// built one, from every edition, canDo still answers right, and a chunk that
// cannot be made is not handed out. On Linux this
// test program replaces the global allocation functions, and the loader
// binds the plug-in's calls of them to these. A Windows DLL has the C++
// runtime's own inside; they take memory from msvcrt's malloc, so there the
// program points the DLL's imports of malloc and free at its own functions.
// Either way a test can make any one of the plug-in's allocations fail, and
// the exception that follows must stay inside the plug-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "editions.h"
#include "plugin.h"
#include "same_bits.h"

namespace {

// Allocations counted from the moment a test arms the failure; the one
// numbered failAt fails. Negative: nothing fails.
long allocations = 0;
long failAt = -1;
long live = 0;

void* allocate(std::size_t size) noexcept {
    if (failAt >= 0 && allocations++ == failAt) return nullptr;
    void* block = std::malloc(size ? size : 1);
    if (block) ++live;
    return block;
}

void release(void* block) noexcept {
    if (!block) return;
    --live;
    std::free(block);
}

void arm(long failing) {
    allocations = 0;
    failAt = failing;
}
void disarm() {
    failAt = -1;
}

#if defined(_WIN32)
// Rewrites the DLL's import address table: its calls of msvcrt's malloc and
// free then reach allocate and release. Returns how many entries it changed.
int redirectAllocations(HMODULE module) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    int changed = 0;
    for (auto* library =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name; ++library) {
        if (_stricmp(reinterpret_cast<const char*>(base + library->Name), "msvcrt.dll") != 0)
            continue;
        auto* name = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
        auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; name->u1.AddressOfData; ++name, ++slot) {
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
            const char* function =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData)->Name;
            ULONG_PTR replacement = 0;
            if (std::strcmp(function, "malloc") == 0)
                replacement = reinterpret_cast<ULONG_PTR>(&allocate);
            else if (std::strcmp(function, "free") == 0)
                replacement = reinterpret_cast<ULONG_PTR>(&release);
            if (!replacement) continue;
            DWORD protection = 0;
            VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE,
                           &protection);
            slot->u1.Function = replacement;
            VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
            ++changed;
        }
    }
    return changed;
}

// The library, loaded and redirected once.
const host::vst2::Library& library() {
    static const bool redirected = [] {
        const host::vst2::Library& loaded = support::library();
        return redirectAllocations(GetModuleHandleA(loaded.path().c_str())) == 2;
    }();
    EXPECT_TRUE(redirected) << "the DLL's imports of malloc and free were not found";
    return support::library();
}

// Another edition's DLL, loaded, redirected once.
void redirect(const support::Format& format) {
    if (std::strcmp(format.name, "Vst2") == 0) return;
    const HMODULE module = GetModuleHandleA(format.path().c_str());
    ASSERT_NE(module, nullptr) << format.path() << " is not loaded";
    static std::vector<HMODULE> done;
    for (HMODULE redirected : done)
        if (redirected == module) return;
    EXPECT_EQ(redirectAllocations(module), 2) << "the DLL's imports of malloc and free";
    done.push_back(module);
}
#else
using support::library;
void redirect(const support::Format&) {}
#endif

}  // namespace

#if !defined(_WIN32)
void* operator new(std::size_t size) {
    if (void* block = allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* block = allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    release(block);
}
#endif

namespace {

// Fails the first, then the second, ... allocation of the entry call until
// a call makes no allocation that fails. Every failure gives null and
// leaves nothing allocated; the instance that finally results is whole.
TEST(Allocation, AFailureWhileConstructingGivesNoInstanceAndLeaksNothing) {
    library();  // loaded before counting
    // The first exception on a thread has the C++ runtime allocate the
    // thread's exception state (in a DLL, through emulated thread-local
    // storage), kept until the thread ends: one failure before counting.
    arm(0);
    EXPECT_EQ(library().entry()(host::vst2::hostCallback), nullptr);
    disarm();
    long failures = 0;
    for (long failing = 0;; ++failing) {
        const long liveBefore = live;
        arm(failing);
        vst::AEffect* effect = library().entry()(host::vst2::hostCallback);
        const long made = allocations;
        disarm();
        if (effect) {
            ASSERT_LE(made, failing) << "an allocation failed and an instance was still given";
            char names[][24] = {"plugAsChannelInsert", "plugAsSend", "x2in2out"};
            for (char* name : names)
                EXPECT_EQ(effect->dispatcher(effect, vst::effCanDo, 0, 0, name, 0.0f), 1) << name;
            EXPECT_EQ(effect->numParams, 3);
            EXPECT_EQ(effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f), 1);
            EXPECT_EQ(live, liveBefore) << "closing left memory behind";
            break;
        }
        ++failures;
        EXPECT_EQ(live, liveBefore) << "allocation " << failing << " failed and memory was kept";
        ASSERT_LT(failing, 1000) << "the entry never succeeds";
    }
    // The instance itself is allocated: its failure was among those seen.
    EXPECT_GE(failures, 1);
}

std::vector<std::uint32_t> bitsOf(const std::vector<float>& samples) {
    std::vector<std::uint32_t> bits;
    for (float sample : samples) bits.push_back(support::bitsOf(sample));
    return bits;
}

// The same for every edition, through the calls all formats share: the
// instance finally made plays what one made without a failure plays.
class EveryEdition : public ::testing::TestWithParam<support::Format> {};

TEST_P(EveryEdition, AFailureWhileMakingAnInstanceGivesNoneAndLeaksNothing) {
    library();  // loaded before counting
    const std::unique_ptr<support::Edition> edition = GetParam().make();
    redirect(GetParam());
    constexpr std::uint32_t kFrames = 64;
    constexpr double kRate = 48000.0;
    const float values[3] = {0.7f, 0.6f, 0.8f};
    std::vector<float> inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames);
    for (std::uint32_t k = 0; k < kFrames; ++k) {
        inL[k] = static_cast<float>(k % 7) * 0.25f - 0.75f;
        inR[k] = static_cast<float>(k % 5) * -0.125f + 0.25f;
    }
    // Made right after the same srand(), instances draw the same noise seeds.
    const auto make = [&] {
        std::srand(1);
        return edition->instantiate(kRate);
    };
    const auto play = [&] {
        edition->activate();
        edition->process(inL.data(), inR.data(), outL.data(), outR.data(), kFrames, values);
        edition->deactivate();
    };
    ASSERT_TRUE(make());
    play();
    const std::vector<std::uint32_t> expectedL = bitsOf(outL);
    const std::vector<std::uint32_t> expectedR = bitsOf(outR);
    edition->release();
    // As above: the thread's exception state, if a failure makes one.
    arm(0);
    make();
    disarm();
    edition->release();

    long failures = 0;
    for (long failing = 0;; ++failing) {
        const long liveBefore = live;
        arm(failing);
        const bool made = make();
        const long counted = allocations;
        disarm();
        if (!made) {
            ++failures;
            EXPECT_EQ(live, liveBefore)
                << "allocation " << failing << " failed and memory was kept";
            ASSERT_LT(failing, 1000) << "no instance is ever made";
            continue;
        }
        ASSERT_LE(counted, failing) << "an allocation failed and an instance was still given";
        outL.assign(kFrames, 0.0f);
        outR.assign(kFrames, 0.0f);
        play();
        EXPECT_EQ(bitsOf(outL), expectedL);
        EXPECT_EQ(bitsOf(outR), expectedR);
        edition->release();
        EXPECT_EQ(live, liveBefore) << "releasing left memory behind";
        break;
    }
    EXPECT_GE(failures, 1);
}

INSTANTIATE_TEST_SUITE_P(Editions, EveryEdition, ::testing::ValuesIn(support::editions()),
                         [](const ::testing::TestParamInfo<support::Format>& format) {
                             return std::string(format.param.name);
                         });

// Whatever canDo allocates on the way, if anything: each of its first
// allocations failing in turn, every answer is still the right one.
TEST(Allocation, CanDoAnswersRightWhenAnAllocationFails) {
    host::vst2::Instance instance(library());
    const std::string longName(4096, 'x');
    const struct {
        const char* name;
        vst::IntPtr answer;
    } cases[] = {
        {"plugAsChannelInsert", 1}, {"plugAsSend", 1}, {"x2in2out", 1}, {"receiveVstMidiEvent", -1},
        {"x2in2outx", -1},          {"plugAs", -1},    {"", -1},        {longName.c_str(), -1}};
    for (long failing = 0; failing < 16; ++failing) {
        for (const auto& question : cases) {
            std::string name = question.name;
            arm(failing);
            const vst::IntPtr answer = instance.dispatch(vst::effCanDo, 0, 0, name.data());
            disarm();
            EXPECT_EQ(answer, question.answer) << "canDo(\"" << name.substr(0, 24)
                                               << "\") with allocation " << failing << " failing";
        }
    }
}

TEST(Allocation, AChunkThatCannotBeMadeIsNotHandedOut) {
    host::vst2::Instance instance(library());
    void* first = nullptr;
    ASSERT_EQ(instance.dispatch(vst::effGetChunk, 0, 0, &first), 12);
    const std::string before(static_cast<const char*>(first), 12);
    instance.setParameter(0, 0.25f);

    void* slot = &slot;  // a value the plug-in must not replace
    arm(0);
    const vst::IntPtr answer = instance.dispatch(vst::effGetChunk, 0, 0, &slot);
    disarm();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(slot, static_cast<void*>(&slot));
    // The buffer handed out before is still there and still unchanged.
    EXPECT_EQ(std::string(static_cast<const char*>(first), 12), before);

    void* next = nullptr;
    EXPECT_EQ(instance.dispatch(vst::effGetChunk, 0, 0, &next), 12);
    EXPECT_EQ(support::hex(std::string(static_cast<const char*>(next), 12)),
              support::hex(support::chunkOf(0.25f, 0.5f, 1.0f)));
}

}  // namespace
