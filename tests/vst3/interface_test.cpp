// The VST3 edition through our VST3 host, as a host loads it (the bundle's
// library, GetPluginFactory, the interfaces): factory and classes, buses,
// parameters and texts, state with the VST 2 preset streams, and the bits
// of processing against the VST 2 edition fed the same parts of each block
// and against the reference model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "layout.h"
#include "plugin.h"
#include "random.h"
#include "reference_engine.h"
#include "same_bits.h"
#include "vst2_host.h"
#include "vst3_driver.h"

namespace {

using support::MemoryStream;
using support::ParameterChanges;
using support::Vst3Driver;
using vst3::tresult;

// Single-precision values that convert to double unchanged in kind, so the same two names serve
// float chunks, float points and the double arguments of the VST3 calls.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The local static loads the library on the first call and hands the same module to later callers.
// That puts the load inside a running test, not in the start-up of the program, and the returned
// reference stays valid until the program ends.
const host::vst3module::Module& module() {
    static host::vst3module::Module loaded(host::vst3module::defaultLibraryPath());
    return loaded;
}

// Seeds the C library's generator immediately before the instance is made, because an instance
// takes its noise seeds at creation: two drivers made with the same seed start alike. A failed
// creation throws, which ends the test with a message instead of a null pointer in its next line.
std::unique_ptr<Vst3Driver> madeDriver(unsigned seed = 1) {
    std::srand(seed);
    auto driver = std::make_unique<Vst3Driver>(module(), support::EntryCaller{});
    if (!driver->create()) throw std::runtime_error("the factory made no processor");
    return driver;
}

// Reads up to the zero unit. A unit of 0x80 or above becomes '?', so a text with a stray character
// keeps its length and fails the comparison visibly.
std::string narrow(const vst3::char16* text) {
    std::string out;
    for (; *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

// Widens char by char, which suits ASCII text only. The zero is pushed separately because the
// range of a std::string leaves its terminator out, and the interfaces read up to a zero unit. The
// vector owns the text: a pointer from wide(...).data() is good until the end of the full
// expression it stands in.
std::vector<vst3::char16> wide(const std::string& text) {
    std::vector<vst3::char16> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// Takes the size explicitly because a class id may hold zero bytes, as both ids below do at their
// end, and a C string would stop there.
std::string bytesOf(const unsigned char* bytes, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

// The ids as this system stores them, written out byte by byte.
#if defined(_WIN32)
// l1 little-endian, each half of l2 little-endian, then l3 and l4 as they are.
const std::string kProcessorBytes = support::unhex(
    "76545356"
    "6C65"
    "766D"
    "656C6D6172697300");
// The same sixteen bytes as the other system's id, reordered: 56534576 becomes 76455356, 656C and
// 6D76 become 6C65 and 766D, and the last eight bytes stay in place.
const std::string kControllerBytes = support::unhex(
    "76455356"
    "6C65"
    "766D"
    "656C6D6172697300");
#else
// The two ids differ in their third byte alone, 54 here and 45 below, so a mix-up of the classes
// shows as one changed byte in the hex of a failure message.
const std::string kProcessorBytes = support::unhex("56535476656C6D76656C6D6172697300");
const std::string kControllerBytes = support::unhex("56534576656C6D76656C6D6172697300");
#endif

// --- the factory -------------------------------------------------------

TEST(Factory, NamesTheVendorAndTwoClasses) {
    // The pointer is borrowed from the loaded module. The factory tests use it without releasing
    // it.
    vst3::IPluginFactory* factory = module().factory();
    // Zeroed first, so that a field the factory leaves alone compares as zero or empty and not as
    // whatever the stack held.
    vst3::PFactoryInfo info{};
    ASSERT_EQ(factory->table->getFactoryInfo(factory, &info), vst3::kResultOk);
    EXPECT_STREQ(info.vendor, "quillmoth");
    EXPECT_EQ(info.flags, vst3::kUnicodeFactory);
    EXPECT_EQ(factory->table->countClasses(factory), 2);
    EXPECT_EQ(factory->table->getFactoryInfo(factory, nullptr), vst3::kInvalidArgument);

    // Holds a reference to the id, which works because both id strings live at namespace scope and
    // outlast the table.
    struct Expected {
        const std::string& id;
        const char* category;
        const char* subCategories;
    };
    const Expected classes[] = {{kProcessorBytes, "Audio Module Class", "Fx|Filter"},
                                {kControllerBytes, "Component Controller Class", ""}};
    // The index is the class's place in the factory: the processor comes first, the controller
    // second. The trace names it in a failure of either round.
    for (vst3::int32 index = 0; index < 2; ++index) {
        SCOPED_TRACE("class " + std::to_string(index));
        const Expected& expected = classes[index];
        // The factory describes a class in three forms, and a host may read whichever it knows.
        // All three are fetched for the same index and must agree in id, category and name.
        vst3::PClassInfo one{};
        vst3::PClassInfo2 two{};
        vst3::PClassInfoW three{};
        ASSERT_EQ(factory->table->getClassInfo(factory, index, &one), vst3::kResultOk);
        ASSERT_EQ(factory->table->getClassInfo2(factory, index, &two), vst3::kResultOk);
        ASSERT_EQ(factory->table->getClassInfoUnicode(factory, index, &three), vst3::kResultOk);
        // Compared as hex, since the raw ids hold unprintable bytes that would make a failure
        // message useless.
        EXPECT_EQ(support::hex(bytesOf(one.cid, 16)), support::hex(expected.id));
        EXPECT_EQ(support::hex(bytesOf(two.cid, 16)), support::hex(expected.id));
        EXPECT_EQ(support::hex(bytesOf(three.cid, 16)), support::hex(expected.id));
        // The category is a plain char string in the Unicode form too, so the three can share one
        // loop without narrow().
        for (const char* category : {one.category, two.category, three.category})
            EXPECT_STREQ(category, expected.category);
        EXPECT_STREQ(one.name, "Velmaris");
        EXPECT_STREQ(two.name, "Velmaris");
        EXPECT_EQ(narrow(three.name), "Velmaris");
        EXPECT_EQ(one.cardinality, vst3::kManyInstances);
        EXPECT_STREQ(two.subCategories, expected.subCategories);
        EXPECT_STREQ(three.subCategories, expected.subCategories);
        EXPECT_STREQ(two.vendor, "quillmoth");
        EXPECT_EQ(narrow(three.vendor), "quillmoth");
        EXPECT_STREQ(two.version, VELMARIS_VERSION);
        EXPECT_EQ(narrow(three.version), VELMARIS_VERSION);
        // rfind with a start of 0 can match at the beginning only, so this asks for the prefix and
        // leaves the rest of the version string open. The string is printed on failure.
        EXPECT_EQ(std::string(two.sdkVersion).rfind("VST 3", 0), 0u) << two.sdkVersion;
    }
    // One below the range, the first index past the two classes, and one far out.
    for (vst3::int32 index : {-1, 2, 1000}) {
        vst3::PClassInfo2 info2{};
        EXPECT_EQ(factory->table->getClassInfo2(factory, index, &info2), vst3::kInvalidArgument);
    }
    EXPECT_EQ(factory->table->getClassInfo(factory, 0, nullptr), vst3::kInvalidArgument);
}

TEST(Factory, AnswersItsInterfacesAndRefusesOthers) {
    vst3::IPluginFactory* factory = module().factory();
    // A host may ask for any of the factory's generations through one pointer. The answer has to
    // be that same pointer, which the comparison with factory checks.
    for (const vst3::Id& id : {vst3::kFUnknownId, vst3::kIPluginFactoryId, vst3::kIPluginFactory2Id,
                               vst3::kIPluginFactory3Id}) {
        void* object = nullptr;
        EXPECT_EQ(factory->table->unknown.queryInterface(factory, id.bytes, &object),
                  vst3::kResultOk);
        EXPECT_EQ(object, factory);
    }
    // The pointer starts out as its own address, a value that is not null. Without that, the null
    // check after the refusal would pass even if the call had written nothing.
    void* object = &object;
    EXPECT_EQ(factory->table->unknown.queryInterface(factory, vst3::kIComponentId.bytes, &object),
              vst3::kNoInterface);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory->table->unknown.queryInterface(factory, nullptr, &object),
              vst3::kInvalidArgument);
    EXPECT_EQ(factory->table->unknown.queryInterface(factory, vst3::kFUnknownId.bytes, nullptr),
              vst3::kInvalidArgument);
    EXPECT_EQ(factory->table->setHostContext(factory, nullptr), vst3::kResultOk);
}

TEST(Factory, MakesEachClassByItsIdOnly) {
    vst3::IPluginFactory* factory = module().factory();
    // Gives a pointer into the caller's string, which must outlive the call. The factory gets
    // sixteen bytes there, not a C string.
    const auto cid = [](const std::string& bytes) { return bytes.data(); };
    const auto iid = [](const vst3::Id& id) { return reinterpret_cast<const char*>(id.bytes); };
    // Both ids are references, so what a row names has to outlive the table. That is why
    // unknownClass is a named string declared before it and not a temporary in the row.
    struct Case {
        const std::string& classId;
        const vst3::Id& interfaceId;
        tresult expected;
    };
    const std::string unknownClass(16, '\x5a');
    // The rows fix which error wins: a known class asked for an interface it lacks gives
    // kNoInterface, while an unknown class gives kInvalidArgument even for an interface that
    // exists elsewhere.
    const Case cases[] = {
        {kProcessorBytes, vst3::kIComponentId, vst3::kResultOk},
        {kProcessorBytes, vst3::kIAudioProcessorId, vst3::kResultOk},
        {kProcessorBytes, vst3::kFUnknownId, vst3::kResultOk},
        {kProcessorBytes, vst3::kIEditControllerId, vst3::kNoInterface},
        {kControllerBytes, vst3::kIEditControllerId, vst3::kResultOk},
        {kControllerBytes, vst3::kIComponentId, vst3::kNoInterface},
        {unknownClass, vst3::kIComponentId, vst3::kInvalidArgument},
    };
    for (const Case& c : cases) {
        // Set to a non-null address before each call, so that the null expected after a refusal
        // must have been written by the factory.
        void* object = &object;
        EXPECT_EQ(
            factory->table->createInstance(factory, cid(c.classId), iid(c.interfaceId), &object),
            c.expected);
        if (c.expected != vst3::kResultOk) {
            EXPECT_EQ(object, nullptr);
            // A refused request made no object, so there is nothing to release.
            continue;
        }
        ASSERT_NE(object, nullptr);
        auto* unknown = static_cast<vst3::FUnknown*>(object);
        // The new object carries exactly one reference, the caller's. Releasing it gives 0, which
        // shows that the factory keeps none for itself and that the object is gone.
        EXPECT_EQ(unknown->table->unknown.release(unknown), 0u);
    }
    void* object = nullptr;
    EXPECT_EQ(factory->table->createInstance(factory, nullptr, iid(vst3::kIComponentId), &object),
              vst3::kInvalidArgument);
    EXPECT_EQ(factory->table->createInstance(factory, cid(kProcessorBytes),
                                             iid(vst3::kIComponentId), nullptr),
              vst3::kInvalidArgument);
}

// --- the processor's interfaces ------------------------------------------

TEST(Processor, NamesItsControllerAndCountsItsReferences) {
    // The driver holds the object through two interfaces, component and processor, so its count
    // stands at 2 before this test adds to it. The counts expected below build on that.
    auto driver = madeDriver();
    vst3::IComponent* component = driver->component;
    unsigned char classId[16] = {};
    ASSERT_EQ(component->table->getControllerClassId(component, classId), vst3::kResultOk);
    EXPECT_EQ(support::hex(bytesOf(classId, 16)), support::hex(kControllerBytes));
    EXPECT_EQ(component->table->getControllerClassId(component, nullptr), vst3::kInvalidArgument);

    void* object = nullptr;
    ASSERT_EQ(component->table->unknown.queryInterface(
                  component, vst3::kIProcessContextRequirementsId.bytes, &object),
              vst3::kResultOk);
    auto* requirements = static_cast<vst3::IProcessContextRequirements*>(object);
    // Zero requests no field of the process context, so a host may leave the context out, as the
    // processing tests here do.
    EXPECT_EQ(requirements->table->getProcessContextRequirements(requirements), 0u);
    // The query took the count from 2 to 3, and this release brings it back to 2. The count
    // belongs to the object, not to the interface it was reached through: the component's own
    // addRef goes on from the same number.
    EXPECT_EQ(requirements->table->unknown.release(requirements), 2u);
    for (const vst3::Id& id :
         {vst3::kIEditControllerId, vst3::kIConnectionPointId, vst3::kIPluginFactoryId}) {
        // Set again in each round, because the refusal before it left null there.
        object = &object;
        EXPECT_EQ(component->table->unknown.queryInterface(component, id.bytes, &object),
                  vst3::kNoInterface);
        EXPECT_EQ(object, nullptr);
    }
    // A balanced pair: 3 after the addRef, 2 after the release. The driver still owns its two
    // references when it is destroyed.
    EXPECT_EQ(component->table->unknown.addRef(component), 3u);
    EXPECT_EQ(component->table->unknown.release(component), 2u);
}

TEST(Processor, HasOneStereoBusEachWayAndTakesStereoOnly) {
    auto driver = madeDriver();
    vst3::IComponent* component = driver->component;
    vst3::IAudioProcessor* processor = driver->processor;
    EXPECT_EQ(component->table->getBusCount(component, vst3::kAudio, vst3::kInput), 1);
    EXPECT_EQ(component->table->getBusCount(component, vst3::kAudio, vst3::kOutput), 1);
    EXPECT_EQ(component->table->getBusCount(component, vst3::kEvent, vst3::kInput), 0);
    EXPECT_EQ(component->table->getBusCount(component, vst3::kEvent, vst3::kOutput), 0);
    // A media type that does not exist has no buses. The count is 0 and not an error code, which a
    // host could take for a number of buses.
    EXPECT_EQ(component->table->getBusCount(component, 7, 0), 0);
    for (vst3::int32 direction : {vst3::kInput, vst3::kOutput}) {
        vst3::BusInfo bus{};
        ASSERT_EQ(component->table->getBusInfo(component, vst3::kAudio, direction, 0, &bus),
                  vst3::kResultOk);
        EXPECT_EQ(bus.mediaType, vst3::kAudio);
        EXPECT_EQ(bus.direction, direction);
        EXPECT_EQ(bus.channelCount, 2);
        EXPECT_EQ(bus.busType, vst3::kMain);
        EXPECT_EQ(bus.flags, vst3::kDefaultActive);
        EXPECT_EQ(narrow(bus.name), direction == vst3::kInput ? "Input" : "Output");
        // With one bus per direction, index 1 is the first past the end. For events the count is
        // 0, so even index 0 is refused in the next check.
        EXPECT_EQ(component->table->getBusInfo(component, vst3::kAudio, direction, 1, &bus),
                  vst3::kInvalidArgument);
        EXPECT_EQ(component->table->getBusInfo(component, vst3::kEvent, direction, 0, &bus),
                  vst3::kInvalidArgument);
        // Starts at 0, which differs from stereo, so the check below proves that the call filled
        // it in.
        vst3::SpeakerArrangement arrangement = 0;
        EXPECT_EQ(processor->table->getBusArrangement(processor, direction, 0, &arrangement),
                  vst3::kResultOk);
        EXPECT_EQ(arrangement, vst3::kStereo);
        EXPECT_EQ(processor->table->getBusArrangement(processor, direction, 1, &arrangement),
                  vst3::kInvalidArgument);
        EXPECT_EQ(component->table->activateBus(component, vst3::kAudio, direction, 0, 1),
                  vst3::kResultOk);
        EXPECT_EQ(component->table->activateBus(component, vst3::kAudio, direction, 2, 1),
                  vst3::kInvalidArgument);
    }
    EXPECT_EQ(component->table->getBusInfo(component, vst3::kAudio, vst3::kInput, 0, nullptr),
              vst3::kInvalidArgument);

    // A speaker arrangement has one bit per speaker: 0x80000 has a single bit set, one channel,
    // and 0x3F has six. The two stand for fewer and for more channels than stereo.
    constexpr vst3::SpeakerArrangement kMono = 0x80000, kSurround = 0x3F;
    struct Case {
        std::vector<vst3::SpeakerArrangement> inputs, outputs;
        tresult expected;
    };
    // These are well-formed proposals, so a refusal is kResultFalse, "not this one", after which a
    // host may propose another. Malformed arguments, a null array or a negative count, are told
    // apart below by kInvalidArgument.
    const Case cases[] = {
        {{vst3::kStereo}, {vst3::kStereo}, vst3::kResultOk},
        {{kMono}, {kMono}, vst3::kResultFalse},
        {{vst3::kStereo}, {kMono}, vst3::kResultFalse},
        {{kSurround}, {kSurround}, vst3::kResultFalse},
        {{vst3::kStereo, vst3::kStereo}, {vst3::kStereo}, vst3::kResultFalse},
        {{}, {vst3::kStereo}, vst3::kResultFalse},
        {{vst3::kStereo}, {}, vst3::kResultFalse},
    };
    for (const Case& c : cases) {
        // Copied because the rows are const while the call takes arrays it could write to. An
        // empty vector may give a null pointer here with a count of 0, and the expected answer is
        // still kResultFalse: a null array is an error only when the count says that something is
        // in it.
        std::vector<vst3::SpeakerArrangement> inputs = c.inputs, outputs = c.outputs;
        EXPECT_EQ(processor->table->setBusArrangements(
                      processor, inputs.data(), static_cast<vst3::int32>(inputs.size()),
                      outputs.data(), static_cast<vst3::int32>(outputs.size())),
                  c.expected)
            << inputs.size() << " in, " << outputs.size() << " out";
    }
    vst3::SpeakerArrangement stereo = vst3::kStereo;
    // The count of 1 promises an element that the null pointer cannot deliver. The next call has a
    // good pointer and a count of -1.
    EXPECT_EQ(processor->table->setBusArrangements(processor, nullptr, 1, &stereo, 1),
              vst3::kInvalidArgument);
    EXPECT_EQ(processor->table->setBusArrangements(processor, &stereo, -1, &stereo, 1),
              vst3::kInvalidArgument);

    EXPECT_EQ(processor->table->canProcessSampleSize(processor, vst3::kSample32),
              vst3::kResultTrue);
    EXPECT_EQ(processor->table->canProcessSampleSize(processor, vst3::kSample64),
              vst3::kResultTrue);
    // 2 and -1 are the numbers just outside the two sample sizes.
    EXPECT_EQ(processor->table->canProcessSampleSize(processor, 2), vst3::kResultFalse);
    EXPECT_EQ(processor->table->canProcessSampleSize(processor, -1), vst3::kResultFalse);
    EXPECT_EQ(processor->table->getLatencySamples(processor), 0u);
    EXPECT_EQ(processor->table->getTailSamples(processor), 0u);
    // The block size and the rate are good, so the sample size of 2 is the one thing that can
    // cause the refusal.
    vst3::ProcessSetup setup{vst3::kRealtime, 2, 512, 44100.0};
    EXPECT_EQ(processor->table->setupProcessing(processor, &setup), vst3::kInvalidArgument);
    EXPECT_EQ(processor->table->setupProcessing(processor, nullptr), vst3::kInvalidArgument);
}

// --- parameters ----------------------------------------------------------

TEST(Controller, ListsTheVst2ParametersByTheirIndexes) {
    auto driver = madeDriver();
    vst3::IEditController* controller = driver->controller;
    ASSERT_EQ(controller->table->getParameterCount(controller), 3);
    struct Expected {
        const char* name;
        double start;
    };
    // The order is that of the indexes and of the ids, and the start values are the ones a new
    // instance has. Vst2Twin begins from the same three numbers, so a change here has to be made
    // there as well.
    const Expected expected[] = {{"Freq", 0.5}, {"Reso", 0.5}, {"Output", 1.0}};
    for (vst3::int32 index = 0; index < 3; ++index) {
        vst3::ParameterInfo info{};
        ASSERT_EQ(controller->table->getParameterInfo(controller, index, &info), vst3::kResultOk);
        EXPECT_EQ(info.id, static_cast<vst3::ParamID>(index));
        EXPECT_EQ(narrow(info.title), expected[index].name);
        EXPECT_EQ(narrow(info.shortTitle), expected[index].name);
        EXPECT_EQ(narrow(info.units), "");
        // A step count of 0 declares the parameter continuous.
        EXPECT_EQ(info.stepCount, 0);
        EXPECT_EQ(info.defaultNormalizedValue, expected[index].start);
        EXPECT_EQ(info.unitId, 0);
        EXPECT_EQ(info.flags, vst3::kCanAutomate);
        // Asked before anything was set: the controller starts at the defaults it announces. The
        // values are exact in binary, so plain equality is enough.
        EXPECT_EQ(controller->table->getParamNormalized(controller, info.id),
                  expected[index].start);
    }
    vst3::ParameterInfo info{};
    for (vst3::int32 index : {-1, 3, 1 << 30})
        EXPECT_EQ(controller->table->getParameterInfo(controller, index, &info),
                  vst3::kInvalidArgument);
    EXPECT_EQ(controller->table->getParameterInfo(controller, 0, nullptr), vst3::kInvalidArgument);

    // 0.125 is a power of two and exact in a float as well as in a double, so it comes back equal
    // whichever width the controller stores.
    EXPECT_EQ(controller->table->setParamNormalized(controller, 1, 0.125), vst3::kResultOk);
    EXPECT_EQ(controller->table->getParamNormalized(controller, 1), 0.125);
    EXPECT_EQ(controller->table->setParamNormalized(controller, 3, 0.125), vst3::kInvalidArgument);
    // Plain and normalized values are the same numbers here. A host that converts in either
    // direction gets back what it passed.
    EXPECT_EQ(controller->table->normalizedParamToPlain(controller, 0, 0.375), 0.375);
    EXPECT_EQ(controller->table->plainParamToNormalized(controller, 2, 0.625), 0.625);
    // There is no editor. A null view tells the host to show its own generic controls.
    EXPECT_EQ(controller->table->createView(controller, "editor"), nullptr);
    EXPECT_EQ(controller->table->setComponentHandler(controller, nullptr), vst3::kResultOk);
}

TEST(Controller, ShowsTheVst2EditionsTextsAndReadsThemBack) {
    auto driver = madeDriver();
    vst3::IEditController* controller = driver->controller;
    // The texts are checked against a live VST 2 instance and not against a written list, so the
    // two editions cannot drift apart unnoticed.
    std::srand(1);
    host::vst2::Instance vst(support::library());
    // Besides ordinary values the list has ones outside 0 to 1, a NaN, both infinities, the
    // negative zero and 1e-45f, which rounds to the smallest subnormal float. What a text looks
    // like for those is up to the VST 2 edition.
    const float values[] = {0.0f,       0.5f,  1.0f,   0.123456789f, 1e-7f, 0.999999f,
                            -0.25f,     2.5f,  1e30f,  -1e30f,       kNaN,  kInfinity,
                            -kInfinity, -0.0f, 1e-45f, 0.3333333f};
    for (vst3::ParamID id = 0; id < 3; ++id)
        for (float value : values) {
            // The VST 2 interface shows the text of the value in force, so the value has to be set
            // first. The controller is asked about a value directly, without setting it.
            vst.setParameter(static_cast<vst::Int32>(id), value);
            const std::string vstText = vst.text(7 /* effGetParamDisplay */, id);
            vst3::String128 text = {};
            ASSERT_EQ(controller->table->getParamStringByValue(controller, id, value, text),
                      vst3::kResultOk);
            EXPECT_EQ(narrow(text), vstText) << "value " << value;
            // Only finite values from 0 to 1 go on to be read back. The negative zero is among
            // them, since -0.0f < 0.0f is false.
            if (!std::isfinite(value) || value < 0.0f || value > 1.0f) continue;
            // A display text read back shows as itself.
            const std::vector<vst3::char16> typed = wide(narrow(text));
            // -1 is no normalized value, so a call that reports success without writing leaves a
            // number that shows.
            double read = -1.0;
            ASSERT_EQ(controller->table->getParamValueByString(controller, id, typed.data(), &read),
                      vst3::kResultOk)
                << narrow(text);
            vst3::String128 again = {};
            controller->table->getParamStringByValue(controller, id, read, again);
            // The texts are compared and not the values, because a text may have fewer digits than
            // the value it came from: reading it gives a nearby value, whose text must be the same
            // again.
            EXPECT_EQ(narrow(again), narrow(text));
        }
    double read = -1.0;
    EXPECT_EQ(
        controller->table->getParamValueByString(controller, 0, wide("  0.25 ").data(), &read),
        vst3::kResultOk);
    EXPECT_EQ(read, 0.25);
    // Each of these has to be refused whole. "0.5x" starts with a number but has something after
    // it, and "nan" is a word that the C library's own number readers accept.
    for (const std::string typed : {"", "abc", "0.5x", "nan", "-"}) {
        read = -1.0;
        EXPECT_EQ(
            controller->table->getParamValueByString(controller, 0, wide(typed).data(), &read),
            vst3::kResultFalse)
            << typed;
        // A refusal leaves the host's variable alone, so the -1 from before the call is still
        // there.
        EXPECT_EQ(read, -1.0);
    }
    // The text begins like a number, so the refusal must come from the last unit, which is outside
    // ASCII.
    const vst3::char16 nonAscii[] = {u'0', u'.', u'\u00e9', 0};
    EXPECT_EQ(controller->table->getParamValueByString(controller, 0, nonAscii, &read),
              vst3::kResultFalse);
    // A thousand digits with a terminator: the text is well formed and a number, but longer than
    // the 128 units of a VST3 string.
    std::vector<vst3::char16> endless(1000, u'1');
    endless.push_back(0);
    EXPECT_EQ(controller->table->getParamValueByString(controller, 0, endless.data(), &read),
              vst3::kResultFalse);
    vst3::String128 text = {};
    EXPECT_EQ(controller->table->getParamStringByValue(controller, 3, 0.5, text),
              vst3::kInvalidArgument);
    EXPECT_EQ(controller->table->getParamStringByValue(controller, 0, 0.5, nullptr),
              vst3::kInvalidArgument);
    EXPECT_EQ(controller->table->getParamValueByString(controller, 3, wide("0.5").data(), &read),
              vst3::kInvalidArgument);
    EXPECT_EQ(controller->table->getParamValueByString(controller, 0, nullptr, &read),
              vst3::kInvalidArgument);
}

// --- state -----------------------------------------------------------------

std::string bigEndian(std::uint32_t value) {
    // Most significant byte first: the shifts are 24, 16, 8 and 0, and the cast keeps the lowest
    // eight bits. 1000, which is 0x3E8, becomes 00 00 03 E8. Working on the value and not on its
    // memory gives the same bytes on every machine.
    std::string out(4, '\0');
    for (int k = 0; k < 4; ++k) out[k] = static_cast<char>(value >> (24 - 8 * k));
    return out;
}

// The preset formats store floats as big-endian words, unlike the twelve-byte chunk, which holds
// them in the machine's own order. 0.25f has the bits 3E800000 and is written as 3E 80 00 00.
std::string floatBigEndian(float value) {
    return bigEndian(support::bitsOf(value));
}

constexpr std::uint32_t kVelm = 0x76656C6D;   // 'velm'
constexpr std::uint32_t kOther = 0x4F746872;  // 'Othr'

// A 'CcnK' block: the size counts what follows it.
std::string container(const std::string& form, const std::string& rest) {
    // The four extra bytes are the form tag. A bank chunk with a twelve-byte chunk has 160 bytes
    // after the tag, so the size field says 164 and the stream has 172 bytes, with the opening tag
    // and the size itself.
    return "CcnK" + bigEndian(static_cast<std::uint32_t>(4 + rest.size())) + form + rest;
}

// The chunk's size stands at bytes 156 to 159 and the chunk begins at 160: 12 bytes of tags and
// size, five words, then 124 zero bytes come first. RefusesOtherStreamsAndKeepsItsOwn changes
// single bytes by these offsets, so the layout cannot move without it.
std::string bankChunk(const std::string& chunk, std::uint32_t fxId = kVelm) {
    return container("FBCh", bigEndian(2) + bigEndian(fxId) + bigEndian(1000) + bigEndian(0) +
                                 bigEndian(0) + std::string(124, '\0') +
                                 bigEndian(static_cast<std::uint32_t>(chunk.size())) + chunk);
}

// Puts sixteen bytes before the stream. The 8 counts the two words that follow it, which lets a
// reader find where the preset begins.
std::string wrapped(const std::string& stream) {
    return "VstW" + bigEndian(8) + bigEndian(1) + bigEndian(0) + stream;
}

// The short form of bankChunk: four words and 28 zero bytes stand before the chunk's size, which
// makes 72 bytes in total for a chunk of twelve.
std::string programChunk(const std::string& chunk, std::uint32_t fxId = kVelm) {
    return container("FPCh", bigEndian(1) + bigEndian(fxId) + bigEndian(1000) + bigEndian(3) +
                                 std::string(28, '\0') +
                                 bigEndian(static_cast<std::uint32_t>(chunk.size())) + chunk);
}

// Stores the parameters as single values without a chunk, and their number is taken from the list.
// Passing two values therefore gives a consistent stream for an effect with two parameters, which
// one test needs.
std::string programValues(std::vector<float> values, std::uint32_t fxId = kVelm) {
    std::string floats;
    for (float value : values) floats += floatBigEndian(value);
    return container("FxCk", bigEndian(1) + bigEndian(fxId) + bigEndian(1000) +
                                 bigEndian(static_cast<std::uint32_t>(values.size())) +
                                 std::string(28, '\0') + floats);
}

// Each program is a complete container with its own tags, size and effect id, as programValues
// makes it. The id thus appears at two levels, and current counts from 0.
std::string bankValues(const std::vector<std::string>& programs, std::uint32_t current,
                       std::uint32_t fxId = kVelm) {
    std::string all;
    for (const std::string& program : programs) all += program;
    return container("FxBk", bigEndian(2) + bigEndian(fxId) + bigEndian(1000) +
                                 bigEndian(static_cast<std::uint32_t>(programs.size())) +
                                 bigEndian(current) + std::string(124, '\0') + all);
}

// The values the VST 2 edition holds after it read the chunk.
std::vector<float> vst2ValuesAfter(const std::string& chunk) {
    // The VST 2 edition itself supplies the expected values, so its rules for a NaN or a value out
    // of range are not written down a second time. The answer of setChunk is left aside: what
    // counts is what the instance holds afterwards.
    std::srand(1);
    host::vst2::Instance vst(support::library());
    vst.setChunk(chunk);
    return {vst.getParameter(0), vst.getParameter(1), vst.getParameter(2)};
}

// Checks both halves of the plug-in: the bytes the processor saves and the values the controller
// shows. The two are separate objects, so a test has to give its state to both before it calls
// this.
void expectState(Vst3Driver& driver, const std::vector<float>& values) {
    const std::string state = driver.state();
    // Stops here on a wrong size, because the loop below reads twelve bytes without looking.
    ASSERT_EQ(state.size(), 12u);
    for (int index = 0; index < 3; ++index) {
        // Copied out because the string's bytes need not be aligned for a float. The values are in
        // the machine's own byte order.
        float stored;
        std::memcpy(&stored, state.data() + 4 * index, 4);
        EXPECT_TRUE(support::sameBits(stored, values[index]))
            << "parameter " << index << ": " << stored << ", expected " << values[index];
        // The controller answers in double, and the cast brings it back to the width of the stored
        // value. Bits are compared so that a negative zero does not pass for a positive one.
        EXPECT_TRUE(support::sameBits(static_cast<float>(driver.normalized(index)), values[index]))
            << "the controller's parameter " << index;
    }
}

TEST(State, IsTheTwelveByteChunkBothWays) {
    auto driver = madeDriver();
    EXPECT_EQ(support::hex(driver->state()), support::hex(support::chunkOf(0.5f, 0.5f, 1.0f)));
    // Besides a plain chunk these hold the ends of the range, a negative zero, values to be
    // corrected and a subnormal. The last one has 32 bytes: the twelve that count, then twenty
    // more as a longer stream could have.
    const std::string chunks[] = {
        support::chunkOf(0.25f, 0.75f, 0.125f),
        support::chunkOf(0.0f, 1.0f, -0.0f),
        support::chunkOf(kNaN, 2.0f, -1.0f),
        support::chunkOf(kInfinity, -kInfinity, 1e-40f),
        support::chunkOf(1.0f, 0.0f, 0.5f) + std::string(20, '\x7f'),
    };
    // A stream may deliver fewer bytes than asked for. The limit of 1 << 30 never comes into play,
    // 5 splits twelve bytes into 5, 5 and 2, cutting through a float, and 1 needs a call per byte.
    for (const std::string& chunk : chunks)
        for (vst3::int32 readLimit : {1 << 30, 5, 1}) {
            SCOPED_TRACE(support::hex(chunk) + " read " + std::to_string(readLimit) + " at a time");
            ASSERT_EQ(driver->setState(chunk, readLimit), vst3::kResultOk);
            // The controller is given what the processor saved and not the original chunk, which
            // is how a host keeps the two in step. Values corrected while loading must therefore
            // already be correct in the saved state.
            ASSERT_EQ(driver->setComponentState(driver->state()), vst3::kResultOk);
            expectState(*driver, vst2ValuesAfter(chunk));
            EXPECT_EQ(support::hex(driver->state(readLimit)), support::hex(driver->state()))
                << "written " << readLimit << " bytes at a time";
        }
    // The cast gives the null pointer the type of the stream argument, which a bare nullptr lacks.
    EXPECT_EQ(driver->call(driver->component->table->setState, driver->component,
                           static_cast<vst3::IBStream*>(nullptr)),
              vst3::kInvalidArgument);
    EXPECT_EQ(driver->call(driver->component->table->getState, driver->component,
                           static_cast<vst3::IBStream*>(nullptr)),
              vst3::kInvalidArgument);
}

TEST(State, TakesTheVst2PresetStreamsOfVelmaris) {
    const std::string chunk = support::chunkOf(0.25f, 0.875f, 0.0625f);
    const std::vector<float> expected = vst2ValuesAfter(chunk);
    // Differs from the expected values in each of the three parameters, so picking the wrong
    // program of a bank cannot pass.
    const std::vector<float> other = {0.75f, 0.125f, 0.5f};
    // Comes from loading the same three values as a bare chunk, so a preset has to correct them in
    // the same way as a chunk does.
    const std::vector<float> held = vst2ValuesAfter(support::chunkOf(kNaN, 1.5f, 0.75f));
    struct Case {
        const char* form;
        std::string stream;
        std::vector<float> values;
    };
    const Case cases[] = {
        {"bank chunk", bankChunk(chunk), expected},
        {"bank chunk after a VstW header", wrapped(bankChunk(chunk)), expected},
        {"program chunk", programChunk(chunk), expected},
        {"program chunk after a VstW header", wrapped(programChunk(chunk)), expected},
        {"program values", programValues({0.25f, 0.875f, 0.0625f}), expected},
        {"program values held to range", programValues({kNaN, 1.5f, 0.75f}), held},
        {"program values after a VstW header", wrapped(programValues({0.25f, 0.875f, 0.0625f})),
         expected},
        {"bank of values, its current program",
         bankValues({programValues(other), programValues({0.25f, 0.875f, 0.0625f})}, 1), expected},
        {"bank of values, a current program out of range: the first",
         bankValues({programValues({0.25f, 0.875f, 0.0625f}), programValues(other)}, 7), expected},
    };
    // Pins the two layouts by their length: 12 bytes of tags and size, 20 of words, 124 of zeros,
    // 4 for the chunk's size and 12 for the chunk make 172, and the VstW header adds 16.
    EXPECT_EQ(cases[0].stream.size(), 172u);
    EXPECT_EQ(cases[1].stream.size(), 188u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        // A new instance for each form, so that values left by the form before cannot make a
        // failed load look right.
        auto driver = madeDriver();
        ASSERT_EQ(driver->setState(c.stream), vst3::kResultOk);
        // The controller gets the preset stream as well, not the processor's state, so it has to
        // understand the same forms by itself.
        ASSERT_EQ(driver->setComponentState(c.stream), vst3::kResultOk);
        expectState(*driver, c.values);
        // Read a few bytes at a time, as from a file.
        auto again = madeDriver();
        // Three bytes at a time never line up with the four-byte words, so the reader must go on
        // asking until a field is complete.
        ASSERT_EQ(again->setState(c.stream, 3), vst3::kResultOk);
        EXPECT_EQ(support::hex(again->state()), support::hex(driver->state()));
    }
}

// The presets the VST 2 edition saves, as the command-line host writes them
// from it (Linux trees: velmaris is a Linux program).
TEST(State, TakesThePresetsTheVst2EditionSaves) {
    const char* cli = std::getenv("VELMARIS_CLI");
    const char* plugin = std::getenv("VELMARIS_PLUGIN");
    // A variable that is set but empty counts as missing. Both are needed, and without them the
    // test is skipped and not failed.
    if (!cli || !*cli || !plugin || !*plugin) GTEST_SKIP() << "no velmaris in this tree";
    const std::string folder = ::testing::TempDir();
    for (const char* extension : {".fxp", ".fxb"}) {
        SCOPED_TRACE(extension);
        const std::string file = folder + "velmaris-vst3-preset" + extension;
        // The paths stand in single quotes so that blanks in them reach the program whole; they
        // must not contain a single quote themselves. The three values are sums of powers of two,
        // so their decimal text gives exactly the floats expected below.
        const std::string command = std::string("'") + cli + "' preset save '" + file +
                                    "' --overwrite --set Freq=0.25 --set Reso=0.875 --set " +
                                    "Output=0.0625 --plugin '" + plugin + "' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        // Opened in binary mode, because a preset may hold any byte.
        std::FILE* saved = std::fopen(file.c_str(), "rb");
        ASSERT_NE(saved, nullptr);
        std::string stream;
        char buffer[512];
        // Ends when a read returns nothing. The last piece is usually shorter than the buffer, so
        // the count and not the buffer's size is appended.
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, saved)) > 0;)
            stream.append(buffer, got);
        std::fclose(saved);
        // Removed before the checks, since a failing ASSERT leaves the test at once and would
        // leave the file behind.
        std::remove(file.c_str());
        auto driver = madeDriver();
        ASSERT_EQ(driver->setState(stream), vst3::kResultOk);
        ASSERT_EQ(driver->setComponentState(stream), vst3::kResultOk);
        expectState(*driver, {0.25f, 0.875f, 0.0625f});
    }
}

TEST(State, RefusesOtherStreamsAndKeepsItsOwn) {
    const std::string chunk = support::chunkOf(0.25f, 0.875f, 0.0625f);
    // Differ from the values in the refused chunks, so a stream that was taken even in part would
    // change at least one of them.
    const std::vector<float> kept = {0.125f, 0.375f, 0.625f};
    std::string badChunkSize = bankChunk(chunk);
    // Byte 159 is the lowest byte of the chunk's size. It goes from 12 to 8 while twelve bytes
    // still follow, so the size and the data no longer agree.
    badChunkSize[159] = 8;
    std::string sizeBeyondTheEnd = bankChunk(chunk);
    // Byte 7 is the lowest byte of the block's size: 164 becomes 165, one byte more than the
    // stream has. That is the smallest possible error of this kind.
    sizeBeyondTheEnd[7] = static_cast<char>(sizeBeyondTheEnd[7] + 1);
    std::string unknownForm = programChunk(chunk);
    // The form tag stands at bytes 8 to 11, after the opening tag and the size.
    unknownForm.replace(8, 4, "FxXX");
    std::string shortHeader = wrapped(bankChunk(chunk));
    // Here byte 7 belongs to the VstW header in front: its size goes from 8 to 4, while the preset
    // still begins after 16 bytes.
    shortHeader[7] = 4;
    struct Case {
        const char* what;
        std::string stream;
    };
    // The effect's id is tested at both levels of a bank: once with a foreign program in our bank,
    // once with our program in a foreign bank. Either one has to be enough for a refusal.
    std::vector<Case> cases = {
        {"a bank chunk of another effect", bankChunk(chunk, kOther)},
        {"a wrapped bank chunk of another effect", wrapped(bankChunk(chunk, kOther))},
        {"a program chunk of another effect", programChunk(chunk, kOther)},
        {"program values of another effect", programValues({0.1f, 0.2f, 0.3f}, kOther)},
        {"a bank of another effect's values", bankValues({programValues(kept, kOther)}, 0)},
        {"a bank of values of another effect", bankValues({programValues(kept)}, 0, kOther)},
        {"a bank chunk holding 8 bytes", bankChunk(chunk.substr(0, 8))},
        {"a chunk size beyond the stream", badChunkSize},
        {"a block size beyond the stream", sizeBeyondTheEnd},
        {"an unknown form", unknownForm},
        {"a VstW header of 4 bytes", shortHeader},
        {"two values", programValues({0.1f, 0.2f})},
        {"a bank of no programs", bankValues({}, 0)},
        {"fewer bytes than a chunk", chunk.substr(0, 11)},
        {"nothing", ""},
    };
    // Cuts five good streams at each length from 13 bytes up to one short of complete, which adds
    // 659 cases. They start at 13 because twelve bytes are the length of a bare chunk, which is a
    // form of its own.
    for (const std::string& whole :
         {wrapped(bankChunk(chunk)), bankChunk(chunk), programChunk(chunk),
          programValues({0.1f, 0.2f, 0.3f}), bankValues({programValues(kept)}, 0)})
        for (std::size_t size = 13; size < whole.size(); ++size)
            cases.push_back({"a stream cut short", whole.substr(0, size)});
    // One driver goes through all the cases, so a small change left by one refused stream would
    // also be found in the cases after it.
    auto driver = madeDriver();
    ASSERT_EQ(driver->setState(support::chunkOf(kept[0], kept[1], kept[2])), vst3::kResultOk);
    ASSERT_EQ(driver->setComponentState(support::chunkOf(kept[0], kept[1], kept[2])),
              vst3::kResultOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.stream.size()) + " bytes");
        // Both halves refuse for themselves, and expectState then looks at both. A reader that
        // stored values before it had checked the whole stream would fail here.
        EXPECT_EQ(driver->setState(c.stream), vst3::kResultFalse);
        EXPECT_EQ(driver->setComponentState(c.stream), vst3::kResultFalse);
        expectState(*driver, kept);
    }
}

// --- processing ------------------------------------------------------------

// A point of a parameter's queue.
struct Point {
    // May be an id that no parameter has. Such points have to be passed over, and the twin checks
    // the id before using it as an index.
    vst3::ParamID id;
    // Counted in frames from the start of the block. It may be negative or lie past the end, and
    // both occur in the scenarios.
    vst3::int32 offset;
    float value;
};

// The points are kept in the order the host adds them, with the parameters possibly mixed. That
// order matters: it decides which queue goes first when two have a point at the same offset.
struct Block {
    vst3::int32 frames;
    std::vector<Point> points;
};

// How the host passes its buffers.
using support::Layout;

// The VST 2 edition and the reference model from the same seeds, fed the
// parts of each block between the points where a value changes, with the
// values set in between, as a VST 2 host that splits its blocks would.
template <typename Sample>
class Vst2Twin {
public:
    // Both makers take the seed themselves, so the twin does not depend on what was drawn from
    // rand() before it. A test may create the driver first and the twin afterwards.
    Vst2Twin(unsigned seed, float rate) {
        model = reference::modelAfterSrand(seed);
        model.sampleRate = rate;
        vst = support::seededInstance(support::library(), seed);
        // The rate is set before resume, so processing begins with it in force.
        vst->setSampleRate(rate);
        vst->resume();
    }

    // Each parameter's queue in the host's order, the queues merged by
    // offset (at one offset the queue the host gave first), each value held
    // to 0 to 1 (a NaN is no value), a point that changes nothing cutting
    // nothing, one before the last cut taking effect there.
    void run(const Block& block, Sample* inL, Sample* inR, Sample* vstL, Sample* vstR,
             Sample* modelL, Sample* modelR) {
        // Holds the queues in the order their first points came. A queue is created with its first
        // point inside, so none is empty and front() below is valid.
        std::vector<std::vector<Point>> queues;
        for (const Point& point : block.points) {
            auto queue = std::find_if(queues.begin(), queues.end(),
                                      [&](const auto& q) { return q.front().id == point.id; });
            if (queue == queues.end())
                queues.push_back({point});
            else
                queue->push_back(point);
        }
        // How many points of each queue have been taken so far.
        std::vector<std::size_t> next(queues.size(), 0);
        std::vector<Point> points;
        for (;;) {
            // queues.size() stands for "none found yet", so it also ends the outer loop once all
            // queues are used up.
            std::size_t first = queues.size();
            // Only the next point of each queue is compared, so points within one queue keep the
            // host's order even if their offsets go backwards. The strict comparison leaves a tie
            // with the earlier queue. Queues with the single offsets 400, 50 and 200 merge to 50,
            // 200, 400, while one queue of 300, 100, -5 stays as it is.
            for (std::size_t q = 0; q < queues.size(); ++q)
                if (next[q] < queues[q].size() &&
                    (first == queues.size() ||
                     queues[q][next[q]].offset < queues[first][next[first]].offset))
                    first = q;
            if (first == queues.size()) break;
            points.push_back(queues[first][next[first]++]);
        }
        // The frames processed so far. It only grows, which is what makes a late point with an
        // early offset take effect at the last cut.
        vst3::int32 done = 0;
        // Remembers whether any part has run, so that a block without frames still leads to one
        // call.
        bool called = false;
        for (Point point : points) {
            // The id is tested first, because values has three entries.
            if (point.id >= 3 || std::isnan(point.value)) continue;
            // Infinities go to the nearer end. A negative zero passes through unchanged, since
            // both functions return their first argument when the two compare equal.
            point.value = std::min(std::max(point.value, 0.0f), 1.0f);
            // Compares bits, so a negative zero after a positive one is a change. A value already
            // in force makes no cut, and the block stays in one piece.
            if (support::bitsOf(values[point.id]) == support::bitsOf(point.value)) continue;
            // Brings the offset between the last cut and the end of the block. With points at 300,
            // 100 and -5 in 512 frames, the first cuts at 300 and the other two are also placed at
            // 300. The remaining 212 frames then run with the value of the third.
            const vst3::int32 at = std::min(std::max(point.offset, done), block.frames);
            // Runs the frames before the point with the old values, and only then is the new one
            // set. A second point at the same place finds no frames in between and simply replaces
            // the first.
            if (at > done) {
                part(done, at - done, inL, inR, vstL, vstR, modelL, modelR);
                done = at;
                called = true;
            }
            values[point.id] = point.value;
            vst->setParameter(static_cast<vst::Int32>(point.id), point.value);
        }
        // Runs what is left after the last cut. If the last cut was at the end of the block,
        // nothing is left and no empty call is added. A block of 0 frames has made no call yet, so
        // it gets one with 0 frames.
        if (done < block.frames || !called)
            part(done, block.frames - done, inL, inR, vstL, vstR, modelL, modelR);
    }

private:
    void part(vst3::int32 from, vst3::int32 frames, Sample* inL, Sample* inR, Sample* vstL,
              Sample* vstR, Sample* modelL, Sample* modelR) {
        // The buffers are those of the whole block, and each part works on its own stretch of
        // them, so the outputs of the parts join up to one block for the comparison.
        Sample* inputs[2] = {inL + from, inR + from};
        Sample* vstOutputs[2] = {vstL + from, vstR + from};
        Sample* modelOutputs[2] = {modelL + from, modelR + from};
        // The model has plain fields for its parameters and receives them before each part. The
        // VST 2 instance was already told in run(), at the moment of the change.
        model.paramFreq = values[0];
        model.paramReso = values[1];
        model.paramOutput = values[2];
        // Decided at compile time, because the other branch would pass pointers of the wrong
        // sample type and would not compile.
        if constexpr (sizeof(Sample) == sizeof(float)) {
            vst->processReplacing(inputs, vstOutputs, frames);
            model.processReplacing(inputs, modelOutputs, frames);
        } else {
            vst->processDoubleReplacing(inputs, vstOutputs, frames);
            model.processDoubleReplacing(inputs, modelOutputs, frames);
        }
    }

    // The start values of a new instance. They have to match the plug-in's, since a first point
    // that repeats one of them is taken for no change.
    float values[3] = {0.5f, 0.5f, 1.0f};
    std::unique_ptr<host::vst2::Instance> vst;
    reference::Engine model;
};

// Counted in samples and not in bytes, so the zones are twice as wide in double precision.
constexpr std::size_t kGuard = 16;
// A NaN in both precisions. The upper and lower halves are the same, so the four bytes copied into
// a float are the same pattern, whatever the byte order.
constexpr std::uint64_t kGuardBits = 0x7ff4de4d7ff4de4dull;

// A channel with guard zones before and after.
template <typename Sample>
struct Channel {
    std::vector<Sample> storage;
    // Fills the middle as well as the zones. The zones add 32 samples to the storage.
    explicit Channel(std::size_t frames) : storage(frames + 2 * kGuard) {
        // Copied as bytes, because passing a NaN through floating-point assignments may change its
        // bits on some processors.
        for (Sample& sample : storage) std::memcpy(&sample, &kGuardBits, sizeof sample);
    }
    Sample* data() { return storage.data() + kGuard; }
    // Must be given the frame count the channel was made with. A smaller one would count samples
    // of the middle as part of the zones.
    bool guardsIntact(std::size_t frames) const {
        for (std::size_t k = 0; k < storage.size(); ++k) {
            if (k >= kGuard && k < kGuard + frames) continue;
            // Compares bytes, since a NaN is unequal even to itself.
            if (std::memcmp(&storage[k], &kGuardBits, sizeof(Sample)) != 0) return false;
        }
        return true;
    }
};

struct Scenario {
    const char* name;
    // A double, as the VST3 setup takes it. The twin gets it rounded to a float.
    double rate;
    std::vector<Block> blocks;
    bool nonFiniteInput = false;  // now and then a NaN or an infinity, as from an effect before
};

// A host's input sample: noise, or with nonFinite now and then not a number.
template <typename Sample>
Sample inputSample(support::Random& random, bool nonFinite) {
    // Drawn even when a NaN or an infinity replaces it. The further draws happen only with
    // nonFinite set, so ordinary scenarios use exactly one number per sample.
    const double value = random.signedUnit();
    if (nonFinite && random.below(401) == 0)
        return random.below(2) ? std::numeric_limits<Sample>::quiet_NaN()
                               : std::numeric_limits<Sample>::infinity();
    return static_cast<Sample>(value);
}

// Makes one VST3 instance and one twin from the same seed, gives both the same blocks and compares
// them after each block, bit by bit. State carries over from block to block, so a difference that
// begins in one block can show in a later one. An ASSERT that fails ends this scenario only, and
// the caller goes on with the next.
template <typename Sample>
void runScenario(const Scenario& scenario, Layout layout, unsigned seed = 5) {
    SCOPED_TRACE(scenario.name);
    // Starts at 1, so a scenario made of empty blocks still has buffers to point at.
    vst3::int32 longest = 1;
    for (const Block& block : scenario.blocks) longest = std::max(longest, block.frames);
    const auto frames = static_cast<std::size_t>(longest);
    const vst3::int32 size = sizeof(Sample) == 4 ? vst3::kSample32 : vst3::kSample64;
    // Nothing that draws from rand() may come between this and create(), or the instance would
    // begin with other seeds than the twin.
    std::srand(seed);
    Vst3Driver driver(module(), support::EntryCaller{});
    ASSERT_TRUE(driver.create());
    ASSERT_EQ(driver.start(scenario.rate, size, longest), vst3::kResultOk);
    // Converting a double beyond the range of float is undefined in C++, so large rates are turned
    // into infinity by hand. A rate such as 44100.3 is rounded to the nearest float.
    const float rate = scenario.rate > 3.4e38 ? kInfinity : static_cast<float>(scenario.rate);
    Vst2Twin<Sample> twin(seed, rate);

    Channel<Sample> inL(frames), inR(frames), outL(frames), outR(frames);
    // Copies of the input for the twin. In the layouts where the output goes over the input, the
    // driver has overwritten the original by the time the twin runs.
    std::vector<Sample> keptL(frames), keptR(frames), vstL(frames), vstR(frames), modelL(frames),
        modelR(frames);
    // Where the results will be found in this layout, which may be inside the input channels. The
    // comparison below reads through these two pointers and so needs no case for the layout.
    const auto [left, right] =
        support::outputsIn(layout, inL.data(), inR.data(), outL.data(), outR.data());
    support::StereoBus<Sample> inputs(inL.data(), inR.data());
    support::StereoBus<Sample> outputs(left, right);
    support::Random random(seed);
    ParameterChanges changes;
    for (std::size_t b = 0; b < scenario.blocks.size(); ++b) {
        const Block& block = scenario.blocks[b];
        // Fills the buffers to their full length and not just to the block's, so each block uses
        // up the same amount of random input whatever its size.
        for (std::size_t k = 0; k < frames; ++k) {
            keptL[k] = inL.data()[k] = inputSample<Sample>(random, scenario.nonFiniteInput);
            keptR[k] = inR.data()[k] = inputSample<Sample>(random, scenario.nonFiniteInput);
            // A marker to find writes past the block's end. It is set in the separate layout only,
            // because in the others this would wipe out the input just written.
            if (layout == Layout::separate) outL.data()[k] = outR.data()[k] = Sample(-123.0);
        }
        changes.clear();
        // Added in the block's own order, the same order from which the twin builds its queues.
        for (const Point& point : block.points) changes.add(point.id, point.offset, point.value);
        // Zeroed, so the optional parts that are not set below, such as the process context, are
        // null.
        vst3::ProcessData data{};
        data.processMode = vst3::kRealtime;
        data.symbolicSampleSize = size;
        data.numSamples = block.frames;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inputs.bus;
        data.outputs = &outputs.bus;
        data.inputParameterChanges = changes.changes();
        // The plug-in runs before the twin, on the buffers that it may overwrite.
        ASSERT_EQ(driver.process(data), vst3::kResultOk) << "block " << b;
        twin.run(block, keptL.data(), keptR.data(), vstL.data(), vstR.data(), modelL.data(),
                 modelR.data());
        for (vst3::int32 k = 0; k < block.frames; ++k)
            for (int channel = 0; channel < 2; ++channel) {
                const Sample got = channel == 0 ? left[k] : right[k];
                const Sample vst = channel == 0 ? vstL[k] : vstR[k];
                const Sample model = channel == 0 ? modelL[k] : modelR[k];
                // Checked against the VST 2 edition first and against the model second. A failure
                // of the first says that the editions differ, a failure of the second alone that
                // both differ from the model.
                ASSERT_TRUE(support::sameBits(got, vst))
                    << "block " << b << " of " << block.frames << " frames, frame " << k
                    << ", channel " << channel << ": the VST 2 edition gives " << vst
                    << ", the VST3 edition " << got;
                ASSERT_TRUE(support::sameBits(got, model))
                    << "block " << b << ", frame " << k << ", channel " << channel
                    << ": the reference model gives " << model << ", the VST3 edition " << got;
            }
        // The longest block sets the buffer's length, so a shorter one leaves marked frames behind
        // it. These catch an overrun that stays inside the buffer, where the zones at its ends
        // would not notice.
        if (layout == Layout::separate) {
            for (std::size_t k = static_cast<std::size_t>(block.frames); k < frames; ++k)
                ASSERT_EQ(support::bitsOf(outL.data()[k]), support::bitsOf(Sample(-123.0)))
                    << "block " << b << " wrote frame " << k;
        }
        // The inputs are looked at as well, in every layout: a write outside a channel is wrong
        // whichever buffer it hits.
        for (const Channel<Sample>* channel : {&inL, &inR, &outL, &outR})
            ASSERT_TRUE(channel->guardsIntact(frames)) << "block " << b;
    }
}

// Blocks of the given sizes, each with up to maxPoints points per parameter
// at random offsets (in order within a queue), some repeating a value, a
// few beyond the block or for an id that is not ours.
std::vector<Block> blocksWithPoints(std::uint64_t seed, std::vector<vst3::int32> sizes,
                                    std::uint32_t maxPoints, bool wildValues = false) {
    support::Dice dice(seed);
    std::vector<Block> blocks;
    // What a host should not send: values outside 0 to 1, a NaN, infinities, and the negative
    // zero, which is in range but has bits of its own.
    const float wild[] = {-1.0f, 1.5f, 2.0f, kNaN, kInfinity, -kInfinity, 1e30f, -0.0f};
    for (vst3::int32 frames : sizes) {
        Block block{frames, {}};
        // Ids 0 to 2 are the parameters. Ids 3 and 1000 belong to none, the first just past the
        // end and the second far from it, and get points in the same way.
        for (vst3::ParamID id : {0u, 1u, 2u, 3u, 1000u}) {
            const std::size_t count = dice.below(maxPoints + 1);
            // Both start afresh for each queue, so a queue's offsets begin near the start of the
            // block whatever the one before it did.
            vst3::int32 offset = 0;
            float value = dice.fraction();
            for (std::size_t p = 0; p < count; ++p) {
                // One roll decides the kind of point: 0 puts it at or just past the end of the
                // block, 1 repeats the value before it, and 2 takes a wild value where these are
                // wanted.
                const std::size_t kind = dice.below(10);
                if (kind == 0)
                    offset = frames + static_cast<vst3::int32>(dice.below(4));
                else if (frames > 0)
                    offset += static_cast<vst3::int32>(dice.below(frames / 2 + 1));
                // Kind 1 leaves value alone, so the point repeats the one before it and should
                // cause no cut. Such points test that both editions split a block at the same
                // places.
                if (kind != 1) value = wildValues && kind == 2 ? dice.pick(wild) : dice.fraction();
                block.points.push_back({id, offset, value});
            }
        }
        blocks.push_back(block);
    }
    return blocks;
}

// 5000 points for "Freq" across a block, the last at 0.99, and one point
// each for "Reso" and "Output" late in it: more points than any table of a
// fixed size would hold.
Block longQueue() {
    // 5000 points share 4096 frames, so many have the same offset: points 0 and 1 both fall on
    // frame 0, and point 2 on frame 1. The last one lands on frame 4095. The largest product, 4999
    // * 4096, is about 20 million and fits the type.
    Block block{4096, {}};
    for (vst3::int32 p = 0; p < 5000; ++p)
        block.points.push_back({0, p * 4096 / 5000, p == 4999 ? 0.99f : (p % 100) / 100.0f});
    block.points.push_back({1, 4000, 0.25f});
    block.points.push_back({2, 4090, 0.75f});
    return block;
}

std::vector<Scenario> scenarios() {
    // Has empty blocks between the others, single frames and sizes that are no power of two, so
    // the state is handed over at many different places.
    const std::vector<vst3::int32> mixed = {64, 1,   0,   17,   512, 0,    1024, 3,
                                            0,  128, 255, 4096, 2,   1000, 0,    64};
    // The first call has no frames but sets two values, which must be in force when the 256 frames
    // after it run. The last call repeats 0.9, a value already in force.
    std::vector<Block> handOver = {{0, {{0, 0, 0.25f}, {1, 0, 0.75f}}},
                                   {256, {}},
                                   {0, {{2, 0, 0.5f}}},
                                   {0, {}},
                                   {256, {{0, 0, 0.9f}}},
                                   {0, {{0, 0, 0.9f}}}};
    // In the first block all three values are already in force, so it runs in one piece. In the
    // second, 0.25 and 0.5 both stand at frame 200: it is cut there, but 0.25 never reaches a
    // sample. In the third, 0.3 applies to the last frame alone, and 0.4 and 0.6 fall on the end,
    // so 0.6 is what the next block would start with.
    std::vector<Block> sameValue = {{512, {{0, 0, 0.5f}, {1, 100, 0.5f}, {2, 300, 1.0f}}},
                                    {512, {{0, 200, 0.25f}, {0, 200, 0.5f}}},
                                    {512, {{1, 511, 0.3f}, {1, 512, 0.4f}, {1, 5000, 0.6f}}}};
    // The first block has offsets going backwards within one queue, the second has them going
    // backwards from queue to queue. Only the second is put in order by the merge.
    std::vector<Block> outOfOrder = {{512, {{0, 300, 0.2f}, {0, 100, 0.8f}, {0, -5, 0.4f}}},
                                     {512, {{2, 400, 0.1f}, {1, 50, 0.9f}, {0, 200, 0.7f}}}};
    // 40 blocks of 128 frames without a point, 5120 frames in all, which test the hand-over from
    // block to block alone.
    std::vector<Block> unchanging(40, Block{128, {}});
    return {
        {"no points, mixed blocks", 44100.0, blocksWithPoints(1, mixed, 0)},
        {"points at offsets, mixed blocks", 48000.0, blocksWithPoints(2, mixed, 4)},
        {"many points per block", 96000.0, blocksWithPoints(3, {4096, 4096, 333, 1}, 64)},
        {"values outside 0 to 1 and not finite", 44100.0, blocksWithPoints(4, mixed, 3, true)},
        {"points in calls of 0 frames", 44100.0, handOver},
        {"points that change nothing, at or past the end", 22050.0, sameValue},
        {"points out of order", 44100.0, outOfOrder},
        {"5000 points on one parameter, one on each other", 48000.0, {longQueue(), {512, {}}}},
        {"silence of settings, 128-frame blocks", 192000.0, unchanging},
        {"a rate no float holds exactly", 44100.3, blocksWithPoints(5, mixed, 2)},
        {"non-finite input now and then", 48000.0, blocksWithPoints(6, mixed, 2), true},
    };
}

// The parameter is the buffer layout. It adds nothing to the fixture itself, so a scenario runs
// unchanged in each layout.
class SameBits : public ::testing::TestWithParam<Layout> {};

TEST_P(SameBits, AsTheVst2EditionAndTheModelInSinglePrecision) {
    for (const Scenario& scenario : scenarios()) runScenario<float>(scenario, GetParam());
}

TEST_P(SameBits, AsTheVst2EditionAndTheModelInDoublePrecision) {
    for (const Scenario& scenario : scenarios()) runScenario<double>(scenario, GetParam());
}

// Three layouts for each of the two precisions make six tests, named after the layout so that one
// can be picked by a filter.
INSTANTIATE_TEST_SUITE_P(Layouts, SameBits,
                         ::testing::Values(Layout::separate, Layout::inPlace, Layout::crossed),
                         [](const ::testing::TestParamInfo<Layout>& layout) -> std::string {
                             return support::layoutTestName(layout.param);
                         });

// Instances made one after the other, processed in turn, each as its own
// VST 2 twin: no state is shared between them.
TEST(ManyInstances, EachAsItsOwnTwin) {
    constexpr int kInstances = 12;
    constexpr vst3::int32 kFrames = 256;
    std::vector<std::unique_ptr<Vst3Driver>> drivers;
    std::vector<std::unique_ptr<Vst2Twin<float>>> twins;
    for (int i = 0; i < kInstances; ++i) {
        // Seeded separately for each instance, and the twin below gets the same number. With one
        // seed for all, two instances that shared their state could still look alike.
        std::srand(100 + i);
        drivers.push_back(std::make_unique<Vst3Driver>(module(), support::EntryCaller{}));
        ASSERT_TRUE(drivers.back()->create());
        ASSERT_EQ(drivers.back()->start(44100.0 + 1000.0 * i), vst3::kResultOk);
        // Rates rise by 1000 per instance and are whole numbers that a float holds exactly, so
        // driver and twin get the same rate.
        twins.push_back(std::make_unique<Vst2Twin<float>>(100 + i, 44100.0f + 1000.0f * i));
    }
    support::Random random(9);
    std::vector<float> inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames), vstL(kFrames),
        vstR(kFrames), modelL(kFrames), modelR(kFrames);
    support::StereoBus<float> inputs(inL.data(), inR.data()), outputs(outL.data(), outR.data());
    // The instances take turns inside each round. If they ran one after the other to the end, data
    // that one left behind for another could go unnoticed.
    for (int round = 0; round < 6; ++round)
        for (int i = 0; i < kInstances; ++i) {
            for (vst3::int32 k = 0; k < kFrames; ++k) {
                inL[k] = static_cast<float>(random.signedUnit());
                inR[k] = static_cast<float>(random.signedUnit());
            }
            // Each round moves another parameter, and each instance cuts at another frame: 17 * 11
            // = 187 is the largest offset and still lies within the 256 frames.
            const Block block{kFrames,
                              {{static_cast<vst3::ParamID>(round % 3), 17 * i,
                                static_cast<float>(random.unit())}}};
            ParameterChanges changes;
            for (const Point& point : block.points)
                changes.add(point.id, point.offset, point.value);
            vst3::ProcessData data{};
            data.symbolicSampleSize = vst3::kSample32;
            data.numSamples = kFrames;
            data.numInputs = data.numOutputs = 1;
            data.inputs = &inputs.bus;
            data.outputs = &outputs.bus;
            data.inputParameterChanges = changes.changes();
            ASSERT_EQ(drivers[i]->process(data), vst3::kResultOk);
            // Can use the input buffers directly, since the outputs are separate and the driver
            // has left the inputs as they were.
            twins[i]->run(block, inL.data(), inR.data(), vstL.data(), vstR.data(), modelL.data(),
                          modelR.data());
            for (vst3::int32 k = 0; k < kFrames; ++k) {
                ASSERT_TRUE(support::sameBits(outL[k], vstL[k]) &&
                            support::sameBits(outR[k], vstR[k]))
                    << "instance " << i << ", round " << round << ", frame " << k;
                ASSERT_TRUE(support::sameBits(outL[k], modelL[k]) &&
                            support::sameBits(outR[k], modelR[k]))
                    << "instance " << i << ", round " << round << ", frame " << k;
            }
        }
}

// Switching off and on again restarts the instance as it was made (its
// seeds kept): the output is a new instance's from the same seeds.
TEST(Lifecycle, ReactivationRestartsAndTheFirstActivationDoesNot) {
    constexpr vst3::int32 kFrames = 300;
    std::vector<float> inL(kFrames), inR(kFrames);
    support::Random random(3);
    for (vst3::int32 k = 0; k < kFrames; ++k) {
        inL[k] = static_cast<float>(random.signedUnit());
        inR[k] = static_cast<float>(random.signedUnit());
    }
    // Runs one block on the same input each time, so two results differ only by the state the
    // instance was in. The right channel is appended to the left, which makes a single vector of
    // 600 samples to compare.
    const auto run = [&](Vst3Driver& driver) {
        std::vector<float> outL(kFrames), outR(kFrames);
        support::StereoBus<float> inputs(inL.data(), inR.data()), outputs(outL.data(), outR.data());
        vst3::ProcessData data{};
        data.numSamples = kFrames;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inputs.bus;
        data.outputs = &outputs.bus;
        EXPECT_EQ(driver.process(data), vst3::kResultOk);
        outL.insert(outL.end(), outR.begin(), outR.end());
        return outL;
    };
    auto fresh = madeDriver(21);
    ASSERT_EQ(fresh->start(48000.0), vst3::kResultOk);
    const std::vector<float> first = run(*fresh);
    const std::vector<float> second = run(*fresh);
    // Shows that the state moved between two equal inputs. If both blocks were the same, the
    // comparisons below could not tell a restart from no restart.
    ASSERT_NE(support::bitsOf(first[10]), support::bitsOf(second[10]));
    EXPECT_EQ(fresh->setActive(false), vst3::kResultOk);
    EXPECT_EQ(fresh->setActive(true), vst3::kResultOk);
    // Compared with the first block and not the second: the restart must bring back the very
    // beginning, with the same seeds and not newly drawn ones.
    const std::vector<float> restarted = run(*fresh);
    for (std::size_t k = 0; k < first.size(); ++k)
        ASSERT_TRUE(support::sameBits(restarted[k], first[k])) << "sample " << k;
    // Activates an instance that is already active. This must not restart it, so the next block is
    // the second one again and not the first.
    EXPECT_EQ(fresh->setActive(true), vst3::kResultOk);
    const std::vector<float> kept = run(*fresh);
    for (std::size_t k = 0; k < second.size(); ++k)
        ASSERT_TRUE(support::sameBits(kept[k], second[k])) << "sample " << k;
}

// --- a careless host ---------------------------------------------------------

// The results a host reads, as this system's numbers: COM's on Windows, small
// ones elsewhere.
TEST(Results, AreThisSystemsNumbers) {
#if defined(_WIN32)
    // Written out as numbers and not taken from the vst3 names, since a comparison of those names
    // with themselves would prove nothing. The values have the top bit set, so they are negative
    // as signed 32-bit results.
    constexpr std::int32_t kNoInterface = static_cast<std::int32_t>(0x80004002u);
    constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x80070057u);
    constexpr std::int32_t kNotImplemented = static_cast<std::int32_t>(0x80004001u);
#else
    constexpr std::int32_t kNoInterface = -1;
    constexpr std::int32_t kInvalidArgument = 2;
    constexpr std::int32_t kNotImplemented = 3;
#endif
    auto driver = madeDriver();
    vst3::IComponent* component = driver->component;
    vst3::IAudioProcessor* processor = driver->processor;
    void* object = nullptr;
    vst3::SpeakerArrangement mono = 0x80000;
    // The calls are made while the table is being filled, in the order of its rows, so the loop
    // below has only results to compare.
    const struct {
        const char* call;
        tresult got, expected;
    } cases[] = {
        {"ok", processor->table->canProcessSampleSize(processor, vst3::kSample64), 0},
        {"false", processor->table->setBusArrangements(processor, &mono, 1, &mono, 1), 1},
        {"no interface",
         component->table->unknown.queryInterface(component, vst3::kIConnectionPointId.bytes,
                                                  &object),
         kNoInterface},
        {"invalid argument", processor->table->process(processor, nullptr), kInvalidArgument},
        {"not implemented", component->table->getRoutingInfo(component, &object, &object),
         kNotImplemented},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.call;
}

TEST(CarelessHost, GetsErrorResultsAndSilence) {
    auto driver = madeDriver();
    ASSERT_EQ(driver->start(44100.0), vst3::kResultOk);
    vst3::IAudioProcessor* processor = driver->processor;
    constexpr vst3::int32 kFrames = 64;
    std::vector<float> inL(kFrames, 0.5f), inR(kFrames, 0.5f), outL(kFrames), outR(kFrames);
    support::StereoBus<float> inputs(inL.data(), inR.data()), outputs(outL.data(), outR.data());
    // Its right channel is a null pointer although the bus has two channels.
    support::StereoBus<float> missingRight(inL.data(), nullptr);
    // Copies of the bus description, not of the audio: they point at the same channels, and one
    // field in each is changed.
    vst3::AudioBusBuffers mono = inputs.bus;
    mono.numChannels = 1;
    vst3::AudioBusBuffers noChannels = inputs.bus;
    noChannels.channelBuffers32 = nullptr;
    struct Case {
        const char* what;
        vst3::int32 size, frames, numInputs;
        vst3::AudioBusBuffers* in;
        tresult expected;
    };
    // Each refused row departs from a good call in one respect, so it is clear what the refusal is
    // for. The last row is no error: with 0 frames there is nothing to read, and the buses may be
    // missing.
    const Case cases[] = {
        {"a sample size of 2", 2, kFrames, 1, &inputs.bus, vst3::kInvalidArgument},
        {"a negative frame count", vst3::kSample32, -1, 1, &inputs.bus, vst3::kInvalidArgument},
        {"no input bus", vst3::kSample32, kFrames, 0, &inputs.bus, vst3::kInvalidArgument},
        {"a null input bus", vst3::kSample32, kFrames, 1, nullptr, vst3::kInvalidArgument},
        {"one input channel", vst3::kSample32, kFrames, 1, &mono, vst3::kInvalidArgument},
        {"no channel array", vst3::kSample32, kFrames, 1, &noChannels, vst3::kInvalidArgument},
        {"a null channel", vst3::kSample32, kFrames, 1, &missingRight.bus, vst3::kInvalidArgument},
        {"no buffers for 0 frames", vst3::kSample32, 0, 0, nullptr, vst3::kResultOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Filled with a value that is not silence before each call, so the zeros found afterwards
        // were written by this call.
        std::fill(outL.begin(), outL.end(), 7.0f);
        std::fill(outR.begin(), outR.end(), 7.0f);
        vst3::ProcessData data{};
        data.symbolicSampleSize = c.size;
        data.numSamples = c.frames;
        data.numInputs = c.numInputs;
        data.numOutputs = 1;
        data.inputs = c.in;
        data.outputs = &outputs.bus;
        EXPECT_EQ(driver->process(data), c.expected);
        // A refused call still has to clear the output, or the host would play what was left in
        // the buffer. That is asked only where the frame count and the sample size are good, since
        // otherwise the length or type to clear is unknown.
        if (c.expected != vst3::kResultOk && c.frames > 0 && c.size == vst3::kSample32) {
            for (vst3::int32 k = 0; k < kFrames; ++k)
                ASSERT_TRUE(outL[k] == 0.0f && outR[k] == 0.0f) << "frame " << k;
        }
    }
    EXPECT_EQ(processor->table->process(processor, nullptr), vst3::kInvalidArgument);

    // Null objects get an error or nothing, never a crash.
    vst3::IComponent* component = driver->component;
    vst3::IEditController* controller = driver->controller;
    // The function comes from a good object's table, and the null is the object it is called on.
    // Functions that return a count or a value have no error code to give, so they answer 0.
    EXPECT_EQ(component->table->setActive(nullptr, 1), vst3::kInvalidArgument);
    EXPECT_EQ(component->table->unknown.addRef(nullptr), 0u);
    EXPECT_EQ(processor->table->process(nullptr, nullptr), vst3::kInvalidArgument);
    EXPECT_EQ(controller->table->getParamNormalized(nullptr, 0), 0.0);
    EXPECT_EQ(controller->table->getParameterCount(nullptr), 0);
    EXPECT_EQ(module().factory()->table->countClasses(nullptr), 0);
}

// --- a careless host's values, rates and texts --------------------------------

// Every point is taken, however many: the state after the block holds the
// last of each queue.
TEST(Automation, EveryPointOfALongQueueTakesEffect) {
    auto driver = madeDriver();
    ASSERT_EQ(driver->start(48000.0), vst3::kResultOk);
    const Block block = longQueue();
    // 4096 is the length of the block that longQueue makes. Both have to change together.
    std::vector<float> inL(4096, 0.25f), inR(4096, -0.25f), outL(4096), outR(4096);
    support::StereoBus<float> inputs(inL.data(), inR.data()), outputs(outL.data(), outR.data());
    ParameterChanges changes;
    for (const Point& point : block.points) changes.add(point.id, point.offset, point.value);
    vst3::ProcessData data{};
    data.symbolicSampleSize = vst3::kSample32;
    data.numSamples = block.frames;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inputs.bus;
    data.outputs = &outputs.bus;
    data.inputParameterChanges = changes.changes();
    ASSERT_EQ(driver->process(data), vst3::kResultOk);
    // The last point of the long queue and the single points of the other two. A processor that
    // kept only the first part of the 5000 points would save another value for the first
    // parameter.
    EXPECT_EQ(support::hex(driver->state()), support::hex(support::chunkOf(0.99f, 0.25f, 0.75f)));
}

// A rate that is not a finite float above 0 is refused and changes nothing:
// the next blocks are those of an instance that never saw it.
TEST(CarelessHost, RatesThatAreNoRateAreRefusedAndChangeNothing) {
    constexpr vst3::int32 kFrames = 256;
    // The multiplications turn the floats into doubles, because a list in braces needs one common
    // type. 1e300 is finite as a double but has no finite float.
    for (double rate : {kNaN * 1.0, -kInfinity * 1.0, kInfinity * 1.0, 1e300, 0.0, -44100.0}) {
        SCOPED_TRACE(rate);
        std::srand(8);
        Vst3Driver driver(module(), support::EntryCaller{});
        ASSERT_TRUE(driver.create());
        ASSERT_EQ(driver.start(48000.0), vst3::kResultOk);
        // Offered after the start with a good rate, which is the moment when a rate taken by
        // mistake would change the sound.
        vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, 4096, rate};
        EXPECT_EQ(driver.processor->table->setupProcessing(driver.processor, &setup),
                  vst3::kInvalidArgument);
        // Knows only the rate of 48000. If the refused call had left any trace, such as a restart
        // or a changed coefficient, the block would differ from the twin's.
        Vst2Twin<float> twin(8, 48000.0f);
        std::vector<float> inL(kFrames, 0.25f), inR(kFrames, -0.5f), outL(kFrames), outR(kFrames);
        std::vector<float> vstL(kFrames), vstR(kFrames), modelL(kFrames), modelR(kFrames);
        support::StereoBus<float> inputs(inL.data(), inR.data()), outputs(outL.data(), outR.data());
        vst3::ProcessData data{};
        data.symbolicSampleSize = vst3::kSample32;
        data.numSamples = kFrames;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inputs.bus;
        data.outputs = &outputs.bus;
        ASSERT_EQ(driver.process(data), vst3::kResultOk);
        twin.run({kFrames, {}}, inL.data(), inR.data(), vstL.data(), vstR.data(), modelL.data(),
                 modelR.data());
        for (vst3::int32 k = 0; k < kFrames; ++k)
            ASSERT_TRUE(support::sameBits(outL[k], vstL[k]) && support::sameBits(outR[k], vstR[k]))
                << "frame " << k;
    }
}

// Values beyond 0 to 1 are held to it where they enter the controller, a
// NaN leaves the value as it was. (The same for points in a block, the state
// telling the value in force: tests/core/every_edition_test.cpp.)
TEST(CarelessHost, ValuesAreHeldToTheirRangeWhereTheyEnter) {
    struct Case {
        // A double, as a host passes it, so it can also hold what no float can.
        double sent;
        float inForce;  // after the value in force was 0.25
    };
    // The NaN row expects the 0.25 from before. The row with the negative zero expects its sign to
    // survive, since the value lies in the range and needs no correction.
    const Case cases[] = {{1.5, 1.0f},   {1e30, 1.0f},  {kInfinity, 1.0f}, {-kInfinity, 0.0f},
                          {-0.25, 0.0f}, {kNaN, 0.25f}, {-0.0, -0.0f},     {0.75, 0.75f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        auto driver = madeDriver();
        ASSERT_EQ(driver->start(48000.0), vst3::kResultOk);
        vst3::IEditController* controller = driver->controller;
        for (vst3::ParamID id = 0; id < 3; ++id) {
            // Puts a known value in force before each case. Without it, a refused value could not
            // be told from one that was never there.
            ASSERT_EQ(controller->table->setParamNormalized(controller, id, 0.25), vst3::kResultOk);
            // The result is not checked, as the test is about the value in force afterwards and
            // not about the code returned for a corrected value.
            controller->table->setParamNormalized(controller, id, c.sent);
            // Bits are compared because 0.0 == -0.0 is true, so plain equality would miss a lost
            // sign.
            EXPECT_EQ(support::bitsOf(controller->table->getParamNormalized(controller, id)),
                      support::bitsOf(static_cast<double>(c.inForce)));
        }
    }
}

// A host's text is read to its terminator or its 128th unit, never past:
// the text sits at the very end of its allocation (memcheck and the
// sanitizers see a read beyond).
TEST(Controller, ReadsNoUnitPastTheHostsText) {
    auto driver = madeDriver();
    vst3::IEditController* controller = driver->controller;
    std::unique_ptr<vst3::char16[]> text(new vst3::char16[128]);
    // 128 digits and no terminator anywhere: the reader has to stop at the count and refuse the
    // text, as no zero tells it where the number ends.
    std::fill(text.get(), text.get() + 128, u'1');
    double read = -1.0;
    EXPECT_EQ(controller->table->getParamValueByString(controller, 0, text.get(), &read),
              vst3::kResultFalse);
    EXPECT_EQ(read, -1.0);
    const char* typed = "0.5";
    // The opposite case: the text fills the allocation too, but unit 127 is the terminator. "0.5"
    // is followed by 124 blanks, so this is the longest text that can still be read, and the
    // blanks must not spoil the number.
    std::fill(text.get(), text.get() + 128, u' ');
    for (int k = 0; typed[k]; ++k) text[k] = static_cast<vst3::char16>(typed[k]);
    text[127] = 0;
    EXPECT_EQ(controller->table->getParamValueByString(controller, 0, text.get(), &read),
              vst3::kResultOk);
    EXPECT_EQ(read, 0.5);
}

}  // namespace
