// Stands in for a Discord client in the process table. It runs until killed, and is killed with
// the process that started it (argument: that process's id), so a test that dies leaves no
// "Discord" behind to confuse the next one.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

int main(int argc, char* argv[]) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc < 2 || getppid() != static_cast<pid_t>(std::atoi(argv[1]))) return 1;
    for (;;) pause();
}
