# Installs the Debian packages named as arguments when any is missing.
# Sourced by the other scripts.
ensure_packages() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" \
      || missing+=("$pkg")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
      echo "error: missing packages ${missing[*]}; run as root or install them" >&2
      return 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
  fi
}

BUILD_PACKAGES=(cmake g++ make)
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev sharutils uudeview zip unzip arj p7zip-full time
  clang libclang-rt-14-dev clang-tidy strace coreutils attr crashmail libarchive-zip-perl)
# scripts/package and the package stage of scripts/test: the package is
# built (dpkg-shlibdeps), checked (lintian, and man and groff for its
# pages), installed and its units verified (systemd-analyze).
PACKAGE_PACKAGES=(lintian groff man-db systemd dpkg-dev file binutils)
