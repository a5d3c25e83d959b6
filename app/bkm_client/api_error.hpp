#pragma once
// The error of every service call. The display texts are what commands return to the page,
// which recognises the version, ban and subscription sentences by their exact wording.
#include <cstdint>
#include <string>

namespace vantory::bkm {

struct ApiError {
  enum class Kind { UnsupportedVersion, Banned, SubscriptionRequired, Unauthenticated, ServiceError, RequestFailed };

  Kind kind = Kind::RequestFailed;
  std::uint16_t status = 0;  // ServiceError
  std::string message;       // ServiceError: the service's message; RequestFailed: the failure

  static ApiError unsupported_version() { return {Kind::UnsupportedVersion, 0, {}}; }
  static ApiError banned() { return {Kind::Banned, 0, {}}; }
  static ApiError subscription_required() { return {Kind::SubscriptionRequired, 0, {}}; }
  static ApiError unauthenticated() { return {Kind::Unauthenticated, 0, {}}; }
  static ApiError service_error(std::uint16_t status, std::string message) {
    return {Kind::ServiceError, status, std::move(message)};
  }
  static ApiError request_failed(std::string text) { return {Kind::RequestFailed, 0, std::move(text)}; }

  std::string display_text() const;
};

}  // namespace vantory::bkm
