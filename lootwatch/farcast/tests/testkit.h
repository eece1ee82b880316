#pragma once
// Loopback helpers of the farcast tests and benchmark: a raw HTTP client, a TLS server with a
// certificate made for the test, and fake tunnel clients.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <thread>

namespace httplib {
class SSLServer;
}

namespace testkit {

// Connects to 127.0.0.1:port, sends `request`, reads until the server closes. Empty on failure.
QByteArray raw_exchange(int port, const QByteArray& request, int timeout_ms = 15000);
// A socket connected to 127.0.0.1:port, or -1.
int connect_loopback(int port);
// Reads until the peer closes or `timeout_ms` passes.
QByteArray read_all(int fd, int timeout_ms = 15000);

struct Answer {
    QByteArray status_line;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool valid = false;

    int status() const;
    QByteArray header(const QByteArray& name) const;
    QList<QByteArray> header_names() const;
};
Answer parse_answer(const QByteArray& raw);

// A GET request line with an HTTP/1.1 head, and extra header lines.
QByteArray get_request(const QByteArray& target, const QList<QByteArray>& header_lines = {});

// A listening TCP socket on 127.0.0.1:port (no address reuse), or -1.
int occupy_port(int port);
// A base port with `count` free ports after it.
int free_port_range(int count);

// A self-signed certificate for 127.0.0.1 and localhost, written as PEM files into `dir`.
struct TestCert {
    QString cert_path;
    QString key_path;
};
TestCert make_test_cert(const QString& dir);

// An HTTPS server on 127.0.0.1 with the test certificate; handlers are added through `server()`.
class TlsServer {
public:
    explicit TlsServer(const TestCert& cert);
    ~TlsServer();
    httplib::SSLServer& server() { return *m_server; }
    int port() const { return m_port; }
    QString url(const QString& path) const;
    void start();

private:
    std::unique_ptr<httplib::SSLServer> m_server;
    int m_port = -1;
    std::thread m_thread;
};

// Lower-case hex SHA-256 of a file or of bytes.
QString sha256_file(const QString& path);
QString sha256_bytes(const QByteArray& data);

// Writes an executable shell script padded past the client size limit; returns its SHA-256.
QString write_fake_client(const QString& path, const QString& body);

// Shell lines for fake clients.
QString sh_quote(const QString& text);
QString sh_log(const QString& line);       // one line to the error stream
QString sh_wait_file(const QString& path); // waits until the file exists
QString sh_stay();                         // keeps running until ended

} // namespace testkit
