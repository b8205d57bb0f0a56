// The self-signed certificate of the TLS listener, made once in DIR/tls/ and reused.
#pragma once

#include <string>

namespace orvo::emu {

struct TlsFiles {
  std::string cert, key;
};

// Returns the paths of DIR/tls/cert.pem and key.pem, creating them when missing
// (an EC P-256 key; subject alternative names 127.0.0.1 and localhost).
// Throws std::runtime_error on failure.
TlsFiles EnsureCertificate(const std::string& data_dir);

}  // namespace orvo::emu
