// What the recording plug-ins of the LV2, VST3 and CLAP editions share: the
// numbers an instance draws from the C library's generator as it is created,
// and one instance of the format as the log's VST 2 edition sees it (its
// creation, rate, parameter values and chunks as the VST 2 calls that give
// the same bits). Each recording library has its own copy (internal
// linkage), so recorders of two formats in one host keep apart.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "aeffect.h"
#include "call_log.h"
#include "call_log_writer.h"
#include "recorder_setup.h"

namespace calllog {
namespace {

thread_local std::vector<int>* drawsOfCreation = nullptr;

// The recorder's own rand(), which it exports: the real numbers, noted
// while an instance is being created on this thread.
int watchedRand() {
    const int value = realRand()();
    if (drawsOfCreation) drawsOfCreation->push_back(value);
    return value;
}

// What both editions hold before any value reaches them.
constexpr float kDefaults[3] = {0.5f, 0.5f, 1.0f};

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class LoggedInstance {
public:
    explicit LoggedInstance(Writer& into) : log(into) {}

    // A new instance in the log, from this one's draws (and, when given, its
    // rate), holding the values the format's instance holds.
    void announce(bool withRate) {
        id = nextId();
        Record create = recordOf(kCreate, id);
        if (randIsOurs()) create.flags |= kRandObserved;
        log.write(create, {{draws.data(), draws.size() * sizeof(int)}});
        if (withRate) logRate();
        std::memcpy(logged, kDefaults, sizeof logged);
        for (std::int32_t k = 0; k < 3; ++k) setValue(k, held[k]);
    }

    void logRate() {
        Record record = recordOf(kDispatch, id);
        record.opcode = vst::effSetSampleRate;
        record.opt = rate;
        log.write(record);
    }

    // A setParameter call when the value is new to the log's instance: the
    // VST 2 edition holds its parameters, so repeating one changes nothing.
    void setValue(std::int32_t index, float value) {
        held[index] = value;
        if (sameBits(logged[index], value)) return;
        logged[index] = value;
        Record record = recordOf(kSetParameter, id);
        record.index = index;
        record.parameter = value;
        log.write(record);
    }

    void logChunk(const std::string& chunk) {
        Record record = recordOf(kDispatch, id);
        record.opcode = vst::effSetChunk;
        record.value = static_cast<std::int64_t>(chunk.size());
        record.flags |= kPointerGiven;
        log.write(record, {{chunk.data(), chunk.size()}});
        for (std::int32_t k = 0; k < 3 && chunk.size() >= 12; ++k) {
            float value;
            std::memcpy(&value, chunk.data() + 4 * k, sizeof value);
            held[k] = logged[k] = value;
        }
    }

    Writer& log;
    std::uint32_t id = 0;
    std::vector<int> draws;
    float rate = 0.0f;
    float held[3] = {kDefaults[0], kDefaults[1],
                     kDefaults[2]};  // as the format's instance holds them
    float logged[3] = {};            // as the log's instance holds them

private:
    static std::uint32_t nextId() {
        static std::mutex lock;
        static std::uint32_t created = 0;
        std::lock_guard<std::mutex> hold(lock);
        return ++created;
    }
};

}  // namespace
}  // namespace calllog
