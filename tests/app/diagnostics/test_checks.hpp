/*
 * Lets tests run the diagnostics machinery on checks whose outcome they control. A table row gives
 * a check its fixed identity, which is handed to the base class, while a body supplied by the
 * test, or a plain pass when there is none, gives the result. Tests either take the whole table as
 * a registry of passing checks or build single checks from a row to capture the context or count
 * runs. The table is a static built on first use and its strings are literals, so identities made
 * from it stay usable for the whole run.
 */
#pragma once
// Checks written for the tests: each has the shape of a real registry entry (code, name,
// category, platforms, run mode) and a body the test chooses.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/diagnostics/check.hpp"
#include "app/diagnostics/registry.hpp"

namespace vantory::testing {

namespace diag = vantory::app::diagnostics;

struct CheckRow {
  const char* code;
  const char* name;
  diag::CheckCategory category;
  diag::CheckRunMode mode;
  bool linux_only;
};

// The application's sixteen checks, in registry order.
inline const std::vector<CheckRow>& check_table() {
  using C = diag::CheckCategory;
  using M = diag::CheckRunMode;
  // The order matters: table_registry adds the rows as they stand, and tests pick a row by its
  // index, such as [0] for VT-NET-001.
  static const std::vector<CheckRow> rows = {
      {"VT-NET-001", "Internet Connectivity", C::Connectivity, M::Always, false},
      {"VT-NET-002", "DNS Resolution", C::Connectivity, M::Always, false},
      {"VT-ENV-001", "Helper Service", C::Environment, M::Always, false},
      {"VT-ENV-002", "OpenVPN Binary", C::Environment, M::Always, false},
      {"VT-CFG-001", "VPN Config Validation", C::Configuration, M::Always, false},
      {"VT-CLK-001", "System Clock", C::Clock, M::OnSymptom, false},
      {"VT-NET-005", "Proxy Environment", C::Connectivity, M::OnSymptom, false},
      {"VT-NET-003", "VPN Port Reachability", C::Connectivity, M::OnSymptom, false},
      {"VT-NET-004", "Captive Portal Detection", C::Connectivity, M::OnSymptom, false},
      {"VT-RTE-001", "VPN Routes", C::Routing, M::OnSymptom, false},
      {"VT-RTE-003", "DNS After Connect", C::Routing, M::OnSymptom, false},
      {"VT-CON-001", "Other VPN Software", C::Conflicts, M::OnSymptom, false},
      {"VT-FW-001", "Security Filtering", C::Firewall, M::OnSymptom, false},
      {"VT-ADP-001", "Network Adapter", C::Adapter, M::Always, false},
      {"VT-LOG-001", "Log Analysis", C::LogAnalysis, M::OnSymptom, false},
      {"VT-ENV-003", "Linux Prerequisites", C::Environment, M::Always, true},
  };
  return rows;
}

// The identity a row describes (its strings are literals, so the views stay valid).
inline diag::CheckIdentity identity_of(const CheckRow& row) {
  // Both arms are written as the same span type because the conditional needs one common type. The
  // span refers to the platform array and copies nothing.
  return {row.code, row.name, row.category,
          row.linux_only ? std::span<const std::string_view>(diag::kLinuxOnly)
                         : std::span<const std::string_view>(diag::kAllPlatforms),
          row.mode};
}

class TestCheck final : public diag::DiagnosticCheck {
 public:
  using Body = std::function<diag::CheckResult(const diag::DiagnosticContext&, const diag::CheckServices&)>;

  // The base is built before the members, so the identity comes from the parameter and not from
  // row_. An empty body selects the passing result.
  TestCheck(CheckRow row, Body body = {}) : DiagnosticCheck(identity_of(row)), row_(row), body_(std::move(body)) {}

  diag::CheckResult run(const diag::DiagnosticContext& context, const diag::CheckServices& services) const override {
    // Counted before the body runs, so a body that throws still counts as a run.
    ++runs;
    if (body_) return body_(context, services);
    return diag::CheckResult::passed(row_.code, row_.name, row_.category, "ok");
  }

  // Mutable because run is const, and atomic so that runs on several threads are counted
  // correctly.
  mutable std::atomic<int> runs{0};

 private:
  CheckRow row_;
  Body body_;
};

// A registry of the sixteen rows with passing bodies.
inline diag::CheckRegistry table_registry() {
  diag::CheckRegistry registry;
  for (const auto& row : check_table()) registry.add(std::make_shared<TestCheck>(row));
  return registry;
}

}  // namespace vantory::testing
