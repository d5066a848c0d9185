/*
 * Drives the VST2, CLAP, VST3 and, where VELMARIS_TEST_LV2 is defined, LV2 builds through the one
 * Edition interface. Calls run in the order instantiate, activate, process, deactivate, release;
 * apart from instantiate and release, they expect an instance to exist. VST2 and LV2 blocks pass
 * through inParts, which cuts them where values change, while CLAP and VST3 get whole blocks with
 * the changes in a list. Library joins a loaded library to its edition class, and editions() hands
 * out function pointers that load nothing until they are called.
 */
#include "editions.h"

#include <cstring>
#include <exception>

#include "clap_driver.h"
#include "plugin.h"
#include "vst2_host.h"
#include "vst3_driver.h"

#if defined(VELMARIS_TEST_LV2)
#include "lv2_driver.h"
#include "lv2_host.h"
#endif

namespace support {
namespace {

// Sizes Lv2Edition's control array and bounds the loop that connects it, so both have to change
// together.
constexpr std::uint32_t kParameters = 3;

// Plays a block in parts, cut where a change falls, for a format whose
// values change between calls only: part(first, frames) plays frames
// from the first, set(index, value) sets a value between two parts.
template <typename Part, typename Set>
void inParts(std::uint32_t frames, const Change* changes, std::size_t count, Part part, Set set) {
    // With 64 frames and changes at 0, 16, 16 and 40, the calls are set, part(0, 16), set, set,
    // part(16, 24), set, part(40, 24). The loop tests at its end, so a block of no frames still
    // applies its changes at 0 and makes one call, part(0, 0).
    std::uint32_t done = 0;
    std::size_t next = 0;
    do {
        // Taking all changes up to `done` leaves the next one strictly later, so the part that
        // follows is never empty unless the block is. A change out of order, at a frame already
        // played, is applied here late instead of moving the position back.
        while (next < count && changes[next].at <= done) {
            set(changes[next].index, changes[next].value);
            ++next;
        }
        const std::uint32_t end =
            next < count && changes[next].at < frames ? changes[next].at : frames;
        part(done, end - done);
        done = end;
    } while (done < frames);
    // Changes at or past the end of the block still take effect, after its last part: one at 64 in
    // a block of 64 frames is heard from the next block on.
    for (; next < count; ++next) set(changes[next].index, changes[next].value);
}

// Through the record the entry hands out, as host::vst2::Instance would, without
// its allocations and its exception for a refused instance.
class VstEdition final : public Edition {
public:
    // The library is kept by reference and has to outlive the edition; the caller is copied.
    VstEdition(const host::vst2::Library& library, EntryCaller caller)
        : loaded(library), call(caller) {}
    ~VstEdition() override { release(); }
    // The two false entries are parses, which parse() refuses below, and ranges, since a change's
    // value goes to setParameter as it comes, without clamping.
    Calls calls() const override { return {true, true, true, true, false, true, false}; }
    // The old instance is closed before the entry is called, so the edition holds one at a time.
    // effOpen goes out before the sample rate, and when the entry returns null neither is sent, as
    // dispatch would read through the null record.
    bool instantiate(double rate) override {
        release();
        effect = call(loaded.entry(), &host::vst2::hostCallback);
        if (effect) {
            dispatch(vst::effOpen);
            setRate(rate);
        }
        return effect != nullptr;
    }
    // The rate travels in the dispatcher's float argument, so it is narrowed from double; 44100
    // and 48000 survive that exactly.
    bool setRate(double rate) override {
        dispatch(vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        return true;
    }
    bool activate() override {
        dispatch(vst::effMainsChanged, 0, 1);
        return true;
    }
    bool process(const float* const in[2], float* const out[2], std::uint32_t frames,
                 const Change* changes, std::size_t count) override {
        playInParts(effect->processReplacing, in, out, frames, changes, count);
        return true;
    }
    bool process(const double* const in[2], double* const out[2], std::uint32_t frames,
                 const Change* changes, std::size_t count) override {
        playInParts(effect->processDoubleReplacing, in, out, frames, changes, count);
        return true;
    }
    bool deactivate() override {
        dispatch(vst::effMainsChanged, 0, 0);
        return true;
    }
    double value(std::uint32_t index) override {
        return call(effect->getParameter, effect, static_cast<vst::Int32>(index));
    }
    // The buffer starts zeroed, so an instance that writes nothing yields an empty string.
    std::string text(std::uint32_t index) override {
        char text[64] = {};
        dispatch(vst::effGetParamDisplay, static_cast<vst::Int32>(index), 0, text);
        return text;
    }
    // The record's string2parameter sets the value it parses, so it is no
    // parse alone.
    bool parse(std::uint32_t, const std::string&, double*) override { return false; }
    // The instance stores the address of its own memory in `data` and returns the size in bytes.
    // The string copies them at once, so nothing here has to free that memory or rely on it later.
    // A size of zero or less, or a null address, gives an empty string.
    std::string save() override {
        void* data = nullptr;
        const vst::IntPtr size = dispatch(vst::effGetChunk, 0, 0, &data);
        return size > 0 && data ? std::string(static_cast<const char*>(data), size) : std::string();
    }
    // The dispatcher takes a pointer to non-const, hence the copy. An answer of 0 is not enough:
    // the state is saved again and has to match byte for byte, so a chunk the instance accepts but
    // stores differently counts as not loaded.
    bool load(const std::string& bytes) override {
        std::string copy = bytes;
        return dispatch(vst::effSetChunk, 0, static_cast<vst::IntPtr>(copy.size()), copy.data()) ==
                   0 &&
               save() == bytes;
    }
    // Expects the instance to be switched off, since it switches it on and off again itself at the
    // end. Failures are gathered in one string, so one wrong answer does not hide the ones after
    // it.
    std::string ownCalls() override {
        std::string wrong;
        // Hosts that look for "main" call the same function.
        vst::AEffect* viaMain = call(loaded.mainEntry(), &host::vst2::hostCallback);
        // This second instance is closed through its own dispatcher, because dispatch() speaks to
        // `effect`, which has to stay open for the checks below.
        if (!viaMain)
            wrong += "main gave no instance; ";
        else if (call(viaMain->dispatcher, viaMain, vst::Int32{vst::effClose}, vst::Int32{0},
                      vst::IntPtr{0}, static_cast<void*>(nullptr), 0.0f) != 1)
            wrong += "the instance from main did not close; ";
        char name[] = "plugAsSend";
        if (dispatch(vst::effCanDo, 0, 0, name) != 1) wrong += "canDo plugAsSend; ";
        dispatch(vst::effSetBlockSize, 0, 64);
        const float before = static_cast<float>(value(0));
        call(effect->setParameter, effect, vst::Int32{0}, 0.7f);
        // The comparison is with 0.7f, not 0.7: the float nearest 0.7 is about 0.69999999, which
        // differs from the double 0.7 even when it reads back perfectly.
        if (value(0) != 0.7f) wrong += "0.7 did not read back; ";
        // The same float explains this text: cut after six decimals it is 0.699999, while rounding
        // would show 0.700000.
        if (text(0) != "0.699999") wrong += "0.7 shows as " + text(0) + "; ";
        call(effect->setParameter, effect, vst::Int32{0}, before);
        if (save().size() != 12) wrong += "the chunk is not 12 bytes; ";
        // The accumulating process of old hosts, at the values in force.
        constexpr vst::Int32 kFrames = 16;
        // This entry adds to what the outputs already hold, so they start at zero. The samples are
        // not compared afterwards.
        float inL[kFrames] = {}, inR[kFrames] = {}, outL[kFrames] = {}, outR[kFrames] = {};
        for (vst::Int32 k = 0; k < kFrames; ++k) inL[k] = inR[k] = 0.25f;
        float* inputs[2] = {inL, inR};
        float* outputs[2] = {outL, outR};
        dispatch(vst::effMainsChanged, 0, 1);
        call(effect->process, effect, inputs, outputs, kFrames);
        dispatch(vst::effMainsChanged, 0, 0);
        return wrong;
    }
    // With no instance there is nothing to refuse, so the answer is true. The pointer is dropped
    // even when the close is not answered with 1, so a second release, or the destructor after
    // one, sends no second effClose.
    bool release() override {
        const bool closed = !effect || dispatch(vst::effClose) == 1;
        effect = nullptr;
        return closed;
    }
    const EntryCaller& caller() const override { return call; }

private:
    // Reads the function pointer from the instance's own record, so `effect` must not be null
    // here.
    vst::IntPtr dispatch(vst::Int32 opcode, vst::Int32 index = 0, vst::IntPtr value = 0,
                         void* ptr = nullptr, float opt = 0.0f) {
        return call(effect->dispatcher, effect, opcode, index, value, ptr, opt);
    }
    // Serves both sample sizes, with `entry` being the record's function for `Sample`. Each part
    // gets pointers moved on by its first frame: a part starting at frame 16 reads from in[0] + 16
    // and writes to out[0] + 16. The const_cast is there because the entry's signature takes
    // inputs as pointers to non-const.
    template <typename Sample, typename Entry>
    void playInParts(Entry entry, const Sample* const in[2], Sample* const out[2],
                     std::uint32_t frames, const Change* changes, std::size_t count) {
        inParts(
            frames, changes, count,
            [&](std::uint32_t first, std::uint32_t length) {
                Sample* inputs[2] = {const_cast<Sample*>(in[0]) + first,
                                     const_cast<Sample*>(in[1]) + first};
                Sample* outputs[2] = {out[0] + first, out[1] + first};
                call(entry, effect, inputs, outputs, static_cast<vst::Int32>(length));
            },
            [&](std::uint32_t index, double value) {
                call(effect->setParameter, effect, static_cast<vst::Int32>(index),
                     static_cast<float>(value));
            });
    }
    const host::vst2::Library& loaded;
    EntryCaller call;
    // Null while there is no instance; instantiate and release are the two places that test it.
    vst::AEffect* effect = nullptr;
};

// Through the plug-in's factory and its extensions, the events of a block
// in its input list.
class ClapEdition final : public Edition {
public:
    ClapEdition(const host::ClapLibrary& library, EntryCaller caller)
        : loaded(library), clap(library, caller) {}
    ~ClapEdition() override { release(); }
    Calls calls() const override { return {true, true, true, true, true, true, true}; }
    // The rate is only stored here, as CLAP takes it at activation. A failed creation throws,
    // which becomes the answer false.
    bool instantiate(double newRate) override {
        release();
        try {
            clap.create();
        } catch (const std::exception&) {
            // Creation can fail after a handle already exists. It is destroyed here because `made`
            // is still false, so release() would pass it over.
            if (clap.handle()) clap.destroy();
            return false;
        }
        made = true;
        rate = newRate;
        return true;
    }
    bool setRate(double newRate) override {
        rate = newRate;
        return true;
    }
    // Announces blocks of 1 to 4096 frames, so longer ones must not be played afterwards.
    // Processing starts only if the activation succeeded.
    bool activate() override { return clap.activate(rate, 1, 4096) && clap.startProcessing(); }
    bool process(const float* const in[2], float* const out[2], std::uint32_t frames,
                 const Change* changes, std::size_t count) override {
        return play(in, out, frames, changes, count);
    }
    bool process(const double* const in[2], double* const out[2], std::uint32_t frames,
                 const Change* changes, std::size_t count) override {
        return play(in, out, frames, changes, count);
    }
    // The reverse of activate(): CLAP wants processing stopped before the plug-in is deactivated,
    // and reset is called while it is still active.
    bool deactivate() override {
        clap.reset();
        clap.stopProcessing();
        clap.deactivate();
        return true;
    }
    // The start value lies outside 0 to 1, so a read that writes nothing shows up as -1 and cannot
    // pass for a real value.
    double value(std::uint32_t index) override {
        double value = -1.0;
        clap.paramValue(index, &value);
        return value;
    }
    std::string text(std::uint32_t index) override {
        char text[64] = {};
        clap.valueToText(index, value(index), text, sizeof text);
        return text;
    }
    bool parse(std::uint32_t index, const std::string& text, double* value) override {
        return clap.textToValue(index, text.c_str(), value);
    }
    // A failed save returns an empty string, so a caller cannot tell it from a state of no bytes.
    std::string save() override {
        ClapOutputStream saved(1);
        return clap.save(saved.stream()) ? saved.bytes : std::string();
    }
    bool load(const std::string& bytes) override {
        ClapInputStream from(bytes, 1);
        return clap.load(from.stream());
    }
    std::string ownCalls() override {
        std::string wrong;
        const EntryCaller& call = clap.caller();
        // CLAP allows further init calls on a library already initialised, as long as a deinit
        // answers each; the deinit below is this one's.
        if (!call(loaded.entry()->init, loaded.path().c_str())) wrong += "init again; ";
        call(loaded.entry()->deinit);
        if (clap.pluginCount() != 1) wrong += "not one plug-in; ";
        if (!clap.descriptor(0)) wrong += "no descriptor; ";
        clap::AudioPortInfo port{};
        if (!clap.portInfo(0, false, &port)) wrong += "no output port; ";
        clap::ParamInfo info{};
        if (!clap.paramInfo(2, &info)) wrong += "no third parameter; ";
        char text[16];
        // `text` is not initialised, so it is compared only after valueToText reports success.
        // 0.25 here and 0.75 below are exact in binary, which makes exact comparison fair.
        if (!clap.valueToText(1, 0.25, text, sizeof text) || std::strcmp(text, "0.250000") != 0)
            wrong += "0.25's text; ";
        double parsed = 0.0;
        if (!clap.textToValue(1, "0.75", &parsed) || parsed != 0.75) wrong += "0.75 parsed; ";
        // Values set outside processing, then the ones before them again.
        double before[2] = {value(0), value(1)};
        // Parameters 0 and 1 are set through flush, outside any block, and a second flush puts
        // back the values read just before, so the instance keeps its settings for whatever runs
        // next.
        ClapEvents settings;
        settings.value(0, 0, 0.7).value(0, 1, 0.25);
        clap.flush(settings.list());
        ClapEvents back;
        back.value(0, 0, before[0]).value(0, 1, before[1]);
        clap.flush(back.list());
        clap.onMainThread();
        return wrong;
    }
    bool release() override {
        if (made) clap.destroy();
        made = false;
        return true;
    }
    const EntryCaller& caller() const override { return clap.caller(); }

private:
    // Only kProcessContinue counts as played; CLAP's other answers, such as sleep or tail, give
    // false just as an error does.
    template <typename Sample>
    bool play(const Sample* const in[2], Sample* const out[2], std::uint32_t frames,
              const Change* changes, std::size_t count) {
        // Without this the changes of the previous block would be sent again. The new ones are
        // added in the order given, and CLAP wants events sorted by time, so `changes` has to be
        // in frame order.
        events.clear();
        for (std::size_t k = 0; k < count; ++k)
            events.value(changes[k].at, changes[k].index, changes[k].value);
        return clap.process(const_cast<Sample* const*>(in), out, frames, events.list()) ==
               clap::kProcessContinue;
    }
    const host::ClapLibrary& loaded;
    ClapDriver clap;
    ClapEvents events;
    // True from a successful create to the next release, so that destroy runs once per instance.
    bool made = false;
    double rate = 44100.0;
};

// COM methods on 32-bit Windows remove their own arguments (__stdcall).
EntryCaller comConvention(EntryCaller caller) {
#if defined(_WIN32)
    // `caller` is a parameter taken by value, so the setting reaches Vst3Edition's calls and
    // leaves the caller's own object as it was.
    caller.calleeRemoves = true;
#endif
    return caller;
}

// Processor and controller from the factory, the changes of a block as
// points in its parameter queues.
class Vst3Edition final : public Edition {
public:
    Vst3Edition(const host::vst3module::Module& module, EntryCaller caller)
        : driver(module, comConvention(caller)) {}
    // The controller's values are its own: what the processor takes from
    // a block reaches it only through the host.
    Calls calls() const override { return {true, true, false, true, true, true, true}; }
    // Makes the objects only; their initialize calls wait for the first activate(), which is why
    // `started` is cleared here. When creation fails partway, releaseAll gives back what was
    // already obtained.
    bool instantiate(double newRate) override {
        release();
        rate = newRate;
        started = false;
        if (!driver.create()) {
            driver.releaseAll();
            return false;
        }
        return true;
    }
    // Before the first activation the processor is not yet initialised, so the rate is just kept
    // and activate() passes it on. After that it is sent at once, which needs the instance to be
    // switched off.
    bool setRate(double newRate) override {
        rate = newRate;
        if (started) setUp();
        return true;
    }
    // The first activation initialises component and controller and sends the setup, in that
    // order, stopping at the first refusal. Later ones skip this through `started`, since each
    // object is to be initialised once. Then the component is made active before processing is
    // switched on.
    bool activate() override {
        if (!started) {
            if (driver.call(driver.component->table->base.initialize, driver.component,
                            static_cast<vst3::FUnknown*>(nullptr)) != vst3::kResultOk ||
                driver.call(driver.controller->table->base.initialize, driver.controller,
                            static_cast<vst3::FUnknown*>(nullptr)) != vst3::kResultOk ||
                !setUp())
                return false;
            started = true;
        }
        return driver.setActive(true) == vst3::kResultOk &&
               driver.call(driver.processor->table->setProcessing, driver.processor,
                           vst3::TBool{1}) == vst3::kResultOk;
    }
    bool process(const float* const in[2], float* const out[2], std::uint32_t frames,
                 const Change* changes, std::size_t count) override {
        // The sample size passed to play() has to agree with the type of the buses, as the
        // processor picks the buffer pointers by it.
        StereoBus<float> inputs(const_cast<float*>(in[0]), const_cast<float*>(in[1]));
        StereoBus<float> outputs(out[0], out[1]);
        return play(vst3::kSample32, inputs.bus, outputs.bus, frames, changes, count);
    }
    bool process(const double* const in[2], double* const out[2], std::uint32_t frames,
                 const Change* changes, std::size_t count) override {
        StereoBus<double> inputs(const_cast<double*>(in[0]), const_cast<double*>(in[1]));
        StereoBus<double> outputs(out[0], out[1]);
        return play(vst3::kSample64, inputs.bus, outputs.bus, frames, changes, count);
    }
    // Undoes activate() in reverse, processing off before the component goes inactive. The result
    // rests on setActive alone.
    bool deactivate() override {
        driver.call(driver.processor->table->setProcessing, driver.processor, vst3::TBool{0});
        return driver.setActive(false) == vst3::kResultOk;
    }
    double value(std::uint32_t index) override { return driver.normalized(index); }
    std::string text(std::uint32_t index) override {
        vst3::String128 text = {};
        driver.call(driver.controller->table->getParamStringByValue, driver.controller,
                    vst3::ParamID{index}, driver.normalized(index), text);
        // The text is UTF-16. Units below 0x80 are kept and others become '?', so a character made
        // of a surrogate pair gives two of them.
        std::string narrow;
        for (const vst3::char16* c = text; *c && c < text + 128; ++c)
            narrow.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
        return narrow;
    }
    bool parse(std::uint32_t index, const std::string& text, double* value) override {
        vst3::String128 wide = {};
        // Stopping at 127 keeps the last unit zero as the terminator, so longer text is cut. The
        // cast to unsigned char prevents sign extension: where char is signed, the byte 0xE9 would
        // otherwise become 0xFFE9 instead of 0x00E9.
        for (std::size_t k = 0; k < text.size() && k < 127; ++k)
            wide[k] = static_cast<unsigned char>(text[k]);
        return driver.call(driver.controller->table->getParamValueByString, driver.controller,
                           vst3::ParamID{index}, static_cast<const vst3::char16*>(wide),
                           value) == vst3::kResultOk;
    }
    std::string save() override { return driver.state(); }
    // Loaded into the processor, then handed to the controller as hosts do.
    bool load(const std::string& bytes) override {
        // The controller is given the state read back from the processor, not `bytes`, so it
        // follows what the processor really took. If the processor refuses the bytes, the
        // controller is left untouched.
        return driver.setState(bytes) == vst3::kResultOk &&
               driver.setComponentState(driver.state()) == vst3::kResultOk;
    }
    std::string ownCalls() override {
        std::string wrong;
        vst3::IPluginFactory* factory = driver.factory;
        vst3::PFactoryInfo info{};
        if (driver.call(factory->table->getFactoryInfo, factory, &info) != vst3::kResultOk)
            wrong += "getFactoryInfo; ";
        // The two classes are the processor and the controller.
        if (driver.call(factory->table->countClasses, factory) != 2) wrong += "countClasses; ";
        vst3::PClassInfoW classInfo{};
        if (driver.call(factory->table->getClassInfoUnicode, factory, 0, &classInfo) !=
            vst3::kResultOk)
            wrong += "getClassInfoUnicode; ";
        vst3::BusInfo bus{};
        if (driver.call(driver.component->table->getBusInfo, driver.component, vst3::kAudio,
                        vst3::kOutput, 0, &bus) != vst3::kResultOk)
            wrong += "getBusInfo; ";
        vst3::SpeakerArrangement stereo[2] = {vst3::kStereo, vst3::kStereo};
        if (driver.call(driver.processor->table->setBusArrangements, driver.processor, &stereo[0],
                        1, &stereo[1], 1) != vst3::kResultOk)
            wrong += "setBusArrangements; ";
        // The controller's own value, then the one before it again.
        const double before = driver.normalized(1);
        // The value is set on the controller alone, so the processor never hears of it, and it is
        // put back below. 0.25 has an exact binary form, so it must read back unchanged.
        if (driver.call(driver.controller->table->setParamNormalized, driver.controller, 1u,
                        0.25) != vst3::kResultOk ||
            driver.normalized(1) != 0.25)
            wrong += "setParamNormalized; ";
        driver.call(driver.controller->table->setParamNormalized, driver.controller, 1u, before);
        vst3::String128 text = {};
        double parsed = 0.0;
        // Sends 0.75 to text and back again. Both calls only convert, so no parameter changes and
        // nothing needs restoring.
        if (driver.call(driver.controller->table->getParamStringByValue, driver.controller, 0u,
                        0.75, text) != vst3::kResultOk ||
            driver.call(driver.controller->table->getParamValueByString, driver.controller, 0u,
                        static_cast<const vst3::char16*>(text), &parsed) != vst3::kResultOk ||
            parsed != 0.75)
            wrong += "0.75's text parsed; ";
        if (driver.state().size() != 12) wrong += "the state is not 12 bytes; ";
        return wrong;
    }
    bool release() override {
        driver.releaseAll();
        started = false;
        return true;
    }
    const EntryCaller& caller() const override { return driver.caller; }

private:
    // Sends the stored rate and a limit of 4096 frames a block. Both activate() and setRate() come
    // through here, after the objects are initialised and while the component is inactive.
    bool setUp() {
        vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample64, 4096, rate};
        return driver.call(driver.processor->table->setupProcessing, driver.processor, &setup) ==
               vst3::kResultOk;
    }
    bool play(vst3::int32 sampleSize, vst3::AudioBusBuffers& in, vst3::AudioBusBuffers& out,
              std::uint32_t frames, const Change* changes, std::size_t count) {
        // The points are kept between blocks, so without this the last block's changes would be
        // played again.
        points.clear();
        for (std::size_t k = 0; k < count; ++k)
            points.add(changes[k].index, static_cast<vst3::int32>(changes[k].at), changes[k].value);
        // Zeroed first, so the members not set below, such as output changes and events, reach the
        // processor as null.
        vst3::ProcessData data{};
        data.symbolicSampleSize = sampleSize;
        data.numSamples = static_cast<vst3::int32>(frames);
        data.numInputs = data.numOutputs = 1;
        data.inputs = &in;
        data.outputs = &out;
        data.inputParameterChanges = points.changes();
        return driver.process(data) == vst3::kResultOk;
    }
    Vst3Driver driver;
    ParameterChanges points;
    double rate = 44100.0;
    // True once both objects are initialised and the first setup was accepted; cleared with the
    // instance.
    bool started = false;
};

#if defined(VELMARIS_TEST_LV2)
// Ports connected before each call, the control values in the host's own
// memory; no state, texts or 64-bit path: the format has none.
class Lv2Edition final : public Edition {
public:
    Lv2Edition(const host::lv2::Bundle& bundle, EntryCaller caller) : lv2(bundle, caller) {}
    // Only values is true, and those come from the host's own array, not from the plug-in.
    Calls calls() const override { return {false, false, true, false, false, false, false}; }
    bool instantiate(double rate) override {
        release();
        made = lv2.instantiate(rate);
        return made;
    }
    // LV2 takes the sample rate when it instantiates, so another rate needs a new instance.
    bool setRate(double) override { return false; }
    bool activate() override {
        lv2.activate();
        return true;
    }
    bool process(const float* const in[2], float* const out[2], std::uint32_t frames,
                 const Change* changes, std::size_t count) override {
        // The control ports stay connected to the same floats for the whole block. The plug-in
        // reads them on each run, so writing to `controls` between two parts is all a change
        // takes. An index must be below kParameters, as it is used unchecked.
        for (std::uint32_t index = 0; index < kParameters; ++index)
            lv2.connect(Lv2Driver::kFirstControl + index, &controls[index]);
        inParts(
            frames, changes, count,
            [&](std::uint32_t first, std::uint32_t length) {
                // The array's order is the port order: 0 and 1 are the inputs, 2 and 3 the
                // outputs. They are connected again for each part because the addresses move with
                // `first`.
                const void* audio[] = {in[0] + first, in[1] + first, out[0] + first,
                                       out[1] + first};
                for (std::uint32_t port = 0; port < 4; ++port) lv2.connect(port, audio[port]);
                lv2.run(length);
            },
            [&](std::uint32_t index, double value) {
                controls[index] = static_cast<float>(value);
            });
        return true;
    }
    bool process(const double* const[2], double* const[2], std::uint32_t, const Change*,
                 std::size_t) override {
        return false;
    }
    bool deactivate() override {
        lv2.deactivate();
        return true;
    }
    // Gives the last value written by a change, or 0 before any. A new instance does not reset the
    // array, so values carry over from the one before.
    double value(std::uint32_t index) override { return controls[index]; }
    std::string text(std::uint32_t) override { return {}; }
    bool parse(std::uint32_t, const std::string&, double*) override { return false; }
    std::string save() override { return {}; }
    bool load(const std::string&) override { return false; }
    std::string ownCalls() override {
        return lv2.extensionData("urn:nothing") ? "an extension for urn:nothing; " : "";
    }
    bool release() override {
        if (made) lv2.cleanup();
        made = false;
        return true;
    }
    const EntryCaller& caller() const override { return lv2.caller(); }

private:
    Lv2Driver lv2;
    bool made = false;
    // The plug-in holds pointers into this array while connected, so the edition must not move in
    // memory; it is handed out by unique_ptr and stays in place.
    float controls[kParameters] = {};
};
#endif

// Loads in its constructor and passes `loaded` to its editions by reference, so a Library has to
// outlive every edition made from it.
template <typename Loaded, typename Kind>
class Library final : public EditionLibrary {
public:
    explicit Library(const std::string& path) : loaded(path) {}
    std::unique_ptr<Edition> edition(EntryCaller caller) const override {
        return std::unique_ptr<Edition>(new Kind(loaded, caller));
    }
    const Loaded loaded;
};

using VstLibrary = Library<host::vst2::Library, VstEdition>;
using ClapLibrary = Library<host::ClapLibrary, ClapEdition>;
using Vst3Module = Library<host::vst3module::Module, Vst3Edition>;

// Each loaded once for the program, and only when first asked for.
template <typename Kind>
const Kind& once(std::string (*path)()) {
    // Each Kind has its own static, built on the first call, so `path` is not called again once
    // the library is loaded. If loading throws, the static stays unbuilt and the next call tries
    // again.
    static const Kind library(path());
    return library;
}

#if defined(VELMARIS_TEST_LV2)
using Lv2Library = Library<host::lv2::Bundle, Lv2Edition>;
#endif

}  // namespace

// The lambdas capture nothing and so convert to the plain function pointers of Format. In each
// entry the first makes an edition over the shared library, the second loads a separate one whose
// owner must keep it as long as its editions live.
std::vector<Format> editions() {
    std::vector<Format> all = {
        {"Vst2",
         [] { return std::unique_ptr<Edition>(new VstEdition(support::library(), EntryCaller{})); },
         [] {
             return std::unique_ptr<EditionLibrary>(
                 new VstLibrary(host::vst2::defaultPluginPath()));
         },
         host::vst2::defaultPluginPath},
    };
#if defined(VELMARIS_TEST_LV2)
    // Placed between Vst2 and Clap, so the position of the later formats depends on the build;
    // look them up by name, not by index.
    all.push_back(
        {"Lv2",
         [] { return once<Lv2Library>(host::lv2::defaultBundlePath).edition(EntryCaller{}); },
         [] {
             return std::unique_ptr<EditionLibrary>(new Lv2Library(host::lv2::defaultBundlePath()));
         },
         host::lv2::defaultBundlePath});
#endif
    all.push_back(
        {"Clap", [] { return once<ClapLibrary>(host::defaultClapPath).edition(EntryCaller{}); },
         [] { return std::unique_ptr<EditionLibrary>(new ClapLibrary(host::defaultClapPath())); },
         host::defaultClapPath});
    all.push_back(
        {"Vst3",
         [] {
             return once<Vst3Module>(host::vst3module::defaultLibraryPath).edition(EntryCaller{});
         },
         [] {
             return std::unique_ptr<EditionLibrary>(
                 new Vst3Module(host::vst3module::defaultLibraryPath()));
         },
         host::vst3module::defaultLibraryPath});
    return all;
}

}  // namespace support
