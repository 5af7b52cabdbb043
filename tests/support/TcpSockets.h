/*
 * Walks a process's descriptor list under /proc, makes a local duplicate of each socket found
 * there and asks the duplicate for its protocol, ports and TCP_NODELAY. Only IPv4 TCP sockets that
 * have a peer are reported. The result is all or nothing: one descriptor that cannot be duplicated
 * empties it and sets error.
 */
#pragma once

// The connected TCP sockets of a process (this one, or a child of it, read through pidfd_getfd)
// with their ports and whether each sends small segments at once (TCP_NODELAY).

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct TcpSocket {
    int localPort = 0;
    int peerPort = 0;
    bool noDelay = false;
};

// Empty with `error` set when the process's descriptors cannot be read.
inline std::vector<TcpSocket> connectedTcpSockets(pid_t pid, std::string& error) {
    std::vector<TcpSocket> found;
    const bool self = pid == getpid();
    const int pidFd = self ? -1 : static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (!self && pidFd < 0) {
        error = std::string("pidfd_open: ") + std::strerror(errno);
        return found;
    }
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(dir.c_str());
    if (!fds) error = "cannot list " + dir;
    while (const dirent* entry = fds ? readdir(fds) : nullptr) {
        char target[64] = {};
        const std::string link = dir + "/" + entry->d_name;
        // readlink adds no terminator, so the zeroed buffer keeps one byte spare. Entries that are
        // not links, such as the dot entries, fail here and are skipped.
        if (readlink(link.c_str(), target, sizeof target - 1) <= 0 || std::strncmp(target, "socket:", 7) != 0) continue;
        const int theirs = std::atoi(entry->d_name);
        // The duplicate refers to the same open socket, so the options read from it are those its
        // owner set, and closing it later leaves the owner's descriptor open.
        const int fd = self ? fcntl(theirs, F_DUPFD_CLOEXEC, 0) : static_cast<int>(syscall(SYS_pidfd_getfd, pidFd, theirs, 0));
        if (fd < 0) {
            error = std::string("pidfd_getfd: ") + std::strerror(errno);
            break;
        }
        int protocol = 0, noDelay = 0;
        socklen_t size = sizeof protocol;
        sockaddr_in local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        // getpeername fails on a listening or unconnected socket, which keeps those out.
        if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) == 0 && protocol == IPPROTO_TCP &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 && local.sin_family == AF_INET &&
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0) {
            size = sizeof noDelay;
            getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size);
            found.push_back({ntohs(local.sin_port), ntohs(peer.sin_port), noDelay != 0});
        }
        close(fd);
    }
    if (fds) closedir(fds);
    if (pidFd >= 0) close(pidFd);
    if (!error.empty()) found.clear();
    return found;
}
