// A program for the tests that stop programs: it runs until it is killed.
// Started with "-stop", as a service is asked to stop, it appends its
// process id to "<its own file>.stops" and ends, or, when
// "<its own file>.hang" exists, waits until it is killed.

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "-stop") == 0) {
        char image[PATH_MAX];
        const ssize_t length = ::readlink("/proc/self/exe", image, sizeof image - 1);
        if (length <= 0) return 2;
        image[length] = '\0';
        const std::string self = image;
        {
            std::ofstream stops(self + ".stops", std::ios::app);
            stops << ::getpid() << "\n";
        }
        if (::access((self + ".hang").c_str(), F_OK) != 0) return 0;
    }
    for (;;) ::pause();
}
