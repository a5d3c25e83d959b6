#pragma once
namespace vantory::helper {
// The daemon start-up and its connection loop; returns only with an exit status.
int run_daemon();
}  // namespace vantory::helper
