#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the fuzzers, the
# benchmarks and the Debian package (manual page, cpack) need. Does nothing
# when every package is already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config make
  clang clang-format libclang-rt-14-dev
  libxml2-dev libxml2-utils
  libicu-dev
  libsqlite3-dev sqlite3
  libssl-dev openssl
  uuid-dev
  nlohmann-json3-dev
  libcli11-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  libhowardhinnant-date-dev tzdata libsystemd-dev
  python3 systemd
  help2man groff-base dpkg-dev file
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
