/*
 * Puts up a small network on the local machine: NetWorld moves the calling thread into new
 * namespaces and lays test files over system ones, small servers answer on loopback, and
 * TestCertificates writes a CA and a server certificate. NetWorld must come first, since a server
 * made before it would bind in the old network. The DNS and proxy servers run serve() on a thread
 * that looks at stop_ between 50 ms polls; their destructors set it, join, and only then close the
 * socket the thread was using.
 */
#include "net_world.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

extern char** environ;

namespace vantory::test {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

std::filesystem::path private_dir(const char* stem) {
  std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  return pattern;
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The caller owns the returned descriptor. Port 0 lets the kernel pick a free port, so getsockname
// reads the real one back into bound_port, in host byte order. Only stream sockets need listen; a
// datagram socket is ready once bound.
int bound_socket(int type, const std::string& ip, std::uint16_t port, std::uint16_t& bound_port) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // Malformed text makes inet_pton return 0 without setting errno, so this throws directly instead
  // of going through fail().
  if (::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) throw std::runtime_error("bad address " + ip);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind " + ip);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  bound_port = ntohs(address.sin_port);
  if (type == SOCK_STREAM && ::listen(fd, 64) != 0) fail("listen");
  return fd;
}

// True does not promise data: poll also returns above 0 for a hang-up or an error. A timeout gives
// 0 and so false.
bool readable(int fd, int ms) {
  pollfd wait{fd, POLLIN, 0};
  return ::poll(&wait, 1, ms) > 0;
}

}  // namespace

void run_checked(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) fail("spawn " + argv[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const auto& arg : argv) line += arg + " ";
    throw std::runtime_error("command failed: " + line);
  }
}

// --- NetWorld --------------------------------------------------------------------------------

NetWorld::NetWorld() {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) fail("unshare");
  // Our mounts stay in this namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mount private");
  run_checked({"ip", "link", "set", "lo", "up"});
  dir_ = private_dir("vantory-networld");
  // The machine's resolver address is unreachable here anyway; name one that surely is.
  set_resolv_conf("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
}

// Unmounts newest first, so files stacked on one target come off in order, and MNT_DETACH works
// even while one is still open. The thread itself stays in its new namespaces.
NetWorld::~NetWorld() {
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void NetWorld::add_loopback_address(const std::string& cidr) { run_checked({"ip", "addr", "add", cidr, "dev", "lo"}); }

// The device has to be up before the route, as the kernel refuses a route through one that is
// down. The fixed name vtbh0 allows one call per world: a second add fails and throws.
void NetWorld::add_black_hole(const std::string& device_cidr) {
  run_checked({"ip", "tuntap", "add", "dev", "vtbh0", "mode", "tun"});
  run_checked({"ip", "link", "set", "vtbh0", "up"});
  run_checked({"ip", "addr", "add", device_cidr, "dev", "vtbh0"});
  run_checked({"ip", "route", "add", "default", "dev", "vtbh0"});
}

void NetWorld::set_resolv_conf(const std::string& content) { bind_over("/etc/resolv.conf", content); }
void NetWorld::set_gai_conf(const std::string& content) { bind_over("/etc/gai.conf", content); }

// Each call writes a new source file and mounts it on top, so a later call for the same target
// hides the earlier one: the constructor's resolv.conf is covered, not edited, and mounts_ then
// lists the target twice for two unmounts. The target must already exist.
void NetWorld::bind_over(const std::string& target, const std::string& content) {
  static int counter = 0;
  auto source = dir_ / ("file-" + std::to_string(++counter));
  write_file(source, content);
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) fail("bind " + target);
  mounts_.push_back(target);
}

// --- DnsResponder ----------------------------------------------------------------------------

DnsResponder::DnsResponder(std::map<std::string, std::vector<std::string>> a_records) : table_(std::move(a_records)) {
  std::uint16_t port = 0;
  fd_ = bound_socket(SOCK_DGRAM, "127.0.0.1", 53, port);
  thread_ = std::thread([this] { serve(); });
}

DnsResponder::~DnsResponder() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

std::vector<std::string> DnsResponder::queries() const {
  std::lock_guard lock(mutex_);
  return queries_;
}

void DnsResponder::serve() {
  std::array<unsigned char, 512> packet{};
  while (!stop_) {
    if (!readable(fd_, 50)) continue;
    sockaddr_in peer{};
    socklen_t peer_size = sizeof peer;
    ssize_t n = ::recvfrom(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&peer), &peer_size);
    // 12 header bytes, 1 for the root label, 2 for type and 2 for class make 17, the shortest
    // question. A failed recvfrom returns -1 and is dropped here too.
    if (n < 17) continue;
    // One question: labels, type, class.
    std::size_t at = 12;
    std::string name;
    // Each label is a length byte and its text, up to a zero byte. For a.bc, at goes 12, 14, 17,
    // where the zero lies, and question_end becomes 22. Names are lowered, so table_ needs
    // lower-case keys without a final dot.
    while (at < static_cast<std::size_t>(n) && packet[at] != 0) {
      std::size_t length = packet[at];
      if (at + 1 + length > static_cast<std::size_t>(n)) break;
      if (!name.empty()) name += '.';
      for (std::size_t k = 0; k < length; ++k) name += static_cast<char>(std::tolower(packet[at + 1 + k]));
      at += 1 + length;
    }
    if (at + 5 > static_cast<std::size_t>(n)) continue;
    const unsigned qtype = (packet[at + 1] << 8) | packet[at + 2];
    const std::size_t question_end = at + 5;
    {
      // Stored before the reply goes out, so a client that has its answer finds the name in
      // queries().
      std::lock_guard lock(mutex_);
      queries_.push_back(name);
    }
    // Copying the start of the query keeps its id and question, which the client checks. Whatever
    // followed the question is cut off, so the additional count must be zeroed below.
    std::vector<unsigned char> reply(packet.begin(), packet.begin() + question_end);
    auto found = table_.find(name);
    unsigned rcode = found == table_.end() ? 3 : 0;
    unsigned answers = 0;
    if (found != table_.end() && qtype == 1) {
      for (const auto& ip : found->second) {
        in_addr address{};
        ::inet_pton(AF_INET, ip.c_str(), &address);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&address);
        // C0 0C points back to offset 12, the name in the question. Then come type 1, class 1, a
        // lifetime of 60 seconds, length 4 and the address, which inet_pton already left in
        // network order.
        unsigned char record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, bytes[0], bytes[1], bytes[2], bytes[3]};
        reply.insert(reply.end(), std::begin(record), std::end(record));
        ++answers;
      }
    }
    reply[2] = 0x81;  // a response, recursion desired
    reply[3] = static_cast<unsigned char>(0x80 | rcode);
    reply[4] = 0, reply[5] = 1;
    reply[6] = 0, reply[7] = static_cast<unsigned char>(answers);
    for (int k = 8; k < 12; ++k) reply[k] = 0;
    ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), peer_size);
  }
}

// --- TcpListener -----------------------------------------------------------------------------

TcpListener::TcpListener(const std::string& ip, std::uint16_t port) { fd_ = bound_socket(SOCK_STREAM, ip, port, port_); }
// No code calls accept: the kernel completes handshakes into the listen backlog of 64, so there is
// no thread to stop first.
TcpListener::~TcpListener() { ::close(fd_); }

// --- RecordingProxy --------------------------------------------------------------------------

RecordingProxy::RecordingProxy() {
  fd_ = bound_socket(SOCK_STREAM, "127.0.0.1", 0, port_);
  thread_ = std::thread([this] { serve(); });
}

RecordingProxy::~RecordingProxy() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

std::vector<std::string> RecordingProxy::request_lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void RecordingProxy::serve() {
  while (!stop_) {
    if (!readable(fd_, 50)) continue;
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string request;
    char buffer[2048];
    // Ends at the blank line after the headers, on end of stream or error, or after 2 s of
    // silence. A partial request is still recorded; without a CRLF, substr keeps all of it.
    while (request.find("\r\n\r\n") == std::string::npos && readable(client, 2000)) {
      ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(request.substr(0, request.find("\r\n")));
    }
    const std::string answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    (void)!::write(client, answer.data(), answer.size());
    ::close(client);
  }
}

// --- TestCertificates ------------------------------------------------------------------------

namespace {

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// With no issuer it makes a self-signed CA, so the caller passes the same key twice and san is
// ignored. Otherwise it makes a server certificate signed by issuer_key. The caller frees the
// result.
X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, const std::string& san) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::random_device{}() & 0x7fffffff));
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  if (issuer == nullptr) {
    add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
    add_ext(cert, signer, NID_subject_alt_name, san);
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  X509_sign(cert, issuer_key, EVP_sha256());
  return cert;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase: the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

}  // namespace

TestCertificates::TestCertificates(const std::vector<std::string>& dns_names) {
  dir = private_dir("vantory-testca");
  std::string san = "IP:127.0.0.1,DNS:localhost";
  for (const auto& name : dns_names) san += ",DNS:" + name;
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  X509* ca = make_cert(ca_key, "Vantory Diagnostics Test CA", nullptr, ca_key, "");
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = make_cert(key, "127.0.0.1", ca, ca_key, san);
  ca_pem = (dir / "ca.pem").string();
  cert_pem = (dir / "cert.pem").string();
  key_pem = (dir / "key.pem").string();
  write_file(ca_pem, pem_of(ca));
  write_file(cert_pem, pem_of(cert));
  write_file(key_pem, pem_of(key));
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  // The CA's private key is not written to a file, so no more certificates can be issued from this
  // CA after this.
  EVP_PKEY_free(ca_key);
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace vantory::test
