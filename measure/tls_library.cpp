/*
 * Loads libssl at run time and fills a TlsLibrary with every function named in
 * KURVANE_TLS_FUNCTIONS, once per process. Either the table or the reason it could not be had is
 * kept in a function-local static that OpenSsl reads afterwards.
 */
#include "measure/tls_library.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>

#include <mutex>

namespace kurvane {

namespace {

#define KURVANE_STRINGIFIED(x) #x
// The two levels let OPENSSL_SHLIB_VERSION expand before it is turned into text, giving a name
// such as "libssl.so.3"; with one level the macro's own name would be stringified.
#define KURVANE_SHLIB_FILE(version) "libssl.so." KURVANE_STRINGIFIED(version)

struct Loaded {
    std::unique_ptr<TlsLibrary> library;
    std::string cause;
};

Loaded& TheLibrary()
{
    static Loaded loaded;
    return loaded;
}

std::once_flag& Loading()
{
    static std::once_flag once;
    return once;
}

}  // namespace

const char* TlsLibraryFile() { return KURVANE_SHLIB_FILE(OPENSSL_SHLIB_VERSION); }

std::unique_ptr<TlsLibrary> LoadTlsLibraryFrom(const char* file, std::string& cause)
{
    // Never closed: its functions are used until the process ends.
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW resolves everything at load, so a library missing its own dependencies fails here
    // rather than at its first call.
    if (handle == nullptr) {
        const char* error = dlerror();
        cause = std::string("TLS is not available: ") + (error ? error : file);
        return nullptr;
    }
    auto library = std::make_unique<TlsLibrary>();
    bool complete = true;
    // The functions of libcrypto are found through libssl, which needs it.
#define KURVANE_TLS_LOOKUP(name)                                                                                       \
    library->name = reinterpret_cast<decltype(library->name)>(dlsym(handle, #name));                                   \
    if (library->name == nullptr && complete) {                                                                        \
        complete = false;                                                                                              \
        cause = std::string("TLS is not available: ") + file + " has no " #name;                                       \
    }
    // Every name is looked up even after one is missing, but cause names only the first missing
    // one.
    KURVANE_TLS_FUNCTIONS(KURVANE_TLS_LOOKUP)
#undef KURVANE_TLS_LOOKUP
    if (!complete)
        return nullptr;
    return library;
}

const TlsLibrary* LoadTlsLibrary(std::string& cause)
{
    Loaded& loaded = TheLibrary();
    // call_once makes concurrent first callers wait for a single load; a failed load is kept and
    // never retried, and each later failing call copies the same cause.
    std::call_once(Loading(), [&loaded] { loaded.library = LoadTlsLibraryFrom(TlsLibraryFile(), loaded.cause); });
    if (!loaded.library)
        cause = loaded.cause;
    return loaded.library.get();
}

// Dereferences the stored table unchecked, so it may be called only after LoadTlsLibrary has
// returned non-null.
const TlsLibrary& OpenSsl() { return *TheLibrary().library; }

}  // namespace kurvane
