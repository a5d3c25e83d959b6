#pragma once
// A private network for one test: a fresh network namespace (only lo, up) and a private mount
// namespace, entered by the calling thread; every thread and child started afterwards lives
// in it. Nothing of it reaches the machine's own network. On top of it the test builds its
// world: addresses on lo, a black hole (a default route into a tun device nobody reads), its
// own resolv.conf and gai.conf.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantory::test {

class NetWorld {
 public:
  NetWorld();  // enters the namespaces; fails the test (fatally) when it cannot
  ~NetWorld();
  NetWorld(const NetWorld&) = delete;
  NetWorld& operator=(const NetWorld&) = delete;

  void add_loopback_address(const std::string& cidr);  // "9.9.9.9/32"
  // A default route into a device that drops every packet: connections hang until their limit.
  void add_black_hole(const std::string& device_cidr = "10.66.0.1/24");
  void set_resolv_conf(const std::string& content);
  void set_gai_conf(const std::string& content);

 private:
  void bind_over(const std::string& target, const std::string& content);
  std::filesystem::path dir_;
  std::vector<std::string> mounts_;
};

// Runs a program (no shell) and fails the test when it does not exit with status 0.
void run_checked(const std::vector<std::string>& argv);

// A small DNS server on UDP 127.0.0.1:53: A records from its table, an empty answer for other
// types of a known name, NXDOMAIN for every other name. It records every name asked for.
class DnsResponder {
 public:
  explicit DnsResponder(std::map<std::string, std::vector<std::string>> a_records);
  ~DnsResponder();
  std::vector<std::string> queries() const;

 private:
  void serve();
  std::map<std::string, std::vector<std::string>> table_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> queries_;
  std::thread thread_;
};

// A TCP listener that accepts and does nothing else (the "VPN port" or a DNS target).
class TcpListener {
 public:
  TcpListener(const std::string& ip, std::uint16_t port);
  ~TcpListener();
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A plain HTTP proxy stand-in on 127.0.0.1: it records each request's first line and answers
// 204 without going anywhere.
class RecordingProxy {
 public:
  RecordingProxy();
  ~RecordingProxy();
  std::uint16_t port() const { return port_; }
  std::vector<std::string> request_lines() const;

 private:
  void serve();
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

// A test CA and a server certificate for 127.0.0.1, localhost and the given names, as PEM files
// in a private directory.
struct TestCertificates {
  explicit TestCertificates(const std::vector<std::string>& dns_names = {});
  ~TestCertificates();
  std::filesystem::path dir;
  std::string ca_pem;
  std::string cert_pem;
  std::string key_pem;
};

}  // namespace vantory::test
