#include "platform/limits.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

namespace platform {
namespace {

// The address space a run takes beyond what start-up has mapped: the terminal library and
// its terminal description, five threads' stacks, the heap. dro-sim runs its readout in
// 12 MB of address space all told with one arena and the stacks below; this is twice
// what it maps after start-up.
constexpr std::size_t room_needed = 8u << 20;
// Descriptors open at once at the most: standard input, output and error, the wake pipe,
// the jog link's socket, its eventfd, its spare and its watcher's pipe, the web server's
// socket and wake, and a save's folder, file and temporary file (dro-sim --web 0 loads and
// saves both settings files under ulimit -n 13), one over.
constexpr rlim_t descriptors_needed = 14;
constexpr std::size_t thread_stack = 1u << 20;

bool limited(int resource, rlim_t& value) {
    rlimit r{};
    if (::getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return false;
    value = r.rlim_cur;
    return true;
}

std::string memory_note() {
    rlim_t v = 0;
    return limited(RLIMIT_AS, v) ? " (the memory limit, ulimit -v, is " + std::to_string(v / 1024) + " kB)" : "";
}

std::string files_note() {
    rlim_t v = 0;
    return limited(RLIMIT_NOFILE, v) ? " (the open files limit, ulimit -n, is " + std::to_string(v) + ")" : "";
}

}  // namespace

std::string limit_note(int err) {
    if (err == ENOMEM || err == EAGAIN) return memory_note();
    if (err == EMFILE) return files_note();
    return "";
}

bool room_to_run(std::string& why) {
    rlim_t v = 0;
    if (limited(RLIMIT_AS, v)) {
        // Under a memory limit every thread's own arena (64 MB of address space each) and
        // 8 MB stack would take most of it.
        ::mallopt(M_ARENA_MAX, 1);
        pthread_attr_t attr;
        if (::pthread_attr_init(&attr) == 0) {
            ::pthread_attr_setstacksize(&attr, thread_stack);
            ::pthread_setattr_default_np(&attr);
            ::pthread_attr_destroy(&attr);
        }
        void* room = ::mmap(nullptr, room_needed, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (room == MAP_FAILED) {
            why = "not enough memory to run" + memory_note() + "; it needs about " +
                  std::to_string(room_needed >> 20) + " MB more than it has at start";
            return false;
        }
        ::munmap(room, room_needed);
    }
    if (limited(RLIMIT_NOFILE, v)) {
        // The descriptors already open count against the limit too.
        long open_now = 0;
        for (int fd = 0; fd < int(v) && fd < 4096; ++fd)
            if (::fcntl(fd, F_GETFD) != -1) ++open_now;
        if (v < descriptors_needed + rlim_t(open_now > 3 ? open_now - 3 : 0)) {
            why = "too few open files allowed" + files_note() + "; it needs " + std::to_string(descriptors_needed);
            return false;
        }
    }
    return true;
}

std::string start_failure_text(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "out of memory" + memory_note();
    if (const auto* s = dynamic_cast<const std::system_error*>(&e)) {
        const int err = s->code().value();
        return std::string(s->what()) + limit_note(err);
    }
    return e.what();
}

}  // namespace platform
