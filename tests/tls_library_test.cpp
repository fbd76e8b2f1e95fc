// OpenSSL loaded on demand: every function the TLS layer calls is found in the
// library the headers belong to, and a library that cannot be had is named.
#include "measure/tls_library.h"

#include <gtest/gtest.h>

namespace kurvane {
namespace {

TEST(TlsLibrary, EveryFunctionIsFoundInTheSystemsLibrary)
{
    std::string cause;
    const std::unique_ptr<TlsLibrary> library = LoadTlsLibraryFrom(TlsLibraryFile(), cause);
    ASSERT_NE(library, nullptr) << cause;
    EXPECT_EQ(cause, "");
    // Called through the table: the version the headers were built for.
    EXPECT_STREQ(library->SSL_alert_desc_string_long(SSL3_AD_HANDSHAKE_FAILURE), "handshake failure");
}

TEST(TlsLibrary, EveryCallerGetsTheOneLoadedTable)
{
    std::string cause;
    const TlsLibrary* first = LoadTlsLibrary(cause);
    ASSERT_NE(first, nullptr) << cause;
    EXPECT_EQ(LoadTlsLibrary(cause), first);
    EXPECT_EQ(&OpenSsl(), first);
}

TEST(TlsLibrary, ALibraryThatCannotBeLoadedIsNamedInTheCause)
{
    std::string cause;
    EXPECT_EQ(LoadTlsLibraryFrom("libkurvane-no-such-tls.so.9", cause), nullptr);
    EXPECT_EQ(cause.rfind("TLS is not available: ", 0), 0u) << cause;
    EXPECT_NE(cause.find("libkurvane-no-such-tls.so.9"), std::string::npos) << cause;
}

TEST(TlsLibrary, ALibraryWithoutOneOfTheFunctionsIsRefusedNamingIt)
{
    // libc is a library, but it has none of OpenSSL's functions.
    std::string cause;
    EXPECT_EQ(LoadTlsLibraryFrom("libc.so.6", cause), nullptr);
    EXPECT_EQ(cause, "TLS is not available: libc.so.6 has no ASN1_STRING_get0_data");
}

}  // namespace
}  // namespace kurvane
