#!/usr/bin/env bash
# version_and_manual_test.sh PROGRAM SOURCE_DIR PROJECT_VERSION METAINFO MANUAL_SOURCE
#
# The version has one home, project(VERSION); the program, the Debian
# changelog and the metainfo file must all say the same, or the package
# would carry one version and the program print another. The manual page
# must name every option the program lists in --help.
set -uo pipefail
program=$1 source=$2 version=$3 metainfo=$4 manual=$5
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
mkdir -m 0700 "$scratch/run"

# --version answers without a display, a terminal or a lock: it starts
# nothing (a program that took the start would leave its lock directory).
out=$(env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$scratch/run" \
  timeout 60 "$program" --version </dev/null 2>"$scratch/err")
code=$?
[[ $code -eq 0 ]] || fail "burnkit --version ended with $code: $(cat "$scratch/err")"
[[ $out == "burnkit $version" ]] || fail "burnkit --version printed '$out', not 'burnkit $version'"
[[ ! -s $scratch/err ]] || fail "burnkit --version wrote to standard error: $(cat "$scratch/err")"
[[ -z $(ls -A "$scratch/run") ]] || fail "burnkit --version made $(ls -A "$scratch/run") in the runtime directory"

# The Debian package's version is the project's (a native package: no
# Debian revision), and its date is the metainfo release's.
changelog_version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
[[ $changelog_version == "$version" ]] ||
  fail "debian/changelog names $changelog_version, project(VERSION) is $version"
changelog_date=$(date -u -d "$(dpkg-parsechangelog -l "$source/debian/changelog" -S Date)" +%F)
release=$(grep -o '<release version="[^"]*" date="[^"]*"' "$metainfo" | head -1)
[[ $release == "<release version=\"$version\" date=\"$changelog_date\"" ]] ||
  fail "metainfo's newest release is '$release', the changelog's $version of $changelog_date"

# Every option of --help is on the manual page.
help=$(env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$scratch/run" timeout 60 "$program" --help </dev/null)
options=$(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u)
[[ -n $options ]] || fail "burnkit --help lists no option"
for option in $options; do
  grep -q -- "\*\*$option\*\*" "$manual" || fail "the manual page does not describe $option"
done

((failures == 0))
