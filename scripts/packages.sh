# Debian package checks and installation shared by the scripts (POSIX sh, sourced).

native_arch=$(dpkg --print-architecture)

# True when package $1 is installed for architecture $2 (default: this machine's)
# or as an Architecture: all package. The bare name is not enough: it also
# answers for another architecture's copy, such as the libgumbo-dev:arm64 that
# scripts/check-aarch64 installs, and "NAME:ARCH" finds no Architecture: all one.
package_installed() {
    for _arch in "${2:-$native_arch}" all; do
        dpkg-query -W -f='${Status}' "$1:$_arch" 2>/dev/null | grep -q "ok installed" && return 0
    done
    return 1
}

# Runs a command as root: directly when root already, else through sudo.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the packages named (NAME for this machine, NAME:ARCH for another).
apt_install() {
    # Other users of the machine may hold the package lock for a while.
    as_root apt-get -o DPkg::Lock::Timeout=600 update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
        --no-install-recommends "$@"
}
