#!/usr/bin/env bash
# Builds the Debian package and checks it as a new machine would see it:
# its control data and contents, lintian where installed, then a real
# install, service start, removal and purge in a throwaway root (a docker
# container when a daemon answers, else an overlay of this machine's root in a
# private mount namespace, so this machine's /usr, /var and systemd state are
# never touched). Needs root for the overlay.
#
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
source_dir=$(dirname "$(dirname "$(realpath "$0")")")
work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

echo "== cpack"
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log") ||
  { cat "$work/cpack.log" >&2; exit 1; }
deb=$(find "$work/out" -maxdepth 1 -name 'tsched_*.deb')
[[ -f $deb ]] || { echo "cpack made no tsched_*.deb" >&2; exit 1; }
echo "$(basename "$deb"), $(du -h "$deb" | cut -f1)"

echo "== dpkg-deb -I"
dpkg-deb -I "$deb" | tee "$work/info"
for field in Package Version Architecture Maintainer Depends Description; do
  grep -q "^ $field: ." "$work/info" || fail "control field $field is missing"
done
depends=$(sed -n 's/^ Depends: //p' "$work/info")
for library in libc6 libstdc++6 libxml2 libicu libsqlite3-0 libssl3 libsystemd0 libuuid1 init-system-helpers; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
for script in postinst prerm postrm; do
  dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - "./$script" | grep -q '^-rwxr-xr-x root/root' ||
    fail "maintainer script $script missing or not 0755 root"
done

echo "== dpkg-deb -c"
dpkg-deb -c "$deb" | tee "$work/contents"
for file in ./usr/bin/tsched ./usr/libexec/tsched/tsched-host ./usr/lib/tsched/libtaskschedulerbl.so ./usr/lib/tsched/libplatform.so \
  ./usr/lib/tsched/libhostcontracts.so ./usr/share/tsched/TaskSchedulerBL.xsd \
  ./usr/lib/systemd/system/tsched.service ./usr/share/bash-completion/completions/tsched \
  ./usr/share/man/man1/tsched.1.gz; do
  grep -q " $file\$" "$work/contents" || fail "the package lacks $file"
done
if awk '{print $2}' "$work/contents" | grep -v '^root/root$'; then
  fail "files not owned by root"
fi

if command -v lintian >/dev/null; then
  echo "== lintian"
  lintian --no-tag-display-limit "$deb" || fail "lintian reports errors"
else
  echo "== lintian is not installed; skipped"
fi

# The session run as root inside the throwaway root: install, start the
# service as its unit does, use it, stop it, remove, purge.
cat >"$work/inside.sh" <<'EOF'
set -euo pipefail
failures=0
fail() { echo "FAIL (inside): $*" >&2; failures=$((failures + 1)); }
state=/var/lib/tsched
[[ ! -e $state ]] || { echo "the throwaway root already has $state" >&2; exit 1; }

echo "-- dpkg -i"
dpkg -i "$1"
tsched --version
[[ $(stat -c %a "$state") == 700 ]] || fail "$state is not 0700"
[[ -f $state/data/TaskSchedulerBL.xml ]] || fail "postinst made no container"
[[ -L /etc/systemd/system/multi-user.target.wants/tsched.service ]] || fail "the unit is not enabled"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify /usr/lib/systemd/system/tsched.service || fail "systemd-analyze rejects the unit"
fi
man -P cat tsched 2>/dev/null | grep -q 'state-dir' || fail "man tsched shows no page"
bash -c 'source /usr/share/bash-completion/completions/tsched && complete -p tsched' >/dev/null ||
  fail "the completion does not load"

echo "-- the service, started as its unit does"
start=$(sed -n 's/^ExecStart=//p' /usr/lib/systemd/system/tsched.service)
# shellcheck disable=SC2086  # the unit's command line is words
env TSCHED_STATE_DIR=$state $start >/tmp/serve.log 2>&1 &
serve=$!
for _ in $(seq 100); do [[ -S $state/tsched.sock ]] && break; sleep 0.1; done
[[ -S $state/tsched.sock ]] || fail "the service made no socket: $(cat /tmp/serve.log)"
tsched --state-dir "$state" task create 'Package Probe'
tsched --state-dir "$state" task list | grep -q 'Package Probe' || fail "the task is not listed"
kill -TERM "$serve"
wait "$serve" || fail "the service did not stop cleanly: $(cat /tmp/serve.log)"

echo "-- dpkg -r"
dpkg -r tsched
[[ ! -e /usr/bin/tsched ]] || fail "tsched is still installed"
grep -q 'Package Probe' "$state/data/TaskSchedulerBL.xml" || fail "remove lost the tasks"

echo "-- dpkg -P"
dpkg -P tsched
[[ ! -e $state ]] || fail "purge left $state"
exit "$failures"
EOF

cp "$deb" "$work/tsched.deb"
if command -v docker >/dev/null && docker info >/dev/null 2>&1; then
  echo "== install in a docker container (debian:bookworm)"
  docker run --rm -v "$work:/pkg:ro" debian:bookworm bash -c \
    'apt-get update -qq && apt-get install -y -qq /pkg/tsched.deb man-db systemd >/dev/null &&
     dpkg -P tsched >/dev/null && bash /pkg/inside.sh /pkg/tsched.deb' ||
    fail "the session in the container failed"
elif [[ $(id -u) -eq 0 ]] && unshare -m true 2>/dev/null; then
  echo "== install in an overlay of this machine's root (no docker daemon)"
  unshare -m --propagation private bash -euo pipefail -c '
    work=$1 build=$2 source_dir=$3
    mkdir -p "$work/layers" "$work/root"
    mount -t tmpfs none "$work/layers"
    mkdir "$work/layers/upper" "$work/layers/scratch"
    mount -t overlay overlay \
      -o "lowerdir=/,upperdir=$work/layers/upper,workdir=$work/layers/scratch" "$work/root"
    root=$work/root
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    # The build and source trees out of sight: the package stands on its own.
    mount -t tmpfs none "$root$build"
    mount -t tmpfs none "$root$source_dir"
    mount -t tmpfs none "$root/tmp"
    cp "$work/tsched.deb" "$work/inside.sh" "$root/tmp/"
    chroot "$root" bash /tmp/inside.sh /tmp/tsched.deb
  ' overlay "$work" "$build" "$source_dir" || fail "the session in the overlay root failed"
else
  echo "== no docker daemon and no root: the install was not tried" >&2
  fail "no throwaway root available"
fi

if ((failures > 0)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "package verified: $(basename "$deb")"
