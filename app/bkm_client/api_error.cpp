/*
 * Turns an ApiError into one display sentence; the three service refusals and the missing sign-in
 * have fixed wording, while the two failure kinds put in their own text.
 */
#include "app/bkm_client/api_error.hpp"

#include <fmt/format.h>

namespace vantory::bkm {

std::string ApiError::display_text() const {
  switch (kind) {
    case Kind::UnsupportedVersion:
      return "This version of Vantory VPN is no longer supported. Please upgrade to the latest version.";
    case Kind::Banned: return "You are banned from using Vantory VPN";
    case Kind::SubscriptionRequired: return "You need an active BKM subscription to use Vantory VPN";
    case Kind::Unauthenticated: return "You are not authenticated. Please login to continue.";
    case Kind::ServiceError: return fmt::format("API request failed: {} - {}", status, message);
    case Kind::RequestFailed: return fmt::format("Request failed: {}", message);
  }
  // Reached when kind holds none of the named values, so the function still returns a text.
  return fmt::format("Request failed: {}", message);
}

}  // namespace vantory::bkm
