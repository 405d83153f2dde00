/*
 * Provides the helpers the server tests use: a cross-process lock on the shared database servers,
 * loopback ports that refuse or never answer, and a Python GraphQL server started as a child
 * process and queried over HTTP with libcurl. hold_databases takes an exclusive flock on a file in
 * the folder named by ORV_TEST_SERVERS_DIR. It appends, once per process, a gtest listener that
 * closes that file at every test's end, so each hold lasts one test. GraphqlServer forks the
 * interpreter with pipes on its stdin and stdout and learns the port from a first "PORT n" line.
 * On destruction it closes stdin and waits for the child, killing it if it lingers.
 */
#include "access_servers.hpp"

#include "serde/codec.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace orv::ledra::testing {
namespace {

// Port 0 lets the kernel pick a free loopback port, read back through getsockname into `port`;
// returns -1 when socket creation or bind fails.
int bound_socket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// The lock file of the servers' folder while this process holds it, else -1.
int held_databases = -1;

// Runs after every test, so a lock taken by hold_databases lasts until the end of the test that
// asked for it and no longer.
class ReleaseDatabases final : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (held_databases >= 0) ::close(held_databases);  // closing it lets the lock go
        held_databases = -1;
    }
};

}  // namespace

void hold_databases() {
    const char* dir = std::getenv("ORV_TEST_SERVERS_DIR");
    // Skips when this test already holds the lock, since a second open and flock would wait on
    // this process's own hold. Also skips when no servers folder is set, and in a death test's
    // child, whose parent already holds the lock.
    if (held_databases >= 0 || !dir || !GTEST_FLAG_GET(internal_run_death_test).empty()) return;
    // A function-local static is initialised once per process, so the listener is appended once
    // however many tests call this.
    static const bool listening = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new ReleaseDatabases);
        return true;
    }();
    (void)listening;
    const std::string path = std::string(dir) + "/databases.lock";
    // O_CREAT lets whichever process of the run comes first create the lock file.
    held_databases = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (held_databases >= 0) {
        // flock with LOCK_EX waits until every other holder has closed its descriptor; only an
        // interrupting signal makes it try again.
        while (::flock(held_databases, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

int closed_port() {
    int port = 0;
    const int fd = bound_socket(port);
    // Nothing ever listened on the port, so connections to it find no listener; returns 0 when
    // binding failed.
    if (fd >= 0) ::close(fd);
    return port;
}

SilentListener::SilentListener() {
    fd_ = bound_socket(port_);
    // With a backlog but no accept, the kernel queues completed connections and nothing is ever
    // sent back, so a client waits until its own timeout.
    if (fd_ >= 0) ::listen(fd_, 16);
}

SilentListener::~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
}

GraphqlServer::GraphqlServer(const std::string& rows_file) {
    std::string python = ".venv/bin/python";
    if (const char* p = std::getenv("ORV_TEST_PYTHON")) python = p;
    // Falls back to python3 on PATH (execlp searches it) whenever the chosen path, including one
    // from ORV_TEST_PYTHON, does not exist.
    if (!std::filesystem::exists(python)) python = "python3";
    int in[2], out[2];
    // On failure the object stays at pid_ -1 and port_ 0, which port() reports as not started.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    // Taken before fork so the child can tell whether its parent already died before the death
    // signal was armed.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The server goes when the test process goes, whatever way it ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal only covers a parent that dies from now on; a changed parent pid means
        // it is already gone.
        if (getppid() != parent) _exit(1);
        if (rows_file.empty())
            execlp(python.c_str(), python.c_str(), "tests/servers/graphql_server.py", nullptr);
        else
            execlp(python.c_str(), python.c_str(), "tests/servers/graphql_server.py", rows_file.c_str(), nullptr);
        // Reached only when exec fails; _exit skips the exit handlers inherited from the test
        // process.
        _exit(127);
    }
    // The child's pipe ends are closed here so the read below sees end of file if the child exits,
    // and stdin_ alone keeps the server's input open.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c;
    while (line.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0 && read(out[0], &c, 1) == 1) line += c;
    close(out[0]);
    // For "PORT 43210\n", stoi reads 43210 and stops at the newline; any other first line leaves
    // port_ at 0.
    if (line.rfind("PORT ", 0) == 0) port_ = std::stoi(line.substr(5));
}

GraphqlServer::~GraphqlServer() {
    if (stdin_ >= 0) close(stdin_);  // the server stops when its input closes
    if (pid_ > 0) {
        // 100 polls of 50 ms give the server about five seconds to exit before SIGKILL; the final
        // waitpid reaps it either way.
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            usleep(50000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

namespace {
// libcurl write callback: appends each chunk to the std::string given as WRITEDATA and returns the
// full byte count, so the transfer goes on.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}
}  // namespace

std::pair<std::map<std::string, std::string>, std::string> GraphqlServer::last_request() const {
    std::string body;
    CURL* c = curl_easy_init();
    const std::string address = url("/last-request");
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(c);
    curl_easy_cleanup(c);
    auto v = serde::from_json<serde::Value>(body);
    std::map<std::string, std::string> headers;
    // A reply that does not parse yields no headers and an empty body.
    if (!v) return {headers, ""};
    const auto& o = *v->get<serde::Object>();
    // The server sends headers as [name, value] pairs; lower-casing makes lookups
    // case-insensitive, and a repeated name keeps its last value.
    for (const auto& h : *o.at("headers").get<serde::Array>()) {
        const auto& pair = *h.get<serde::Array>();
        std::string name = *pair[0].get<std::string>();
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        headers[name] = *pair[1].get<std::string>();
    }
    return {headers, *o.at("body").get<std::string>()};
}

void GraphqlServer::set_echo(const std::string& where, const std::string& text) const {
    CURL* c = curl_easy_init();
    // Only `text` is percent-escaped, so characters such as & or spaces in it reach the server
    // intact; `where` is inserted as given.
    char* escaped = curl_easy_escape(c, text.data(), static_cast<int>(text.size()));
    const std::string address = url("/echo-mode?where=" + where + "&text=" + escaped);
    curl_free(escaped);
    std::string reply;
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    // The reply is collected only so that libcurl's default writer does not print it to stdout.
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    curl_easy_perform(c);
    curl_easy_cleanup(c);
}

}  // namespace orv::ledra::testing
