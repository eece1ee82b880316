#pragma once
// A lean loopback HTTP client for the benchmarks that time our servers beside nginx: the request's
// bytes as they are, the answer's head kept and its body counted, not kept, so that the client
// costs the same whoever answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace bench {

// A connected socket to 127.0.0.1:`port`, or -1.
inline int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Sends `request` on `fd` and reads its answer; false when it did not come whole or is no 200.
// `head` gets the answer's head, *body_bytes the size of its body.
inline bool exchange(int fd, const std::string& request, std::string& head, size_t* body_bytes = nullptr) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return false;
    head.clear();
    size_t head_end = std::string::npos;
    size_t need = 0;
    size_t body = 0;
    static thread_local std::vector<char> chunk(256 * 1024);
    for (;;) {
        if (head_end != std::string::npos && body >= need) {
            if (body_bytes) *body_bytes = body;
            return head.compare(9, 3, "200") == 0;
        }
        const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (n <= 0) return false;
        if (head_end != std::string::npos) {
            body += size_t(n);
            continue;
        }
        head.append(chunk.data(), size_t(n));
        head_end = head.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        const size_t at = head.find("Content-Length: ");
        if (at == std::string::npos || at > head_end) return false;
        need = std::stoul(head.substr(at + 16));
        body = head.size() - head_end - 4;
        head.resize(head_end + 4);
    }
}

// One exchange on a connection of its own.
inline bool exchange_once(int port, const std::string& request, size_t* body_bytes = nullptr) {
    const int fd = connect_to(port);
    if (fd < 0) return false;
    std::string head;
    const bool ok = exchange(fd, request, head, body_bytes);
    ::close(fd);
    return ok;
}

} // namespace bench
