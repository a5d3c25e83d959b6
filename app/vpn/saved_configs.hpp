#pragma once
// The saved configurations: a list of VpnConfig in insertion order, in memory only. The lock is
// held only to copy, search, append or filter, never across a wait.
#include <mutex>
#include <vector>

#include "app/vpn/vpn_config.hpp"

namespace vantory::app::vpn {

class SavedConfigs {
 public:
  std::vector<VpnConfig> list() const {
    std::lock_guard lock(mutex_);
    return configs_;
  }

  // Keeps the first entry for a config_path (exact text); a later one with the same path is
  // dropped. True when the configuration was added.
  bool save(VpnConfig config) {
    std::lock_guard lock(mutex_);
    for (const auto& existing : configs_)
      if (existing.config_path == config.config_path) return false;
    configs_.push_back(std::move(config));
    return true;
  }

  // Removes every entry with that exact config_path.
  void remove(const std::string& config_path) {
    std::lock_guard lock(mutex_);
    std::erase_if(configs_, [&](const VpnConfig& c) { return c.config_path == config_path; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<VpnConfig> configs_;
};

}  // namespace vantory::app::vpn
