// Inline PKCS#12 data as OpenVPN would read it: without a pass phrase, or refused because
// OpenVPN would ask for one (root OpenVPN's question reaches every password agent on the
// machine and waits). The data is made here with OpenSSL the way export tools make it.
#include "helper/daemon/openvpn_pkcs12.hpp"

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include "helper/daemon/openvpn_config_check.hpp"

namespace {

using vantory::daemon::Pkcs12Reading;
using vantory::daemon::read_inline_pkcs12;

// A self-signed certificate with its key, made in memory so that no key file is needed. The
// unique_ptrs free both through OpenSSL's own functions.
struct Identity {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_EC_gen("P-256"), EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> cert{X509_new(), X509_free};
  Identity() {
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    // Valid for an hour from its creation, counted from the current time, so the certificate
    // cannot go stale between runs.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("lab-client"), -1, -1, 0);
    // The issuer is a copy of the subject, so the name must be filled in first.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    X509_set_pubkey(cert.get(), key.get());
    // Signing comes last because the signature covers the fields set above.
    X509_sign(cert.get(), key.get(), EVP_sha256());
  }
};

// PKCS#12 data in base64 with line breaks, as a profile holds it. nid -1 leaves a part plain.
std::string pkcs12(const char* pass, int key_nid = 0, int cert_nid = 0, int iter = 2048, int mac_iter = 2048) {
  // Made on the first call and shared by later ones, so the key is generated once.
  static Identity identity;
  // For the two nids 0 selects OpenSSL's default encryption. The integrity code has its own round
  // count, mac_iter, separate from iter for the encryption.
  PKCS12* p12 = PKCS12_create(pass, "lab-client", identity.key.get(), identity.cert.get(), nullptr, key_nid, cert_nid,
                              iter, mac_iter, 0);
  // ASSERT_NE cannot be used here, as it needs a function that returns void.
  EXPECT_NE(p12, nullptr);
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_PKCS12 allocates the buffer itself; it is released with OPENSSL_free
  // below.
  const int size = i2d_PKCS12(p12, &der);
  PKCS12_free(p12);
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
  // terminating null: 100 bytes need 4 * 34 + 1 = 137. The resize below drops the null.
  std::string out(static_cast<std::size_t>(4 * ((size + 2) / 3) + 1), '\0');
  out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), der, size)));
  OPENSSL_free(der);
  // The step is 65 because each inserted line feed shifts the rest by one: 136 characters break at
  // 64 and 129, into lines of 64, 64 and 8.
  for (std::size_t at = 64; at < out.size(); at += 65) out.insert(at, "\n");
  return out + "\n";
}

TEST(OpenVpnPkcs12, ReadsAsOpenVpnWouldWithoutAPassPhrase) {
  // A null and an empty pass phrase both count as readable. One protected part, be it the key or
  // just the integrity code, is enough to need a pass phrase, and either round count can be too
  // costly.
  struct {
    const char* name;
    std::string body;
    Pkcs12Reading reading;
  } cases[] = {
      {"no pass phrase at all", pkcs12(nullptr, -1, -1), Pkcs12Reading::Readable},
      {"encrypted with the empty pass phrase", pkcs12(""), Pkcs12Reading::Readable},
      {"protected by a pass phrase", pkcs12("secret"), Pkcs12Reading::NeedsPassPhrase},
      {"only the key protected", pkcs12("secret", 0, -1), Pkcs12Reading::NeedsPassPhrase},
      {"only the integrity code keyed", pkcs12("secret", -1, -1), Pkcs12Reading::NeedsPassPhrase},
      {"millions of rounds", pkcs12("", 0, 0, 3'000'000, 1), Pkcs12Reading::TooCostly},
      {"millions of rounds for the integrity code", pkcs12("", 0, 0, 1, 3'000'000), Pkcs12Reading::TooCostly},
      {"no base64", "not base64 at all!\n", Pkcs12Reading::NotPkcs12},
      {"base64 of something else", "aGVsbG8gd29ybGQ=\n", Pkcs12Reading::NotPkcs12},
      {"empty", "", Pkcs12Reading::NotPkcs12},
  };
  for (const auto& c : cases) EXPECT_EQ(read_inline_pkcs12(c.body), c.reading) << c.name;
}

TEST(OpenVpnPkcs12, TheProfileCheckRefusesWhatOpenVpnWouldAskAbout) {
  auto check = [](const std::string& body) {
    return vantory::daemon::check_openvpn_config("client\nremote 192.0.2.1 1194\n<pkcs12>\n" + body + "</pkcs12>\n");
  };
  EXPECT_TRUE(check(pkcs12("")).has_value());
  auto encrypted = check(pkcs12("secret"));
  ASSERT_FALSE(encrypted.has_value());
  EXPECT_EQ(encrypted.error(),
            "The configuration was refused: line 3 uses \"pkcs12\", which makes OpenVPN ask for input on a terminal "
            "(the PKCS#12 data is protected by a pass phrase).");
  // An option inside the block is judged as block content: the error names the block, not "up".
  auto garbage = check("up /bin/sh\n");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error(), "The configuration was refused: line 3 opens a <pkcs12> block that holds no PKCS#12 data in base64.");
  // 3000000 rounds exceed the limit of 2000000 that the message states.
  auto costly = check(pkcs12("", 0, 0, 3'000'000, 1));
  ASSERT_FALSE(costly.has_value());
  EXPECT_EQ(costly.error(),
            "The configuration was refused: line 3 opens a <pkcs12> block that asks for more than 2000000 rounds of key "
            "derivation.");
}

}  // namespace
