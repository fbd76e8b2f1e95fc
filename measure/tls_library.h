// OpenSSL, loaded when the first TLS connection is made. Mapping and relocating
// it costs every process a few milliseconds at start, which a run over plain
// HTTP (the window's, and most of the command's) has no use for.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace kurvane {

// Every OpenSSL function the TLS layer calls; macros of OpenSSL's headers that
// expand to other functions are spelt out with those.
#define KURVANE_TLS_FUNCTIONS(X)                                                                                       \
    X(ASN1_STRING_get0_data)                                                                                           \
    X(ASN1_STRING_length)                                                                                              \
    X(BIO_clear_flags)                                                                                                 \
    X(BIO_get_data)                                                                                                    \
    X(BIO_get_new_index)                                                                                               \
    X(BIO_meth_new)                                                                                                    \
    X(BIO_meth_set_create)                                                                                             \
    X(BIO_meth_set_ctrl)                                                                                               \
    X(BIO_meth_set_read)                                                                                               \
    X(BIO_meth_set_write)                                                                                              \
    X(BIO_new)                                                                                                         \
    X(BIO_set_data)                                                                                                    \
    X(BIO_set_init)                                                                                                    \
    X(CRYPTO_get_ex_new_index)                                                                                         \
    X(ERR_clear_error)                                                                                                 \
    X(ERR_peek_error)                                                                                                  \
    X(ERR_reason_error_string)                                                                                         \
    X(GENERAL_NAMES_free)                                                                                              \
    X(OPENSSL_sk_num)                                                                                                  \
    X(OPENSSL_sk_value)                                                                                                \
    X(SSL_CTX_ctrl)                                                                                                    \
    X(SSL_CTX_free)                                                                                                    \
    X(SSL_CTX_load_verify_locations)                                                                                   \
    X(SSL_CTX_new)                                                                                                     \
    X(SSL_CTX_set_default_verify_paths)                                                                                \
    X(SSL_CTX_set_info_callback)                                                                                       \
    X(SSL_CTX_set_options)                                                                                             \
    X(SSL_CTX_set_verify)                                                                                              \
    X(SSL_alert_desc_string_long)                                                                                      \
    X(SSL_connect)                                                                                                     \
    X(SSL_ctrl)                                                                                                        \
    X(SSL_free)                                                                                                        \
    X(SSL_get0_param)                                                                                                  \
    X(SSL_get_error)                                                                                                   \
    X(SSL_get_ex_data)                                                                                                 \
    X(SSL_get_ex_data_X509_STORE_CTX_idx)                                                                              \
    X(SSL_get_verify_result)                                                                                           \
    X(SSL_get_version)                                                                                                 \
    X(SSL_new)                                                                                                         \
    X(SSL_read)                                                                                                        \
    X(SSL_set_bio)                                                                                                     \
    X(SSL_set_ex_data)                                                                                                 \
    X(SSL_write)                                                                                                       \
    X(TLS_client_method)                                                                                               \
    X(X509_NAME_get_text_by_NID)                                                                                       \
    X(X509_STORE_CTX_get_current_cert)                                                                                 \
    X(X509_STORE_CTX_get_error_depth)                                                                                  \
    X(X509_STORE_CTX_get_ex_data)                                                                                      \
    X(X509_VERIFY_PARAM_set1_host)                                                                                     \
    X(X509_VERIFY_PARAM_set1_ip_asc)                                                                                   \
    X(X509_get_ext_d2i)                                                                                                \
    X(X509_get_subject_name)                                                                                           \
    X(X509_verify_cert_error_string)

// The functions, each typed as OpenSSL's header declares it.
struct TlsLibrary {
// decltype(&::name) gives each member the exact type of the global OpenSSL function; the :: keeps
// the name from meaning the member being declared. Each member stays null until LoadTlsLibraryFrom
// fills it.
#define KURVANE_TLS_POINTER(name) decltype(&::name) name = nullptr;
    // Adding a name to the list adds both a member here and a lookup in LoadTlsLibraryFrom; it
    // must name a real exported function, not a macro, or this line does not compile.
    KURVANE_TLS_FUNCTIONS(KURVANE_TLS_POINTER)
#undef KURVANE_TLS_POINTER
};

// The file OpenSSL's headers here belong to, such as "libssl.so.3".
const char* TlsLibraryFile();

// Loads the library (libssl, which brings libcrypto) on first call, on any
// thread; later calls answer the same. Null, with the reason in cause, when it
// or one of its functions cannot be had.
const TlsLibrary* LoadTlsLibrary(std::string& cause);

// The library LoadTlsLibrary answered; only once it answered one.
const TlsLibrary& OpenSsl();

// Loads from the named file, each time (for the tests).
std::unique_ptr<TlsLibrary> LoadTlsLibraryFrom(const char* file, std::string& cause);

}  // namespace kurvane
