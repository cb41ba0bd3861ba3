#include "lsp/lsp_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "lsp/lsp_trace.h"
#include "platform/child_process.h"

namespace mrv {

using Json = nlohmann::json;

namespace {

constexpr size_t kReadChunk = 64 * 1024;

Json parse(std::string_view text)
{
    return Json::parse(text, nullptr, false);
}

std::string dump(const Json& j)
{
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

/// Byte offset of an LSP position (line, UTF-16 unit) in `text`; a position past the end
/// of its line means the line's end, past the last line the text's end.
size_t offsetOf(std::string_view text, int64_t line, int64_t character)
{
    size_t at = 0;
    for (int64_t l = 0; l < line; ++l) {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos)
            return text.size();
        at = nl + 1;
    }
    int64_t units = 0;
    while (at < text.size() && text[at] != '\n' && units < character) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        units += len == 4 ? 2 : 1;
        at += len;
    }
    // A "\r" before the line's end belongs to the line break.
    if (at < text.size() && text[at] == '\n' && at > 0 && text[at - 1] == '\r' && units < character)
        --at;
    return std::min(at, text.size());
}

} // namespace

std::optional<std::string> applyLspChange(std::string_view text, const std::string& changeJson)
{
    Json change = parse(changeJson);
    if (!change.is_object() || !change.contains("text") || !change["text"].is_string())
        return std::nullopt;
    const std::string& insert = change["text"].get_ref<const std::string&>();
    auto range = change.find("range");
    if (range == change.end())
        return insert;
    try {
        const Json& s = range->at("start");
        const Json& e = range->at("end");
        size_t from = offsetOf(text, s.at("line").get<int64_t>(), s.at("character").get<int64_t>());
        size_t to = offsetOf(text, e.at("line").get<int64_t>(), e.at("character").get<int64_t>());
        if (to < from)
            return std::nullopt;
        std::string out;
        out.reserve(text.size() - (to - from) + insert.size());
        out.append(text.substr(0, from)).append(insert).append(text.substr(to));
        return out;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

void LspReplay::fromPage(std::string_view json)
{
    Json m = parse(json);
    if (!m.is_object())
        return;
    auto method = m.find("method");
    if (method == m.end() || !method->is_string()) {
        return; // an answer to one of the server's requests: nothing to keep
    }
    const std::string& name = method->get_ref<const std::string&>();
    if (auto id = m.find("id"); id != m.end())
        m_pending.insert(dump(*id));
    const Json params = m.value("params", Json::object());
    try {
        if (name == "initialize") {
            m_initParams = dump(params);
        } else if (name == "initialized") {
            m_initialized = true;
        } else if (name == "textDocument/didOpen") {
            const Json& d = params.at("textDocument");
            m_docs[d.at("uri").get<std::string>()] = Doc { d.value("languageId", std::string("cpp")),
                d.value("version", int64_t(0)), d.at("text").get<std::string>() };
        } else if (name == "textDocument/didChange") {
            const Json& d = params.at("textDocument");
            auto doc = m_docs.find(d.at("uri").get<std::string>());
            if (doc == m_docs.end())
                return;
            for (const Json& change : params.at("contentChanges")) {
                auto next = applyLspChange(doc->second.text, dump(change));
                if (!next) {
                    // The page and the server disagree now; a replay would be wrong too.
                    m_docs.erase(doc);
                    return;
                }
                doc->second.text = std::move(*next);
            }
            doc->second.version = d.value("version", doc->second.version);
        } else if (name == "textDocument/didClose") {
            m_docs.erase(params.at("textDocument").at("uri").get<std::string>());
        }
    } catch (const Json::exception&) {
    }
}

bool LspReplay::fromServer(std::string_view json)
{
    Json m = parse(json);
    if (!m.is_object() || m.contains("method"))
        return true;
    auto id = m.find("id");
    if (id == m.end())
        return true;
    std::string key = dump(*id);
    if (m_ownIds.erase(key))
        return false;
    m_pending.erase(key);
    return true;
}

std::vector<std::string> LspReplay::replay()
{
    std::vector<std::string> out;
    if (!m_initParams)
        return out;
    std::string id = "\"mrv-replay-" + std::to_string(++m_replays) + "\"";
    m_ownIds.insert(id);
    out.push_back("{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"initialize\",\"params\":" + *m_initParams + "}");
    if (m_initialized)
        out.push_back(R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
    for (const auto& [uri, doc] : m_docs) {
        Json open = { { "jsonrpc", "2.0" }, { "method", "textDocument/didOpen" },
            { "params",
                { { "textDocument",
                    { { "uri", uri }, { "languageId", doc.languageId }, { "version", doc.version },
                        { "text", doc.text } } } } } };
        out.push_back(dump(open));
    }
    return out;
}

std::vector<std::string> LspReplay::abandon()
{
    std::vector<std::string> out;
    for (const std::string& id : m_pending) {
        out.push_back("{\"jsonrpc\":\"2.0\",\"id\":" + id
            + ",\"error\":{\"code\":-32603,\"message\":\"the language server ended; it is starting again\"}}");
    }
    m_pending.clear();
    return out;
}

struct LspSession::Child {
    ChildHandle process;
    UniqueFd in; ///< the server's standard input (our end, non-blocking)
    UniqueFd out; ///< the server's standard output (our end, non-blocking)

    /// Terminate to the group (the server may run helpers), the grace period, then kill;
    /// a server stuck in the kernel holds the caller at most kReapAfterKill after that.
    void end() { process.stop(kLspKillGrace); }
};

LspSession::LspSession(LspLaunch launch, MessageFn onMessage, EndedFn onEnded)
    : m_launch(std::move(launch))
    , m_onMessage(std::move(onMessage))
    , m_onEnded(std::move(onEnded))
{
}

LspSession::~LspSession()
{
    stop();
}

std::optional<std::string> LspSession::spawn()
{
    Pipe in, out;
    for (int e : { in.open(), out.open() }) {
        if (e)
            return std::string(std::strerror(e));
    }
    SpawnSpec spec;
    spec.exe = m_launch.exe;
    spec.args = m_launch.args;
    UniqueFd serverLog;
    if (const auto& trace = lspTracePath()) {
        // The server's own timings beside the trace's.
        std::erase(spec.args, "--log=error");
        spec.args.push_back("--log=verbose");
        serverLog = UniqueFd(::open((*trace + ".server").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        spec.stderrFd = serverLog.get();
    }
    if (!m_launch.cwd.empty())
        spec.cwd = m_launch.cwd;
    spec.env = m_launch.env;
    spec.stdinFd = in.read.get();
    spec.stdoutFd = out.write.get();
    spec.newProcessGroup = true;
    // Its work is what a keystroke waits for: it must not share the page's processor time.
    spec.newSession = true;
    // Outlives the thread that asked for it, never the program.
    spec.endWith = SpawnSpec::EndWith::Program;
    SpawnResult r = spawnChild(spec);
    if (r.pid <= 0)
        return std::string(std::strerror(r.error));
    auto child = std::make_unique<Child>();
    child->process = ChildHandle(std::move(r));
    child->in = std::move(in.write);
    child->out = std::move(out.read);
    for (int fd : { child->in.get(), child->out.get() })
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_child = std::move(child);
    return std::nullopt;
}

std::optional<std::string> LspSession::start()
{
    std::lock_guard lock(m_lock);
    if (m_child || m_stopping)
        return std::string("already started");
    if (int e = m_wake.open())
        return std::string(std::strerror(e));
    // Drained without waiting, and a full wake pipe already says all it can.
    for (int fd : { m_wake.read.get(), m_wake.write.get() })
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (auto error = spawn())
        return error;
    try {
        m_thread = std::thread([this] { loop(); });
    } catch (const std::system_error& e) {
        m_child->end();
        m_child.reset();
        return std::string(e.what());
    }
    return std::nullopt;
}

std::optional<std::string> LspSession::send(std::string json)
{
    if (json.size() > kLspMaxMessage)
        return std::string("message larger than 16 MiB");
    {
        std::lock_guard lock(m_lock);
        if (m_stopping || !m_child)
            return std::string("not running");
        if (m_queued.size() + json.size() > kLspMaxQueued)
            return std::string("too many messages waiting for the server");
        m_replay.fromPage(json);
        m_queued += lspFrame(json);
    }
    lspTrace("queued", json);
    wake();
    return std::nullopt;
}

void LspSession::wake()
{
    char one = 1;
    ssize_t ignored = ::write(m_wake.write.get(), &one, 1);
    (void)ignored;
}

void LspSession::stop()
{
    {
        std::lock_guard lock(m_lock);
        if (m_stopping)
            return;
        m_stopping = true;
    }
    if (m_thread.joinable()) {
        wake();
        m_thread.join();
    }
    std::lock_guard lock(m_lock);
    if (m_child)
        m_child->end();
    m_child.reset();
}

pid_t LspSession::pid() const
{
    std::lock_guard lock(m_lock);
    return m_child && !m_child->process.reaped() ? m_child->process.pid() : -1;
}

int LspSession::restarts() const
{
    std::lock_guard lock(m_lock);
    return m_restarts;
}

void LspSession::loop()
{
    // A write to an ended server raises SIGPIPE, which would end the program; on this
    // thread it stays blocked and the write fails with EPIPE instead.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);

    std::vector<char> chunk(kReadChunk);
    std::vector<std::string> messages;
    for (;;) {
        int inFd, outFd;
        bool wantWrite;
        {
            std::lock_guard lock(m_lock);
            if (m_stopping || !m_child)
                return;
            // Only this thread replaces the child, so its descriptors stay valid below.
            inFd = m_child->in.get();
            outFd = m_child->out.get();
            wantWrite = !m_queued.empty() && inFd >= 0;
        }
        pollfd fds[3]
            = { { outFd, POLLIN, 0 }, { m_wake.read.get(), POLLIN, 0 }, { wantWrite ? inFd : -1, POLLOUT, 0 } };
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents) {
            char drain[64];
            while (::read(m_wake.read.get(), drain, sizeof drain) > 0) { }
        }
        if (fds[2].revents) {
            std::lock_guard lock(m_lock);
            ssize_t n = ::write(inFd, m_queued.data(), m_queued.size());
            if (n > 0) {
                m_queued.erase(0, static_cast<size_t>(n));
                lspTrace("wrote", std::to_string(n) + " left " + std::to_string(m_queued.size()));
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                // The server closed its input: its output ends too, and that restarts it.
                m_queued.clear();
                m_child->in.reset();
                timespec zero {};
                while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) { }
            }
        }
        if (fds[0].revents) {
            ssize_t n = ::read(outFd, chunk.data(), chunk.size());
            if (n > 0) {
                messages.clear();
                m_reader.feed(std::string_view(chunk.data(), static_cast<size_t>(n)), messages);
                for (std::string& m : messages) {
                    bool forPage;
                    {
                        std::lock_guard lock(m_lock);
                        forPage = m_replay.fromServer(m);
                    }
                    if (forPage) {
                        lspTrace("read", m);
                        m_onMessage(std::move(m));
                    }
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                ended();
            }
        }
    }
}

void LspSession::ended()
{
    std::vector<std::string> answers;
    std::unique_ptr<Child> old;
    bool restarted = false;
    bool stopping;
    {
        // The new server is started under the lock, so every page message goes either
        // into the replay state before it starts or to it afterwards.
        std::lock_guard lock(m_lock);
        old = std::move(m_child);
        // A frame cut off halfway is no use to anyone; what was in it is in the replay.
        m_queued.clear();
        m_reader = LspFrameReader();
        stopping = m_stopping;
        if (!stopping) {
            answers = m_replay.abandon();
            auto now = std::chrono::steady_clock::now();
            std::erase_if(m_restartTimes, [&](auto t) { return now - t > kLspRestartWindow; });
            if (static_cast<int>(m_restartTimes.size()) < kLspMaxRestarts && !spawn()) {
                m_restartTimes.push_back(now);
                ++m_restarts;
                for (const std::string& m : m_replay.replay())
                    m_queued += lspFrame(m);
                restarted = true;
            }
        }
    }
    // Outside the lock: the grace period must not hold up the page's sends.
    old->end();
    if (stopping)
        return;
    for (std::string& a : answers)
        m_onMessage(std::move(a));
    if (!restarted && m_onEnded)
        m_onEnded();
}

} // namespace mrv
