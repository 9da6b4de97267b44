// Certificates and private keys in PEM text (RFC 7468).
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/c_handle.h"
#include "base/result.h"
#include "base/secret_bytes.h"

namespace glanth {

using Certificate = CHandle<X509, X509_free>;
using PrivateKey = CHandle<EVP_PKEY, EVP_PKEY_free>;

void free_certificates(STACK_OF(X509) * stack);
using CertificateStack = CHandle<STACK_OF(X509), free_certificates>;

// The DER bytes of every certificate section, in order, or "no certificate found".
Result<std::vector<std::string>> pem_certificates(std::string_view text);

// The DER bytes of the first unencrypted PKCS #1, PKCS #8 or SEC 1 key, or "no private key found". No copy
// of the key, in base64 or not, outlives the result.
Result<SecretBytes> pem_private_key(std::string_view text);

// Null for bytes that are not one.
Certificate parse_certificate(std::string_view der);
PrivateKey parse_private_key(std::string_view der);

}  // namespace glanth
