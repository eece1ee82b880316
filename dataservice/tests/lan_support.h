// What the LAN tests and benchmarks share: a free loopback port and the network settings file of a
// data folder.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lantest {

// A loopback port that was free a moment ago (SOCK_STREAM or SOCK_DGRAM).
inline int free_port(int type) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline bool write_settings(const QString& dir, const QByteArray& json) {
    QDir().mkpath(dir);
    QFile f(dir + QStringLiteral("/ag_ayarlari.json"));
    return f.open(QIODevice::WriteOnly) && f.write(json) == json.size();
}

} // namespace lantest
