#!/usr/bin/env bash
# package_test.sh SOURCE_DIR UPDATE_DRIVER
#
# The Debian package as a person meets it: built from the tree with
# scripts/package-deb, installed with apt-get, used (a scripted update through
# burnkit-sim --text, run by UPDATE_DRIVER), checked (manual page, menu entry,
# metainfo), purged, and nothing of it left behind.
#
# The machine is left as it was found, even when a step fails: the package and
# every package its installation brought in are purged again. A machine where
# burnkit is installed already is not touched (the test is skipped, saying
# so), and so is one where this test cannot install packages (not root).
set -uo pipefail
source_dir=$1 driver=$2
readonly SKIP=77

if [[ $(id -u) -ne 0 ]]; then
  echo "SKIPPED: installing a package needs root (CI runs as root)"
  exit $SKIP
fi
status=$(dpkg-query -W -f='${db:Status-Status}' burnkit 2>/dev/null)
if [[ -n $status && $status != not-installed ]]; then
  echo "SKIPPED: burnkit is on this machine already ($status); the test would change that installation"
  exit $SKIP
fi
if ! missing=$(cd "$source_dir" && dpkg-checkbuilddeps 2>&1); then
  echo "FAILED: the package build's dependencies are missing (scripts/setup-deps installs them): $missing"
  exit 1
fi

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
installed_packages() { dpkg-query -W -f='${db:Status-Status} ${Package}\n' | awk '$1 != "not-installed" {print $2}' | sort; }

scratch=$(mktemp -d)
before=$scratch/packages-before
installed_packages >"$before"
restore() {
  # Whatever is installed now and was not before: the package and what it
  # brought in.
  local added
  added=$(comm -13 "$before" <(installed_packages))
  if [[ -n $added ]]; then
    echo "purging what the test installed: $added"
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $added >/dev/null
  fi
  rm -rf -- "$scratch"
}
trap restore EXIT
trap 'exit 1' INT TERM HUP

# Built as scripts/package-deb builds it for a person.
start=$SECONDS
# Every step is bounded, so that the test ends by itself and its clean-up
# runs before CTest's time-out would kill it.
if ! timeout 2700 "$source_dir/scripts/package-deb" "$scratch/out" >"$scratch/build.log" 2>&1; then
  tail -n 60 "$scratch/build.log"
  echo "FAILED: scripts/package-deb"
  exit 1
fi
grep -E '^(package-deb:|[EWIN]: )' "$scratch/build.log"
echo "package build and lintian: $((SECONDS - start)) s"
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
deb=$scratch/out/burnkit_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || { echo "FAILED: no $deb"; ls -l "$scratch/out"; exit 1; }
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

if ! DEBIAN_FRONTEND=noninteractive timeout 600 apt-get install -y -qq --no-install-recommends "$deb" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log"
  echo "FAILED: apt-get install $deb"
  exit 1
fi
dpkg -L burnkit | sort >"$scratch/files"

# What cmake --install puts under the prefix, now under /usr, with the
# metainfo and the manual page.
for path in /usr/bin/burnkit /usr/bin/burnkit-sim /usr/lib/burnkit/burnkit /usr/lib/burnkit/start-beside-manager \
  /usr/lib/burnkit/sg/wnaspi32.dll /usr/lib/burnkit/sim/wnaspi32.dll; do
  [[ -x $path ]] || fail "$path is not installed as a program"
done
for path in /usr/share/applications/burnkit.desktop /usr/share/icons/hicolor/scalable/apps/burnkit.svg \
  /usr/share/metainfo/com.zov.burnkit.metainfo.xml; do
  [[ -f $path ]] || fail "$path is not installed"
done
[[ $(/usr/bin/burnkit --version </dev/null) == "burnkit $version" ]] ||
  fail "the installed burnkit --version does not say $version"

[[ $(man -w burnkit 2>&1) == /usr/share/man/man1/burnkit.1.gz ]] || fail "man -w burnkit: $(man -w burnkit 2>&1)"
[[ -n $(man -w burnkit-sim 2>/dev/null) ]] || fail "man -w burnkit-sim finds no page"
# The page reads without a complaint of man's formatter.
if ! man_errors=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings=all burnkit 2>&1 >/dev/null); then
  fail "man burnkit failed: $man_errors"
elif [[ -n $man_errors ]]; then
  fail "man burnkit warns: $man_errors"
fi
desktop-file-validate /usr/share/applications/burnkit.desktop || fail "desktop-file-validate"
# The menu starts the installed launcher, and the metainfo names that entry.
grep -qx 'Exec="/usr/bin/burnkit"' /usr/share/applications/burnkit.desktop ||
  fail "the menu entry does not start /usr/bin/burnkit: $(grep '^Exec=' /usr/share/applications/burnkit.desktop)"
grep -q '<launchable type="desktop-id">burnkit.desktop</launchable>' /usr/share/metainfo/com.zov.burnkit.metainfo.xml ||
  fail "the metainfo does not name burnkit.desktop"
appstreamcli validate --no-net /usr/share/metainfo/com.zov.burnkit.metainfo.xml || fail "appstreamcli validate"

# An update through the installed launcher, on the simulated drives.
BURNKIT_INSTALLED_PREFIX=/usr timeout 900 "$driver" --gtest_brief=1 || fail "the update through /usr/bin/burnkit-sim"

if ! DEBIAN_FRONTEND=noninteractive timeout 600 apt-get purge -y -qq burnkit >"$scratch/purge.log" 2>&1; then
  cat "$scratch/purge.log"
  fail "apt-get purge burnkit"
fi
status=$(dpkg-query -W -f='${db:Status-Status}' burnkit 2>/dev/null)
[[ -z $status || $status == not-installed ]] || fail "after the purge dpkg says burnkit is $status"
# None of its files, and none of its own directories, are left.
left=0
while IFS= read -r path; do
  if [[ -e $path && ! -d $path ]] || [[ -L $path ]]; then
    fail "left behind: $path"
    left=1
  fi
done <"$scratch/files"
for dir in /usr/lib/burnkit /usr/share/doc/burnkit; do
  [[ ! -e $dir ]] || fail "left behind: $dir"
done
[[ -z $(man -w burnkit 2>/dev/null) ]] || fail "man -w burnkit still finds a page"
((left == 0)) && echo "purged: none of the $(wc -l <"$scratch/files") paths of the package is left"

((failures == 0))
