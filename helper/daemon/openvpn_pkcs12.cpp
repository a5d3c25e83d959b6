#include "helper/daemon/openvpn_pkcs12.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

namespace vantory::daemon {
namespace {

template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

void free_p7_stack(STACK_OF(PKCS7) * s) { sk_PKCS7_pop_free(s, PKCS7_free); }
void free_bag_stack(STACK_OF(PKCS12_SAFEBAG) * s) { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
void free_x509_stack(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }

std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
  Owned<EVP_ENCODE_CTX, EVP_ENCODE_CTX_free> ctx(EVP_ENCODE_CTX_new());
  if (!ctx) return std::nullopt;
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3 + 80);
  EVP_DecodeInit(ctx.get());
  int n = 0;
  int total = 0;
  if (EVP_DecodeUpdate(ctx.get(), out.data(), &n, reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0)
    return std::nullopt;
  total = n;
  if (EVP_DecodeFinal(ctx.get(), out.data() + total, &n) < 0) return std::nullopt;
  total += n;
  out.resize(static_cast<std::size_t>(total));
  return out;
}

std::optional<std::uint64_t> integer(const ASN1_INTEGER* value) {
  std::uint64_t out = 0;
  if (value == nullptr) return 1;  // an absent count means one round
  if (ASN1_INTEGER_get_uint64(&out, value) != 1) return std::nullopt;
  return out;
}

// The key derivation rounds that decrypting with this algorithm takes; nothing when the cost
// cannot be told (then the part is not decrypted here, and the data counts as unreadable).
std::optional<std::uint64_t> rounds(const X509_ALGOR* algorithm) {
  if (algorithm == nullptr) return std::nullopt;
  const int nid = OBJ_obj2nid(algorithm->algorithm);
  if (nid == NID_pbes2) {
    Owned<PBE2PARAM, PBE2PARAM_free> pbe2(
        static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
    if (!pbe2 || pbe2->keyfunc == nullptr || OBJ_obj2nid(pbe2->keyfunc->algorithm) != NID_id_pbkdf2)
      return std::nullopt;  // scrypt and other key functions: memory and time not costed here
    Owned<PBKDF2PARAM, PBKDF2PARAM_free> kdf(
        static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter)));
    if (!kdf) return std::nullopt;
    return integer(kdf->iter);
  }
  // PKCS#12 and PKCS#5 v1 schemes: one parameter block; PKCS#12 derives key and IV apart.
  Owned<PBEPARAM, PBEPARAM_free> pbe(
      static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter)));
  if (!pbe) return std::nullopt;
  auto iter = integer(pbe->iter);
  if (!iter || *iter > kMaxPkcs12Rounds) return iter;
  return *iter * 2;
}

// Adds the cost of the bags' encrypted keys; false when one cannot be costed.
bool add_bags(const STACK_OF(PKCS12_SAFEBAG) * bags, std::uint64_t& total, int depth) {
  if (depth > 4) return false;
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    const int type = PKCS12_SAFEBAG_get_nid(bag);
    if (type == NID_pkcs8ShroudedKeyBag) {
      const X509_ALGOR* algorithm = nullptr;
      X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
      auto cost = rounds(algorithm);
      if (!cost || *cost > kMaxPkcs12Rounds) return false;
      total += *cost;
    } else if (type == NID_safeContentsBag) {
      if (!add_bags(PKCS12_SAFEBAG_get0_safes(bag), total, depth + 1)) return false;
    }
    if (total > kMaxPkcs12Rounds) return false;
  }
  return true;
}

// Every round of key derivation a reading with the empty pass phrase takes (nothing when that
// is more than the limit or cannot be told), or NeedsPassPhrase when a part will not decrypt.
struct Cost {
  std::optional<std::uint64_t> rounds;
  bool needs_pass_phrase = false;
};

Cost reading_cost(const PKCS12* p12) {
  std::uint64_t total = 0;
  if (PKCS12_mac_present(p12)) {
    const ASN1_INTEGER* iter = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &iter, p12);
    auto mac = integer(iter);
    if (!mac || *mac > kMaxPkcs12Rounds) return {};
    total += *mac * 2;  // tried with no pass phrase, then with the empty one
  }
  Owned<STACK_OF(PKCS7), free_p7_stack> parts(PKCS12_unpack_authsafes(p12));
  if (!parts) return {};
  for (int i = 0; i < sk_PKCS7_num(parts.get()); ++i) {
    PKCS7* part = sk_PKCS7_value(parts.get(), i);
    const int type = OBJ_obj2nid(part->type);
    if (type == NID_pkcs7_data) {
      Owned<STACK_OF(PKCS12_SAFEBAG), free_bag_stack> bags(PKCS12_unpack_p7data(part));
      if (!bags || !add_bags(bags.get(), total, 0)) return {};
    } else if (type == NID_pkcs7_encrypted) {
      if (part->d.encrypted == nullptr || part->d.encrypted->enc_data == nullptr) return {};
      auto cost = rounds(part->d.encrypted->enc_data->algorithm);
      if (!cost || *cost > kMaxPkcs12Rounds) return {};
      // The bags inside may hold encrypted keys of their own: decrypted here (with no pass
      // phrase and with the empty one, as the reading may use either) to cost them too.
      total += *cost * 3;
      if (total > kMaxPkcs12Rounds) return {};
      Owned<STACK_OF(PKCS12_SAFEBAG), free_bag_stack> bags(PKCS12_unpack_p7encdata(part, nullptr, 0));
      if (!bags) bags.reset(PKCS12_unpack_p7encdata(part, "", 0));
      if (!bags) return {.rounds = total, .needs_pass_phrase = true};
      if (!add_bags(bags.get(), total, 0)) return {};
    } else {
      return {};  // public-key protected parts: OpenVPN cannot read them either
    }
    if (total > kMaxPkcs12Rounds) return {};
  }
  return {.rounds = total};
}

Pkcs12Reading read(std::string_view body) {
  auto der = decode_base64(body);
  if (!der || der->empty()) return Pkcs12Reading::NotPkcs12;
  const unsigned char* p = der->data();
  Owned<PKCS12, PKCS12_free> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(der->size())));
  if (!p12) return Pkcs12Reading::NotPkcs12;
  const Cost cost = reading_cost(p12.get());
  if (!cost.rounds) return Pkcs12Reading::TooCostly;
  if (cost.needs_pass_phrase) return Pkcs12Reading::NeedsPassPhrase;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  const bool read = PKCS12_parse(p12.get(), "", &key, &cert, &ca) == 1;
  EVP_PKEY_free(key);
  X509_free(cert);
  free_x509_stack(ca);
  return read ? Pkcs12Reading::Readable : Pkcs12Reading::NeedsPassPhrase;
}

}  // namespace

Pkcs12Reading read_inline_pkcs12(std::string_view body) {
  const Pkcs12Reading reading = read(body);
  ERR_clear_error();  // nothing of this reading stays in the thread's error queue
  return reading;
}

}  // namespace vantory::daemon
