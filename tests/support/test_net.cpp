/*
 * Builds the TLS material and the loopback HTTPS server used by the network tests. An Authority
 * makes a self-signed P-256 CA, writes it to a temporary folder, and issues leaf certificates
 * whose PEM chain carries the CA after the leaf. A Server loads such an Identity, listens on a
 * kernel-chosen loopback port, and runs one acceptor thread that starts a worker per connection.
 * Each worker reads one request, records it, asks the current handler for a Reply and writes it,
 * possibly in delayed pieces. Network keeps host names and routes in a net::TestNetwork,
 * reinstalls it after each change and clears it when destroyed.
 */
#include "support/test_net.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tessel::test_net {
namespace {

// Lets unique_ptr free OpenSSL objects with the library's own free function, given as a template
// argument so the deleter holds no state.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using CtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;

// Takes the oldest queued OpenSSL error into a 256-byte buffer and throws, so any setup failure
// ends the test with a message.
[[noreturn]] void fail(const std::string& what) {
    char buf[256] = {};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    throw std::runtime_error("test harness: " + what + ": " + buf);
}

KeyPtr new_key() {
    // Every key, for the CA and for leaves alike, is a fresh EC key on the P-256 curve.
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) fail("key generation");
    return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer goes into the context so extensions such as the authority key id can read the
    // signer's key.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) fail("certificate extension " + value);
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy of the extension, so the local one is freed here.
    X509_EXTENSION_free(ext);
}

// Issues a certificate for `subject_key`, signed by `issuer_key` (the issuer's
// certificate, or none for a certificate that signs itself).
CertPtr make_cert(const std::string& common_name, EVP_PKEY* subject_key, X509* issuer, EVP_PKEY* issuer_key, bool is_ca,
                  const std::vector<std::string>& dns_names, const std::vector<std::string>& ips) {
    CertPtr cert(X509_new());
    // The version field counts from zero, so 2 marks an X.509 v3 certificate, which the extensions
    // below require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit of the first of 16 random bytes keeps the serial positive and below
    // 2^127.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Valid from one hour before issue until seven days (604800 seconds) after it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), subject_key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    // A certificate with no issuer is its own signer, so its issuer name equals its subject name.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (is_ca) {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
        // The authority key id is added only when a separate issuer exists to point at.
        if (issuer != nullptr) add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        std::string san;
        for (const auto& d : dns_names) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
        for (const auto& ip : ips) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
        if (!san.empty()) add_ext(cert.get(), signer, NID_subject_alt_name, san);
    }
    if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) fail("signing");
    return cert;
}

std::string cert_pem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    // The text is copied out while the BIO still owns the memory that data points into.
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

std::string key_pem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

std::string lower(std::string s) {
    // Converting to unsigned char first keeps bytes above 127 from reaching tolower as negative
    // values.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// ---- Authority ------------------------------------------------------------

struct Authority::Keys {
    KeyPtr key;
    CertPtr cert;
};

Authority::Authority(const std::string& name) : m_keys(std::make_unique<Keys>()) {
    m_keys->key = new_key();
    // A self-signed CA: no issuer, and it is signed with its own key.
    m_keys->cert = make_cert(name, m_keys->key.get(), nullptr, m_keys->key.get(), true, {}, {});
    m_ca_pem = cert_pem(m_keys->cert.get());
    std::string tmpl = (std::filesystem::temp_directory_path() / "tessel-test-ca-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the template is a mutable
    // string.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("test harness: no temporary folder");
    m_dir = tmpl;
    m_ca_file = m_dir / "ca.pem";
    std::ofstream(m_ca_file) << m_ca_pem;
}

Authority::~Authority() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(m_dir, ec);
}

Identity Authority::issue(const std::vector<std::string>& dns_names, const std::vector<std::string>& ips) const {
    KeyPtr key = new_key();
    const std::string cn = dns_names.empty() ? (ips.empty() ? "server" : ips.front()) : dns_names.front();
    CertPtr cert = make_cert(cn, key.get(), m_keys->cert.get(), m_keys->key.get(), false, dns_names, ips);
    // The CA is appended after the leaf. The Server constructor loads the first PEM block as its
    // certificate and each later block as an extra chain certificate.
    return Identity{cert_pem(cert.get()) + m_ca_pem, key_pem(key.get())};
}

Identity self_signed(const std::vector<std::string>& dns_names, const std::vector<std::string>& ips) {
    KeyPtr key = new_key();
    // Signed with its own key and marked not a CA, so a client that trusts only the authority
    // rejects it.
    CertPtr cert = make_cert("self-signed", key.get(), nullptr, key.get(), false, dns_names, ips);
    return Identity{cert_pem(cert.get()), key_pem(key.get())};
}

// ---- Replies --------------------------------------------------------------

Reply Reply::text(int status, std::string body, std::string content_type) {
    Reply r;
    r.status = status;
    r.headers.push_back({"Content-Type", std::move(content_type)});
    // A single piece with no delay, so Content-Length equals the body's size.
    r.body.push_back(Piece{std::chrono::milliseconds(0), std::move(body)});
    return r;
}

Reply Reply::redirect(int status, std::string location) {
    Reply r;
    r.status = status;
    // No body pieces, so the reply announces Content-Length: 0.
    r.headers.push_back({"Location", std::move(location)});
    return r;
}

Reply Reply::events(const std::vector<std::string>& events, std::chrono::milliseconds delay, bool close) {
    Reply r;
    r.headers.push_back({"Content-Type", "text/event-stream"});
    r.headers.push_back({"Cache-Control", "no-cache"});
    r.chunked = true;
    r.hold_open = !close;
    // Every event waits the same delay before its chunk, so three events at 100 ms reach the
    // client at about 100, 200 and 300 ms.
    for (const auto& e : events) r.body.push_back(Piece{delay, e});
    return r;
}

// ---- Server ---------------------------------------------------------------

struct Server::Tls {
    CtxPtr ctx;
};

Server::Server(const Identity& identity, Mode mode) : m_tls(std::make_unique<Tls>()), m_mode(mode) {
    // A client that leaves mid-reply must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    m_tls->ctx.reset(SSL_CTX_new(TLS_server_method()));
    if (!m_tls->ctx) fail("TLS context");
    SSL_CTX_set_min_proto_version(m_tls->ctx.get(), TLS1_2_VERSION);
    {
        BioPtr bio(BIO_new_mem_buf(identity.cert_pem.data(), static_cast<int>(identity.cert_pem.size())));
        CertPtr leaf(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!leaf || SSL_CTX_use_certificate(m_tls->ctx.get(), leaf.get()) != 1) fail("server certificate");
        // Each further PEM certificate, such as the CA appended by Authority::issue, joins the
        // chain the server sends.
        while (X509* extra = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
            SSL_CTX_add_extra_chain_cert(m_tls->ctx.get(), extra);  // takes ownership
        }
        // The loop ends on a read failure at the buffer's end, which leaves an error queued.
        // Clearing it keeps a later fail() from reporting that stale error.
        ERR_clear_error();
    }
    {
        BioPtr bio(BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size())));
        KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
        if (!key || SSL_CTX_use_PrivateKey(m_tls->ctx.get(), key.get()) != 1) fail("server key");
    }

    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address leaves the port at 0, so the kernel picks a free one, which getsockname
    // reads back.
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 64) != 0) {
        throw std::runtime_error("test harness: cannot listen on 127.0.0.1");
    }
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // The default handler answers 200 "ok" until a test calls handle.
    m_handler = [](const RecordedRequest&) { return Reply::text(200, "ok"); };
    // The acceptor starts last, once the port and handler it relies on are set.
    m_acceptor = std::thread([this] { accept_loop(); });
}

Server::~Server() { stop(); }

std::string Server::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

void Server::handle(Handler handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

std::vector<RecordedRequest> Server::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void Server::stop() {
    // exchange lets only the first call do the work, so an explicit stop followed by the
    // destructor is harmless.
    if (!m_running.exchange(false)) return;
    {
        std::lock_guard lock(m_mutex);
        // shutdown, rather than close, wakes workers blocked in reads and polls, while each fd
        // stays with its worker to close.
        for (int fd : m_open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    // Wakes workers sleeping between delayed pieces in wait_or_stop.
    m_stop_cv.notify_all();
    // The acceptor is joined before the worker list is taken, so no worker can be added after the
    // swap.
    if (m_acceptor.joinable()) m_acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        workers.swap(m_workers);
    }
    for (auto& w : workers) w.join();
    ::close(m_listen);
}

bool Server::wait_or_stop(std::chrono::milliseconds delay) {
    std::unique_lock lock(m_mutex);
    // True if the whole delay passed while running. False as soon as stop clears m_running.
    return !m_stop_cv.wait_for(lock, delay, [&] { return !m_running.load(); });
}

void Server::accept_loop() {
    while (m_running) {
        pollfd p{m_listen, POLLIN, 0};
        // The 50 ms poll timeout lets the loop notice m_running going false within about that
        // long.
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Counted before any TLS, so connections in stall_handshake mode count too.
        ++m_connections;
        std::lock_guard lock(m_mutex);
        // Checked under the mutex that stop takes before shutting fds down, so a connection
        // accepted during stop is closed here rather than left unreached.
        if (!m_running) {
            ::close(fd);
            break;
        }
        m_open_fds.push_back(fd);
        // Threads are joined only in stop, so finished workers stay in the list until then.
        m_workers.emplace_back([this, fd] { serve(fd); });
    }
}

void Server::serve(int fd) {
    // The fd is removed before it is closed, so stop never shuts down a descriptor number that has
    // since been reused.
    auto forget_fd = [&] {
        std::lock_guard lock(m_mutex);
        m_open_fds.erase(std::remove(m_open_fds.begin(), m_open_fds.end(), fd), m_open_fds.end());
    };
    if (m_mode == Mode::stall_handshake) {
        // Hold the TCP connection without a word until the client gives up.
        while (m_running) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buf[512];
                if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
            }
        }
        forget_fd();
        ::close(fd);
        return;
    }

    SslPtr ssl(SSL_new(m_tls->ctx.get()));
    SSL_set_fd(ssl.get(), fd);
    auto finish = [&] {
        forget_fd();
        ssl.reset();
        ::close(fd);
    };
    // A failed handshake ends the connection before any request is recorded.
    if (SSL_accept(ssl.get()) != 1) {  // e.g. the client refused our certificate
        finish();
        return;
    }

    // Read the head, then a body of Content-Length bytes.
    std::string data;
    char buf[4096];
    std::size_t head_end = std::string::npos;
    // Reads until the blank line that ends the head. Body bytes that arrive with the head stay in
    // data.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        int n = SSL_read(ssl.get(), buf, sizeof buf);
        if (n <= 0) return finish();
        data.append(buf, static_cast<std::size_t>(n));
    }
    RecordedRequest req;
    {
        std::string head = data.substr(0, head_end);
        std::size_t line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        std::size_t s1 = first.find(' ');
        std::size_t s2 = first.find(' ', s1 + 1);
        req.method = first.substr(0, s1);
        // For example, "GET /a?b=1 HTTP/1.1" gives method GET and target /a?b=1.
        req.target = first.substr(s1 + 1, s2 - s1 - 1);
        std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            std::size_t end = head.find("\r\n", pos);
            if (end == std::string::npos) end = head.size();
            std::string line = head.substr(pos, end - pos);
            if (auto colon = line.find(':'); colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                // Leading spaces and tabs are trimmed from a value and trailing ones are kept. A
                // line with no colon is skipped.
                value.erase(0, value.find_first_not_of(" \t"));
                req.headers.push_back({line.substr(0, colon), value});
            }
            pos = end + 2;
        }
    }
    data.erase(0, head_end + 4);
    std::size_t want = 0;
    // Without a Content-Length header, want stays 0 and the recorded body is empty.
    if (auto cl = req.header("content-length")) want = std::strtoull(cl->c_str(), nullptr, 10);
    while (data.size() < want) {
        int n = SSL_read(ssl.get(), buf, sizeof buf);
        if (n <= 0) return finish();
        data.append(buf, static_cast<std::size_t>(n));
    }
    // Bytes beyond want are dropped, since each connection serves one request.
    req.body = data.substr(0, want);

    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(req);
        // The handler is copied under the lock and called outside it, so a handler may block or
        // call handle without deadlock.
        handler = m_handler;
    }
    Reply reply = handler(req);

    auto write_all = [&](const std::string& out) {
        return out.empty() || SSL_write(ssl.get(), out.data(), static_cast<int>(out.size())) > 0;
    };
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\n";
    bool has_connection = false;
    for (const auto& h : reply.headers) {
        head += h.name + ": " + h.value + "\r\n";
        has_connection = has_connection || lower(h.name) == "connection";
    }
    // Adds Connection: close unless the reply already has a Connection header in any letter case.
    if (!has_connection) head += "Connection: close\r\n";
    if (reply.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    } else {
        std::size_t total = 0;
        for (const auto& p : reply.body) total += p.data.size();
        // A content_length above the pieces' total leaves the client waiting for bytes that never
        // come.
        head += "Content-Length: " + std::to_string(reply.content_length.value_or(total)) + "\r\n";
    }
    head += "\r\n";
    if (!write_all(head)) return finish();
    for (const auto& piece : reply.body) {
        // A stop during a piece's delay ends the connection at once.
        if (piece.delay.count() > 0 && !wait_or_stop(piece.delay)) return finish();
        std::string out = piece.data;
        if (reply.chunked) {
            char size[32];
            // The chunk size is in hex, so a 26-byte piece goes out as "1a\r\n", the data, then
            // "\r\n".
            std::snprintf(size, sizeof size, "%zx\r\n", piece.data.size());
            out = size + piece.data + "\r\n";
        }
        if (!write_all(out)) return finish();
    }
    // With hold_open, the closing zero-size chunk is never sent. Incoming data is drained until
    // the client closes or the server stops.
    if (reply.hold_open) {
        // Keep the connection until the client closes it or the server stops.
        while (m_running) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                if (SSL_read(ssl.get(), buf, sizeof buf) <= 0) break;
            }
        }
    } else if (reply.chunked) {
        write_all("0\r\n\r\n");
    }
    // Sends the TLS close notice before finish frees the SSL object and closes the fd.
    SSL_shutdown(ssl.get());
    finish();
}

// ---- Network --------------------------------------------------------------

std::string public_looking_address(int n) { return "203.0.113." + std::to_string(n); }

Network::Network(const Authority& authority) {
    m_network.ca_file = authority.ca_file();
    apply();
}

// Removes the test network when this scope ends.
Network::~Network() { net::set_test_network(std::nullopt); }

Network& Network::route_host(const std::string& host, const Server& server, std::uint16_t port) {
    std::string address;
    // A host that is already known keeps its address, so routing it on a second port adds a route
    // without a new name.
    if (auto known = address_of(host)) {
        address = *known;
    } else {
        address = public_looking_address(m_next_address++);
        m_network.names.emplace_back(host, address);
    }
    m_network.routes.push_back(net::TestRoute{address, port, server.port()});
    // Every change reinstalls the whole network.
    apply();
    return *this;
}

Network& Network::route_address(const std::string& address, std::uint16_t port, const Server& server) {
    m_network.routes.push_back(net::TestRoute{address, port, server.port()});
    apply();
    return *this;
}

std::optional<std::string> Network::address_of(const std::string& host) const {
    for (const auto& [name, address] : m_network.names) {
        // Names are compared without regard to letter case.
        if (lower(name) == lower(host)) return address;
    }
    return std::nullopt;
}

void Network::apply() { net::set_test_network(m_network); }

}  // namespace tessel::test_net
