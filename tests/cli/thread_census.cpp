// Preloaded into the quillmere binary by threads_promises_test.cpp: keeps count of the threads
// the process holds (created and not yet joined) and, when the process exits, writes the
// largest count to the file named by QUILLMERE_THREAD_CENSUS.
//
// A detached thread is not counted (the one that waits for interrupt signals is detached at
// once, and those that open a file's header under a time limit are created detached; neither
// renders anything). The count is sampled before each create and each join, so the
// moment between creating a thread and detaching it never shows, and a thread that has
// finished its work still counts until it is joined: the figure does not depend on how the
// threads happen to be scheduled.
#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

pthread_mutex_t censusLock = PTHREAD_MUTEX_INITIALIZER;
int held = 1;  // the main thread
int most = 1;

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

void change(int by, bool sample) {
    pthread_mutex_lock(&censusLock);
    if (sample) most = std::max(most, held);
    held += by;
    pthread_mutex_unlock(&censusLock);
}

__attribute__((destructor)) void writeCensus() {
    const char* path = std::getenv("QUILLMERE_THREAD_CENSUS");
    if (path == nullptr) return;
    change(0, true);
    if (std::FILE* file = std::fopen(path, "w")) {
        std::fprintf(file, "%d\n", most);
        std::fclose(file);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread,
                                                                     const pthread_attr_t* attr,
                                                                     void* (*routine)(void*),
                                                                     void* arg) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create create = next<Create>("pthread_create");
    int state = PTHREAD_CREATE_JOINABLE;
    if (attr != nullptr) ::pthread_attr_getdetachstate(attr, &state);
    const int counted = state == PTHREAD_CREATE_DETACHED ? 0 : 1;
    change(counted, true);
    const int result = create(thread, attr, routine, arg);
    if (result != 0) change(-counted, false);
    return result;
}

extern "C" __attribute__((visibility("default"))) int pthread_join(pthread_t thread, void** value) {
    using Join = int (*)(pthread_t, void**);
    static const Join join = next<Join>("pthread_join");
    change(0, true);
    const int result = join(thread, value);
    if (result == 0) change(-1, false);
    return result;
}

extern "C" __attribute__((visibility("default"))) int pthread_detach(pthread_t thread) {
    using Detach = int (*)(pthread_t);
    static const Detach detach = next<Detach>("pthread_detach");
    const int result = detach(thread);
    if (result == 0) change(-1, false);
    return result;
}
