#!/usr/bin/env bash
# Installs every system package the build, the tests and the benchmarks need (Debian 12), and the
# packages named as arguments besides (the clang scripts name clang and its sanitizer runtimes).
# Safe to run again: apt skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git clang-format lld
  libsqlite3-dev nlohmann-json3-dev libcurl4-openssl-dev libsodium-dev libargon2-dev uuid-dev
  libzip-dev libbrotli-dev libicu-dev libwebkit2gtk-4.1-dev libcups2-dev libwebp-dev libgdk-pixbuf-2.0-dev
  libcpp-httplib-dev libssl-dev openssl libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus-x11 fonts-dejavu-core imagemagick
  # The real-window tests drive the window through WebKit's own WebDriver server.
  webkit2gtk-driver
  # The update tests' independent signer of packages.
  minisign
  # The printing tests' own print scheduler (raw queues that capture each job) and lpadmin.
  cups-daemon cups-client
  # WhatsApp links go to the default browser through xdg-open.
  xdg-utils
  # The report tests read back the exported PDFs (pdfinfo, pdftotext, pdftoppm).
  poppler-utils
  # The readiness tests' independent encoder of the snapshot digest (sqlite3 and hashlib).
  python3
  # The shop's own cloud (server/): its database, the client library of its front, and the
  # procedure tests' pgTAP.
  postgresql-15 postgresql-client-15 libpq-dev postgresql-15-pgtap
  # The cloud front's connections (Boost.Beast over Asio, header-only).
  libboost1.81-dev
)

# The machine may already carry its own Node.js; Debian's would conflict with it.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
