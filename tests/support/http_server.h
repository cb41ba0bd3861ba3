#pragma once

#include <arpa/inet.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <map>
#include <string>
#include <vector>

#include "platform/glib_ptr.h"
#include "platform/unique_fd.h"

namespace mrv::test {

/// A real HTTP server on 127.0.0.1 served by the test's own main loop.
/// Paths without a response get 404 with an HTML body.
class TestHttpServer {
public:
    struct Response {
        unsigned status = 200;
        std::string body;
        std::string contentType = "application/json";
    };
    /// A request as it arrived: the path and the query (without "?").
    struct Request {
        std::string path;
        std::string query;
    };

    TestHttpServer()
        : m_server(GRef<SoupServer>::adopt(soup_server_new(nullptr, nullptr)))
    {
        soup_server_add_handler(m_server.get(), nullptr, &TestHttpServer::handle, this, nullptr);
        GErrorPtr error;
        if (!soup_server_listen_local(m_server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, GErrorOut(error)))
            return;
        GSList* uris = soup_server_get_uris(m_server.get());
        if (uris)
            m_port = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~TestHttpServer() { soup_server_disconnect(m_server.get()); }
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    /// "http://127.0.0.1:<port>"; the port is 0 when listening failed.
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int port() const { return m_port; }

    void set(const std::string& path, Response r) { m_responses[path] = std::move(r); }

    std::vector<Request> requests;

private:
    static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data)
    {
        auto* self = static_cast<TestHttpServer*>(data);
        GUri* uri = soup_server_message_get_uri(msg);
        const char* query = g_uri_get_query(uri);
        self->requests.push_back({ path, query ? query : "" });
        auto it = self->m_responses.find(path);
        Response r = it != self->m_responses.end()
            ? it->second
            : Response { 404, "<html><body><h1>404 Not Found</h1></body></html>", "text/html" };
        soup_server_message_set_status(msg, r.status, nullptr);
        soup_server_message_set_response(msg, r.contentType.c_str(), SOUP_MEMORY_COPY, r.body.data(), r.body.size());
    }

    GRef<SoupServer> m_server;
    int m_port = 0;
    std::map<std::string, Response> m_responses;
};

/// A port on 127.0.0.1 where nothing listens: connections to it are refused.
inline int closedPort()
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
        || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

} // namespace mrv::test
