// A stand-in for the ALSA sequencer and timer devices, preloaded into
// Qtractor (LD_PRELOAD) on a machine without a sound card: Qtractor's engine
// does not start without a sequencer. It answers the calls on a sequencer or
// timer handle as an empty system would: a client of its own, ports and a
// queue that are granted, no other client or port, no timer, events sent
// and dropped, none ever arriving (the poll descriptor is a pipe that is
// never written). The calls that only read or fill the library's own
// structures are left to the real libasound, which the host has loaded
// anyway; this library calls a few of them to fill what it hands back.
//
// Only the documented C interface of alsa-lib is assumed: its types are
// opaque here (pointers), and the few structures the host reads are the
// library's own, filled through its accessors.
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// What a sequencer handle holds.
struct Sequencer {
    int readEnd = -1;  // a pipe nobody writes: poll never fires
    int writeEnd = -1;
    int nextPort = 0;
    int nextQueue = 0;
};

constexpr int kClientId = 128;  // the first id the kernel gives a user client

Sequencer* sequencerOf(void* handle) {
    return static_cast<Sequencer*>(handle);
}

// One of the real library's functions, found past this one.
template <typename Proc>
Proc real(const char* name) {
    return reinterpret_cast<Proc>(dlsym(RTLD_NEXT, name));
}

// Clears a structure of the real library's, whose size only it knows.
void clearStructure(void* structure, const char* sizeofName) {
    const auto size = real<std::size_t (*)()>(sizeofName);
    if (structure && size) std::memset(structure, 0, size());
}

}  // namespace

// --- the sequencer handle -------------------------------------------------

STANDIN_EXPORT int snd_seq_open(void** handle, const char*, int, int) {
    if (!handle) return -EINVAL;
    auto* sequencer = new Sequencer;
    int ends[2];
    if (pipe(ends) != 0) {
        delete sequencer;
        return -errno;
    }
    sequencer->readEnd = ends[0];
    sequencer->writeEnd = ends[1];
    *handle = sequencer;
    return 0;
}

STANDIN_EXPORT int snd_seq_close(void* handle) {
    Sequencer* sequencer = sequencerOf(handle);
    if (!sequencer) return -EINVAL;
    close(sequencer->readEnd);
    close(sequencer->writeEnd);
    delete sequencer;
    return 0;
}

STANDIN_EXPORT int snd_seq_client_id(void*) {
    return kClientId;
}

STANDIN_EXPORT int snd_seq_set_client_name(void*, const char*) {
    return 0;
}

STANDIN_EXPORT int snd_seq_poll_descriptors_count(void*, short) {
    return 1;
}

STANDIN_EXPORT int snd_seq_poll_descriptors(void* handle, struct pollfd* fds, unsigned int space,
                                            short events) {
    Sequencer* sequencer = sequencerOf(handle);
    if (!sequencer || !fds || space < 1) return 0;
    fds[0].fd = sequencer->readEnd;
    fds[0].events = static_cast<short>(events & POLLIN ? POLLIN : events);
    fds[0].revents = 0;
    return 1;
}

// --- ports and subscriptions: granted; no one else is there ---------------

STANDIN_EXPORT int snd_seq_create_simple_port(void* handle, const char*, unsigned int,
                                              unsigned int) {
    Sequencer* sequencer = sequencerOf(handle);
    return sequencer ? sequencer->nextPort++ : -EINVAL;
}

STANDIN_EXPORT int snd_seq_delete_simple_port(void*, int) {
    return 0;
}

STANDIN_EXPORT int snd_seq_get_port_info(void*, int port, void* info) {
    clearStructure(info, "snd_seq_port_info_sizeof");
    if (const auto setClient = real<void (*)(void*, int)>("snd_seq_port_info_set_client"))
        setClient(info, kClientId);
    if (const auto setPort = real<void (*)(void*, int)>("snd_seq_port_info_set_port"))
        setPort(info, port);
    return 0;
}

STANDIN_EXPORT int snd_seq_set_port_info(void*, int, void*) {
    return 0;
}

STANDIN_EXPORT int snd_seq_get_any_port_info(void* handle, int client, int port, void* info) {
    return client == kClientId ? snd_seq_get_port_info(handle, port, info) : -ENOENT;
}

STANDIN_EXPORT int snd_seq_get_any_client_info(void*, int client, void* info) {
    if (client != kClientId) return -ENOENT;
    clearStructure(info, "snd_seq_client_info_sizeof");
    if (const auto setClient = real<void (*)(void*, int)>("snd_seq_client_info_set_client"))
        setClient(info, kClientId);
    return 0;
}

// The walks over clients, ports and subscribers end at once.
STANDIN_EXPORT int snd_seq_query_next_client(void*, void*) {
    return -ENOENT;
}
STANDIN_EXPORT int snd_seq_query_next_port(void*, void*) {
    return -ENOENT;
}
STANDIN_EXPORT int snd_seq_query_port_subscribers(void*, void*) {
    return -ENOENT;
}

STANDIN_EXPORT int snd_seq_subscribe_port(void*, void*) {
    return 0;
}
STANDIN_EXPORT int snd_seq_unsubscribe_port(void*, void*) {
    return 0;
}

// --- the queue: granted, standing at its start ------------------------------

STANDIN_EXPORT int snd_seq_alloc_queue(void* handle) {
    Sequencer* sequencer = sequencerOf(handle);
    return sequencer ? sequencer->nextQueue++ : -EINVAL;
}
STANDIN_EXPORT int snd_seq_free_queue(void*, int) {
    return 0;
}
STANDIN_EXPORT int snd_seq_control_queue(void*, int, int, int, void*) {
    return 0;
}
STANDIN_EXPORT int snd_seq_get_queue_status(void*, int, void* status) {
    clearStructure(status, "snd_seq_queue_status_sizeof");
    return 0;
}
STANDIN_EXPORT int snd_seq_get_queue_tempo(void*, int, void* tempo) {
    clearStructure(tempo, "snd_seq_queue_tempo_sizeof");
    return 0;
}
STANDIN_EXPORT int snd_seq_set_queue_tempo(void*, int, void*) {
    return 0;
}
STANDIN_EXPORT int snd_seq_set_queue_timer(void*, int, void*) {
    return 0;
}

// --- events: sent into nothing, none arriving ---------------------------------

STANDIN_EXPORT int snd_seq_event_output(void*, void*) {
    return 0;
}
STANDIN_EXPORT int snd_seq_event_output_direct(void*, void*) {
    return 0;
}
STANDIN_EXPORT int snd_seq_drain_output(void*) {
    return 0;
}
STANDIN_EXPORT int snd_seq_drop_output(void*) {
    return 0;
}
STANDIN_EXPORT int snd_seq_drop_input(void*) {
    return 0;
}
STANDIN_EXPORT int snd_seq_remove_events(void*, void*) {
    return 0;
}
STANDIN_EXPORT int snd_seq_event_input_pending(void*, int) {
    return 0;
}
STANDIN_EXPORT int snd_seq_event_input(void*, void** event) {
    if (event) *event = nullptr;
    return -EAGAIN;
}

// --- timers: none --------------------------------------------------------------

STANDIN_EXPORT int snd_timer_open(void** handle, const char*, int) {
    if (handle) *handle = nullptr;
    return -ENODEV;
}
STANDIN_EXPORT int snd_timer_close(void*) {
    return 0;
}
STANDIN_EXPORT int snd_timer_info(void*, void* info) {
    clearStructure(info, "snd_timer_info_sizeof");
    return -ENODEV;
}

namespace {
int timerQueryHandle;  // the one query handle: its address is all it is
}  // namespace

STANDIN_EXPORT int snd_timer_query_open(void** handle, const char*, int) {
    if (!handle) return -EINVAL;
    *handle = &timerQueryHandle;
    return 0;
}
STANDIN_EXPORT int snd_timer_query_close(void*) {
    return 0;
}
// The walk ends at once: the class "none" (-1) marks its end.
STANDIN_EXPORT int snd_timer_query_next_device(void*, void* id) {
    if (const auto setClass = real<void (*)(void*, int)>("snd_timer_id_set_class"))
        setClass(id, -1);
    return 0;
}
