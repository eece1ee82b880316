#pragma once
// The bodies of the HTTP front: character classes of HTTP, the reader of chunked request bodies,
// and the gzip of large answers.
#include <QByteArray>
#include <QByteArrayView>

#include <cstring>

namespace dataservice::detail {

// Character classes of HTTP, in ASCII whatever the locale.
inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

inline bool is_alnum(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool is_unreserved(char c) {
    return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline bool is_tchar(char c) {
    return is_alnum(c) || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

inline bool is_token(QByteArrayView t) {
    if (t.isEmpty()) return false;
    for (char c : t)
        if (!is_tchar(c)) return false;
    return true;
}

inline QByteArrayView trim_blanks(QByteArrayView v) {
    while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t'))
        v = v.sliced(1);
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t'))
        v.chop(1);
    return v;
}

// Reads a chunked body as it arrives, counting its payload against the cap.
class ChunkReader {
public:
    enum Result { More, Done, Bad, TooLarge };

    // Consumes from [p, p + n), appends the payload to *out and sets *used.
    Result feed(const char* p, qsizetype n, qsizetype* used, QByteArray* out, qint64 cap);

private:
    enum class State { Size, Data, DataEnd, DataEndLf, Trailer, Finished };

    Result size_line(QByteArray* out, qint64 cap);
    Result trailer_line();

    State m_state = State::Size;
    QByteArray m_line;
    qint64 m_left = 0;
    qint64 m_trailer_bytes = 0;
};

// gzip (RFC 1952) of an answer; parts of a large body are deflated on threads of their own.
// Empty when zlib fails.
QByteArray gzip(const QByteArray& in);

} // namespace dataservice::detail
