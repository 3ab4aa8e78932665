#pragma once
// LoopbackHttpClient: one blocking keep-alive HTTP/1.1 connection on loopback, as lean as a
// client can be, so that what a host benchmark measures is the served side and not a client
// library's own steps. Used by the service host and table service benchmarks alike.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>

class LoopbackHttpClient {
public:
    explicit LoopbackHttpClient(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (m_fd >= 0)
                ::close(m_fd);
            throw std::runtime_error("no connection");
        }
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~LoopbackHttpClient() { ::close(m_fd); }
    LoopbackHttpClient(const LoopbackHttpClient&) = delete;
    LoopbackHttpClient& operator=(const LoopbackHttpClient&) = delete;

    // Sends the whole request and reads the whole answer (its length from Content-Length);
    // the answer's body.
    std::string call(const std::string& request)
    {
        for (size_t sent = 0; sent < request.size();) {
            const ssize_t n = ::send(m_fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("send failed");
            sent += size_t(n);
        }
        size_t headEnd = std::string::npos;
        size_t length = 0;
        for (;;) {
            if (headEnd == std::string::npos) {
                headEnd = m_buffer.find("\r\n\r\n");
                if (headEnd != std::string::npos)
                    length = contentLength(m_buffer.substr(0, headEnd));
            }
            if (headEnd != std::string::npos && m_buffer.size() >= headEnd + 4 + length) {
                std::string body = m_buffer.substr(headEnd + 4, length);
                m_buffer.erase(0, headEnd + 4 + length);
                return body;
            }
            char chunk[65536];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                throw std::runtime_error("connection closed");
            m_buffer.append(chunk, size_t(n));
        }
    }

    static std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

    static std::string post(const std::string& path, const std::string& body)
    {
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
    }

private:
    static size_t contentLength(std::string head)
    {
        for (char& c : head)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        const size_t at = head.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
    }

    int m_fd = -1;
    std::string m_buffer;
};
