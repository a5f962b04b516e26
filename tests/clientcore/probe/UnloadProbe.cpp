// Loads the client core library, signs in through it (which starts the transport's threads),
// unloads it, and does so again: the library ends the threads it started before it goes, so
// the process is left with its own thread only, and no thread runs on in unloaded code or frees
// the transport's globals a second time. Exit code 0; 2 with the threads left on standard error,
// 3 when the library cannot be loaded.
//
//   clientcore_unload_probe LIBRARY   (the peer service as PEERVANE_* name it)

#include <dirent.h>
#include <dlfcn.h>

#include <cstdio>

namespace {

using Login = int (*)(const char*, const char*, const char*, char*, int*);

int threadCount()
{
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(tasks);
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 3;
    static char reply[65536];
    for (int round = 1; round <= 3; ++round) {
        void* core = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        const Login login = core ? reinterpret_cast<Login>(dlsym(core, "Client_UserLogin")) : nullptr;
        if (!login) {
            std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
            return 3;
        }
        int length = 0;
        const int signedIn = login("unload@example.invalid", "pw", "", reply, &length);
        dlclose(core);
        const int threads = threadCount();
        std::printf("round %d: signed in %d, threads %d\n", round, signedIn == 0, threads);
        if (threads != 1) {
            std::fprintf(stderr, "round %d: %d threads left after the library was unloaded\n", round, threads);
            return 2;
        }
    }
    return 0;
}
