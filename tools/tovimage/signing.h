// Image signatures: RSA keys read from PEM files, the signature over what the reader hashes,
// and the installation of a public key in a loader executable's key block.
#pragma once

#include <string>
#include <vector>

namespace tov::tovimage {

// Big-endian numbers without leading zero bytes; the private exponent is empty for a public
// key.
struct RsaKey {
    std::vector<uint8_t> modulus;
    std::vector<uint8_t> publicExponent;
    std::vector<uint8_t> privateExponent;
};

// Reads "RSA PRIVATE KEY", "PRIVATE KEY" (RSA, unencrypted), "PUBLIC KEY" and "RSA PUBLIC KEY"
// PEM texts.
bool readKey(const std::string &pem, RsaKey *key, std::string *error);

// A copy of the image in file form, signed with the private key: PKCS #1 v1.5 over the SHA-1
// digest of exactly what the reader hashes. The key's modulus holds at most 1024 bits, as the
// loader's key block does.
bool signImage(const std::vector<uint8_t> &fileForm, const RsaKey &key,
               std::vector<uint8_t> *signedForm, std::string *error);

// Writes the public key into the key block of a loader executable's bytes and makes it active,
// so that the loader reads only images signed with the matching private key.
bool installKey(std::vector<uint8_t> *loader, const RsaKey &key, std::string *error);

} // namespace tov::tovimage
