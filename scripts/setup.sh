# Sourced by the other scripts: makes sure the Debian packages a task needs
# are installed. As root it installs the missing ones; otherwise it prints
# the apt-get line to run and stops.
need_packages() {
  local missing=()
  for pkg in "$@"; do
    # Installed, or installed with its triggers still to run (another
    # install is finishing): there either way.
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null |
      grep -q -E "^install ok (installed|triggers-pending|triggers-awaited)$" ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    # Another install may hold the package manager's lock: wait for it.
    apt-get -o DPkg::Lock::Timeout=600 update -q &&
      DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q "${missing[@]}"
  else
    echo "These Debian packages are missing. Install them with:"
    echo "  sudo apt-get install -y ${missing[*]}"
    exit 1
  fi
}

BUILD_PACKAGES=(cmake make g++ pkg-config libtelnet-dev libinih-dev)
TEST_PACKAGES=(libgtest-dev libbenchmark-dev libncurses-dev libvterm-dev dpkg-dev man-db clang-format clang-tidy crashmail binkd python3 ansilove chromium fonts-dejavu-core libpng-dev valgrind strace hjson-go procps)
FUZZ_PACKAGES=(clang libclang-rt-dev)
